// The assistant panel's window: its four keyboard commands and the saved, migrated and clamped
// frame with the placement of a new panel beside an anchor.
#include <gtest/gtest.h>

#include "assistant/AIAssistantPanelFrame.h"
#include "assistant/internal/KeyableAIPanel.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/PasteboardItem.h"
#include "testing/DesktopEnvironment.h"
#include "ui/TextView.h"

namespace ondrel {
namespace {

using namespace platform;
using namespace assistant_frame;

class KeyableAIPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    panel->onEscapeKey = [this] {
      ++escapes;
      return escapeHandled;
    };
    panel->onCloseCommand = [this] { ++closes; };
    panel->onToggleChatHistory = [this] { ++historyToggles; };
    panel->onPasteAttachments = [this](std::vector<std::filesystem::path> files) {
      pasted.push_back(files);
    };
    panel->setContentView(nullptr);
    panel->makeKeyAndOrderFront();
    env.runUntilIdle();
  }
  void press(std::uint16_t key, ModifierFlags flags = 0) {
    desktop.server().pressKey(key, flags);
    env.runUntilIdle();
  }

  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  std::shared_ptr<KeyableAIPanel> panel = std::make_shared<KeyableAIPanel>(
      Rect{0, 0, 604, 684}, StyleMask::kClosable | StyleMask::kResizable);
  int escapes = 0, closes = 0, historyToggles = 0;
  bool escapeHandled = true;
  std::vector<std::vector<std::filesystem::path>> pasted;
};

TEST_F(KeyableAIPanelTest, CommandYAndCommandWBecomeCallbacksOnlyWithCommandAlone) {
  ASSERT_TRUE(panel->isKeyWindow());
  press(KeyableAIPanel::kKeyCodeY, Modifier::kCommand | Modifier::kCapsLock);
  press(KeyableAIPanel::kKeyCodeY, Modifier::kCommand | Modifier::kShift);
  press(KeyableAIPanel::kKeyCodeY, Modifier::kCommand | Modifier::kOption);
  EXPECT_EQ(historyToggles, 1);
  press(KeyableAIPanel::kKeyCodeW, Modifier::kCommand);
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(panel->isVisible()) << "the panel never closes itself";
  // The close button ends in the same callback.
  panel->performClose();
  EXPECT_EQ(closes, 2);
  EXPECT_TRUE(panel->isVisible());
  // Without a callback the command is still swallowed.
  panel->onToggleChatHistory = nullptr;
  press(KeyableAIPanel::kKeyCodeY, Modifier::kCommand);
  EXPECT_EQ(historyToggles, 1);
}

TEST_F(KeyableAIPanelTest, CommandVAttachesCopiedFilesButLeavesATextPasteToTheEditor) {
  auto editor = std::make_shared<ui::TextView>();
  panel->makeFirstResponder(editor);
  auto& pasteboard = Pasteboard::general();
  pasteboard.clearContents();
  pasteboard.setString("plain words", Pasteboard::kString);
  press(KeyableAIPanel::kKeyCodeV, Modifier::kCommand);
  EXPECT_TRUE(pasted.empty());

  pasteboard.clearContents();
  PasteboardItem a, b;
  a.setString(std::string(Pasteboard::kFileURL), "file:///tmp/a.png");
  b.setString(std::string(Pasteboard::kFileURL), "file:///tmp/notes.txt");
  pasteboard.writeObjects({a, b});
  press(KeyableAIPanel::kKeyCodeV, Modifier::kCommand);
  ASSERT_EQ(pasted.size(), 1u);
  EXPECT_EQ(pasted[0], (std::vector<std::filesystem::path>{"/tmp/a.png", "/tmp/notes.txt"}));
}

TEST_F(KeyableAIPanelTest, EscapeGoesToTheInputMethodWhileItComposesAndOtherwiseToTheCallbackOnce) {
  auto editor = std::make_shared<ui::TextView>();
  ASSERT_TRUE(panel->makeFirstResponder(editor));
  editor->setMarkedText("か", {1, 0});
  ASSERT_TRUE(editor->hasMarkedText());
  press(KeyCode::kEscape);
  EXPECT_EQ(escapes, 0);
  editor->unmarkText();
  press(KeyCode::kEscape);
  EXPECT_EQ(escapes, 1);
  // A callback that does not take the key hands it on to the panel, which does not ask again.
  escapeHandled = false;
  press(KeyCode::kEscape);
  EXPECT_EQ(escapes, 2);
  EXPECT_TRUE(panel->isVisible());
}

ScreenLayout layoutOf(std::vector<Rect> visibleFrames, Point mouse = {720, 450}) {
  ScreenLayout layout;
  int id = 1;
  for (const auto& visible : visibleFrames) {
    Screen screen;
    screen.displayID = id++;
    screen.frame = {visible.minX(), visible.minY(), visible.width(), visible.height() + 25};
    screen.visibleFrame = visible;
    layout.screens.push_back(screen);
  }
  if (!layout.screens.empty()) layout.mainScreen = layout.screens.front();
  layout.mouseLocation = mouse;
  return layout;
}

