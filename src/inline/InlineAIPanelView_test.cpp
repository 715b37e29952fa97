#include "inline/InlineAIPanelView.h"

#include <gtest/gtest.h>

#include "inline/InlineAIPanelController.h"
#include "platform/async/TestEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using A = InlineAIAction;
using Preview = InlineAIResultPreview;

const std::set<A> kAll{A::copy, A::continueInChat, A::replace, A::insertBelow, A::retry};
const std::set<A> kNotesPrimary{A::copy, A::continueInChat, A::replace, A::insertBelow};

InlineAIPanelView viewOf(InlineAIPanelMode mode, std::set<A> enabled = kAll, std::set<A> primary = kNotesPrimary,
                         std::vector<std::string> models = {"m1", "m2"}) {
  return InlineAIPanelView({"s", "Polish", "", std::nullopt}, std::move(mode), "m1", std::move(models), {},
                           std::move(enabled), std::move(primary), {});
}

Preview plain(std::string text) { return {Preview::Plain{text}, text}; }
Preview diff() {
  return {Preview::Diff{{{"new", InlineAIDiffSegment::Kind::inserted}}, std::nullopt}, "new"};
}

TEST(InlineAIPanelViewTest, TheResultButtonsFollowThePresentationAndTheActions) {
  EXPECT_EQ(viewOf(InlineAIPanelMode::result(diff())).visiblePrimaryActions(), (std::set<A>{A::insertBelow, A::replace}));
  EXPECT_EQ(viewOf(InlineAIPanelMode::result(plain("x"))).visiblePrimaryActions(),
            (std::set<A>{A::continueInChat, A::insertBelow, A::replace}));
  auto noReplace = kAll;
  noReplace.erase(A::replace);
  EXPECT_EQ(viewOf(InlineAIPanelMode::result(plain("x")), noReplace).visiblePrimaryActions(),
            (std::set<A>{A::continueInChat, A::copy, A::insertBelow}));
  EXPECT_FALSE(viewOf(InlineAIPanelMode::result(plain(" \n "))).copyableResultText());
  EXPECT_EQ(viewOf(InlineAIPanelMode::result(plain(" x\n"))).copyableResultText(), "x");
  EXPECT_TRUE(viewOf(InlineAIPanelMode::error("e")).visiblePrimaryActions().empty());
}

TEST(InlineAIPanelViewTest, RowsOfEachMode) {
  platform::TestEnvironment env;
  auto show = [&](InlineAIPanelView view) {
    auto host = std::make_shared<ui::HostingView>(std::make_shared<InlineAIPanelView>(std::move(view)));
    host->setFrameSize({600, 400});
    host->updateIfNeeded();
    return host;
  };
  {
    auto host = show(viewOf(InlineAIPanelMode::streamingPlain("Hi")));
    ui::ViewTester t(*host, env);
    EXPECT_TRUE(t.exists(ui::NodeQuery::id("inline-ai-stop")));
    EXPECT_FALSE(t.exists(ui::NodeQuery::id("inline-ai-close")));
  }
  {
    // A diff: Insert below and Replace; Chat and Copy only in the menu.
    auto host = show(viewOf(InlineAIPanelMode::result(diff())));
    ui::ViewTester t(*host, env);
    EXPECT_TRUE(t.exists(ui::NodeQuery::id("inline-ai-replace")));
    EXPECT_TRUE(t.exists(ui::NodeQuery::id("inline-ai-insertBelow")));
    EXPECT_FALSE(t.exists(ui::NodeQuery::id("inline-ai-copy")));
    EXPECT_FALSE(t.exists(ui::NodeQuery::id("inline-ai-continueInChat")));
    EXPECT_TRUE(t.exists(ui::NodeQuery::id("inline-ai-diff")));
  }
  {
    // An error without models: Retry is there but disabled, and no model list is offered.
    auto host = show(viewOf(InlineAIPanelMode::error("Enable an AI provider in Settings first."), kAll,
                            kNotesPrimary, {}));
    ui::ViewTester t(*host, env);
    EXPECT_TRUE(t.exists(ui::NodeQuery::text("Enable an AI provider in Settings first.")));
    EXPECT_TRUE(t.require(ui::NodeQuery::id("inline-ai-retry")).resolvedDisabled);
    EXPECT_FALSE(t.exists(ui::NodeQuery::id("inline-ai-retry-with-model")));
  }
  {
    auto host = show(viewOf(InlineAIPanelMode::result(plain("Un **texte**"))));
    ui::ViewTester t(*host, env);
    EXPECT_TRUE(t.exists(ui::NodeQuery::id("inline-ai-plain")));
    EXPECT_TRUE(t.exists(ui::NodeQuery::id("inline-ai-continueInChat")));
    EXPECT_FALSE(t.exists(ui::NodeQuery::id("inline-ai-copy")));
  }
  {
    auto host = show(viewOf(InlineAIPanelMode::result({Preview::NoChange{"Looks great!"}, "same"})));
    ui::ViewTester t(*host, env);
    EXPECT_TRUE(t.exists(ui::NodeQuery::text("Looks great!")));
    EXPECT_FALSE(t.exists(ui::NodeQuery::id("inline-ai-action-bar")));
  }
}

TEST(InlineAIPanelViewTest, TheLoadingLineCyclesItsStatusesAndDots) {
  EXPECT_EQ(InlineAIPanelView::loadingStatusText({}, 0), "Generating");
  EXPECT_EQ(InlineAIPanelView::loadingStatusText({}, 0.36), "Generating.");
  EXPECT_EQ(InlineAIPanelView::loadingStatusText({}, 1.1), "Generating...");
  EXPECT_EQ(InlineAIPanelView::loadingStatusText({}, 1.44), "Generating");
  EXPECT_EQ(InlineAIPanelView::loadingStatusText({"Reading", "Writing"}, 1.79), "Reading");
  EXPECT_EQ(InlineAIPanelView::loadingStatusText({"Reading", "Writing"}, 1.9), "Writing.");
  EXPECT_EQ(InlineAIPanelView::loadingStatusText({"Reading", "Writing"}, 3.7), "Reading..");
}

TEST(InlineAIPanelControllerTest, ThePanelGoesBelowTheSelectionOrAboveItWhenThereIsNoRoom) {
  const platform::Rect screen{0, 0, 1440, 875};
  const platform::Size surface{420, 200};
  const double inset = InlineAIPanelView::kSurfaceInset;
  auto below = InlineAIPanelController::placement({100, 500, 80, 20}, std::nullopt, surface, screen);
  EXPECT_DOUBLE_EQ(below.minX() + inset, 100);
  EXPECT_DOUBLE_EQ(below.maxY() - inset, 492);
  auto above = InlineAIPanelController::placement({100, 100, 80, 20}, std::nullopt, surface, screen);
  EXPECT_DOUBLE_EQ(above.minY() + inset, 128);
  auto clamped = InlineAIPanelController::placement({1400, 500, 20, 20}, std::nullopt, surface, screen);
  EXPECT_DOUBLE_EQ(clamped.maxX() - inset, 1440);
  auto overLauncher = InlineAIPanelController::placement({0, 0, 1, 1}, platform::Rect{300, 400, 360, 60},
                                                         surface, screen);
  EXPECT_DOUBLE_EQ(overLauncher.minX() + inset, 300);
  EXPECT_DOUBLE_EQ(overLauncher.maxY() - inset, 460);
}

}  // namespace
}  // namespace ondrel
