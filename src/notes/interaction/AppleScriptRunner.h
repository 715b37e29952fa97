#pragma once
// The one place where AppleScript is compiled and run: off the caller's executor, timed, logged
// under the caller's logger, with the engine's error dictionary turned into a typed error. The
// scripts, their timeouts and what is done with the result belong to the callers.
#include <exception>
#include <optional>
#include <string>

#include "platform/Logger.h"
#include "platform/async/Task.h"

namespace ondrel {

class AppleScriptExecutionError : public std::exception {
 public:
  enum class Case { scriptError, unavailable };

  // The engine reported an error while running the script.
  static AppleScriptExecutionError scriptError(std::string message,
                                               std::optional<int> number = std::nullopt) {
    return AppleScriptExecutionError(Case::scriptError, std::move(message), number);
  }
  // No engine object could be made from the source.
  static AppleScriptExecutionError unavailable() {
    return AppleScriptExecutionError(Case::unavailable, {}, std::nullopt);
  }

  Case kind() const { return kind_; }
  const std::string& message() const { return message_; }
  std::optional<int> number() const { return number_; }
  const char* what() const noexcept override { return message_.c_str(); }
  bool operator==(const AppleScriptExecutionError& other) const {
    return kind_ == other.kind_ && message_ == other.message_;
  }

 private:
  AppleScriptExecutionError(Case kind, std::string message, std::optional<int> number)
      : kind_(kind), message_(std::move(message)), number_(number) {}
  Case kind_;
  std::string message_;
  std::optional<int> number_;
};

// Runs `source` on the background executor and answers the string value of its result (nothing
// for no value). Throws `AppleScriptExecutionError`. `label` names the operation in the log lines.
// A script that has started runs to its end even when the caller is cancelled.
platform::Task<std::optional<std::string>> runAppleScript(std::string source, std::string label,
                                                          platform::Logger logger);

}  // namespace ondrel
