/*
 * Checks the frame functions and the line buffer directly, and the connection against small shell
 * scripts that act as the agent. `ScriptedAgent` launches a script and records what reaches the
 * client, and some scripts send the client's frames back as notifications so a test can read them.
 * The scripts use `read` to hold back an answer or an exit until a request has arrived. Handlers
 * run on another thread than the test, so tests wait for a condition with `runUntil` instead of
 * checking at once.
 */
#include "agents/ACPConnection.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>

#include "agents/AgentTestSupport.h"
#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using platform::TestEnvironment;

// A shell-scripted agent and what reached the client from it.
struct ScriptedAgent {
  TestEnvironment& env;
  // Guards `notifications`, which the connection's reading thread fills while the test thread
  // reads it.
  std::mutex mutex;
  std::vector<std::pair<std::string, JSONValue>> notifications;
  // Atomic because the close handler runs on whichever thread closes the connection: the test's in
  // `terminate`, the reading one when the agent's output ends.
  std::atomic<int> closeCount = 0;
  std::shared_ptr<ACPConnection> connection;

  ScriptedAgent(TestEnvironment& env, const std::string& script,
                ACPConnection::RequestHandler onRequest = nullptr)
      : env(env) {
    ACPConnection::LaunchValues launch;
    launch.executable = "/bin/sh";
    launch.arguments = {"-c", script};
    // Only a PATH is given, enough for the scripts to find `cat`, `head`, `tr` and `sleep`.
    launch.environment = {{"PATH", "/usr/bin:/bin"}};
    launch.workingDirectory = "/";
    // Both callbacks capture this object by plain pointer, which is why the destructor has to wait
    // until the connection is gone.
    connection = ACPConnection::create(
        launch,
        [this](const std::string& method, const JSONValue& params) {
          std::lock_guard lock(mutex);
          notifications.emplace_back(method, params);
        },
        std::move(onRequest), [this] { ++closeCount; });
    auto started = connection->start();
    EXPECT_TRUE(started.has_value());
  }
  // The connection also works on the network thread (the agent's output and exit are read there,
  // and a close there reads the runtime's clock and calls back into this object). The
  // application's runtime outlives every connection; here the test's runtime and this object must
  // outlive that work, so the agent is stopped and the test waits until nothing holds the
  // connection: a callback holds it while it runs, and none can start once it is gone.
  ~ScriptedAgent() {
    connection->terminate();
    std::weak_ptr<ACPConnection> held = connection;
    connection.reset();
    EXPECT_TRUE(env.runUntil([&] { return held.expired(); }));
  }
  std::size_t notificationCount() {
    std::lock_guard lock(mutex);
    return notifications.size();
  }
  // Returns a copy, since a reference into the vector could dangle when a new notification makes
  // it grow. `at` throws if the index has not arrived yet.
  JSONValue notification(std::size_t index) {
    std::lock_guard lock(mutex);
    return notifications.at(index).second;
  }
};

// The agent repeats each frame it reads as the params of a "seen" notification.
constexpr const char* kEchoFrames =
    "while read -r line; do printf '{\"jsonrpc\":\"2.0\",\"method\":\"seen\",\"params\":%s}\\n' "
    "\"$line\"; done";

// Covers each kind of frame and the fallbacks. An error beats a result, a missing result is null,
// and a response id must be an integer in the signed 64-bit range, so "7", 1.5, true and
// 18446744073709551615 are refused. A request may have an object as id, and 0 is a real id while
// null is none. The carriage return after the last frame is plain JSON whitespace.
TEST(ACPFrameTest, ClassifiesIncomingFrames) {
  struct Case {
    std::string frame;
    std::optional<ACPMessage> expected;
  };
  std::vector<Case> cases = {
      {R"({"id":1,"result":{"a":1}})", ACPResponse{1, JSONValue::object({{"a", 1}})}},
      {R"({"id":2})", ACPResponse{2, JSONValue()}},
      {R"({"id":3,"result":1,"error":{"code":7,"message":"m"}})",
       ACPResponse{3, ACPRemoteError(7, "m")}},
      {R"({"id":4,"error":{"code":1.5,"data":null}})",
       ACPResponse{4, ACPRemoteError(-32603, "", JSONValue())}},
      {R"({"id":5,"error":"broken"})", ACPResponse{5, ACPRemoteError(-32603, "")}},
      {R"({"id":"7","result":1})", std::nullopt},
      {R"({"id":1.5,"result":1})", std::nullopt},
      {R"({"id":true,"result":1})", std::nullopt},
      {R"({"id":18446744073709551615,"result":1})", std::nullopt},
      {R"({"id":{"k":1},"method":"ask","params":[1]})",
       ACPRequest{JSONValue::object({{"k", 1}}), "ask", JSONValue::array({1})}},
      {R"({"id":0,"method":"ask"})", ACPRequest{JSONValue(0), "ask", JSONValue()}},
      {R"({"id":null,"method":"note","params":{"x":true}})",
       ACPNotification{"note", JSONValue::object({{"x", true}})}},
      {R"({"method":7})", std::nullopt},
      {"[1,2]", std::nullopt},
      {"not json", std::nullopt},
      {"{\"method\":\"crlf\"}\r", ACPNotification{"crlf", JSONValue()}},
  };
  for (const auto& c : cases) {
    // The frame is printed on failure, because the loop gives the same line number for every case.
    EXPECT_EQ(acp::decodeFrame(c.frame), c.expected) << c.frame;
  }
}

