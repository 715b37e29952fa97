/*
 * Posts a key press and its release as one synthetic keystroke; both events are built before
 * either is posted, so a failed creation returns false without leaving the key held down.
 */
#include "system/KeyStroke.h"

#include "platform/desktop/EventTap.h"

namespace ondrel {

bool postKeyStroke(std::uint16_t keyCode, platform::ModifierFlags flags) {
  using namespace platform;
  auto source = EventSource::create(EventSourceStateID::combinedSessionState);
  if (!source) return false;
  auto down = QuartzEvent::createKeyboardEvent(source.get(), keyCode, true);
  auto up = QuartzEvent::createKeyboardEvent(source.get(), keyCode, false);
  if (!down || !up) return false;
  down->setFlags(flags);
  up->setFlags(flags);
  down->post(EventTapLocation::hid);
  up->post(EventTapLocation::hid);
  return true;
}

}  // namespace ondrel
