#pragma once
// The buttons of the inline AI panel and its action bar: a capsule text button (one variant is
// the accent-coloured primary button), a round icon button that can show an activity sheen, and a
// flat icon button without a background, whose label the action bar also uses for its menu.
//
// Colours come from the appearance and from the system's look (`EnvironmentValues::
// isGlassAvailable`, release 26 and later), both read where the button is placed; the only state is
// the hover flag, which changes on pointer enter and leave with a 0.12 s ease-out. Main executor
// only.
#include <functional>
#include <optional>
#include <string>

#include "ui/Font.h"
#include "ui/Node.h"

namespace ondrel {

struct InlineAITextButtonConfig {
  std::string title;
  std::string systemImage;
  bool isPrimary = false;
  bool isDisabled = false;
  double minWidth = 0;
  std::optional<std::string>
      accessibilityLabel;  // tooltip and accessibility label; the title when absent
  std::function<void()> action;
  std::string id;  // the button's identity in the view tree
};
ui::Node InlineAITextButton(InlineAITextButtonConfig config);

struct InlineAIIconButtonConfig {
  std::string systemImage;
  ui::FontWeight iconWeight = ui::FontWeight::regular;
  bool isDisabled = false;
  bool showsActivity = false;
  std::optional<std::string> help;
  std::function<void()> action;
  std::string id;
};
ui::Node InlineAIIconButton(InlineAIIconButtonConfig config);

ui::Node InlineAIFlatIconLabel(std::string systemImage, double iconSize);
ui::Node InlineAIFlatIconButton(std::string systemImage, double iconSize,
                                std::optional<std::string> help, std::function<void()> action,
                                std::string id = {});

// The colours of a button in one state.
struct InlineAIButtonColors {
  ui::ShapeStyle foreground, fill, stroke;
  bool operator==(const InlineAIButtonColors&) const = default;
};
InlineAIButtonColors inlineAITextButtonColors(bool isPrimary, bool isHovered,
                                              ui::ColorScheme scheme, bool isGlassAvailable);
InlineAIButtonColors inlineAIIconButtonColors(bool isDisabled, bool isHovered,
                                              ui::ColorScheme scheme);

}  // namespace ondrel