// Compares whole strings, so member order, spacing and the closing line feed are all fixed. The
// line feed within "a\nb" must come out escaped, or the frame would split into two lines.
TEST(ACPFrameTest, EncodesCompactSingleLineFramesAndErrorObjects) {
  EXPECT_EQ(acp::requestFrame(3, "session/new", JSONValue()),
            "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"session/new\",\"params\":null}\n");
  EXPECT_EQ(acp::notificationFrame("n", JSONValue::object({{"t", "a\nb"}})),
            "{\"jsonrpc\":\"2.0\",\"method\":\"n\",\"params\":{\"t\":\"a\\nb\"}}\n");
  EXPECT_EQ(acp::responseFrame("x", std::unexpected(ACPRemoteError(-32601, "Method not found"))),
            "{\"jsonrpc\":\"2.0\",\"id\":\"x\",\"error\":{\"code\":-32601,\"message\":\"Method not "
            "found\"}}\n");
  // Data that is null must still be written, unlike data that is absent.
  EXPECT_EQ(ACPRemoteError(1, "m", JSONValue()).jsonValue().serialized(),
            "{\"code\":1,\"message\":\"m\",\"data\":null}");
}

// Goes down the fallbacks one at a time: both keys, only "details", data that is not an object,
// and no data.
TEST(ACPFrameTest, RemoteErrorDetailPrefersDataMessageThenDetails) {
  EXPECT_EQ(
      ACPRemoteError(1, "own", JSONValue::object({{"message", "m"}, {"details", "d"}})).detail(),
      "m");
  EXPECT_EQ(ACPRemoteError(1, "own", JSONValue::object({{"details", "d"}})).detail(), "d");
  EXPECT_EQ(ACPRemoteError(1, "own", JSONValue("text")).detail(), "own");
  EXPECT_EQ(ACPRemoteError(1, "own").detail(), "own");
}

TEST(ACPLineBufferTest, SplitsLinesSkipsEmptyOnesAndBoundsOnlyTheTail) {
  ACPLineBuffer buffer;
  // The empty line between the two line feeds is skipped, and the unfinished `{"b"` is completed
  // by the next call.
  EXPECT_EQ(buffer.append("{\"a\":1}\n\n{\"b\""), std::vector<std::string>{"{\"a\":1}"});
  EXPECT_EQ(buffer.append(":2}\n"), std::vector<std::string>{"{\"b\":2}"});

  ACPLineBuffer small{.maxLineBytes = 4};
  // The first line has 9 bytes against a limit of 4 and is still returned, because it is complete.
  // The tail "abcd" has exactly 4 and stays; the "e" after it makes 5 and overflows.
  EXPECT_EQ(small.append("123456789\nabcd"), std::vector<std::string>{"123456789"});
  EXPECT_FALSE(small.overflowed);  // a tail of exactly the limit stays
  EXPECT_TRUE(small.append("e").empty());
  EXPECT_TRUE(small.overflowed);
  EXPECT_TRUE(small.buffer.empty());
}

