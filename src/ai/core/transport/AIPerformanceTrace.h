#pragma once
// Latency diagnostics of one AI request for developers: start, first output, and finish or
// failure, one log line each under "AIPerformance". Active only in the development build (a
// process-wide switch the application sets at start-up; off until then). All numbers and
// identifiers are public in the log; error texts are private, since they can echo server text.
// A plain value owned by the request's caller.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "ai/core/AIStreamRequest.h"
#include "ai/core/models/AIProvider.h"
#include "platform/async/Clock.h"

namespace ondrel {

struct AIPerformanceTrace {
  std::string requestID;  // 8 upper-case hexadecimal digits of a fresh UUID
  platform::MonotonicTime startedAt{};
  AIPerformanceKind kind = AIPerformanceKind::request;
  std::string provider;  // display name
  std::string model;
  bool didLogFirstOutput = false;

  static AIPerformanceTrace start(AIPerformanceKind kind, AIProvider provider, std::string model,
                                  std::int64_t promptChars, std::int64_t attachments);
  // Logs once per trace.
  void logFirstOutput(std::int64_t outputChars);
  // With an error, the failed line; may be called more than once.
  void finish(std::int64_t outputChars, std::exception_ptr error = nullptr) const;

  static void setDevelopmentBuild(bool isDevelopmentBuild);
  static bool isEnabled();
};

// "yyyy-MM-dd (EEEE)" in the Gregorian calendar and the given locale (e.g. "en_US"), in the
// local time zone: today's date as prompts tell it.
std::string formatPromptDate(platform::WallTime date, std::string_view locale);

}  // namespace ondrel
