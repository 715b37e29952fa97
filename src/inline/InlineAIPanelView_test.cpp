#include "inline/InlineAIPanelView.h"

#include <gtest/gtest.h>

#include "inline/InlineAIPanelController.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Application.h"
#include "platform/desktop/SystemVersion.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using A = InlineAIAction;
using Preview = InlineAIResultPreview;

const std::set<A> kAll{A::copy, A::continueInChat, A::replace, A::insertBelow, A::retry};
const std::set<A> kNotesPrimary{A::copy, A::continueInChat, A::replace, A::insertBelow};

InlineAIPanelView viewOf(InlineAIPanelMode mode, std::set<A> enabled = kAll,
                         std::set<A> primary = kNotesPrimary,
                         std::vector<std::string> models = {"m1", "m2"}) {
  return InlineAIPanelView({"s", "Polish", "", std::nullopt}, std::move(mode), "m1",
                           std::move(models), {}, std::move(enabled), std::move(primary), {});
}

Preview plain(std::string text) { return {Preview::Plain{text}, text}; }
Preview diff() {
  return {Preview::Diff{{{"new", InlineAIDiffSegment::Kind::inserted}}, std::nullopt}, "new"};
}

TEST(InlineAIPanelViewTest, TheResultButtonsFollowThePresentationAndTheActions) {
  EXPECT_EQ(viewOf(InlineAIPanelMode::result(diff())).visiblePrimaryActions(),
            (std::set<A>{A::insertBelow, A::replace}));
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
    auto host =
        std::make_shared<ui::HostingView>(std::make_shared<InlineAIPanelView>(std::move(view)));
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
    auto host = show(viewOf(InlineAIPanelMode::error("Enable an AI provider in Settings first."),
                            kAll, kNotesPrimary, {}));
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
    auto host =
        show(viewOf(InlineAIPanelMode::result({Preview::NoChange{"Looks great!"}, "same"})));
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

// Paragraphs enough to grow past the card's 198 points.
std::string paragraphs(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "Paragraph " + std::to_string(i) + " of the answer.\n\n";
  return text;
}

struct HostedPanel {
  platform::TestEnvironment env;
  std::shared_ptr<ui::HostingView> host;
  std::unique_ptr<ui::ViewTester> tester;
  explicit HostedPanel(InlineAIPanelMode mode) {
    host = std::make_shared<ui::HostingView>(
        std::make_shared<InlineAIPanelView>(viewOf(std::move(mode))));
    host->setFrameSize({600, 700});
    tester = std::make_unique<ui::ViewTester>(*host, env);
  }
  // The controller renders a new view for every mode; the host and its view state stay.
  void show(InlineAIPanelMode mode) {
    host->setRootView(std::make_shared<InlineAIPanelView>(viewOf(std::move(mode))));
    tester->settle();
  }
  ui::NodeData& card() { return tester->require(ui::NodeQuery::id("inline-ai-streaming-card")); }
  double endOffset() { return card().contentSize.height - card().frame.height(); }
  // The caret sits on the card's bottom edge (the content's bottom padding just out of view).
  bool caretOnTheBottomEdge() {
    return card().scrollOffset > 0 &&
           tester->frame(ui::NodeQuery::id("inline-ai-caret")).maxY() == card().frame.maxY();
  }
};

TEST(InlineAIPanelViewTest, TheCaretPulsesAtTheEndOfTheStreamingAnswer) {
  HostedPanel panel(InlineAIPanelMode::streamingPlain("Hello **there**"));
  auto& t = *panel.tester;
  const auto& caret = t.require(ui::NodeQuery::id("inline-ai-caret"));
  EXPECT_EQ(caret.frame.size, (platform::Size{2, 12}));
  EXPECT_DOUBLE_EQ(caret.opacity, 0.15);  // dimmed at once, inside the pulse
  EXPECT_GE(caret.frame.minY(), t.frame(ui::NodeQuery::id("inline-ai-streaming-text")).maxY());
  EXPECT_EQ(caret.children.front().data().extras().fill, ui::Color::named("controlAccentColor"));
  const auto pulse = ui::Animation::easeInOut(0.5).repeatForever(true);
  const auto& log = panel.host->animationLog();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                          [&](const ui::AnimationEvent& e) { return e.animation == pulse; }));
}

TEST(InlineAIPanelViewTest, TheStreamingCardFollowsTheAnswerUntilTheUserScrollsAway) {
  HostedPanel panel(InlineAIPanelMode::streamingPlain(paragraphs(3)));
  auto& t = *panel.tester;
  panel.show(InlineAIPanelMode::streamingPlain(paragraphs(12)));
  EXPECT_DOUBLE_EQ(panel.card().frame.height(), 198);
  ASSERT_GT(panel.endOffset(), 0);
  EXPECT_TRUE(panel.caretOnTheBottomEdge());

  // The user drags back up: new text leaves the position alone.
  t.scrollDrag(ui::NodeQuery::id("inline-ai-streaming-card"), -80);
  const double readingAt = panel.card().scrollOffset;
  EXPECT_LT(readingAt, panel.endOffset());
  panel.show(InlineAIPanelMode::streamingPlain(paragraphs(16)));
  EXPECT_DOUBLE_EQ(panel.card().scrollOffset, readingAt);

  // Back at the end, the card follows again.
  t.scrollDrag(ui::NodeQuery::id("inline-ai-streaming-card"), 1000);
  EXPECT_DOUBLE_EQ(panel.card().scrollOffset, panel.endOffset());
  panel.show(InlineAIPanelMode::streamingPlain(paragraphs(20)));
  EXPECT_TRUE(panel.caretOnTheBottomEdge());

  // A retry streams again from following, whatever the user did in the run before.
  t.scrollDrag(ui::NodeQuery::id("inline-ai-streaming-card"), -80);
  panel.show(InlineAIPanelMode::result(plain("done")));
  panel.show(InlineAIPanelMode::streamingPlain(paragraphs(6)));
  panel.show(InlineAIPanelMode::streamingPlain(paragraphs(12)));
  EXPECT_TRUE(panel.caretOnTheBottomEdge());
}

