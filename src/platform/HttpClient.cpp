/*
 * Sends HTTP requests through libcurl on a shared network loop and returns the response head
 * first, with the body as a stream of chunks. Each hop is one CurlTransfer: startTransfer checks
 * the request, posts the transfer to the loop thread and waits for onHeader to deliver the head,
 * while onBody feeds the stream until the transfer finishes, is abandoned or is cancelled.
 * Redirects are not left to libcurl: sendWithRedirects makes each one a new transfer, once
 * proposedRedirect and the configured policy agree. Reading a whole body takes the same path and
 * joins the chunks.
 */
#include "platform/HttpClient.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>

#include "platform/CredentialMasking.h"
#include "platform/Logger.h"
#include "platform/NetworkLoop.h"
#include "platform/TextTrimming.h"
#include "platform/URL.h"
#include "platform/async/Continuation.h"

namespace ondrel::platform {

namespace {

using namespace std::string_view_literals;

const Logger& httpClientLog() {
  static const Logger instance("HttpClient");
  return instance;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal takes its length from a alone and would
  // otherwise read past a shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char can hold for bytes above
           // 127, hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// --- URLs -------------------------------------------------------------------------------------

// Rejects what libcurl must never be handed: unparsable URLs and schemes other than http(s).
URL validatedUrl(const std::string& text) {
  auto url = URL::parse(text);
  if (!url) {
    // "file:…", "mailto:…" and the like are well-formed, only not ours to load.
    const auto colon = text.find(':');
    const std::string scheme =
        lowercasedASCII(text.substr(0, colon == std::string::npos ? 0 : colon));
    // Only chooses which error to throw for text that did not parse. A prefix such as "mailto" has
    // the form of a scheme and gives unsupportedURL; "1abc:x", text without a colon and a broken
    // "http:" address give badURL.
    const bool hasOtherScheme =
        !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme.front())) &&
        std::ranges::all_of(
            scheme,
            [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }) &&
        scheme != "http" && scheme != "https";
    throw HttpError(hasOtherScheme ? URLErrorCode::unsupportedURL : URLErrorCode::badURL);
  }
  // A URL can parse well and still have a scheme that is not loaded here, so the scheme is tested
  // on this path too.
  if (url->scheme() != "http" && url->scheme() != "https") {
    throw HttpError(URLErrorCode::unsupportedURL);
  }
  return *url;
}

// A line break in a header would end the field early and let the rest of the text (a key pasted
// with its newline, say) be read as header fields or a request of its own.
void checkHeaders(const HttpHeaders& headers) {
  for (const auto& [name, value] : headers.fields()) {
    // The sv suffix matters: as a plain C string the set would end at its \0 and NUL would not be
    // looked for. A colon is refused in names only, since it would move the point where the name
    // ends; values may contain one.
    if (name.empty() || name.find_first_of("\r\n:\0"sv) != std::string::npos ||
        value.find_first_of("\r\n\0"sv) != std::string::npos) {
      throw HttpError(URLErrorCode::badURL,
                      "A header field of the request contains a line break or is not valid.");
    }
  }
}

// Other 3xx codes, such as 304, are ordinary responses here and go back to the caller.
bool isFollowableRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isCrossOriginHeader(std::string_view name) {
  // This is a list of what may pass: a header that is not on it is dropped when the origin
  // changes, so a new custom header stays behind by default.
  return std::ranges::any_of(kCrossOriginHeaders, [&](std::string_view allowed) {
    return equalsIgnoringCase(allowed, name);
  });
}

// The request a browser would send next, or nullopt when the redirect must not be followed.
std::optional<HttpRequest> proposedRedirect(const HttpRequest& current, int status,
                                            const URL& currentUrl, const URL& nextUrl) {
  // A request sent over TLS never continues in the clear.
  if (currentUrl.scheme() == "https" && nextUrl.scheme() != "https") return std::nullopt;
  const bool crossOrigin = !currentUrl.isSameOrigin(nextUrl);
  // Tested before anything is copied: such a request gives its caller the redirect response itself
  // rather than a request to another origin.
  if (crossOrigin && current.sameOriginRedirectsOnly) return std::nullopt;
  HttpRequest next = current;
  next.url = nextUrl.string();
  // A 303 turns every method but HEAD into GET, while 301 and 302 do so only for POST. So a POST
  // answered with 302 goes on as a GET without a body, but a PUT answered with 302 stays a PUT and
  // keeps its body.
  bool becomesGet = (status == 303 && current.method != "HEAD") ||
                    ((status == 301 || status == 302) && current.method == "POST");
  if (becomesGet) {
    next.method = "GET";
    next.body.clear();
    // These two describe the body that has just been dropped and would be wrong on a GET without
    // one.
    next.headers.remove("Content-Type");
    next.headers.remove("Content-Length");
  } else if (crossOrigin && !next.body.empty()) {
    // A 307/308 would resend the body, which was written for the origin it was addressed to.
    return std::nullopt;
  }
  if (crossOrigin) {
    // Credentials, API keys and custom headers were given for the origin they were addressed to.
    HttpHeaders kept;
    // Runs after the method and body are settled, and filters whatever headers are left, so it
    // covers requests turned into GET as well.
    for (const auto& [name, value] : next.headers.fields()) {
      if (isCrossOriginHeader(name)) kept.add(name, value);
    }
    next.headers = std::move(kept);
  }
  return next;
}

// --- Errors -----------------------------------------------------------------------------------

// The platform's code for a failed transfer, with the platform's own text for it: what libcurl
// says ("transfer closed with outstanding read data remaining") goes to the log, not to the user.
HttpError errorFor(CURLcode code, CURL* easy) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpError(URLErrorCode::unsupportedURL);
    case CURLE_URL_MALFORMAT:
      return HttpError(URLErrorCode::badURL);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpError(URLErrorCode::cannotFindHost);
    case CURLE_COULDNT_CONNECT: {
      // libcurl reports a refused connection and a missing network with the same code; the
      // system's errno tells them apart. If it cannot be read, osError stays 0 and the host is
      // named as the cause.
      long osError = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
      if (osError == ENETUNREACH || osError == ENETDOWN) {
        return HttpError(URLErrorCode::notConnectedToInternet);
      }
      return HttpError(URLErrorCode::cannotConnectToHost);
    }
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError(URLErrorCode::timedOut);
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return HttpError(URLErrorCode::networkConnectionLost);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP3:
      return HttpError(URLErrorCode::badServerResponse);
    case CURLE_BAD_CONTENT_ENCODING:
      return HttpError(URLErrorCode::cannotDecodeContentData);
    case CURLE_FILESIZE_EXCEEDED:
      return HttpError(URLErrorCode::dataLengthExceedsMaximum);
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpError(URLErrorCode::httpTooManyRedirects);
    case CURLE_PEER_FAILED_VERIFICATION: {
      // The verification result separates an expired or not yet valid certificate from the rest.
      // Any other value, X509_V_OK included, is reported as untrusted.
      long verify = X509_V_OK;
      curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
      if (verify == X509_V_ERR_CERT_HAS_EXPIRED) {
        return HttpError(URLErrorCode::serverCertificateHasBadDate);
      }
      if (verify == X509_V_ERR_CERT_NOT_YET_VALID) {
        return HttpError(URLErrorCode::serverCertificateNotYetValid);
      }
      return HttpError(URLErrorCode::serverCertificateUntrusted);
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return HttpError(URLErrorCode::secureConnectionFailed);
    // CURLE_WRITE_ERROR, which libcurl gives when onBody aborts, lands here too. That is why
    // finished looks at its own flags before it asks for a mapping.
    default:
      return HttpError(URLErrorCode::unknown);
  }
}

