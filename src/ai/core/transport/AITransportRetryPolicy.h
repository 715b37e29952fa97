#pragma once
// How often and how long the HTTP transport may repeat a request.
#include <vector>

namespace ondrel {

struct AITransportRetryPolicy {
  std::vector<double> delays;  // seconds, one per allowed retry
  double retryWindow = 0;      // seconds from the first failure

  bool operator==(const AITransportRetryPolicy&) const = default;

  // Never retried: key checks and other one-off requests.
  static const AITransportRetryPolicy& disabled();
  // Chat turns and inline AI: ten retries within 180 seconds.
  static const AITransportRetryPolicy& interactive();
};

}  // namespace ondrel
