#pragma once
// How often and how long the HTTP transport may repeat a request.
#include <functional>
#include <vector>

namespace ondrel {

struct AITransportRetryPolicy {
  std::vector<double> delays;  // seconds, one per allowed retry
  double retryWindow = 0;      // seconds from the first failure
  // Told of each retry before its wait (the retry's number from 1, the wait in seconds), on the
  // executor the request runs on, so that a person waiting sees why nothing comes yet.
  std::function<void(int retry, double delay)> onRetry;

  // The same policy: the same waits and window, whoever is told of the retries.
  bool operator==(const AITransportRetryPolicy& other) const {
    return delays == other.delays && retryWindow == other.retryWindow;
  }

  // Never retried: key checks and other one-off requests.
  static const AITransportRetryPolicy& disabled();
  // Chat turns and inline AI: ten retries within 180 seconds.
  static const AITransportRetryPolicy& interactive();
};

}  // namespace ondrel