// --- One transfer -----------------------------------------------------------------------------

// Everything libcurl touches lives here and is used on the loop thread only, once added. The
// loop holds the only strong reference while it runs, so the handle is cleaned up there.
class CurlTransfer final : public NetworkLoop::Transfer {
 public:
  CurlTransfer(HttpRequest request, const std::string* extraCertificates,
               ThrowingStreamContinuation<std::string> body)
      : request_(std::move(request)), body_(std::move(body)), easy_(curl_easy_init()) {
    // The lower bound of one millisecond keeps a zero or negative setting from putting the idle
    // deadline at or before the last activity.
    idle_ = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::max(request_.idleTimeoutSeconds, 0.001)));
    // From here on libcurl holds pointers to this object, its error buffer and its request body,
    // so the object must stay at one address until the handle is cleaned up.
    configure(extraCertificates);
  }

  ~CurlTransfer() override {
    // Safety net: whoever waits must never be left hanging.
    fail(HttpError(URLErrorCode::cancelled));
    // The handle goes first: it still refers to the header list, which libcurl does not copy and
    // which must outlive its use.
    curl_easy_cleanup(easy_);
    curl_slist_free_all(headerList_);
  }

  CURL* easy() const { return easy_; }
  // Must be called before the transfer is posted to the loop, as nothing else guards head_ against
  // the loop thread.
  void setHeadContinuation(Continuation<HttpResponse> head) { head_ = std::move(head); }

  // Loop thread, when added.
  void started() { lastActivity_ = std::chrono::steady_clock::now(); }

  void finished(CURLcode result) override {
    if (result == CURLE_OK) {
      // libcurl can call a transfer successful although no final header block came, so the caller
      // still waiting for a head gets an error instead of waiting on.
      if (!headDelivered_) {
        fail(HttpError(URLErrorCode::badServerResponse));
      } else {
        body_.finish();
      }
      return;
    }
    // The two flags come before the general mapping because both aborts reach here as the same
    // libcurl write error, which says nothing of the cause.
    if (tooLarge_) {
      httpClientLog().info("HTTP response body above its limit",
                           {Logger::pub(request_.maximumResponseBytes)});
      fail(HttpError(URLErrorCode::dataLengthExceedsMaximum));
      return;
    }
    if (consumerGone_) {
      fail(HttpError(URLErrorCode::cancelled));
      return;
    }
    auto error = errorFor(result, easy_);
    httpClientLog().info(
        "HTTP transfer failed",
        {Logger::pub(static_cast<long long>(result)), Logger::pub(error.numericCode()),
         Logger::priv(*errorBuffer_ ? errorBuffer_ : curl_easy_strerror(result))});
    fail(std::move(error));
  }

  std::optional<NetworkLoop::SteadyTime> idleDeadline() const override {
    // The deadline moves with each sign of traffic, so it limits silence and not total time. With
    // an idle time of 30 seconds and the last byte at second 100 it is second 130, however long
    // the transfer has run.
    return lastActivity_ + idle_;
  }

  void abandoned(bool idle) override {
    // Both ways of being abandoned end the head and the body alike; only the code differs, so
    // callers can tell a timeout from a stop.
    if (idle) {
      httpClientLog().info("HTTP transfer idle timeout",
                           {Logger::pub(request_.idleTimeoutSeconds)});
      fail(HttpError(URLErrorCode::timedOut));
    } else {
      fail(HttpError(URLErrorCode::cancelled));
    }
  }

  void cancel() { fail(HttpError(URLErrorCode::cancelled)); }

 private:
  // Before the head is delivered, the error goes to both the waiting caller and the stream;
  // afterwards only the stream is left to carry it. The destructor calls this even after a normal
  // end, so body_.finish can run twice for one transfer.
  void fail(const HttpError& error) {
    if (head_) {
      head_->resumeThrowing(error);
      // Cleared after use because a continuation may be resumed only once, and the destructor
      // comes through here again.
      head_.reset();
    }
    body_.finish(error);
  }

  void touch() { lastActivity_ = std::chrono::steady_clock::now(); }

  void configure(const std::string* extraCertificates) {
    curl_easy_setopt(easy_, CURLOPT_URL, request_.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    // Off, so that each hop comes back to sendWithRedirects, where headers are filtered and the
    // policy is asked. With libcurl following by itself, neither would happen.
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which does not work in a program with
    // several threads.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    // Without this the proxy's reply to CONNECT would reach onHeader, and its closing blank line
    // would be taken for the end of the server's head.
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 asks for the certificate to match the host name, which the chain check above
    // does not cover.
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::onBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::onProgress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    // Progress reports are off by default in libcurl, and onProgress is called only with this set
    // to 0.
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    // A declared length above the limit fails at once; chunked bodies are counted in onBody.
    curl_easy_setopt(
        easy_, CURLOPT_MAXFILESIZE_LARGE,
        static_cast<curl_off_t>(std::max<std::int64_t>(request_.maximumResponseBytes, 0)));
    if (extraCertificates && !extraCertificates->empty()) {
      // Added to the default store, not replacing it.
      curl_blob blob{const_cast<char*>(extraCertificates->data()), extraCertificates->size(),
                     CURL_BLOB_COPY};
      curl_easy_setopt(easy_, CURLOPT_CAINFO_BLOB, &blob);
    }

    const std::string& method = request_.method;
    // HEAD needs NOBODY rather than a custom method name: otherwise libcurl would wait for the
    // body that Content-Length announces. A body set on a HEAD request is not sent.
    if (method == "HEAD") {
      curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else if (method == "GET" && request_.body.empty()) {
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else {
      // POST mode is what makes libcurl send a body; the custom name only replaces the word in the
      // request line. A PUT therefore takes both options, and so does a GET that has a body.
      if (method != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
      curl_easy_setopt(easy_, CURLOPT_POST, 1L);
      // The explicit size lets the body contain NUL bytes; without it libcurl would measure it
      // with strlen.
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request_.body.size()));
      // libcurl keeps this pointer and does not copy the data, so request_.body must not change
      // while the transfer lives.
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request_.body.data());
    }

    for (const auto& [name, value] : request_.headers.fields()) {
      // "Name;" is libcurl's spelling of a header with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      headerList_ = curl_slist_append(headerList_, line.c_str());
    }
    if (!request_.headers.contains("Expect")) {
      // A name with nothing after the colon removes the header. libcurl would otherwise send
      // "Expect: 100-continue" with larger bodies and hold them back while it waits for an answer.
      headerList_ = curl_slist_append(headerList_, "Expect:");
    }
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);
  }

  // libcurl calls this once for each complete header line. Fields gather in pendingHeaders_ until
  // a blank line ends the block. Every path returns the full length, since any other value makes
  // libcurl abort the transfer.
  static size_t onHeader(char* buffer, size_t size, size_t count, void* user) {
    auto* self = static_cast<CurlTransfer*>(user);
    std::size_t length = size * count;
    self->touch();
    if (self->headDelivered_) return length;  // trailers
    std::string_view line(buffer, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A status line starts a new block, so fields of an earlier one must not leak into the final
      // response.
      self->pendingHeaders_.clear();
      return length;
    }
    if (line.empty()) {
      long status = 0;
      curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &status);
      // Interim answers such as 100 or 103 end with a blank line too, but the real head is still
      // to come, so the caller keeps waiting.
      if (status >= 100 && status < 200) {
        self->pendingHeaders_.clear();
        return length;
      }
      self->deliverHead(static_cast<int>(status));
      return length;
    }
    // With nothing pending there is no field to continue, and the line is read as an ordinary one.
    // As an example, "X: a" followed by " b" becomes the value "a b".
    if ((line.front() == ' ' || line.front() == '\t') && !self->pendingHeaders_.empty()) {
      // An obsolete folded line continues the previous field.
      self->pendingHeaders_.back().second += " ";
      self->pendingHeaders_.back().second += trimmedView(line);
      return length;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    self->pendingHeaders_.emplace_back(std::string(trimmedView(line.substr(0, colon))),
                                       std::string(trimmedView(line.substr(colon + 1))));
    return length;
  }

  void deliverHead(int status) {
    HttpResponse response;
    response.statusCode = status;
    for (auto& [name, value] : pendingHeaders_) response.headers.add(name, value);
    pendingHeaders_.clear();
    // libcurl follows no redirects, so this is the address of this hop; after several hops the
    // caller sees the last one.
    response.url = request_.url;
    // From here on onHeader ignores further lines, and finished accepts a successful end.
    headDelivered_ = true;
    if (head_) {
      head_->resume(std::move(response));
      head_.reset();
    }
  }

  static size_t onBody(char* buffer, size_t size, size_t count, void* user) {
    auto* self = static_cast<CurlTransfer*>(user);
    std::size_t length = size * count;
    self->touch();
    // Counted before the chunk is passed on, so the chunk that crosses the limit is not delivered.
    // With a limit of 10 and chunks of 6 and 5 bytes, the first is yielded and the second makes 11
    // and aborts.
    self->received_ += static_cast<std::int64_t>(length);
    if (self->received_ > self->request_.maximumResponseBytes) {
      self->tooLarge_ = true;
      return 0;  // aborts the transfer
    }
    if (!self->body_.yield(std::string(buffer, length))) {
      self->consumerGone_ = true;
      return 0;  // aborts the transfer
    }
    return length;
  }

  static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto* self = static_cast<CurlTransfer*>(user);
    // libcurl calls this regularly even when nothing moves, so only a changed upload count is
    // activity. Without it a long upload would reach its idle deadline, as no header or body
    // arrives meanwhile.
    if (uploaded != self->uploaded_) {
      self->uploaded_ = uploaded;
      self->touch();
    }
    // Any other value would make libcurl abort the transfer.
    return 0;
  }

  HttpRequest request_;
  ThrowingStreamContinuation<std::string> body_;
  // Empty before the continuation is set and again once the head or an error has been delivered.
  std::optional<Continuation<HttpResponse>> head_;
  CURL* easy_;
  curl_slist* headerList_ = nullptr;
  // libcurl writes here during the transfer, so the buffer has to live as long as the handle does.
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  std::vector<HttpHeaders::Field> pendingHeaders_;
  bool headDelivered_ = false;
  bool consumerGone_ = false;
  bool tooLarge_ = false;
  // Body bytes of this hop alone; each redirect is a new transfer and counts from zero.
  std::int64_t received_ = 0;
  curl_off_t uploaded_ = 0;
  std::chrono::steady_clock::duration idle_{};
  // Set again by started(), so time spent waiting to be added to the loop does not count as idle.
  NetworkLoop::SteadyTime lastActivity_ = std::chrono::steady_clock::now();
};

