/*
 * Sends AI requests over HTTP, repeats those that failed in a way worth repeating, and hands back
 * the answer as a stream or as a whole body. `bytesWithRetry` is the core: it classifies a
 * failure, asks the budget for a delay, sleeps and sends again, until an answer is final or the
 * budget refuses. The budget is shared state that the caller passes in, so calls given the same
 * one continue its count and its time window. Answer bodies run under an idle time-out, and those
 * with status 400 or above are read whole and masked before they are returned.
 */
#include "ai/core/transport/AITransport.h"

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <atomic>
#include <cmath>
#include <random>

#include "platform/CredentialMasking.h"
#include "platform/Logger.h"
#include "platform/TextTrimming.h"
#include "platform/async/AsyncStream.h"
#include "platform/async/Runtime.h"
#include "platform/async/TimeConversion.h"

namespace ondrel {

namespace {
const platform::Logger& aiTransportLog() {
  static const platform::Logger instance("AITransport");
  return instance;
}

// Spreads retries so that clients that failed together do not return together. The factor lies
// from 0.8 up to, but not including, 1.2: a delay of 2 s becomes 1.6 to 2.4 s.
double jitterFactor() {
  static std::mutex mutex;  // guards engine
  static std::mt19937_64 engine{std::random_device{}()};
  std::lock_guard lock(mutex);
  // Keeps the upper 53 bits, as many as a double holds exactly, and divides by 2^53, which gives a
  // fraction from 0 to just below 1.
  double fraction = static_cast<double>(engine() >> 11) / static_cast<double>(1ULL << 53);
  return 0.8 + 0.4 * fraction;
}

// The body as the turn reads it, under the request's time-out on the runtime clock: no byte for
// the request's `idleTimeoutSeconds` ends it with `timedOut`, whatever the connection does (a
// server that answers 200 and then sends nothing, on a connection that stays open). A relay hands
// the chunks on and notes when the last one came; a watchdog ends the stream once it is overdue.
platform::AsyncThrowingStream<std::string> underRequestTimeout(
    platform::AsyncThrowingStream<std::string> body, const platform::HttpRequest& request) {
  using platform::Runtime;
  // Zero and negative settings become one millisecond. A value that does not convert falls back to
  // half the maximum, which leaves room to add it to a point in time below without overflow.
  const platform::Duration timeout =
      platform::durationFromSeconds(std::max(request.idleTimeoutSeconds, 0.001))
          .value_or(platform::Duration::max() / 2);
  auto [stream, continuation] = platform::makeThrowingStream<std::string>();
  // Written by the relay and read by the watchdog, hence shared and atomic. It starts at the
  // present time, so the wait for the first chunk is limited too.
  auto lastChunk = std::make_shared<std::atomic<platform::MonotonicTime>>(Runtime::clock().now());
  auto relay = platform::spawn(
      [body = std::move(body), continuation, lastChunk]() mutable -> platform::Task<void> {
        try {
          while (auto chunk = co_await body.next()) {
            lastChunk->store(Runtime::clock().now());
            // A false result means that the stream has ended, so nobody needs further chunks.
            if (!continuation.yield(std::move(*chunk))) co_return;
          }
          continuation.finish();
        } catch (const platform::CancellationError&) {
          // The reader is gone, or the watchdog ended the stream.
        } catch (...) {
          continuation.finishWithException(std::current_exception());
        }
      });
  auto watchdog = platform::spawn([continuation, lastChunk, timeout]() -> platform::Task<void> {
    for (;;) {
      // Recomputed after each sleep, because chunks may have arrived meanwhile. With a time-out of
      // 60 s and a chunk after 50 s, the watchdog wakes at 60, finds the deadline at 110 and
      // sleeps another 50.
      const auto due = lastChunk->load() + timeout;
      const auto now = Runtime::clock().now();
      if (now >= due) break;
      co_await platform::sleepFor(due - now);
    }
    aiTransportLog().info("AI response sent nothing within the request's time-out", {});
    continuation.finish(platform::HttpError(platform::URLErrorCode::timedOut));
  });
  // Whichever side ends the stream, both tasks stop: a normal end wakes the sleeping watchdog, and
  // a time-out or a departed reader stops the relay, which owns the body.
  continuation.onTermination([relay, watchdog](platform::StreamTermination) mutable {
    relay.cancel();
    watchdog.cancel();
  });
  // The explicit move is needed because a structured binding is not moved implicitly on return.
  return std::move(stream);
}

// A failed answer's body, read whole and handed on with the request's credentials masked.
platform::Task<platform::HttpStreamingResponse> withMaskedErrorBody(
    platform::HttpStreamingResponse attempt, const platform::HttpRequest& request) {
  // Successful answers and redirects keep streaming untouched.
  if (attempt.response.statusCode < 400) co_return attempt;
  // Collected in full before masking, since a credential could be split between two chunks and
  // would then not be recognised.
  std::string body;
  while (auto chunk = co_await attempt.body.next()) body += *chunk;
  auto [stream, continuation] = platform::makeThrowingStream<std::string>();
  continuation.yield(AITransport::withCredentialsMasked(std::move(body), request));
  continuation.finish();
  co_return platform::HttpStreamingResponse{std::move(attempt.response), std::move(stream)};
}

// Turns an HTTP date into seconds from `now`; a date in the past gives 0, and text that fits none
// of the three patterns gives no value.
std::optional<double> parseHTTPDate(const std::string& text, platform::WallTime now) {
  for (const char* pattern : {"EEE, dd MMM yyyy HH:mm:ss zzz", "EEEE, dd-MMM-yy HH:mm:ss zzz",
                              "EEE MMM d HH:mm:ss yyyy"}) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString(pattern), icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) continue;
    // The last pattern has no zone field, so GMT has to be the default for reading it.
    format.setTimeZone(*icu::TimeZone::getGMT());
    format.setLenient(false);
    icu::ParsePosition position(0);
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    UDate date = format.parse(input, position);
    // The whole text must match; a date followed by anything else is rejected.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) continue;
    double nowMs = std::chrono::duration<double, std::milli>(now.time_since_epoch()).count();
    return std::max(0.0, (date - nowMs) / 1000.0);
  }
  return std::nullopt;
}
}  // namespace

