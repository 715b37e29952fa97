/*
 * Measures how long an AI request takes and writes its milestones to the log, and formats the date
 * for prompts. A trace is created by `start`, which fixes the identifier and the starting time;
 * the later calls compute their elapsed time from that and repeat the identifier, so the lines of
 * one request can be matched. The process-wide switch is read anew at every milestone, so it
 * guards the logging and not the creation of the trace.
 */
#include "ai/core/transport/AIPerformanceTrace.h"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/Crypto.h"
#include "platform/Localization.h"
#include "platform/Logger.h"
#include "platform/UserMessage.h"
#include "platform/async/Runtime.h"

namespace ondrel {
namespace {

// Atomic because the switch is shared by the whole process and may be read on one thread while
// another sets it.
std::atomic<bool> developmentBuild = false;

const platform::Logger& traceLogger() {
  static const platform::Logger instance("AIPerformance", "com.ondrel.Ondrel");
  return instance;
}

std::int64_t elapsedMilliseconds(platform::MonotonicTime startedAt) {
  const auto elapsed = platform::Runtime::clock().now() - startedAt;
  // The cast cuts off fractions: 1999.9 ms is reported as 1999.
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

}  // namespace

void AIPerformanceTrace::setDevelopmentBuild(bool isDevelopmentBuild) {
  developmentBuild = isDevelopmentBuild;
}

bool AIPerformanceTrace::isEnabled() { return developmentBuild; }

AIPerformanceTrace AIPerformanceTrace::start(AIPerformanceKind kind, AIProvider provider,
                                             std::string model, std::int64_t promptChars,
                                             std::int64_t attachments) {
  // Built even when logging is off, so callers get a usable value either way. The initialisers
  // follow the field order of the struct; a field added in the middle would shift them.
  AIPerformanceTrace trace{platform::uuidV4String().substr(0, 8),
                           platform::Runtime::clock().now(),
                           kind,
                           displayName(provider),
                           std::move(model),
                           false};
  if (isEnabled()) {
    using platform::Logger;
    // `model` and the display name are read from the trace, since the `model` parameter has been
    // moved from.
    traceLogger().info(
        "AI request started",
        {Logger::pub("id=" + trace.requestID), Logger::pub("kind=" + std::string(rawValue(kind))),
         Logger::pub("provider=" + trace.provider), Logger::pub("model=" + trace.model),
         Logger::pub("promptChars=" + std::to_string(promptChars)),
         Logger::pub("attachments=" + std::to_string(attachments))});
  }
  return trace;
}

void AIPerformanceTrace::logFirstOutput(std::int64_t outputChars) {
  // The flag is set after the switch has been checked, so a call made while logging is off does
  // not use up the one line. The flag belongs to this value: a copy taken earlier has its own.
  if (!isEnabled() || didLogFirstOutput) return;
  didLogFirstOutput = true;
  using platform::Logger;
  traceLogger().info(
      "AI first output",
      {Logger::pub("id=" + requestID), Logger::pub("kind=" + std::string(rawValue(kind))),
       Logger::pub("provider=" + provider), Logger::pub("model=" + model),
       Logger::pub("elapsedMs=" + std::to_string(elapsedMilliseconds(startedAt))),
       Logger::pub("outputChars=" + std::to_string(outputChars))});
}

void AIPerformanceTrace::finish(std::int64_t outputChars, std::exception_ptr error) const {
  if (!isEnabled()) return;
  using platform::Logger;
  const auto elapsed = "elapsedMs=" + std::to_string(elapsedMilliseconds(startedAt));
  const auto output = "outputChars=" + std::to_string(outputChars);
  const auto kindText = "kind=" + std::string(rawValue(kind));
  if (error) {
    traceLogger().error(
        "AI request failed",
        {Logger::pub("id=" + requestID), Logger::pub(kindText), Logger::pub("provider=" + provider),
         Logger::pub("model=" + model), Logger::pub(elapsed), Logger::pub(output),
         Logger::pub("error="),
         Logger::priv(platform::userMessage(error, platform::localized("Unknown error")))});
  } else {
    traceLogger().info(
        "AI request finished",
        {Logger::pub("id=" + requestID), Logger::pub(kindText), Logger::pub("provider=" + provider),
         Logger::pub("model=" + model), Logger::pub(elapsed), Logger::pub(output)});
  }
}

// Returns an empty string when ICU cannot set up the formatter or the calendar.
std::string formatPromptDate(platform::WallTime date, std::string_view locale) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale icuLocale(std::string(locale).c_str());
  icu::SimpleDateFormat formatter(icu::UnicodeString("yyyy-MM-dd (EEEE)"), icuLocale, status);
  if (U_FAILURE(status)) return {};
  // A locale can bring its own calendar; with a Buddhist one the year 2026 would be written as
  // 2569. Setting a Gregorian calendar fixes the year while weekday names still follow the locale.
  auto calendar = std::make_unique<icu::GregorianCalendar>(icuLocale, status);
  if (U_FAILURE(status)) return {};
  // The formatter takes ownership of the calendar, hence `release`; until this point the smart
  // pointer frees it on the early return.
  formatter.adoptCalendar(calendar.release());
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
  icu::UnicodeString text;
  // ICU's date type is a floating-point count of milliseconds since 1970, so the time is converted
  // to that unit first.
  formatter.format(static_cast<UDate>(milliseconds), text);
  std::string result;
  text.toUTF8String(result);
  return result;
}

}  // namespace ondrel