void cancelOnLoop(const std::weak_ptr<NetworkLoop>& weakLoop,
                  const std::weak_ptr<CurlTransfer>& weakTransfer) {
  // May be called from any thread: the work is posted to the loop, because the handle is used on
  // the loop thread only. If the loop is already gone there is nothing left to stop.
  auto loop = weakLoop.lock();
  if (!loop) return;
  loop->post([loop = loop.get(), weakTransfer] {
    auto transfer = weakTransfer.lock();
    // The transfer may have ended before this task runs. Cancelling only when the loop still held
    // it leaves a result already given alone.
    if (transfer && loop->removeTransfer(transfer->easy())) transfer->cancel();
  });
}

Task<HttpStreamingResponse> startTransfer(std::shared_ptr<NetworkLoop> loop,
                                          std::shared_ptr<const std::string> extraCertificates,
                                          HttpRequest request) {
  // Checked here, on every hop, so an address or header changed by a redirect policy is examined
  // like the first one. Both checks throw before a handle exists.
  validatedUrl(request.url);
  checkHeaders(request.headers);
  auto [body, producer] = makeThrowingStream<std::string>();
  // The raw certificate pointer is needed only during construction, since configure has libcurl
  // copy the data.
  auto transfer =
      std::make_shared<CurlTransfer>(std::move(request), extraCertificates.get(), producer);
  // The cancel handlers hold weak references: a strong one, kept by the stream, would keep alive
  // the very transfer that feeds it.
  std::weak_ptr<CurlTransfer> weakTransfer = transfer;
  std::weak_ptr<NetworkLoop> weakLoop = loop;
  producer.onTermination([weakLoop, weakTransfer](StreamTermination reason) {
    // Only a consumer that stops early needs the loop; an ordinary end comes from the transfer
    // itself.
    if (reason == StreamTermination::cancelled) cancelOnLoop(weakLoop, weakTransfer);
  });
  producer = {};  // the transfer holds the only producer handle

  HttpResponse head = co_await withContinuation<HttpResponse>(
      [transfer = std::move(transfer), loop](Continuation<HttpResponse> continuation) mutable {
        // The continuation is stored before the post, so it is in place when the loop thread first
        // touches the transfer.
        transfer->setHeadContinuation(std::move(continuation));
        // The task carries a plain pointer to the loop, so that the loop's own queue does not hold
        // a reference keeping it alive.
        loop->post([transfer = std::move(transfer), raw = loop.get()]() mutable {
          // Read before the call below because the order in which arguments are evaluated is not
          // fixed, and the move could empty transfer first.
          CURL* easy = transfer->easy();
          transfer->started();
          raw->addTransfer(easy, std::move(transfer));
        });
      },
      [weakLoop, weakTransfer] { cancelOnLoop(weakLoop, weakTransfer); });
  co_return HttpStreamingResponse{std::move(head), std::move(body)};
}

}  // namespace