// The script reads one line before each answer, so no answer can come before its request has been
// sent. It puts the first line it read into a "seen" notification, which shows the frame as the
// agent received it.
TEST(ACPConnectionTest, NumbersRequestsFromOneAndMatchesResponses) {
  TestEnvironment env;
  ScriptedAgent agent(
      env,
      "read -r a; printf '%s\\n' "
      "\"{\\\"jsonrpc\\\":\\\"2.0\\\",\\\"method\\\":\\\"seen\\\",\\\"params\\\":$a}\";"
      "echo '{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"ok\":true}}';"
      "read -r b; echo "
      "'{\"jsonrpc\":\"2.0\",\"id\":2,\"error\":{\"code\":-32000,\"message\":\"quota exceeded\"}}';"
      "read -r c; echo '{\"jsonrpc\":\"2.0\",\"id\":99,\"result\":1}'; echo "
      "'{\"jsonrpc\":\"2.0\",\"id\":3}';"
      "cat >/dev/null");
  auto first = agent.connection->request("first", JSONValue::object({{"n", 1}}));
  EXPECT_EQ(env.wait(first), JSONValue::object({{"ok", true}}));
  // Can be read without waiting: the agent prints the notification before the result, and frames
  // are dispatched in order.
  EXPECT_EQ(agent.notification(0), JSONValue::object({{"jsonrpc", "2.0"},
                                                      {"id", 1},
                                                      {"method", "first"},
                                                      {"params", JSONValue::object({{"n", 1}})}}));

  auto second = agent.connection->request("second", JSONValue());
  env.runUntil([&] { return second.isDone(); });
  // The error object arrives as a typed exception with the agent's own code and message, not as a
  // general connection error.
  auto remote = testing::failureOf<ACPRemoteError>(second);
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->code(), -32000);
  EXPECT_EQ(remote->message(), "quota exceeded");

  // A response nobody waits for (99) is dropped; one without result resolves with null.
  auto third = agent.connection->request("third", JSONValue());
  EXPECT_EQ(env.wait(third), JSONValue());
  EXPECT_TRUE(agent.connection->isAlive());
  agent.connection->terminate();
}

// The agent asks twice, with a number and with a string as id, then prints two undecodable lines,
// and only then starts to repeat what it reads. The two "seen" notifications are therefore the
// client's two answers.
TEST(ACPConnectionTest, AnswersAgentRequestsEchoingTheirIdentifiers) {
  TestEnvironment env;
  ScriptedAgent agent(
      env,
      "echo '{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"ask\",\"params\":{\"q\":1}}';"
      "echo '{\"jsonrpc\":\"2.0\",\"id\":\"s-1\",\"method\":\"refuse\"}';"
      "echo 'garbage'; echo '[1,2]';" +
          std::string(kEchoFrames),
      [](std::string method, JSONValue params) -> platform::Task<ACPConnection::RequestResult> {
        if (method == "refuse") co_return std::unexpected(ACPRemoteError(5, "no", JSONValue()));
        co_return JSONValue::object({{"echo", params}});
      });
  ASSERT_TRUE(env.runUntil([&] { return agent.notificationCount() == 2; }));
  // A set, because each request runs in its own task and the order of the answers is not fixed.
  std::set<std::string> answers;
  for (std::size_t i = 0; i < 2; ++i) answers.insert(agent.notification(i).serialized());
  EXPECT_TRUE(answers.contains(R"({"jsonrpc":"2.0","id":0,"result":{"echo":{"q":1}}})"));
  EXPECT_TRUE(answers.contains(
      R"({"jsonrpc":"2.0","id":"s-1","error":{"code":5,"message":"no","data":null}})"));
  EXPECT_TRUE(agent.connection->isAlive());  // the undecodable frames were dropped
  agent.connection->terminate();
}

// The script exits only after reading a line, so the request has been written by the time the
// process ends.
TEST(ACPConnectionTest, AnExitFailsWaitingRequestsAndLaterOnesWriteNothing) {
  TestEnvironment env;
  ScriptedAgent agent(env, "read -r line; exit 4");
  auto waiting = agent.connection->request("work", JSONValue());
  // Waits for both conditions, since callers are resumed before the close handler is called and
  // the count could still be 0 when the request is done.
  ASSERT_TRUE(env.runUntil([&] { return waiting.isDone() && agent.closeCount == 1; }));
  auto error = testing::failureOf<ACPConnectionError>(waiting);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ACPConnectionError::Kind::processExited);
  EXPECT_STREQ(error->what(), "The Antigravity agent stopped unexpectedly.");
  EXPECT_EQ(agent.closeCount, 1);

  // A request made after the close fails with notRunning, not processExited, which tells a refused
  // request from an interrupted one.
  auto late = agent.connection->request("late", JSONValue());
  env.runUntil([&] { return late.isDone(); });
  EXPECT_EQ(testing::failureOf<ACPConnectionError>(late)->kind(),
            ACPConnectionError::Kind::notRunning);
  agent.connection->terminate();
  // Still 1: terminating a closed connection does not call the close handler again.
  EXPECT_EQ(agent.closeCount, 1);
}

// The end of output alone must close the connection. The script sleeps for 600 seconds, so an
// implementation that waited for the exit would run out of time here.
TEST(ACPConnectionTest, EndOfOutputEndsTheConnectionAndStopsTheAgent) {
  TestEnvironment env;
  // Closes its output once the request has arrived (so the request is surely waiting, not
  // refused as made after the end), but would keep running for a long time.
  ScriptedAgent agent(env, "read -r request; exec 1>&-; exec sleep 600");
  auto waiting = agent.connection->request("work", JSONValue());
  ASSERT_TRUE(env.runUntil(
      [&] { return waiting.isDone() && agent.closeCount == 1 && !agent.connection->isAlive(); }));
  EXPECT_EQ(testing::failureOf<ACPConnectionError>(waiting)->kind(),
            ACPConnectionError::Kind::processExited);
  EXPECT_EQ(agent.closeCount, 1);
}