TEST(InlineAIPanelViewTest, APlainResultIsRenderedMarkdownAndADiffHidesItsExplanation) {
  HostedPanel panel(
      InlineAIPanelMode::result(plain("## Steps\n\n1. Mix\n- flour\n- water\n\n```\nbake()\n```")));
  auto& t = *panel.tester;
  EXPECT_TRUE(t.exists(ui::NodeQuery::id("markdown.heading")));
  EXPECT_TRUE(t.exists(ui::NodeQuery::id("markdown.code")));
  // The bullets after the numbered item are nested under it: two lists, one inside the other.
  const auto lists = t.findAll(ui::NodeQuery::id("markdown.list"));
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_GT(lists[1]->frame.minX(), lists[0]->frame.minX());
  EXPECT_FALSE(t.exists(ui::NodeQuery::text("## Steps")));

  panel.show(
      InlineAIPanelMode::result({Preview::Diff{{{"new", InlineAIDiffSegment::Kind::inserted}},
                                               std::string("Changed one word.")},
                                 "new"}));
  EXPECT_TRUE(t.exists(ui::NodeQuery::id("inline-ai-diff")));
  EXPECT_FALSE(t.exists(ui::NodeQuery::text("Changed one word.")));
}

TEST(InlineAIPanelControllerTest, TheGlassEdgeFollowsTheSystemReleaseAndTheAppearance) {
  struct Case {
    platform::OperatingSystemVersion release;
    platform::Appearance appearance;
    std::optional<ui::ShapeStyle> edge;  // none: no edge at all
  };
  const Case cases[] = {
      {{26, 0, 0}, platform::Appearance::darkAqua, ui::Color::white().withOpacity(0.18)},
      {{26, 1, 0}, platform::Appearance::aqua, ui::Color::clear()},
      {{15, 6, 0}, platform::Appearance::darkAqua, std::nullopt},
      {{15, 6, 0}, platform::Appearance::aqua, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release.string());
    platform::TestEnvironment env;
    testing::DesktopEnvironment desktop;
    EXPECT_EQ(platform::operatingSystemVersion(), (platform::OperatingSystemVersion{26, 0, 0}));
    platform::setOperatingSystemVersion(c.release);
    desktop.application().setAppearance(c.appearance);
    auto controller = InlineAIPanelController::create();
    controller->skill = Skill{"s", "Polish", "", std::nullopt};
    controller->render(false);
    ui::ViewTester t(*controller->hostingView(), env);
    const auto* edge = t.find(ui::NodeQuery::id("inline-ai-glass-edge"));
    ASSERT_EQ(edge != nullptr, c.edge.has_value());
    if (edge) {
      EXPECT_EQ(edge->extras().stroke, c.edge);
      EXPECT_EQ(edge->extras().lineWidth, 1);
    }
    // The content is clipped to the backdrop's rounded rectangle.
    const auto clipped = t.findAll(ui::NodeQuery{[](const ui::NodeData& d) {
                                                   return d.extras().clipShape ==
                                                          ui::Shape::roundedRectangle(30, true);
                                                 },
                                                 "clipped to the surface"});
    EXPECT_EQ(clipped.size(), 1u);
    controller->hide();
  }
}

TEST(InlineAIPanelControllerTest, ThePanelGoesBelowTheSelectionOrAboveItWhenThereIsNoRoom) {
  const platform::Rect screen{0, 0, 1440, 875};
  const platform::Size surface{420, 200};
  const double inset = InlineAIPanelView::kSurfaceInset;
  auto below =
      InlineAIPanelController::placement({100, 500, 80, 20}, std::nullopt, surface, screen);
  EXPECT_DOUBLE_EQ(below.minX() + inset, 100);
  EXPECT_DOUBLE_EQ(below.maxY() - inset, 492);
  auto above =
      InlineAIPanelController::placement({100, 100, 80, 20}, std::nullopt, surface, screen);
  EXPECT_DOUBLE_EQ(above.minY() + inset, 128);
  auto clamped =
      InlineAIPanelController::placement({1400, 500, 20, 20}, std::nullopt, surface, screen);
  EXPECT_DOUBLE_EQ(clamped.maxX() - inset, 1440);
  auto overLauncher = InlineAIPanelController::placement(
      {0, 0, 1, 1}, platform::Rect{300, 400, 360, 60}, surface, screen);
  EXPECT_DOUBLE_EQ(overLauncher.minX() + inset, 300);
  EXPECT_DOUBLE_EQ(overLauncher.maxY() - inset, 460);
}

}  // namespace
}  // namespace ondrel