// --- Public types -----------------------------------------------------------------------------

std::string_view defaultMessage(URLErrorCode code) {
  // badURL and unsupportedURL share one text, so code that must tell them apart has to look at the
  // code and not the message.
  switch (code) {
    case URLErrorCode::cancelled:
      return "cancelled";
    case URLErrorCode::badURL:
      return "unsupported URL";
    case URLErrorCode::timedOut:
      return "The request timed out.";
    case URLErrorCode::unsupportedURL:
      return "unsupported URL";
    case URLErrorCode::cannotFindHost:
      return "A server with the specified hostname could not be found.";
    case URLErrorCode::cannotConnectToHost:
      return "Could not connect to the server.";
    case URLErrorCode::networkConnectionLost:
      return "The network connection was lost.";
    case URLErrorCode::dnsLookupFailed:
      return "The DNS lookup failed.";
    case URLErrorCode::httpTooManyRedirects:
      return "too many HTTP redirects";
    case URLErrorCode::resourceUnavailable:
      return "The requested resource is unavailable.";
    case URLErrorCode::notConnectedToInternet:
      return "The Internet connection appears to be offline.";
    case URLErrorCode::badServerResponse:
      return "The server returned a bad response.";
    case URLErrorCode::cannotDecodeContentData:
      return "The content could not be decoded.";
    case URLErrorCode::cannotParseResponse:
      return "The response could not be parsed.";
    case URLErrorCode::dataLengthExceedsMaximum:
      return "The resource exceeds the maximum size.";
    case URLErrorCode::secureConnectionFailed:
      return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case URLErrorCode::serverCertificateHasBadDate:
      return "The certificate for this server has expired.";
    case URLErrorCode::serverCertificateUntrusted:
      return "The certificate for this server is invalid.";
    case URLErrorCode::serverCertificateHasUnknownRoot:
      return "The certificate for this server was signed by an unknown certifying authority.";
    case URLErrorCode::serverCertificateNotYetValid:
      return "The certificate for this server is not yet valid.";
    default:
      return "An unknown error occurred.";
  }
}

