/*
 * Runs the HTTP client against loopback servers that play scripted responses, and compares what
 * the client returns or throws with what the server recorded. The client tests follow one path:
 * queue a response or set a handler under a path, start a task on the client, drive it with
 * `env.wait`, then inspect both ends. Responses have to be queued before the request goes out.
 * Timing checks use one start time taken ahead of `send`, and table-driven tests build a fresh
 * environment and server for each case so that request counts start from zero. The last test needs
 * no server and checks header lookup on plain values.
 */
#include "platform/HttpClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/TestEnvironment.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/TestCertificates.h"

namespace ondrel::platform {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackHttpServer;
using testing::ScriptedResponse;
using testing::TestCertificates;
using Clock = std::chrono::steady_clock;

// A body chunk with its arrival time, counted from just before `send` rather than from the
// response head.
struct TimedChunk {
  std::string bytes;
  Clock::duration sinceStart;
};

// `headersAfter` and the chunks' times share one starting point, so they can be compared with each
// other.
struct StreamResult {
  HttpResponse response;
  std::vector<TimedChunk> chunks;
  Clock::duration headersAfter;
};

// Sends `request` and reads the body chunk by chunk, noting when each arrives.
Task<StreamResult> readTimed(std::shared_ptr<HttpClient> client, HttpRequest request) {
  // Both parameters are taken by value, so the coroutine's frame owns them while the task is
  // suspended.
  auto started = Clock::now();
  auto streaming = co_await client->send(std::move(request));
  // The head is copied and its time read before the first chunk is awaited, so `headersAfter`
  // contains no time spent on the body.
  StreamResult result{streaming.response, {}, Clock::now() - started};
  // An empty optional marks the regular end of the body. A transfer that fails midway throws out
  // of the loop, and the chunks gathered so far go with `result`.
  while (auto chunk = co_await streaming.body.next()) {
    result.chunks.push_back({*chunk, Clock::now() - started});
  }
  co_return result;
}

// Concatenates in arrival order, so a test can check the content without depending on where the
// body was split.
std::string joined(const std::vector<TimedChunk>& chunks) {
  std::string out;
  for (const auto& c : chunks) out += c.bytes;
  return out;
}

// Runs `task` and returns the URL error it failed with.
template <typename T>
std::optional<URLErrorCode> failureOf(TestEnvironment& env, const Task<T>& task) {
  // Only an `HttpError` becomes a return value; an exception of another type passes through to the
  // test.
  try {
    env.wait(task, 30s);
  } catch (const HttpError& error) {
    return error.code;
  }
  // The task finished. Tables use the same nullopt as their expected value for success.
  return std::nullopt;
}

TEST(HttpClientTest, SendsMethodHeadersAndBodyAndReturnsTheResponseHead) {
  TestEnvironment env;
  auto server = LoopbackHttpServer::start();
  // Queued under the bare path while the request adds `?mode=1`: the server picks the script by
  // path and still records the full target.
  server->enqueue("/v1/echo", ScriptedResponse::json(R"({"ok":true})", 201)
                                  .header("X-Request-Id", "abc")
                                  .withContentType("application/json; charset=utf-8"));
  auto client = HttpClient::make();
  HttpRequest request{.url = server->url("/v1/echo?mode=1"),
                      .method = "POST",
                      .headers = {{"Content-Type", "application/json"}, {"X-Trace", "7"}},
                      .body = R"({"input":"hi"})"};

  auto result = env.wait(client->data(request));

  EXPECT_EQ(result.response.statusCode, 201);
  EXPECT_EQ(result.body, R"({"ok":true})");
  EXPECT_EQ(result.response.headers.value("x-request-id"), "abc");
  EXPECT_EQ(result.response.mimeType(), "application/json");
  EXPECT_EQ(result.response.url, server->url("/v1/echo?mode=1"));
  auto recorded = server->requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].target, "/v1/echo?mode=1");
  EXPECT_EQ(recorded[0].header("X-Trace"), "7");
  EXPECT_EQ(recorded[0].header("Content-Type"), "application/json");
  // libcurl can add `Expect: 100-continue` to a request with a body by itself. A missing field
  // reads as an empty string here, so this checks that none was sent.
  EXPECT_EQ(recorded[0].header("Expect"), "");
  EXPECT_EQ(recorded[0].body, R"({"input":"hi"})");
}

