/*
 * Moves keyboard focus to an invisible view one main-executor turn after an update, while a
 * coordinator that outlives single updates remembers which reset was already made.
 */
#include "panels/InitialFocusResetter.h"

#include "platform/async/Runtime.h"
#include "platform/desktop/Window.h"

namespace ondrel {

std::shared_ptr<ui::PlatformView> InitialFocusResetter::makeView(ui::BridgeContext&) {
  auto view = std::make_shared<FocusParkingView>();
  view->isAccessibilityElement = false;
  return view;
}

void InitialFocusResetter::updateView(ui::PlatformView& view, ui::BridgeContext& context) {
  auto& coordinator = context.coordinatorAs<Coordinator>();
  // Without an identifier one reset is allowed; with one, "a" after "a" is skipped and "b" after
  // "a" resets.
  if (!resetID_) {
    if (coordinator.didResetFocus) return;
    coordinator.didResetFocus = true;
  } else {
    if (coordinator.lastResetID == resetID_) return;
    coordinator.lastResetID = resetID_;
  }
  // After the current update, once the window has installed its own first responder.
  std::weak_ptr<platform::Responder> weak = view.shared_from_this();
  // The weak reference lets the request lapse if the view is gone by then.
  platform::postToMain([weak] {
    auto responder = weak.lock();
    if (!responder) return;
    if (auto* window = responder->window()) window->makeFirstResponder(responder);
  });
}

ui::Node InitialFocusResetter::node(std::optional<std::string> resetID) {
  return ui::PlatformViewNode(std::make_shared<InitialFocusResetter>(std::move(resetID)))
      .frame(0, 0);
}

}  // namespace ondrel