std::optional<std::string> HttpHeaders::value(std::string_view name) const {
  // With repeated fields the first one wins; the others can be reached only through fields().
  for (const auto& [key, value] : fields_) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

void HttpHeaders::add(std::string name, std::string value) {
  // Appends without looking for the name, so repeated fields such as Set-Cookie are kept in the
  // order they came.
  fields_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::set(std::string name, std::string value) {
  // The first match keeps its place in the order but takes the new spelling of the name as well as
  // the value. A name not yet present is appended.
  auto first = std::find_if(fields_.begin(), fields_.end(),
                            [&](const Field& f) { return equalsIgnoringCase(f.first, name); });
  if (first == fields_.end()) {
    add(std::move(name), std::move(value));
    return;
  }
  first->first = std::move(name);
  first->second = std::move(value);
  // A copy, because erasing moves the elements of the vector about and a reference into it could
  // change its text during the scan.
  auto key = first->first;
  auto index = first - fields_.begin();
  std::erase_if(fields_, [&, i = std::ptrdiff_t{0}](const Field& f) mutable {
    return i++ != index && equalsIgnoringCase(f.first, key);
  });
}

void HttpHeaders::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return equalsIgnoringCase(f.first, name); });
}

std::optional<std::string> HttpResponse::mimeType() const {
  auto contentType = headers.value("Content-Type");
  if (!contentType) return std::nullopt;
  std::string_view text = *contentType;
  // Cuts off parameters: "Text/HTML; charset=utf-8" gives "text/html". Without a semicolon find
  // returns npos and the whole value is kept.
  text = trimmedView(text.substr(0, text.find(';')));
  if (text.empty()) return std::nullopt;
  return lowercasedASCII(text);
}

