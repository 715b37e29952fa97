/*
 * Turns Command presses into show and hide calls on one callback. Each change of the pressed state
 * cancels the running task and hides the badges; a press then starts a new task, which waits,
 * checks the real key state, shows the badges and polls until the key is up. A reset drops the
 * press and the task and hides them too.
 */
#include "panels/CommandShortcutHintController.h"

#include <chrono>

#include "platform/async/Runtime.h"
#include "platform/desktop/WindowServer.h"

namespace ondrel {

using namespace std::chrono_literals;

std::shared_ptr<CommandShortcutHintController> CommandShortcutHintController::create(
    std::function<void(bool)> onVisibilityChanged) {
  return std::shared_ptr<CommandShortcutHintController>(
      new CommandShortcutHintController(std::move(onVisibilityChanged)));
}

CommandShortcutHintController::~CommandShortcutHintController() { task_.cancel(); }

bool CommandShortcutHintController::isCommandKeyDown() {
  return (platform::WindowServer::shared().modifierFlags() & platform::Modifier::kCommand) != 0;
}

void CommandShortcutHintController::cancelTask() {
  task_.cancel();
  task_ = {};
}

void CommandShortcutHintController::setCommandPressed(bool pressed) {
  if (pressed == isCommandPressed_) return;
  isCommandPressed_ = pressed;
  cancelTask();
  if (onVisibilityChanged_) onVisibilityChanged_(false);
  if (!pressed) return;
  std::weak_ptr<CommandShortcutHintController> weak = weak_from_this();
  task_ = platform::spawnOnMain([weak]() -> platform::Task<void> {
    try {
      co_await platform::sleepFor(350ms);
    } catch (const platform::CancellationError&) {
      co_return;
    }
    if (co_await platform::isCancelled()) co_return;
    {
      auto self = weak.lock();
      if (!self) co_return;
      if (!isCommandKeyDown()) {
        // The release was never reported here. Clearing the flag lets the next press get past the
        // equality test in setCommandPressed; nothing was shown, so nothing is hidden.
        self->isCommandPressed_ = false;
        co_return;
      }
      if (self->onVisibilityChanged_) self->onVisibilityChanged_(true);
    }
    while (true) {
      try {
        co_await platform::sleepFor(50ms);
      } catch (const platform::CancellationError&) {
        co_return;
      }
      if (co_await platform::isCancelled()) co_return;
      // Locked anew in each round and released before the next sleep, so the polling never keeps
      // the controller alive.
      auto self = weak.lock();
      if (!self) co_return;
      if (!isCommandKeyDown()) {
        self->isCommandPressed_ = false;
        if (self->onVisibilityChanged_) self->onVisibilityChanged_(false);
        co_return;
      }
    }
  });
}

void CommandShortcutHintController::reset() {
  isCommandPressed_ = false;
  isActive = false;
  cancelTask();
  if (onVisibilityChanged_) onVisibilityChanged_(false);
}

}  // namespace ondrel
