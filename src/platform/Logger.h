#pragma once
// Logging with a subsystem and a category per component.
//
// Messages are built from parts: `Logger::pub(x)` marks a part public (numbers, method names, ids);
// everything else is private and shown as "<private>" unless private logging is enabled (the debug
// setting, or ONDREL_LOG_PRIVATE=1 in the environment). Safe from any thread. Output goes to
// standard error and to an optional in-memory sink that tests inspect.
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ondrel::platform {

enum class LogLevel { debug, info, notice, error, fault };

struct LogRecord {
  LogLevel level;
  std::string subsystem;
  std::string category;
  std::string message;  // as shown, with private parts already redacted or not
};

class Logger {
 public:
  static constexpr std::string_view kSubsystem = "com.ondrel.Ondrel";

  // A part of a message and whether it may be shown in the clear.
  struct Part {
    std::string text;
    bool isPublic = false;
  };
  static Part pub(std::string_view text) { return {std::string(text), true}; }
  template <typename Integer>
    requires std::is_integral_v<Integer>
  static Part pub(Integer value) {
    return {std::to_string(value), true};
  }
  static Part pub(double value);
  static Part pub(const char* text) { return {std::string(text), true}; }
  static Part priv(std::string_view text) { return {std::string(text), false}; }

  explicit Logger(std::string category, std::string subsystem = std::string(kSubsystem));

  // `message` is a constant text (public); `parts` follow it, separated by spaces.
  void log(LogLevel level, std::string_view message, std::initializer_list<Part> parts = {}) const;
  void debug(std::string_view message, std::initializer_list<Part> parts = {}) const {
    log(LogLevel::debug, message, parts);
  }
  void info(std::string_view message, std::initializer_list<Part> parts = {}) const {
    log(LogLevel::info, message, parts);
  }
  void notice(std::string_view message, std::initializer_list<Part> parts = {}) const {
    log(LogLevel::notice, message, parts);
  }
  void error(std::string_view message, std::initializer_list<Part> parts = {}) const {
    log(LogLevel::error, message, parts);
  }
  void fault(std::string_view message, std::initializer_list<Part> parts = {}) const {
    log(LogLevel::fault, message, parts);
  }

  const std::string& category() const { return *category_; }
  const std::string& subsystem() const { return *subsystem_; }

  // Process-wide switches.
  static void setPrivateLoggingEnabled(bool enabled);
  static bool privateLoggingEnabled();
  static void setMinimumLevel(LogLevel level);
  // Tests capture records through a sink (called under the logging lock: keep it short).
  using Sink = std::function<void(const LogRecord&)>;
  static void setSink(Sink sink);  // nullptr removes it
  static void setStderrEnabled(bool enabled);

 private:
  // Names kept for the life of the process, so that a logger has nothing to destroy: one kept in
  // a static serves threads that still log while the process exits, after statics are destroyed.
  const std::string* category_;
  const std::string* subsystem_;
};

}  // namespace ondrel::platform
