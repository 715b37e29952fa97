/*
 * Chains a thin-material fill and a black shadow onto one shape node; the colour scheme changes
 * the shadow's opacity but not its size.
 */
#include "chat/LargePanelGlassBackground.h"

namespace ondrel {

ui::Node LargePanelGlassBackground(ui::Shape shape, double shadowScale,
                                   ui::ColorScheme colorScheme) {
  using namespace ui;
  double strength = colorScheme == ColorScheme::dark ? 0.45 : 0.18;
  return ShapeNode(shape)
      .fill(Material::thin())
      .shadow(Shadow{24 * shadowScale, 0, 12 * shadowScale, Color::black().withOpacity(strength)});
}

}  // namespace ondrel
