#pragma once
// System Events: the background application that scripts other applications' user interfaces.
// It answers `tell process "<name>"` blocks that walk the process's menu bar and click a menu
// item, reading the target's Accessibility tree as the real one does ("AXMenuBar", "AXTitle",
// "AXChildren", the "AXPress" action).
//
// The statements it runs are a closed set: `set v to missing value|true|false|menu 1 of w|w as
// text`, `repeat with v in menu bar items of menu bar 1 | menu items of w | {"…", …}`, `if … then`
// (with `{"…"} contains (name of w as text)`, `w is missing value`, `w is false`,
// `exists menu item w of w`), `if … then error "…"`, `click menu item w of w`, `exit repeat`,
// `error "…"`. Anything else is not understood. `error "m"` answers −2700 with m; a process that is
// not running answers −1728.
#include "platform/desktop/SimulatedApplication.h"

namespace ondrel::platform::apps {

class SystemEvents final : public SimulatedApplication {
 public:
  SystemEvents();
  std::optional<AppleScriptAnswer> answerScript(const ParsedAppleScript& script) override;
};

}  // namespace ondrel::platform::apps