TEST(AIAssistantPanelFrameTest, OldFramesAreMigratedByTheirVersionsMargins) {
  struct Case {
    int version;
    Rect expected;
  } cases[] = {
      {1, {108, 108, 628, 754}}, {2, {108, 108, 628, 714}}, {3, {88, 98, 668, 748}},
      {4, {108, 108, 628, 714}}, {5, {100, 100, 644, 730}}, {6, {96, 96, 652, 738}},
      {0, {108, 108, 628, 714}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(migratedPanelFrame({100, 100, 644, 730}, c.version), c.expected) << c.version;
}

TEST(AIAssistantPanelFrameTest, TheClampKeepsTheSizeLimitsAndTwelvePointsOfScreen) {
  auto small = layoutOf({{0, 0, 800, 600}});
  EXPECT_EQ(clampedPanelFrame({-50, 300, 2000, 900}, small), (Rect{12, 12, 776, 684}));
  auto large = layoutOf({{0, 0, 1440, 875}});
  EXPECT_EQ(clampedPanelFrame({1300, 800, 300, 200}, large),
            (Rect{1440 - 524 - 12, 875 - 684 - 12, 524, 684}));
  EXPECT_EQ(clampedPanelFrame({100, 50, 1200, 700}, large), (Rect{100, 50, 1000, 700}));
  // A frame left on a screen that is gone comes back onto the main screen.
  auto two = layoutOf({{0, 0, 1440, 875}, {1440, 0, 1000, 800}});
  EXPECT_EQ(visibleFrame({1500, 100, 600, 700}, two), (Rect{1440, 0, 1000, 800}));
  EXPECT_EQ(clampedPanelFrame({5000, 100, 604, 700}, large).minX(), 1440 - 604 - 12);
}

TEST(AIAssistantPanelFrameTest, ANewPanelGoesAboveOrBelowItsAnchorOrCentresOnThePointer) {
  auto layout = layoutOf({{0, 0, 1440, 875}}, {300, 200});
  const Size size{604, 684};
  // Little space above a caret near the top: below it.
  EXPECT_EQ(defaultPanelOrigin({700, 800, 2, 16}, size, layout), (Point{399, 800 - 684 - 14}));
  // Enough space above a caret near the bottom: above it.
  EXPECT_EQ(defaultPanelOrigin({700, 20, 2, 16}, size, layout), (Point{399, 36 + 14}));
  // No anchor: centred on the pointer, kept on screen.
  EXPECT_EQ(defaultPanelOrigin({}, size, layout), (Point{12, 12}));
}

// On a screen too short for the panel above or below its anchor, an anchor that stays beside the
// panel (the launcher near Notes' bottom edge) is not covered: the panel goes to its side. Another
// anchor (a caret) keeps the clamped place.
TEST(AIAssistantPanelFrameTest, OnAShortScreenANewPanelGoesBesideAnAnchorThatStays) {
  auto layout = layoutOf({{0, 0, 1440, 876}});
  const Size size{604, 684};
  struct Case {
    const char* what;
    Rect anchor;
    bool stays;
    Point expected;
  } cases[] = {
      {"launcher at the right: to its left", {880, 188, 216, 64}, true, {880 - 14 - 604, 180}},
      {"launcher at the left: to its right", {100, 300, 216, 64}, true, {316 + 14, 180}},
      {"room on both sides: the side with more", {760, 300, 40, 40}, true, {760 - 14 - 604, 180}},
      {"room on neither side: where the clamp put it", {200, 100, 1040, 700}, true, {418, 12}},
      {"an anchor that does not stay: where the clamp put it",
       {880, 188, 216, 64},
       false,
       {988 - 302, 180}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(defaultPanelOrigin(c.anchor, size, layout, c.stays), c.expected) << c.what;
}

TEST(AIAssistantPanelFrameTest, TheSavedFrameIsReadMigratedOnceAndIgnoredWhenDegenerate) {
  auto defaults = UserDefaults::inMemory();
  auto layout = layoutOf({{0, 0, 1440, 875}});
  EXPECT_FALSE(savedPanelFrame(*defaults, layout));
  defaults->set(kSavedPanelFrameKey, "{{100, 100}, {644, 730}}");
  defaults->set(kSavedPanelFrameVersionKey, 3);
  EXPECT_EQ(savedPanelFrame(*defaults, layout), (Rect{88, 98, 668, 748}));
  EXPECT_EQ(defaults->stringValue(kSavedPanelFrameKey), "{{88, 98}, {668, 748}}");
  EXPECT_EQ(defaults->intValue(kSavedPanelFrameVersionKey), 7);
  EXPECT_EQ(savedPanelFrame(*defaults, layout), (Rect{88, 98, 668, 748}));

  for (const char* degenerate :
       {"{{10, 10}, {0, 700}}", "{{10, 10}, {600, -1}}", "not a frame", ""}) {
    defaults->set(kSavedPanelFrameKey, degenerate);
    EXPECT_FALSE(savedPanelFrame(*defaults, layout)) << degenerate;
  }
  savePanelFrame(*defaults, {10.5, 20, 700, 690});
  EXPECT_EQ(rectFromString(*defaults->stringValue(kSavedPanelFrameKey)),
            (Rect{10.5, 20, 700, 690}));
}

}  // namespace
}  // namespace ondrel
