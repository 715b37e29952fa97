#pragma once
// One list row's Command-digit badge (quick open, the command palette): while the badges show
// and the row has a key, the row's trailing 44 points fade out under the badge, a 22 × 18 digit
// on a small material card at the trailing edge, so the digit never writes over what the row
// draws there (a date, a mark). Otherwise the row as it is. Main executor only.
#include <optional>
#include <string>

#include "ui/Environment.h"
#include "ui/Node.h"

namespace ondrel {

ui::Node commandNumberShortcutOverlay(ui::Node row, const std::optional<std::string>& key,
                                      bool isVisible, ui::ColorScheme colorScheme);

}  // namespace ondrel
