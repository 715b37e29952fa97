#pragma once
// The small round icon button of the assistant's chrome (new chat, history, pin, close) and of
// the release announcement window: a 32 × 32 pt circle with one symbol, an optional glass disc,
// a hover highlight, an optional active look (accent or recessed) and help shown as the system
// tooltip, as a small bubble under the button while hovered, or not at all. Everything follows
// from its values, the colour scheme and one private hover flag. Main executor only.
#include <functional>
#include <optional>
#include <string>

#include "ui/Environment.h"
#include "ui/Node.h"

namespace ondrel {

struct AssistantRoundIconButtonOptions {
  enum class HelpDisplay { systemAndVisible, visibleOnly, hidden };
  enum class ActiveAppearance { accent, recessed };

  std::string systemImage;
  std::string help;
  HelpDisplay helpDisplay = HelpDisplay::systemAndVisible;
  std::string visibleHelp;
  bool isActive = false;
  ActiveAppearance activeAppearance = ActiveAppearance::accent;
  bool isDisabled = false;
  bool showsBackground = false;
  std::function<void()> action;
  // The button's own key (Command-N for a new chat) and id; its accessible name is the visible
  // help, else the help.
  std::optional<ui::KeyboardShortcut> keyboardShortcut;
  std::string id;
};

ui::Node AssistantRoundIconButton(AssistantRoundIconButtonOptions options);

// The glass disc behind a round icon button; fills the space it is given.
ui::Node glassCircleSurface(ui::ColorScheme colorScheme, bool isGlassAvailable);

}  // namespace ondrel
