#pragma once
// The HTTPS transport of AI requests: opens the request as a byte stream and repeats, within the
// caller's policy, the failures worth another attempt. Waits grow along the policy's table with
// 0.8–1.2 jitter, honour Retry-After, and never end after the policy's window from the first
// failure. Waits sleep on the runtime clock. At most one transfer of a request is open at a time.
//
// Always retried: 429, 408 and connection-level URL errors. Only with `retryTransientFailures`
// (requests that offer no tool): 500, 502, 503, 504, 529, time-outs and dropped connections.
// Any other status is returned as it is, a failed one with its body's credentials masked; logs
// carry numbers only. The body of what `bytesWithRetry` returns ends with `timedOut` once no byte
// has come for the request's `idleTimeoutSeconds` on the runtime clock, whatever the connection
// does.
#include <memory>
#include <optional>
#include <string>

#include "ai/core/transport/AITransportRetryPolicy.h"
#include "platform/HttpClient.h"
#include "platform/async/Clock.h"

namespace ondrel {

struct AITransportRetryBudget {
  AITransportRetryPolicy policy;
  int retryCount = 0;
  std::optional<platform::MonotonicTime> firstFailure;

  // The wait before the next attempt in seconds, or none when no retry is allowed. Stamps the
  // first failure even when it grants nothing.
  std::optional<double> nextDelay(std::optional<double> serverDelay);
};

namespace AITransport {

platform::Task<platform::HttpStreamingResponse> bytesWithRetry(
    platform::HttpRequest request, std::shared_ptr<platform::HttpClient> session,
    std::shared_ptr<AITransportRetryBudget> budget, bool retryTransientFailures);

platform::Task<platform::HttpDataResponse> dataWithRetry(
    platform::HttpRequest request, std::shared_ptr<platform::HttpClient> session,
    AITransportRetryPolicy policy, bool retryTransientFailures);

// One attempt outside a turn (a key check, a model list), under the rule of every AI request: a
// redirect to another origin is answered as it is, never followed.
platform::Task<platform::HttpDataResponse> data(platform::HttpRequest request,
                                                std::shared_ptr<platform::HttpClient> session);

// `text` with every credential the request carries (`platform::credentialsIn`), and every one
// remembered this run, replaced by its mask (`platform::maskingCredentials`). A failed answer's
// body goes through this before any reader sees it: some servers echo the key they refused.
std::string withCredentialsMasked(std::string text, const platform::HttpRequest& request);

// Seconds from "Retry-After" (digits, or an HTTP date in one of three formats); none otherwise.
std::optional<double> retryAfterSeconds(const platform::HttpResponse& response,
                                        platform::WallTime now);
bool isRetryableURLError(const platform::HttpError& error, bool retryTransientFailures);
bool isRetryableStatus(int status, bool retryTransientFailures);

}  // namespace AITransport

}  // namespace ondrel
