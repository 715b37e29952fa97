/*
 * Runs one script on the background executor and turns the outcome into a string, nothing, or an
 * AppleScriptExecutionError. A run that the engine fails is logged and thrown before the
 * "Finished" line, so the log gives an elapsed time only for runs without an error.
 */
#include "notes/interaction/AppleScriptRunner.h"

#include <any>
#include <chrono>

#include "platform/desktop/AppleScript.h"

namespace ondrel {

using platform::Logger;

platform::Task<std::optional<std::string>> runAppleScript(std::string source, std::string label,
                                                          platform::Logger logger) {
  // The closure owns the source, the label and the logger, so the work does not depend on the
  // caller's strings.
  co_return co_await platform::onBackground([source = std::move(source), label = std::move(label),
                                             logger = std::move(
                                                 logger)]() -> std::optional<std::string> {
    logger.debug("Starting", {Logger::pub(label), Logger::pub("on background executor")});
    const auto start = platform::Runtime::clock().now();
    auto script = platform::AppleScript::create(source);
    // Thrown before the script runs, so "Starting" is the only line this leaves in the log.
    if (!script) throw AppleScriptExecutionError::unavailable();
    platform::AppleScriptErrorInfo errorInfo;
    auto result = script->executeAndReturnError(&errorInfo);
    if (!errorInfo.empty()) {
      // The values are held as std::any: a missing key or a value of another type keeps the
      // default, "unknown error" or "number=none".
      std::string message = "unknown error";
      if (auto it = errorInfo.find(platform::AppleScriptErrorKey::kMessage);
          it != errorInfo.end()) {
        if (const auto* text = std::any_cast<std::string>(&it->second)) message = *text;
      }
      std::optional<int> number;
      if (auto it = errorInfo.find(platform::AppleScriptErrorKey::kNumber); it != errorInfo.end()) {
        if (const auto* n = std::any_cast<int>(&it->second)) number = *n;
      }
      // The engine's text can quote note names and object specifiers: it stays private; the
      // error number is what a log reader needs.
      logger.error(
          "failed:",
          {Logger::pub(label), Logger::priv(message),
           Logger::pub("number=" + (number ? std::to_string(*number) : std::string("none")))});
      throw AppleScriptExecutionError::scriptError(std::move(message), number);
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        platform::Runtime::clock().now() - start);
    logger.debug("Finished", {Logger::pub(label), Logger::pub("in"),
                              Logger::pub(std::to_string(elapsed.count()) + "ms")});
    // A run without an error may still have no result object.
    if (!result) return std::nullopt;
    return result->stringValue;
  });
}

}  // namespace ondrel
