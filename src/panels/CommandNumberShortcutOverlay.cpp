#include "panels/CommandNumberShortcutOverlay.h"

#include <limits>

#include "ui/Animation.h"

namespace ondrel {

using namespace ui;

namespace {
constexpr double kUnboundedWidth = std::numeric_limits<double>::infinity();
}  // namespace

Node commandNumberShortcutOverlay(Node row, const std::optional<std::string>& key, bool isVisible,
                                  ColorScheme colorScheme) {
  if (!isVisible || !key) return row;
  const bool dark = colorScheme == ColorScheme::dark;
  // Opaque up to the last 44 points, which fade to clear by 58 % of their width.
  Node fade = HStack(VerticalAlignment::center, 0,
                     {ColorFill(Color::black()).frame(FrameSpec{.maxWidth = kUnboundedWidth}),
                      ColorFill(Gradient::linear({"black@0", "clear@0.58", "clear@1"},
                                                 UnitPoint::leading(), UnitPoint::trailing()))
                          .frame(44, std::nullopt)});
  Shape card = Shape::roundedRectangle(5, true);
  Node badge =
      Text(*key)
          .font(Font::system(11, FontWeight::semibold, FontDesign::rounded))
          .monospacedDigit()
          .foregroundStyle(Color::secondary())
          .frame(22, 18)
          .background(
              ShapeNode(card)
                  .fill(Material::regular())
                  .overlay(ShapeNode(card).fill(Color::primary().withOpacity(dark ? 0.14 : 0.08))))
          .accessibilityHidden(true)
          .transition(Transition::opacity())
          .id("badge");
  // The badge stands outside the masked row, so it never fades with it.
  return ZStack({std::move(row).mask(fade)}).overlay(badge, Alignment::trailing());
}

}  // namespace ondrel