// Grants one more retry and tells how long to wait, or returns nothing when the retries or the
// window are used up. The first call starts the window, so its elapsed time is 0.
std::optional<double> AITransportRetryBudget::nextDelay(std::optional<double> serverDelay) {
  auto now = platform::Runtime::clock().now();
  if (!firstFailure) firstFailure = now;
  double elapsed = std::chrono::duration<double>(now - *firstFailure).count();
  double factor = jitterFactor();
  if (retryCount < 0 || static_cast<std::size_t>(retryCount) >= policy.delays.size() ||
      !(elapsed < policy.retryWindow)) {
    return std::nullopt;
  }
  double delay = factor * policy.delays[static_cast<std::size_t>(retryCount)];
  double server = serverDelay.value_or(0);
  // The longer wait wins: a jittered delay of 2.2 s against a server's 5 s gives 5, against 1 s it
  // stays 2.2.
  double wait = server >= delay ? server : delay;
  // A wait that would reach the end of the window is refused, not shortened: with a window of 30 s
  // and 20 s gone, 10 s is already too long. An infinite server delay ends here as well.
  if (wait < 0 || !std::isfinite(wait) || !(elapsed + wait < policy.retryWindow))
    return std::nullopt;
  // Advanced for granted retries only, so it is both the index of the next delay and the attempt
  // number that gets logged.
  ++retryCount;
  return wait;
}

namespace AITransport {

bool isRetryableStatus(int status, bool retryTransientFailures) {
  if (status == 429 || status == 408) return true;
  if (!retryTransientFailures) return false;
  return status == 500 || status == 502 || status == 503 || status == 504 || status == 529;
}

bool isRetryableURLError(const platform::HttpError& error, bool retryTransientFailures) {
  using Code = platform::URLErrorCode;
  switch (error.code) {
    // In these cases no usable connection came about, so the server has not processed the request
    // and repeating it cannot run it twice.
    case Code::secureConnectionFailed:
    case Code::cannotConnectToHost:
    case Code::cannotFindHost:
    case Code::dnsLookupFailed:
    case Code::notConnectedToInternet:
      return true;
    // Here the server may already have begun the work, so the caller decides whether a repeat is
    // acceptable.
    case Code::timedOut:
    case Code::networkConnectionLost:
      return retryTransientFailures;
    default:
      return false;
  }
}

// Accepts a plain number of seconds, such as "120", or an HTTP date. Other text, "1.5" for
// example, gives no value, and the budget's own delay applies.
std::optional<double> retryAfterSeconds(const platform::HttpResponse& response,
                                        platform::WallTime now) {
  auto header = response.headers.value("Retry-After");
  if (!header) return std::nullopt;
  std::string value = platform::trimmed(*header);
  if (value.empty()) return std::nullopt;
  bool digits =
      std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) {
    char* end = nullptr;
    // Parsed as floating point so that a very long row of digits gives a huge or infinite value
    // instead of overflowing an integer; the budget then refuses the retry.
    double seconds = std::strtod(value.c_str(), &end);
    if (end != value.c_str() + value.size()) return std::numeric_limits<double>::infinity();
    return seconds;
  }
  return parseHTTPDate(value, now);
}

