// The glass surfaces: the variant chosen by the glass test and the appearance, the layer colours,
// the scaled shadow and the corner radius of the launcher's glass view.
#include <gtest/gtest.h>

#include <limits>

#include "platform/async/TestEnvironment.h"
#include "ui/GlassMaterialSurface.h"
#include "ui/HostingView.h"
#include "ui/View.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace ui;

// Checks the resolved node trees of the glass surfaces, and the corner radius of a glass view that
// is laid out directly. The surface tests build a view inside a real host under a chosen colour
// scheme and glass availability, then look nodes up by id and compare their fills, overlays and
// shadows. The environment member comes first because the host's constructor already posts an
// update to the main executor; members are destroyed in reverse, so it also outlives the host and
// the tester.
struct Surface {
  platform::TestEnvironment env;
  std::shared_ptr<HostingView> host;
  std::unique_ptr<ViewTester> tester;
  Surface(std::function<Node()> make, ColorScheme scheme, bool glass) {
    // The host must be owned by a shared_ptr, since it calls shared_from_this when a field takes
    // the focus. The builder is copied into the node view and runs when the body is evaluated, so
    // whatever it captures by reference has to outlive this Surface.
    host = std::make_shared<HostingView>(std::make_shared<NodeView>([=] {
      return make().frame(200, 100).environment([=](EnvironmentValues& values) {
        values.colorScheme = scheme;
        values.isGlassAvailable = glass;
      });
    }));
    tester = std::make_unique<ViewTester>(*host, env);
  }
  NodeData& find(const std::string& id) { return tester->require(NodeQuery::id(id)); }
};

TEST(GlassMaterialSurfaceTest, ShapeSurfaceVariants) {
  Shape circle = Shape::circle();
  {
    Surface s([&] { return glassMaterialSurface(circle); }, ColorScheme::light, false);
    auto& base = s.find("shapeGlass");
    EXPECT_EQ(base.fill, Color::white());  // opaque white, no material, no tint
    // Stops the test here on a wrong count, before the index below could read past the end.
    ASSERT_EQ(base.overlays.size(), 1u);
    EXPECT_EQ(base.overlays[0].content.data().stroke, Color::black().withOpacity(0.025));
  }
  {
    Surface s([&] { return glassMaterialSurface(circle); }, ColorScheme::dark, false);
    auto& base = s.find("shapeGlass");
    EXPECT_EQ(base.fill, Material::regular());
    // The order of the overlays matters: the tint is expected first and the stroke after it.
    ASSERT_EQ(base.overlays.size(), 2u);
    EXPECT_EQ(base.overlays[0].content.data().fill, Color::white().withOpacity(0.06));
    EXPECT_EQ(base.overlays[1].content.data().stroke, Color::white().withOpacity(0.10));
  }
  {
    Surface s([&] { return glassMaterialSurface(circle); }, ColorScheme::light, true);
    auto& base = s.find("shapeGlass");
    EXPECT_EQ(base.fill, Glass::regular());
    EXPECT_EQ(base.overlays[0].content.data().fill, Color::clear());
  }
}

TEST(GlassMaterialSurfaceTest, LargePanelShadowScalesWithItsFactor) {
  Shape card = Shape::roundedRectangle(30, true);
  struct Case {
    double k;
    ColorScheme scheme;
    bool glass;
    Shadow expected;
  };
  // The factor scales both lengths and the opacity: 0.85 turns 12 into 10.2, 4 into 3.4 and 0.14
  // into 0.119. The products are spelled out because the comparison is between computed doubles,
  // where a rounded decimal could differ in the last bit.
  const Case cases[] = {
      {1, ColorScheme::dark, false, {16, 0, 7, Color::black().withOpacity(0.30)}},
      {0.85,
       ColorScheme::light,
       false,
       {0.85 * 12, 0, 0.85 * 4, Color::black().withOpacity(0.85 * 0.14)}},
      {0, ColorScheme::dark, true, {0, 0, 0, Color::black().withOpacity(0)}},
      {1, ColorScheme::light, true, {15, 0, 6, Color::black().withOpacity(0.16)}},
  };
  for (const Case& c : cases) {
    Surface s([&] { return LargePanelGlassBackground(card, c.k); }, c.scheme, c.glass);
    auto& pane = s.find("glassPane");
    // Holds for the factor 0 too: the shadow is expected to be present with zero lengths and
    // opacity, not absent.
    ASSERT_TRUE(pane.drawingExtras().shadow);
    EXPECT_EQ(*pane.drawingExtras().shadow, c.expected);
    EXPECT_EQ(pane.fill, c.glass ? Glass::regular() : Material::thin());
    EXPECT_EQ(s.tester->exists(NodeQuery::id("glassBacking")), c.glass);
  }
}

TEST(GlassMaterialSurfaceTest, FloatingSurfaceCarriesBothShadowsBehindItsContent) {
  Surface s([] { return floatingGlassSurface(Text("Row").id("content"), 12); }, ColorScheme::dark,
            false);
  auto& outer = s.find("shadowPlate");
  ASSERT_TRUE(outer.drawingExtras().shadow);
  EXPECT_EQ(outer.drawingExtras().shadow->radius, 6);
  // The second shadow sits on a nested plate, reached by position as the only child of the outer
  // one.
  ASSERT_EQ(outer.children.size(), 1u);
  auto& plate = outer.children[0].data();
  EXPECT_EQ(plate.drawingExtras().shadow->radius, 2.5);
  EXPECT_EQ(plate.fill, Color::black().withOpacity(0.045));
  EXPECT_TRUE(s.tester->exists(NodeQuery::id("content")));
  EXPECT_TRUE(s.tester->exists(NodeQuery::id("shapeGlass")));
}

TEST(GlassMaterialSurfaceTest, TheLauncherGlassViewIsACapsuleBoundedByItsMaximum) {
  RoundedGlassEffectView view;
  // Reuses one view, so its bound and its count of radius writes carry over from call to call.
  auto radiusFor = [&](double w, double h, double bound) {
    view.frame = {0, 0, w, h};
    view.setMaxCornerRadius(bound);
    view.layout();
    return view.cornerRadius();
  };
  // Half the shorter side, capped by the bound: 32 / 2 = 16 here, cut to 10 by the next call's
  // bound, and 40 / 2 = 20 stays under 100.
  EXPECT_EQ(radiusFor(120, 32, std::numeric_limits<double>::max()), 16);
  EXPECT_EQ(radiusFor(120, 32, 10), 10);
  EXPECT_EQ(radiusFor(40, 40, 100), 20);
  EXPECT_EQ(radiusFor(0, 0, 100), 0);
  // Taken after the last call left the bound at 100 and the layout done, so any later write would
  // show as a difference.
  int writes = view.cornerRadiusWrites();
  view.setMaxCornerRadius(100);  // the same value: no layout asked, no write
  EXPECT_FALSE(view.needsLayout());
  view.layout();
  EXPECT_EQ(view.cornerRadiusWrites(), writes);

  // Glass is available in both cases, so only the flag decides between the backing and the
  // launcher's effect view.
  Surface off([] { return LauncherTransitionCardSurface(18, false); }, ColorScheme::light, true);
  EXPECT_TRUE(off.tester->exists(NodeQuery::id("glassBacking")));
  Surface on([] { return LauncherTransitionCardSurface(18, true); }, ColorScheme::light, true);
  EXPECT_TRUE(on.tester->exists(NodeQuery::id("launcherGlassEffect")));
  EXPECT_TRUE(on.tester->exists(NodeQuery::id("launcherInnerBorder")));
}

}  // namespace
}  // namespace ondrel
