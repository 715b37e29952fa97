/*
 * Gives a window its final alpha and frame at once, then logs the change and runs the completion
 * after the duration has passed. animateWindow builds the record and recordWindowAnimation stores
 * it on the current window server, so both kinds of caller share one log and one clock path.
 */
#include "platform/desktop/WindowAnimation.h"

#include <chrono>
#include <memory>

#include "platform/async/Runtime.h"
#include "platform/desktop/Window.h"
#include "platform/desktop/WindowServer.h"

namespace ondrel::platform {

std::size_t animateWindow(Window& window, const WindowAnimation& animation,
                          std::function<void()> completion) {
  WindowAnimationRecord record;
  record.windowNumber = window.windowNumber();
  record.duration = animation.duration;
  record.timing = animation.timing;
  if (animation.alpha) {
    record.fromAlpha = window.alphaValue();
    record.toAlpha = *animation.alpha;
    window.setAlphaValue(*animation.alpha);
  }
  if (animation.frame) {
    record.fromFrame = window.frame();
    window.setFrame(*animation.frame, true, false);  // recorded here, as part of this animation
    // Read back instead of copying the request, because the window holds its frame within its size
    // limits and may have taken another size.
    record.toFrame = window.frame();
  }
  return recordWindowAnimation(record, std::move(completion));
}

std::size_t recordWindowAnimation(const WindowAnimationRecord& record,
                                  std::function<void()> completion) {
  auto server = WindowServer::current();
  auto& log = server->services().windowAnimations;
  std::size_t index = log.size();
  log.push_back(record);
  auto& clock = Runtime::clock();
  // A negative duration counts as zero, so the animation is due at once.
  auto due = clock.now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(std::max(0.0, record.duration)));
  std::weak_ptr<WindowServer> weakServer = server;
  auto main = Runtime::main();
  // The log is reached by index, since a later push_back may move its records. The weak reference
  // lets a server be destroyed meanwhile; the completion is then dropped.
  clock.schedule(due, [main, weakServer, index, completion = std::move(completion)]() mutable {
    main->post([weakServer, index, completion = std::move(completion)] {
      auto server = weakServer.lock();
      if (!server) return;
      auto& log = server->services().windowAnimations;
      if (index < log.size()) log[index].completed = true;
      if (completion) completion();
    });
  });
  return index;
}

const std::vector<WindowAnimationRecord>& windowAnimations() {
  return WindowServer::shared().services().windowAnimations;
}

}  // namespace ondrel::platform
