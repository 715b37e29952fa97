#pragma once
// The glass backdrop of the inline AI panel and the modifier that puts the panel's content on it.
//
// The backdrop is the large-panel glass background in a rounded rectangle with continuous corners.
// On systems with the glass style (`EnvironmentValues::isGlassAvailable`, release 26 and later)
// a 1-point edge runs along it, white at 0.18 in the dark appearance and clear in the light one;
// earlier systems have no edge. Both read the environment where they are placed, so they follow
// appearance changes at once. Main executor only.
#include "ui/Node.h"

namespace ondrel {

ui::Node InlineAIPanelGlassBackground(double cornerRadius);

// `content` clipped to the backdrop's rounded rectangle, with the backdrop behind it in the same
// frame: nothing of the content paints outside the rounded corners.
ui::Node InlineAIGlassSurfaceModifier(ui::Node content, double cornerRadius);

}  // namespace ondrel
