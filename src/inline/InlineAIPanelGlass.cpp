/*
 * Draws the glass behind the panel and puts content on top of it, with the same corner radius for
 * the clip and the backdrop.
 */
#include "inline/internal/InlineAIPanelGlass.h"

#include "ui/GlassMaterialSurface.h"
#include "ui/View.h"

namespace ondrel {

using namespace ui;

namespace {

class GlassBackground final : public View {
 public:
  explicit GlassBackground(double cornerRadius) : cornerRadius_(cornerRadius) {}
  Node body(ViewContext& context) const override {
    const Shape shape = Shape::roundedRectangle(cornerRadius_, true);
    Node backdrop = LargePanelGlassBackground(shape, 1);
    const auto& environment = context.environment();
    if (!environment.isGlassAvailable) return backdrop.id("inline-ai-glass");
    // Only the dark scheme shows an edge line; the light one strokes with clear, which keeps the
    // same nodes in both schemes.
    const ShapeStyle edge = environment.colorScheme == ColorScheme::dark
                                ? Color::white().withOpacity(0.18)
                                : Color::clear();
    return backdrop.overlay(ShapeNode(shape).stroke(edge, 1).id("inline-ai-glass-edge"))
        .id("inline-ai-glass");
  }

 private:
  double cornerRadius_;
};

}  // namespace

Node InlineAIPanelGlassBackground(double cornerRadius) {
  return embed(std::make_shared<GlassBackground>(cornerRadius));
}

Node InlineAIGlassSurfaceModifier(Node content, double cornerRadius) {
  // The clip comes before the background, so it cuts the content alone and leaves the backdrop
  // whole.
  return std::move(content)
      .clipShape(Shape::roundedRectangle(cornerRadius, true))
      .background(InlineAIPanelGlassBackground(cornerRadius));
}

}  // namespace ondrel