// CR and LF end a header field on the wire, so text after them would be read as a header of its
// own. Such a request has to fail with `badURL` before it is sent.
TEST(HttpClientTest, RefusesALineBreakInAHeaderAndSendsNothing) {
  TestEnvironment env;
  auto server = LoopbackHttpServer::start();
  // Stays unused when the client behaves; a request that did go out would be answered and reach
  // the `ADD_FAILURE` below.
  server->enqueue("/v1/models", ScriptedResponse::json("{}"));
  auto client = HttpClient::make();
  // A break followed by a second field, a bare LF at the end of a value, and a break inside a
  // name.
  const std::vector<HttpHeaders> cases{
      {{"Authorization", "Bearer sk-key\r\nX-Injected: 1"}},
      {{"Authorization", "Bearer sk-key\n"}},
      {{"X-Bad\r\nName", "1"}},
  };
  for (const auto& headers : cases) {
    try {
      env.wait(client->data({.url = server->url("/v1/models"), .headers = headers}));
      ADD_FAILURE() << "sent";
    } catch (const HttpError& error) {
      EXPECT_EQ(error.code, URLErrorCode::badURL);
    }
  }
  EXPECT_EQ(server->requestCount(), 0u);
}

TEST(HttpClientTest, DeliversChunksWhileTheBodyIsStillArriving) {
  TestEnvironment env;
  auto server = LoopbackHttpServer::start();
  // The 200 ms lies between events, so they are written at about 0, 200 and 400 ms.
  server->enqueue("/stream",
                  ScriptedResponse::sse({"data: a\n\n", "data: b\n\n", "data: c\n\n"}, 200ms));
  auto client = HttpClient::make();

  auto result = env.wait(readTimed(client, {.url = server->url("/stream")}));

  EXPECT_EQ(result.response.statusCode, 200);
  EXPECT_EQ(result.response.mimeType(), "text/event-stream");
  EXPECT_EQ(joined(result.chunks), "data: a\n\ndata: b\n\ndata: c\n\n");
  // Fatal on purpose: `front` and `back` below are undefined on an empty vector.
  ASSERT_FALSE(result.chunks.empty());
  // The head and the first event arrive long before the last one is even written (at 400 ms).
  EXPECT_LT(result.headersAfter, 150ms);
  EXPECT_EQ(result.chunks.front().bytes, "data: a\n\n");
  EXPECT_LT(result.chunks.front().sinceStart, 150ms);
  // 50 ms of slack below the nominal 400 ms. A client that held the body back until its end would
  // pass this check but fail the two 150 ms ones above.
  EXPECT_GE(result.chunks.back().sinceStart, 350ms);
}

// `expected` is nullopt when the transfer has to run to its end.
struct IdleCase {
  const char* name;
  ScriptedResponse script;
  std::optional<URLErrorCode> expected;
};

TEST(HttpClientTest, IdleTimeoutCutsAStalledBodyButNeverASlowSteadyOne) {
  // The stalls last until the server is destroyed, so a timedOut can only come from the client's
  // idle timeout; the steady stream's gaps are far below it and its total far above.
  std::vector<IdleCase> cases;
  {
    ScriptedResponse steady;
    // Eight ticks have seven gaps of 350 ms, about 2.45 s in all: more than the 2 s idle timeout
    // used below, though each gap is well under it.
    for (int i = 0; i < 8; ++i) steady.chunk("tick\n", i == 0 ? 0ms : 350ms);
    cases.push_back({"steady", steady, std::nullopt});
  }
  cases.push_back(
      {"stalled", ScriptedResponse().chunk("partial").stall(60s), URLErrorCode::timedOut});
  cases.push_back({"silent from the start", ScriptedResponse().stall(60s), URLErrorCode::timedOut});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnvironment env;
    auto server = LoopbackHttpServer::start();
    server->enqueue("/slow", c.script);
    auto client = HttpClient::make();
    auto started = Clock::now();
    // The task is kept in a variable because its result is read again after the wait.
    auto task = readTimed(client, {.url = server->url("/slow"), .idleTimeoutSeconds = 2});
    std::optional<URLErrorCode> failure;
    try {
      // Far longer than the 2 s idle timeout, but shorter than the 60 s stalls, so the wait cannot
      // outlast a stall and mistake its end for the client's timeout.
      env.wait(task, 30s);
    } catch (const HttpError& error) {
      failure = error.code;
    }
    EXPECT_EQ(failure, c.expected);
    if (!c.expected) {
      EXPECT_EQ(joined(task.result().chunks), "tick\ntick\ntick\ntick\ntick\ntick\ntick\ntick\n");
      EXPECT_GE(Clock::now() - started, 2s);  // longer than the idle timeout in total
    }
  }
}

