#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Window.h"
#include "screen/ScreenScene.h"
#include "screen/ScreenTestSupport.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/Node.h"
#include "ui/PlatformScrollView.h"
#include "ui/TextView.h"

namespace ondrel::platform::screen {
namespace {

using nlohmann::json;

// A text view holding a pasted ten megabytes sends the page the rows near the ones it shows, not
// the text: what the page lays out is a few screens wherever the view is scrolled, and the caret
// and scrolled distance count from the first row sent.
TEST(ScreenSceneTextViewTest, ATenMegabyteTextSendsOnlyTheRowsNearTheVisibleOnes) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto text = std::make_shared<ui::TextView>();
  auto scroll = std::make_shared<ui::PlatformScrollView>();
  scroll->setDocumentView(text);
  auto bridge = std::make_shared<FixedViewBridge>(scroll);
  auto host = std::make_shared<ui::HostingView>(std::make_shared<ui::FunctionView>(
      [bridge](ui::ViewContext&) { return ui::PlatformViewNode(bridge).frame(200, 60); }));
  auto panel = std::make_shared<Panel>(Rect{300, 400, 240, 100}, StyleMask::kTitled);
  panel->setContentView(host);
  panel->makeKeyAndOrderFront();
  panel->makeFirstResponder(text);
  std::string pasted;
  for (int row = 0; pasted.size() < 10 * 1024 * 1024; ++row) {
    char line[16];
    std::snprintf(line, sizeof line, "row %07d\n", row);
    pasted += line;
  }
  pasted += "last";
  text->insertText(pasted);
  text->scrollRangeToVisible({text->length(), 0});
  env.runUntilIdle();
  ScreenScene scene;
  auto drawn = [&] {
    for (const auto& [id, e] : byID(parsed(scene.fullScene()))) {
      if (e["k"] == "platformView") return e;
    }
    return json();
  };
  json e = drawn();
  const std::string sent = e.value("tv", "");
  EXPECT_LT(sent.size(), 1000u);
  EXPECT_TRUE(sent.ends_with("\nlast")) << sent;
  // The caret at the end of the text is at the end of what was sent.
  EXPECT_EQ(e.value("ss", -1.0), static_cast<double>(sent.size()));
  EXPECT_EQ(e.value("se", -1.0), static_cast<double>(sent.size()));
  // The last row is shown: the scrolled distance within what was sent puts it inside the view.
  const double lineHeight = e.value("lh", 0.0);
  const double rowsAbove = static_cast<double>(std::count(sent.begin(), sent.end(), '\n'));
  const double lastRowTop = e.value("pt", 0.0) + rowsAbove * lineHeight - e.value("sy", 0.0);
  EXPECT_GE(lastRowTop, 0.0);
  EXPECT_LE(lastRowTop + lineHeight, 60.0);

  // Scrolled back to the top, the first rows go, with the caret (now outside them) left out.
  scroll->scrollRectToVisible({0, 0, 1, 1});
  env.runUntilIdle();
  e = drawn();
  EXPECT_TRUE(e.value("tv", "").starts_with("row 0000000\nrow 0000001\n"));
  EXPECT_LT(e.value("tv", "").size(), 1000u);
  EXPECT_FALSE(e.contains("sy"));
  EXPECT_FALSE(e.contains("ss"));
}

}  // namespace
}  // namespace ondrel::platform::screen