// --- Client -----------------------------------------------------------------------------------

HttpClient::HttpClient(Private, HttpClientConfiguration configuration,
                       std::shared_ptr<const std::string> extraCertificates,
                       std::shared_ptr<NetworkLoop> loop)
    : configuration_(std::move(configuration)),
      extraCertificates_(std::move(extraCertificates)),
      loop_(std::move(loop)) {}

HttpClient::~HttpClient() = default;

std::shared_ptr<HttpClient> HttpClient::make(HttpClientConfiguration configuration) {
  // Stays null when no file is configured, and configure then leaves libcurl's certificate
  // settings alone.
  std::shared_ptr<const std::string> extra;
  if (configuration.additionalTrustedCertificatesFile) {
    // A configured file that cannot be opened fails the creation of the client here, rather than
    // each later request with a certificate error.
    FILE* file = std::fopen(configuration.additionalTrustedCertificatesFile->c_str(), "rb");
    if (!file)
      throw HttpError(URLErrorCode::secureConnectionFailed,
                      "Cannot read the trusted certificates file.");
    std::string pem;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) pem.append(buffer, n);
    std::fclose(file);
    extra = std::make_shared<const std::string>(std::move(pem));
  }
  return std::make_shared<HttpClient>(Private{}, std::move(configuration), std::move(extra),
                                      NetworkLoop::shared());
}

