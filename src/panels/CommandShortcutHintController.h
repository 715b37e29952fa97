#pragma once
// Decides when the Command-digit badges of a list show: 350 ms after Command went down, for as
// long as it stays down (polled every 50 ms, so a release the panel never saw hides them too).
// Main executor only; the task holds the controller weakly and is cancelled with it.
#include <functional>
#include <memory>

#include "platform/async/Task.h"

namespace ondrel {

class CommandShortcutHintController
    : public std::enable_shared_from_this<CommandShortcutHintController> {
 public:
  static std::shared_ptr<CommandShortcutHintController> create(
      std::function<void(bool)> onVisibilityChanged);
  ~CommandShortcutHintController();

  void setCommandPressed(bool pressed);
  void reset();
  bool isActive = false;
  bool isCommandPressed() const { return isCommandPressed_; }

  // The global Command state (the window server's modifier flags).
  static bool isCommandKeyDown();

 private:
  explicit CommandShortcutHintController(std::function<void(bool)> onVisibilityChanged)
      : onVisibilityChanged_(std::move(onVisibilityChanged)) {}
  void cancelTask();
  std::function<void(bool)> onVisibilityChanged_;
  platform::Task<void> task_;
  bool isCommandPressed_ = false;
};

}  // namespace ondrel
