#pragma once
// The glass background of large floating panels: fills `shape` with the panel material and casts
// a shadow scaled by `shadowScale`, stronger in dark appearance.
#include "ui/Node.h"

namespace ondrel {

ui::Node LargePanelGlassBackground(ui::Shape shape, double shadowScale,
                                   ui::ColorScheme colorScheme);

}  // namespace ondrel