// 33554433 bytes without a line feed are one more than the 32 MiB limit, so the tail overflows.
// The short notification printed before them is a complete line and must still be delivered.
TEST(ACPConnectionTest, AnOverlongLineTerminatesAfterDispatchingCompleteLines) {
  TestEnvironment env;
  ScriptedAgent agent(
      env,
      "printf '{\"jsonrpc\":\"2.0\",\"method\":\"before\"}\\n'; head -c 33554433 /dev/zero | tr "
      "'\\0' a;"
      "exec sleep 600");
  // Given 30 seconds, as the agent has to push more than 32 MiB through a pipe.
  ASSERT_TRUE(env.runUntil([&] { return agent.closeCount == 1 && !agent.connection->isAlive(); },
                           std::chrono::seconds(30)));
  EXPECT_EQ(agent.notificationCount(), 1u);
}

// The agent reads two lines before it answers either, so the answer to request 1 can come only
// after that request was cancelled and the second one sent. It must be dropped, and 2 must reach
// the second caller.
TEST(ACPConnectionTest, CancellingAWaitingRequestFailsItAtOnceAndDropsTheLateAnswer) {
  TestEnvironment env;
  ScriptedAgent agent(
      env, "read -r a; read -r b; echo '{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":1}';" +
               std::string("echo '{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":2}';cat >/dev/null"));
  auto cancelled = agent.connection->request("one", JSONValue());
  // Lets the first request be written before the cancel. One cancelled earlier would send nothing,
  // and the script would wait for its second line in vain.
  env.runUntilIdle();
  cancelled.cancel();
  ASSERT_TRUE(env.runUntil([&] { return cancelled.isDone(); }));
  EXPECT_TRUE(testing::failureOf<platform::CancellationError>(cancelled));
  auto next = agent.connection->request("two", JSONValue());
  EXPECT_EQ(env.wait(next), JSONValue(2));
  agent.connection->terminate();
}

TEST(ACPConnectionTest, AnAgentThatClosedItsInputMakesTheWriteFail) {
  TestEnvironment env;
  // The input is closed before "ready" is printed, so once the notification arrives the next write
  // is bound to hit a pipe without a reader.
  ScriptedAgent agent(
      env, "exec 0<&-; echo '{\"jsonrpc\":\"2.0\",\"method\":\"ready\"}'; exec sleep 600");
  ASSERT_TRUE(env.runUntil([&] { return agent.notificationCount() == 1; }));
  auto request = agent.connection->request("x", JSONValue());
  ASSERT_TRUE(env.runUntil([&] { return request.isDone(); }));
  auto error = testing::failureOf<ChildProcessWriteError>(request);
  ASSERT_TRUE(error);
  // EPIPE comes back as an error value only if the SIGPIPE signal does not end the test process
  // first.
  EXPECT_EQ(error->error().posixError, EPIPE);
  agent.connection->notify("still/alive", JSONValue());  // logged, not thrown, no SIGPIPE
  agent.connection->terminate();
}

// The trap is set before "ready" is printed, so SIGTERM cannot arrive while it would still work.
// The loop goes on when `read` fails, because closing the agent's input must not end it either.
TEST(ACPConnectionTest, AnAgentIgnoringSigtermIsKilledThreeSecondsLater) {
  TestEnvironment env;
  ScriptedAgent agent(
      env,
      "trap '' TERM; echo '{\"jsonrpc\":\"2.0\",\"method\":\"ready\"}'; while :; do read -r x || "
      "sleep 1; done");
  ASSERT_TRUE(env.runUntil([&] { return agent.notificationCount() == 1; }));
  int pid = agent.connection->processID();
  agent.connection->terminate();
  EXPECT_EQ(agent.closeCount, 1);
  // The kill is scheduled on the runtime's clock, which the test moves by hand: 2999 ms is just
  // short of the three seconds, and 1 ms more reaches them.
  env.advance(std::chrono::milliseconds(2999));
  EXPECT_EQ(::kill(pid, 0), 0);  // still there (unreaped at worst): SIGTERM was ignored
  env.advance(std::chrono::milliseconds(1));
  // Signal 0 sends nothing and only asks whether the process exists. It fails once the child has
  // been killed and reaped, which happens on another thread, hence the wait.
  ASSERT_TRUE(env.runUntil([&] { return ::kill(pid, 0) != 0; }));
}

}  // namespace
}  // namespace ondrel
