/*
 * Posts one key press and its release, both with the same flags.
 */
#include "notes/interaction/KeyStroke.h"

#include "platform/desktop/EventTap.h"

namespace ondrel {

bool postKeyStroke(std::uint16_t keyCode, platform::ModifierFlags flags) {
  const auto source =
      platform::EventSource::create(platform::EventSourceStateID::combinedSessionState);
  auto down = platform::QuartzEvent::createKeyboardEvent(source.get(), keyCode, true);
  if (!down) return false;
  auto up = platform::QuartzEvent::createKeyboardEvent(source.get(), keyCode, false);
  // Both events exist before either is posted, so a failure cannot leave a key down without its
  // release.
  if (!up) return false;
  down->setFlags(flags);
  down->post(platform::EventTapLocation::hid);
  up->setFlags(flags);
  up->post(platform::EventTapLocation::hid);
  return true;
}

}  // namespace ondrel