// Covers the two ways a reader gives up in the middle of a body. In both the server has to see the
// connection close, not merely the reader stop.
TEST(HttpClientTest, DroppingTheBodyOrCancellingTheReaderClosesTheConnection) {
  for (bool cancelTask : {false, true}) {
    SCOPED_TRACE(cancelTask ? "cancel the reading task" : "drop the body stream");
    TestEnvironment env;
    auto server = LoopbackHttpServer::start();
    ScriptedResponse endless;
    // 100 chunks at 30 ms take about 3 s, so the server is still sending when the client leaves
    // after the second one, and a disconnect seen within 1.5 s cannot be the regular end of the
    // body.
    for (int i = 0; i < 100; ++i) endless.chunk("data: x\n\n", i == 0 ? 0ms : 30ms);
    endless.withContentType("text/event-stream");
    server->enqueue("/endless", endless);
    auto client = HttpClient::make();
    // Shared between the reading coroutine, which counts, and the test, which polls the count.
    auto received = std::make_shared<int>(0);

    auto task =
        spawn([client, url = server->url("/endless"), received, cancelTask]() -> Task<void> {
          auto streaming = co_await client->send({.url = url});
          while (auto chunk = co_await streaming.body.next()) {
            // Returning destroys `streaming` and the body inside it, with no explicit cancel.
            if (++*received == 2 && !cancelTask) co_return;  // drops the stream
          }
        });
    // Waiting for two chunks makes sure that the cancellation hits a task reading the body, not
    // one still waiting for the head.
    if (cancelTask) {
      ASSERT_TRUE(env.runUntil([&] { return *received >= 2; }, 2s));
      task.cancel();
    }
    try {
      env.wait(task, 2s);
    } catch (const CancellationError&) {
      // A cancellation is acceptable only when the test asked for it; dropping the stream has to
      // end the task normally.
      EXPECT_TRUE(cancelTask);
    }
    EXPECT_TRUE(server->waitForClientDisconnects(1, 1500ms));
    // Both cases stop around the second chunk. The margin allows for chunks that arrive between
    // the check and the cancellation, and is still far from 100.
    EXPECT_LT(*received, 10);
  }
}

TEST(HttpClientTest, CancellingWhileWaitingForTheHeadEndsAtOnce) {
  TestEnvironment env;
  auto server = LoopbackHttpServer::start();
  // The head comes only once the test has seen the cancellation end: a client that waited for it
  // would never finish.
  auto release = std::make_shared<std::promise<void>>();
  // A shared future can be copied into the handler, which a plain one cannot. The promise is
  // declared after the server and so destroyed before it: if an assertion returns early, the
  // broken promise still releases the handler.
  std::shared_future<void> released = release->get_future().share();
  server->setHandler("/late", [released](const testing::RecordedRequest&) {
    released.wait();
    return ScriptedResponse::text("late");
  });
  auto client = HttpClient::make();
  auto task = client->send({.url = server->url("/late")});
  // Once the server has counted the request, the client has nothing left to do but wait for the
  // head, which is the state to be cancelled.
  ASSERT_TRUE(env.runUntil([&] { return server->requestCount() == 1; }, 10s));
  task.cancel();
  EXPECT_THROW(env.wait(task, 30s), CancellationError);
  // Lets the blocked handler return before the server is torn down.
  release->set_value();
}

// `url` prepares whichever server the case needs and returns the address to request. It runs once
// per case, after both servers have started.
struct FailureCase {
  const char* name;
  std::function<std::string(LoopbackHttpServer& plain, LoopbackHttpServer& tls)> url;
  URLErrorCode expected;
};

