// The coordinator's placement helpers for panels without a Notes window to anchor to, and the
// pasteboard text test behind the palette's Markdown paste.
#include <gtest/gtest.h>

#include "app/AppController.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/Window.h"
#include "testing/DesktopEnvironment.h"

namespace ondrel {
namespace {

using platform::Rect;
using platform::Screen;

TEST(PanelPlacementTest, TheScreenUnderTheMouseElseTheMainScreen) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop(
      {Screen{1, "Built-in", {0, 0, 1440, 900}, {0, 0, 1440, 875}, 2},
       Screen{2, "Side", {1440, 0, 1920, 1080}, {1440, 0, 1920, 1055}, 1}});
  auto& server = desktop.server();
  // The key window is on the main screen; the pointer is on the other one.
  auto window =
      std::make_shared<platform::Window>(Rect{100, 100, 400, 300}, platform::StyleMask::kTitled);
  window->makeKeyAndOrderFront();
  server.setMouseLocation({2000, 500});
  EXPECT_EQ(AppController::visibleFrameOfScreenUnderMouse(), (Rect{1440, 0, 1920, 1055}));
  // Over the menu bar of the main screen, outside every visible frame.
  server.setMouseLocation({700, 890});
  EXPECT_EQ(AppController::visibleFrameOfScreenUnderMouse(), (Rect{0, 0, 1440, 875}));
}

TEST(PanelPlacementTest, OnlyTextThatIsNotBlankCounts) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto& pasteboard = platform::Pasteboard::general();
  pasteboard.clearContents();
  pasteboard.setString(" \n\t ", platform::Pasteboard::kString);
  EXPECT_FALSE(CommandPaletteFlow::clipboardHasText());
  pasteboard.clearContents();
  pasteboard.setData(platform::PasteboardBytes{0x89, 'P', 'N', 'G'}, platform::Pasteboard::kPNG);
  EXPECT_FALSE(CommandPaletteFlow::clipboardHasText());
  pasteboard.clearContents();
  pasteboard.setString("# Title", platform::Pasteboard::kString);
  EXPECT_TRUE(CommandPaletteFlow::clipboardHasText());
}

}  // namespace
}  // namespace ondrel