std::shared_ptr<HttpClient> HttpClient::shared() {
  static std::mutex mutex;
  // Weak, so the client goes away with its last user and the next call makes a new one with the
  // default configuration. The lock keeps two threads from each making their own.
  static std::weak_ptr<HttpClient> current;
  std::lock_guard lock(mutex);
  if (auto existing = current.lock()) return existing;
  auto client = make();
  current = client;
  return client;
}

HttpRedirectPolicy HttpClient::refuseRedirects() {
  return [](const HttpResponse&, const HttpRequest&) -> std::optional<HttpRequest> {
    // No request means the caller receives the redirect response itself, not an error.
    return std::nullopt;
  };
}

Task<HttpStreamingResponse> HttpClient::send(HttpRequest request) {
  // The coroutine takes a shared pointer as its parameter, so the client lives until the task ends
  // even if the caller drops it. This requires the client to be owned by a shared_ptr, as make
  // ensures.
  return sendWithRedirects(shared_from_this(), std::move(request));
}

Task<HttpDataResponse> HttpClient::data(HttpRequest request) {
  return readWhole(shared_from_this(), std::move(request));
}

Task<HttpStreamingResponse> HttpClient::sendWithRedirects(std::shared_ptr<HttpClient> self,
                                                          HttpRequest request) {
  for (int redirects = 0;; ++redirects) {
    co_await checkCancellation();
    // Before anything is sent: an error's text may echo them from here on.
    for (const auto& credential : credentialsIn(request.headers)) rememberCredential(credential);
    HttpStreamingResponse streaming =
        co_await startTransfer(self->loop_, self->extraCertificates_, request);
    // A reference into streaming, so it must not be used once streaming has been returned or the
    // loop turns.
    const HttpResponse& response = streaming.response;
    auto location = response.headers.value("Location");
    if (!isFollowableRedirect(response.statusCode) || !location) co_return streaming;
    const URL currentUrl = validatedUrl(request.url);
    auto nextUrl = currentUrl.resolved(*location);
    if (!nextUrl) co_return streaming;
    std::optional<HttpRequest> proposed =
        proposedRedirect(request, response.statusCode, currentUrl, *nextUrl);
    if (!proposed) {
      httpClientLog().info("HTTP redirect not followed", {Logger::pub(response.statusCode)});
      co_return streaming;
    }
    // The policy sees the request already filtered by proposedRedirect and may alter it, replace
    // it or decline it. Without a policy the proposal is taken unchanged.
    std::optional<HttpRequest> chosen =
        self->configuration_.redirectPolicy
            ? self->configuration_.redirectPolicy(response, *proposed)
            : std::move(proposed);
    if (!chosen) co_return streaming;
    // Tested after the policy, so a declined redirect never counts as one too many. With a maximum
    // of 2, the redirects numbered 0 and 1 are followed and the third throws, after three requests
    // in all.
    if (redirects >= self->configuration_.maximumRedirects) {
      throw HttpError(URLErrorCode::httpTooManyRedirects);
    }
    httpClientLog().debug("Following HTTP redirect", {Logger::pub(response.statusCode)});
    request = std::move(*chosen);
    // Dropping the redirect's body stream ends its transfer.
  }
}

Task<HttpDataResponse> HttpClient::readWhole(std::shared_ptr<HttpClient> self,
                                             HttpRequest request) {
  HttpStreamingResponse streaming = co_await sendWithRedirects(self, std::move(request));
  // Only the head is moved out here; the stream stays in streaming and is read to its end below.
  // Memory use is bounded by the request's maximumResponseBytes, which onBody enforces.
  HttpDataResponse result{std::move(streaming.response), {}};
  while (auto chunk = co_await streaming.body.next()) result.body += *chunk;
  co_return result;
}

}  // namespace ondrel::platform
