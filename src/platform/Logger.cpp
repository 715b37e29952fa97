/*
 * Joins a message and its parts into one text with private parts hidden, passes it through
 * credential masking, then offers the record to the sink and writes it to standard error. The
 * switches, the sink and its mutex sit in one process-wide state created on first use. The
 * switches are atomics, so changing one takes no lock, while swapping or calling the sink does.
 */
#include "platform/Logger.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <type_traits>
#include <unordered_set>

#include "platform/CredentialMasking.h"

namespace ondrel::platform {

namespace {
struct LogState {
  std::mutex mutex;  // guards sink and the stderr writes
  Logger::Sink sink;
  // Read from the environment once, when the state is created. Only the exact value "1" turns it
  // on; "true" leaves it off.
  std::atomic<bool> privateEnabled{[] {
    const char* value = std::getenv("ONDREL_LOG_PRIVATE");
    return value && std::string_view(value) == "1";
  }()};
  std::atomic<int> minimumLevel{static_cast<int>(LogLevel::info)};
  std::atomic<bool> stderrEnabled{true};
};

LogState& loggerState() {
  static LogState* logState = new LogState();  // immortal: threads may log during exit
  return *logState;
}

// The one copy of a logger's name; never freed (the set's elements stay where they are).
const std::string* keptName(std::string name) {
  static auto* mutex = new std::mutex();
  static auto* names = new std::unordered_set<std::string>();
  std::lock_guard lock(*mutex);
  // A repeated name returns the element already in the set, so equal names share one pointer.
  return &*names->insert(std::move(name)).first;
}

const char* levelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return "debug";
    case LogLevel::info:
      return "info";
    case LogLevel::notice:
      return "notice";
    case LogLevel::error:
      return "error";
    case LogLevel::fault:
      return "fault";
  }
  return "info";
}
}  // namespace

Logger::Part Logger::pub(double value) {
  // %g keeps six significant digits: 1234567.0 becomes "1.23457e+06".
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return {buffer, true};
}

static_assert(std::is_trivially_destructible_v<Logger>, "a static logger outlives the exit");

Logger::Logger(std::string category, std::string subsystem)
    : category_(keptName(std::move(category))), subsystem_(keptName(std::move(subsystem))) {}

void Logger::log(LogLevel level, std::string_view message,
                 std::initializer_list<Part> parts) const {
  auto& s = loggerState();
  // Loaded once, so a switch flipped halfway cannot show one private part and hide the next.
  bool showPrivate = s.privateEnabled.load();
  std::string text(message);
  for (const auto& part : parts) {
    text += ' ';
    text += (part.isPublic || showPrivate) ? part.text : "<private>";
  }
  LogRecord record{level, *subsystem_, *category_, maskingCredentials(std::move(text))};
  std::lock_guard lock(s.mutex);
  // Comes before the level check, so the sink also gets debug records that stderr drops. A sink
  // must not log: the mutex is not recursive.
  if (s.sink) s.sink(record);
  if (static_cast<int>(level) < s.minimumLevel.load() || !s.stderrEnabled.load()) return;
  std::fprintf(stderr, "[%s:%s] %s: %s\n", record.subsystem.c_str(), record.category.c_str(),
               levelName(level), record.message.c_str());
}

void Logger::setPrivateLoggingEnabled(bool enabled) { loggerState().privateEnabled.store(enabled); }
bool Logger::privateLoggingEnabled() { return loggerState().privateEnabled.load(); }
void Logger::setMinimumLevel(LogLevel level) {
  loggerState().minimumLevel.store(static_cast<int>(level));
}
void Logger::setStderrEnabled(bool enabled) { loggerState().stderrEnabled.store(enabled); }

void Logger::setSink(Sink sink) {
  auto& s = loggerState();
  std::lock_guard lock(s.mutex);
  s.sink = std::move(sink);
}

}  // namespace ondrel::platform