// When the budget refuses, a transport error is thrown but a retryable status is returned as an
// ordinary answer, so callers still have to check the status. Errors while the body is being read
// come after the return and are not retried here.
platform::Task<platform::HttpStreamingResponse> bytesWithRetry(
    platform::HttpRequest request, std::shared_ptr<platform::HttpClient> session,
    std::shared_ptr<AITransportRetryBudget> budget, bool retryTransientFailures) {
  // AI requests carry keys and tokens in headers and the user's text in the body: a redirect to
  // another origin is answered as it is, never followed.
  request.sameOriginRedirectsOnly = true;
  // Asked again after each sleep, because a sleep may last longer than requested and pass the end
  // of the window that `nextDelay` had checked.
  auto windowPassed = [&] {
    return budget->firstFailure &&
           std::chrono::duration<double>(platform::Runtime::clock().now() - *budget->firstFailure)
                   .count() >= budget->policy.retryWindow;
  };
  while (true) {
    co_await platform::checkCancellation();
    // The error is carried out of the handler in this variable, because C++ does not allow
    // `co_await` inside a catch block.
    std::optional<platform::HttpError> failure;
    std::optional<platform::HttpStreamingResponse> attempt;
    try {
      attempt = co_await session->send(request);
    } catch (const platform::HttpError& error) {
      failure = error;
    }
    if (failure) {
      // A cancelled task can surface as some other network error, so the task's own state is asked
      // first and cancellation is reported uniformly.
      if (co_await platform::isCancelled() || failure->code == platform::URLErrorCode::cancelled) {
        throw platform::CancellationError();
      }
      if (!isRetryableURLError(*failure, retryTransientFailures)) throw *failure;
      auto delay = budget->nextDelay(std::nullopt);
      if (!delay) throw *failure;
      aiTransportLog().info(
          "Retrying AI transport",
          {platform::Logger::pub("attempt=" + std::to_string(budget->retryCount)),
           platform::Logger::pub("code=" + std::to_string(failure->numericCode())),
           platform::Logger::pub("delay=" + std::to_string(*delay))});
      if (budget->policy.onRetry) budget->policy.onRetry(budget->retryCount, *delay);
      co_await platform::sleepFor(std::chrono::duration<double>(*delay));
      co_await platform::checkCancellation();
      if (windowPassed()) throw *failure;
      continue;
    }
    // Wrapped before the status is examined, so reading the body of a failed answer is limited in
    // time too.
    attempt->body = underRequestTimeout(std::move(attempt->body), request);
    int status = attempt->response.statusCode;
    if (!isRetryableStatus(status, retryTransientFailures)) {
      co_return co_await withMaskedErrorBody(std::move(*attempt), request);
    }
    // Wall-clock time is needed here since the header may name a calendar date; the budget itself
    // measures on the monotonic clock.
    auto serverDelay = retryAfterSeconds(attempt->response, platform::Runtime::clock().wallNow());
    auto delay = budget->nextDelay(serverDelay);
    if (!delay) co_return co_await withMaskedErrorBody(std::move(*attempt), request);
    aiTransportLog().info("Retrying AI HTTP",
                          {platform::Logger::pub("attempt=" + std::to_string(budget->retryCount)),
                           platform::Logger::pub("status=" + std::to_string(status)),
                           platform::Logger::pub("delay=" + std::to_string(*delay))});
    if (budget->policy.onRetry) budget->policy.onRetry(budget->retryCount, *delay);
    // Dropping the body on any exit below cancels this attempt's transfer.
    co_await platform::sleepFor(std::chrono::duration<double>(*delay));
    co_await platform::checkCancellation();
    // The attempt is held during the sleep for this case: if the window has passed, the caller
    // gets this last answer instead of none.
    if (windowPassed()) co_return co_await withMaskedErrorBody(std::move(*attempt), request);
    attempt.reset();
  }
}

// Creates a fresh budget for the call and collects the stream. If the body breaks off, the error
// reaches the caller and the partial text is dropped.
platform::Task<platform::HttpDataResponse> dataWithRetry(
    platform::HttpRequest request, std::shared_ptr<platform::HttpClient> session,
    AITransportRetryPolicy policy, bool retryTransientFailures) {
  auto budget = std::make_shared<AITransportRetryBudget>(AITransportRetryBudget{std::move(policy)});
  // The session is kept until the body is read: ending it ends its transfers.
  auto streaming =
      co_await bytesWithRetry(std::move(request), session, budget, retryTransientFailures);
  platform::HttpDataResponse result{std::move(streaming.response), {}};
  while (auto chunk = co_await streaming.body.next()) result.body += *chunk;
  co_return result;
}

// Masks the credentials found in the headers of this request, in case a server repeats them in its
// answer.
std::string withCredentialsMasked(std::string text, const platform::HttpRequest& request) {
  return platform::maskingCredentials(std::move(text), platform::credentialsIn(request.headers));
}

// With the last argument false, 5xx answers, time-outs and lost connections are not repeated,
// whatever the policy holds.
platform::Task<platform::HttpDataResponse> data(platform::HttpRequest request,
                                                std::shared_ptr<platform::HttpClient> session) {
  return dataWithRetry(std::move(request), std::move(session), AITransportRetryPolicy::disabled(),
                       false);
}

}  // namespace AITransport

}  // namespace ondrel
