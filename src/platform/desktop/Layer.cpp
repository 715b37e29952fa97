/*
 * Keeps one process-wide reduce-motion flag, false until set, in a function-local atomic that the
 * getter and setter share.
 */
#include "platform/desktop/Layer.h"

#include <atomic>

namespace ondrel::platform {

namespace {
std::atomic<bool>& reduceMotion() {
  static std::atomic<bool> value{false};
  return value;
}
}  // namespace

bool AccessibilityDisplay::shouldReduceMotion() { return reduceMotion().load(); }
void AccessibilityDisplay::setShouldReduceMotion(bool reduce) { reduceMotion().store(reduce); }

}  // namespace ondrel::platform