TEST(HttpClientTest, FailuresMapToDistinctURLErrorCodes) {
  const auto& certificates = TestCertificates::shared();
  std::vector<FailureCase> cases = {
      {"refused connection",
       [](LoopbackHttpServer&, LoopbackHttpServer&) {
         // A server started and destroyed at once yields a well-formed URL whose port no longer
         // has this listener.
         auto closed = LoopbackHttpServer::start();
         return closed->url("/");  // the port closes with the server
       },
       URLErrorCode::cannotConnectToHost},
      {"dropped mid-body",
       [](LoopbackHttpServer& plain, LoopbackHttpServer&) {
         // The connection ends after 5 of the 20 bytes, so `data` has to fail instead of returning
         // the short body.
         plain.enqueue("/drop",
                       ScriptedResponse::text("0123456789abcdefghij").dropConnectionAfter(5));
         return plain.url("/drop");
       },
       URLErrorCode::networkConnectionLost},
      {"untrusted certificate",
       [](LoopbackHttpServer&, LoopbackHttpServer& tls) {
         tls.enqueue("/secret", ScriptedResponse::text("never"));
         return tls.url("/secret");
       },
       URLErrorCode::serverCertificateUntrusted},
      {"plain HTTP to a TLS port",
       [](LoopbackHttpServer&, LoopbackHttpServer& tls) {
         // Written by hand to pair the scheme with a port that speaks the other protocol; the
         // TLS-to-plain case below does the reverse.
         return "http://127.0.0.1:" + std::to_string(tls.port()) + "/";
       },
       URLErrorCode::networkConnectionLost},
      {"TLS to a plain port",
       [](LoopbackHttpServer& plain, LoopbackHttpServer&) {
         return "https://127.0.0.1:" + std::to_string(plain.port()) + "/";
       },
       URLErrorCode::secureConnectionFailed},
      {"unsupported scheme",
       [](LoopbackHttpServer&, LoopbackHttpServer&) { return std::string("file:///etc/passwd"); },
       URLErrorCode::unsupportedURL},
      {"malformed URL",
       [](LoopbackHttpServer&, LoopbackHttpServer&) { return std::string("http://exa mple/"); },
       URLErrorCode::badURL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnvironment env;
    auto plain = LoopbackHttpServer::start();
    auto tls = LoopbackHttpServer::startTls(certificates);
    // Without the extra CA file the test certificate has no trusted issuer, which the untrusted
    // case depends on.
    auto client = HttpClient::make();  // trusts only the system store
    // Bounds the mismatched-protocol cases: if both ends waited for each other, the transfer would
    // end with `timedOut` after 2 s and the code comparison would show it, instead of running for
    // the default 60 s.
    auto task = client->data({.url = c.url(*plain, *tls), .idleTimeoutSeconds = 2});
    try {
      env.wait(task, 30s);
      ADD_FAILURE() << "no failure";
    } catch (const HttpError& error) {
      EXPECT_EQ(error.code, c.expected);
      // The user reads the platform's text for the code, never libcurl's own words.
      EXPECT_EQ(error.message, defaultMessage(c.expected));
    }
  }
}

TEST(HttpClientTest, TrustsTheExtraCertificateAuthority) {
  TestEnvironment env;
  const auto& certificates = TestCertificates::shared();
  auto server = LoopbackHttpServer::startTls(certificates);
  // Two responses on one path are handed out in order, one per request, so each body tells which
  // request it answered.
  server->enqueue("/hello", ScriptedResponse::text("over tls"));
  server->enqueue("/hello", ScriptedResponse::text("by name"));
  auto client =
      HttpClient::make({.additionalTrustedCertificatesFile = certificates.caCertificateFile()});

  auto byAddress = env.wait(client->data({.url = server->url("/hello")}));
  // The host in the URL is checked against the certificate, so this one has to be valid for
  // `localhost` as well as for the address.
  auto byName = env.wait(client->data({.url = server->localhostUrl("/hello")}));

  EXPECT_EQ(byAddress.response.statusCode, 200);
  EXPECT_EQ(byAddress.body, "over tls");
  EXPECT_EQ(byName.body, "by name");
}

TEST(HttpClientTest, RedirectsAreOfferedToThePolicyWhichFollowsOrRefuses) {
  for (bool follow : {true, false}) {
    SCOPED_TRACE(follow ? "follow" : "refuse");
    TestEnvironment env;
    auto server = LoopbackHttpServer::start();
    // The relative Location also tests resolution: the policy has to see the absolute URL, query
    // included.
    server->enqueue("/start", ScriptedResponse::redirect(303, "/next?x=1"));
    server->enqueue("/next", ScriptedResponse::text("arrived"));
    // Holds copies, because the policy receives its arguments by reference and the test reads them
    // after the call.
    struct Offer {
      int status;
      std::string proposedUrl;
      std::string proposedMethod;
      std::string proposedBody;
    };
    auto offers = std::make_shared<std::vector<Offer>>();
    auto client = HttpClient::make(
        {.redirectPolicy = [offers, follow](
                               const HttpResponse& response,
                               const HttpRequest& proposed) -> std::optional<HttpRequest> {
          offers->push_back({response.statusCode, proposed.url, proposed.method, proposed.body});
          if (!follow) return std::nullopt;
          return proposed;
        }});

    auto result =
        env.wait(client->data({.url = server->url("/start"), .method = "POST", .body = "payload"}));

    // Fatal, since the lines below index the first offer.
    ASSERT_EQ(offers->size(), 1u);
    EXPECT_EQ((*offers)[0].status, 303);
    EXPECT_EQ((*offers)[0].proposedUrl, server->url("/next?x=1"));
    EXPECT_EQ((*offers)[0].proposedMethod, "GET");  // 303 turns a POST into a GET
    EXPECT_EQ((*offers)[0].proposedBody, "");
    if (follow) {
      EXPECT_EQ(result.response.statusCode, 200);
      EXPECT_EQ(result.body, "arrived");
      EXPECT_EQ(result.response.url, server->url("/next?x=1"));
      ASSERT_EQ(server->requestCount(), 2u);
      EXPECT_EQ(server->requests()[1].method, "GET");
    } else {
      EXPECT_EQ(result.response.statusCode, 303);
      EXPECT_EQ(result.response.headers.value("Location"), "/next?x=1");
      // A refused redirect is delivered as the response to the original URL, with its Location
      // still readable.
      EXPECT_EQ(result.response.url, server->url("/start"));
      EXPECT_EQ(server->requestCount(), 1u);
    }
  }
}

// With no policy set each redirect is followed, so only `maximumRedirects` ends this loop.
TEST(HttpClientTest, DefaultPolicyFollowsAtMostTenRedirects) {
  TestEnvironment env;
  auto server = LoopbackHttpServer::start();
  server->setHandler("/loop", [](const testing::RecordedRequest&) {
    return ScriptedResponse::redirect(302, "/loop");
  });
  auto client = HttpClient::make();
  EXPECT_EQ(failureOf(env, client->data({.url = server->url("/loop")})),
            URLErrorCode::httpTooManyRedirects);
  // The first request plus ten followed redirects make 11; the 302 answering the eleventh is over
  // the limit and throws.
  EXPECT_EQ(server->requestCount(), 11u);
}

TEST(HttpClientTest, RedirectToAnotherOriginKeepsOnlyAllowedHeaders) {
  TestEnvironment env;
  // Both servers run on the loopback host and differ in port, which is enough to make them two
  // origins.
  auto first = LoopbackHttpServer::start();
  auto second = LoopbackHttpServer::start();
  // The request is a GET without a body, so the 307 may cross origins; with a body the client
  // would deliver the 307 itself.
  first->enqueue("/a", ScriptedResponse::redirect(307, second->url("/b")));
  second->enqueue("/b", ScriptedResponse::text("ok"));
  auto client = HttpClient::make();
  const HttpHeaders sent{{"Authorization", "Bearer secret"},
                         {"Cookie", "session=1"},
                         {"x-api-key", "k1"},
                         {"api-key", "k2"},
                         {"chatgpt-account-id", "acct"},
                         {"X-Custom", "1"},
                         {"Accept", "text/plain"},
                         {"User-Agent", "Ondrel"}};

  env.wait(client->data({.url = first->url("/a"), .headers = sent}));

  ASSERT_EQ(second->requestCount(), 1u);
  const auto onFirst = first->requests()[0];
  const auto onSecond = second->requests()[0];
  for (const auto& [name, value] : sent.fields()) {
    SCOPED_TRACE(name);
    // The first server has to receive each field unchanged, so a field missing on the second was
    // removed by the redirect.
    EXPECT_EQ(onFirst.header(name), value);
    // The two names sent here that `kCrossOriginHeaders` lists.
    const bool allowed = name == "Accept" || name == "User-Agent";
    EXPECT_EQ(onSecond.header(name), allowed ? value : "");
  }
}

TEST(HttpClientTest, RedirectsThatWouldLeakAreNotFollowed) {
  const auto& certificates = TestCertificates::shared();
  // `followed` tells whether the client goes on to `/b` or delivers the 3xx as the response.
  struct Case {
    const char* name;
    int status;
    bool fromTls;
    bool crossOrigin;
    std::string method;
    std::string body;
    bool sameOriginOnly;
    bool followed;
  };
  // The refused rows are paired with close variants that are followed: the same 307 on one origin
  // or without a body, and a 303, which drops the body before it could reach the other origin.
  const Case cases[] = {
      {"https to http", 302, true, true, "GET", "", false, false},
      {"307 with a body to another origin", 307, false, true, "POST", "{}", false, false},
      {"308 with a body to another origin", 308, false, true, "PUT", "{}", false, false},
      {"307 with a body on the same origin", 307, false, false, "POST", "{}", false, true},
      {"307 without a body to another origin", 307, false, true, "GET", "", false, true},
      {"303 turns the body away", 303, false, true, "POST", "{}", false, true},
      {"same-origin request, other origin", 302, false, true, "GET", "", true, false},
      {"same-origin request, same origin", 302, false, false, "GET", "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnvironment env;
    auto source =
        c.fromTls ? LoopbackHttpServer::startTls(certificates) : LoopbackHttpServer::start();
    auto other = LoopbackHttpServer::start();
    // On the same origin this is `source` itself, so its request count includes the one for `/a`.
    auto& target = c.crossOrigin ? *other : *source;
    source->enqueue("/a", ScriptedResponse::redirect(c.status, target.url("/b")));
    target.enqueue("/b", ScriptedResponse::text("arrived"));
    // The extra CA is needed for the row that starts on TLS; otherwise it would fail on the
    // certificate before any redirect.
    auto client =
        HttpClient::make({.additionalTrustedCertificatesFile = certificates.caCertificateFile()});

    auto result = env.wait(client->data({.url = source->url("/a"),
                                         .method = c.method,
                                         .body = c.body,
                                         .sameOriginRedirectsOnly = c.sameOriginOnly}));

    EXPECT_EQ(result.response.statusCode, c.followed ? 200 : c.status);
    // Across origins the target sees only `/b`: 1 when followed, 0 when not. On the same origin
    // `/a` adds one: 2 and 1.
    EXPECT_EQ(target.requestCount(),
              c.followed ? (c.crossOrigin ? 1u : 2u) : (c.crossOrigin ? 0u : 1u));
    // A 307 repeats the method and body, so the last request, the one for `/b`, has to carry the
    // original body.
    if (c.followed && c.status == 307 && !c.body.empty()) {
      EXPECT_EQ(target.requests().back().body, c.body);
    }
  }
}

TEST(HttpClientTest, BodiesAboveTheLimitFailWithDataLengthExceedsMaximum) {
  struct Case {
    const char* name;
    ScriptedResponse script;
    std::optional<URLErrorCode> expected;
  };
  // One byte over the limit of 10 used below; `substr(1)` cuts it to exactly 10.
  const std::string eleven(11, 'x');
  // The limit is inclusive, so each way of sending is tried just above and exactly at it. The
  // chunked bodies declare no length, so the client has to count: 6 + 5 = 11 fails, 5 + 5 = 10
  // passes.
  const Case cases[] = {
      {"declared length above", ScriptedResponse::text(eleven),
       URLErrorCode::dataLengthExceedsMaximum},
      {"declared length at the limit", ScriptedResponse::text(eleven.substr(1)), std::nullopt},
      {"chunked above", ScriptedResponse().chunk("123456").chunk("78901"),
       URLErrorCode::dataLengthExceedsMaximum},
      {"chunked at the limit", ScriptedResponse().chunk("12345").chunk("67890"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnvironment env;
    auto server = LoopbackHttpServer::start();
    server->enqueue("/big", c.script);
    auto client = HttpClient::make();
    EXPECT_EQ(
        failureOf(env, client->data({.url = server->url("/big"), .maximumResponseBytes = 10})),
        c.expected);
  }
}

TEST(HttpHeadersTest, LookupIgnoresCaseAndMimeTypeDropsParameters) {
  HttpResponse response{
      .statusCode = 200,
      .headers = {{"content-TYPE", " Text/HTML ; charset=UTF-8"}, {"Retry-After", "30"}}};
  // Lookup returns the value as stored, spaces and case included; only `mimeType` normalizes it.
  EXPECT_EQ(response.headers.value("Content-Type"), " Text/HTML ; charset=UTF-8");
  EXPECT_EQ(response.headers.value("retry-after"), "30");
  EXPECT_EQ(response.headers.value("Location"), std::nullopt);
  EXPECT_EQ(response.mimeType(), "text/html");
  // A missing Content-Type gives nullopt, not an empty string.
  EXPECT_EQ(HttpResponse{}.mimeType(), std::nullopt);
}

}  // namespace
}  // namespace ondrel::platform
