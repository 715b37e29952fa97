/*
 * Exercises the inline AI panel in its loading, streaming, result and error modes, first through
 * views built directly and then through the controller that owns the window. View tests turn a
 * mode value into a view, put it in a hosting view of fixed size and query the resulting nodes by
 * identifier, text or predicate. Controller tests assign the mode or another public field and then
 * call render(), which carries the change to the window. The simulated desktop must outlive the
 * shown panel, and outcomes of clicks, focus changes and animations are read after the test
 * environment has run. Sizes are in points and screen y grows upwards, so the top edge of a frame
 * is its maxY.
 */
#include "inline/InlineAIPanelView.h"

#include <gtest/gtest.h>

#include <cmath>

#include "inline/InlineAIPanelController.h"
#include "panels/InitialFocusResetter.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Application.h"
#include "platform/desktop/SystemVersion.h"
#include "platform/desktop/WindowAnimation.h"
#include "platform/desktop/WindowServer.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using A = InlineAIAction;
using Preview = InlineAIResultPreview;

// Used as the enabled set by default, so whatever a default view leaves out is left out by the
// view's own rules and not by a missing permission.
const std::set<A> kAll{A::copy, A::continueInChat, A::replace, A::insertBelow, A::retry};
// The same set without retry. A button needs to be in both sets to show: taking replace out of the
// enabled set hides it even though this set still lists it.
const std::set<A> kNotesPrimary{A::copy, A::continueInChat, A::replace, A::insertBelow};

// The defaults give a panel with two models and every action of kAll enabled, so a test names just
// the argument it varies. The callbacks are left empty here; tests that count calls build their
// view through PanelOnScreen instead.
InlineAIPanelView viewOf(InlineAIPanelMode mode, std::set<A> enabled = kAll,
                         std::set<A> primary = kNotesPrimary,
                         std::vector<std::string> models = {"m1", "m2"}) {
  return InlineAIPanelView({"s", "Polish", "", std::nullopt}, std::move(mode), "m1",
                           std::move(models), {}, std::move(enabled), std::move(primary), {});
}

// The same string serves as the displayed text and as the result text, which is what lets the
// copyableResultText() checks below control both with one argument.
Preview plain(std::string text) { return {Preview::Plain{text}, text}; }
// The smallest diff: one inserted segment and no explanation, with "new" as the resulting text.
Preview diff() {
  return {Preview::Diff{{{"new", InlineAIDiffSegment::Kind::inserted}}, std::nullopt}, "new"};
}

TEST(InlineAIPanelViewTest, TheResultButtonsFollowThePresentationAndTheActions) {
  // Chat and Copy are enabled and listed as primary in this call, yet a diff drops both from the
  // visible row.
  EXPECT_EQ(viewOf(InlineAIPanelMode::result(diff())).visiblePrimaryActions(),
            (std::set<A>{A::insertBelow, A::replace}));
  EXPECT_EQ(viewOf(InlineAIPanelMode::result(plain("x"))).visiblePrimaryActions(),
            (std::set<A>{A::continueInChat, A::insertBelow, A::replace}));
  // Only the enabled set changes; the primary set keeps replace. The row then swaps Replace for
  // Copy and still holds three buttons.
  auto noReplace = kAll;
  noReplace.erase(A::replace);
  EXPECT_EQ(viewOf(InlineAIPanelMode::result(plain("x")), noReplace).visiblePrimaryActions(),
            (std::set<A>{A::continueInChat, A::copy, A::insertBelow}));
  // Text of nothing but white space counts as no result to copy, while " x\n" in the next check is
  // trimmed to "x".
  EXPECT_FALSE(viewOf(InlineAIPanelMode::result(plain(" \n "))).copyableResultText());
  EXPECT_EQ(viewOf(InlineAIPanelMode::result(plain(" x\n"))).copyableResultText(), "x");
  EXPECT_TRUE(viewOf(InlineAIPanelMode::error("e")).visiblePrimaryActions().empty());
}

TEST(InlineAIPanelViewTest, RowsOfEachMode) {
  platform::TestEnvironment env;
  // Lays the view out before returning, so a tester can query it straight away. The caller has to
  // keep the returned host, since the tester is built on a reference to it.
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
    // A running stream is ended with Stop, so Close must not be offered beside it.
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
    // require() fails the test if the button is missing, so this line checks both that Retry is
    // present and that it is disabled.
    EXPECT_TRUE(t.require(ui::NodeQuery::id("inline-ai-retry")).resolvedDisabled);
    EXPECT_FALSE(t.exists(ui::NodeQuery::id("inline-ai-retry-with-model")));
  }
  {
    auto host = show(viewOf(InlineAIPanelMode::result(plain("Un **texte**"))));
    ui::ViewTester t(*host, env);
    EXPECT_TRUE(t.exists(ui::NodeQuery::id("inline-ai-plain")));
    EXPECT_TRUE(t.exists(ui::NodeQuery::id("inline-ai-continueInChat")));
    // Copy is enabled here but hidden because Replace is shown, the same rule that
    // visiblePrimaryActions() is tested for above, now seen in the rendered row.
    EXPECT_FALSE(t.exists(ui::NodeQuery::id("inline-ai-copy")));
  }
  {
    // The message shown and the result text "same" differ on purpose: finding "Looks great!"
    // proves that the row displays the message.
    auto host =
        show(viewOf(InlineAIPanelMode::result({Preview::NoChange{"Looks great!"}, "same"})));
    ui::ViewTester t(*host, env);
    EXPECT_TRUE(t.exists(ui::NodeQuery::text("Looks great!")));
    EXPECT_FALSE(t.exists(ui::NodeQuery::id("inline-ai-action-bar")));
  }
}

TEST(InlineAIPanelViewTest, TheLoadingLineCyclesItsStatusesAndDots) {
  // The expected texts fit one more dot each 0.36 s, wrapping after three. 1.1 / 0.36 is a little
  // over 3, giving three dots, and 1.44 / 0.36 is 4, which wraps to none. With no statuses
  // supplied the word falls back to "Generating".
  EXPECT_EQ(InlineAIPanelView::loadingStatusText({}, 0), "Generating");
  EXPECT_EQ(InlineAIPanelView::loadingStatusText({}, 0.36), "Generating.");
  EXPECT_EQ(InlineAIPanelView::loadingStatusText({}, 1.1), "Generating...");
  EXPECT_EQ(InlineAIPanelView::loadingStatusText({}, 1.44), "Generating");
  // The status word turns over on a slower clock than the dots. At 1.79 s it is still the first
  // word with no dots, and at 1.9 s the second word with one, so the change falls between the two.
  EXPECT_EQ(InlineAIPanelView::loadingStatusText({"Reading", "Writing"}, 1.79), "Reading");
  EXPECT_EQ(InlineAIPanelView::loadingStatusText({"Reading", "Writing"}, 1.9), "Writing.");
  // The word has changed twice by 3.7 s and is back at the first of the two. The dots run on
  // without restarting: 3.7 / 0.36 is just over 10, and 10 modulo 4 leaves two.
  EXPECT_EQ(InlineAIPanelView::loadingStatusText({"Reading", "Writing"}, 3.7), "Reading..");
}

// Paragraphs enough to grow past the card's 198 points.
std::string paragraphs(int count) {
  std::string text;
  // The blank line after each entry makes it a Markdown paragraph of its own, so the height grows
  // with the count. A count of zero gives an empty string.
  for (int i = 1; i <= count; ++i) text += "Paragraph " + std::to_string(i) + " of the answer.\n\n";
  return text;
}

// Keeps one host alive across several modes, which is needed to test state that survives a change
// of view, such as the scroll position. Members are destroyed in reverse order, so the tester goes
// before the host it was built on, and the host before the environment.
struct HostedPanel {
  platform::TestEnvironment env;
  std::shared_ptr<ui::HostingView> host;
  std::unique_ptr<ui::ViewTester> tester;
  explicit HostedPanel(InlineAIPanelMode mode) {
    host = std::make_shared<ui::HostingView>(
        std::make_shared<InlineAIPanelView>(viewOf(std::move(mode))));
    // The host is much taller than the 198-point card, so the card's height in these tests comes
    // from its own limit and not from lack of room.
    host->setFrameSize({600, 700});
    tester = std::make_unique<ui::ViewTester>(*host, env);
  }
  // The controller renders a new view for every mode; the host and its view state stay.
  void show(InlineAIPanelMode mode) {
    host->setRootView(std::make_shared<InlineAIPanelView>(viewOf(std::move(mode))));
    // Settling here lets layout and any scrolling that follows the new text finish, so callers can
    // read frames and offsets right after show().
    tester->settle();
  }
  // Looks the node up anew on each call. Do not hold the reference across show(), since that
  // replaces the root view.
  ui::NodeData& card() { return tester->require(ui::NodeQuery::id("inline-ai-streaming-card")); }
  // The largest scroll offset: content of 500 points in a card of 198 would end at 302. It is zero
  // or less when the content fits.
  double endOffset() { return card().scrollExtras().contentSize.height - card().frame.height(); }
  // The caret sits on the card's bottom edge (the content's bottom padding just out of view).
  bool caretOnTheBottomEdge() {
    // The offset must be above zero, otherwise a caret that happened to lie on the edge of an
    // unscrolled card would pass as following.
    return card().scrollExtras().scrollOffset > 0 &&
           tester->frame(ui::NodeQuery::id("inline-ai-caret")).maxY() == card().frame.maxY();
  }
};

TEST(InlineAIPanelViewTest, TheCaretPulsesAtTheEndOfTheStreamingAnswer) {
  HostedPanel panel(InlineAIPanelMode::streamingPlain("Hello **there**"));
  auto& t = *panel.tester;
  const auto& caret = t.require(ui::NodeQuery::id("inline-ai-caret"));
  EXPECT_EQ(caret.frame.size, (platform::Size{2, 12}));
  EXPECT_DOUBLE_EQ(caret.opacity, 0.15);  // dimmed at once, inside the pulse
  // The caret has to start at or below the bottom of the text, so it never covers the last line.
  EXPECT_GE(caret.frame.minY(), t.frame(ui::NodeQuery::id("inline-ai-streaming-text")).maxY());
  EXPECT_EQ(caret.children.front().data().fill, ui::Color::named("controlAccentColor"));
  const auto pulse = ui::Animation::easeInOut(0.5).repeatForever(true);
  const auto& log = panel.host->animationLog();
  // The log is searched for the animation instead of being compared entry by entry, because other
  // animations may be recorded beside the pulse.
  EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                          [&](const ui::AnimationEvent& e) { return e.animation == pulse; }));
}

TEST(InlineAIPanelViewTest, TheStreamingCardFollowsTheAnswerUntilTheUserScrollsAway) {
  // Starts with a short answer and then lets it grow, as a stream does. Opening directly with the
  // long text would not show that the card follows growth.
  HostedPanel panel(InlineAIPanelMode::streamingPlain(paragraphs(3)));
  auto& t = *panel.tester;
  panel.show(InlineAIPanelMode::streamingPlain(paragraphs(12)));
  EXPECT_DOUBLE_EQ(panel.card().frame.height(), 198);
  // Guards the checks below: without overflow there is nothing to scroll, and following could not
  // be told from standing still.
  ASSERT_GT(panel.endOffset(), 0);
  EXPECT_TRUE(panel.caretOnTheBottomEdge());

  // The user drags back up: new text leaves the position alone.
  t.scrollDrag(ui::NodeQuery::id("inline-ai-streaming-card"), -80);
  const double readingAt = panel.card().scrollExtras().scrollOffset;
  EXPECT_LT(readingAt, panel.endOffset());
  panel.show(InlineAIPanelMode::streamingPlain(paragraphs(16)));
  // The content has grown by four paragraphs, so the end is now further away while the offset is
  // exactly what it was.
  EXPECT_DOUBLE_EQ(panel.card().scrollExtras().scrollOffset, readingAt);

  // Back at the end, the card follows again.
  t.scrollDrag(ui::NodeQuery::id("inline-ai-streaming-card"), 1000);
  EXPECT_DOUBLE_EQ(panel.card().scrollExtras().scrollOffset, panel.endOffset());
  panel.show(InlineAIPanelMode::streamingPlain(paragraphs(20)));
  EXPECT_TRUE(panel.caretOnTheBottomEdge());

  // A retry streams again from following, whatever the user did in the run before.
  t.scrollDrag(ui::NodeQuery::id("inline-ai-streaming-card"), -80);
  panel.show(InlineAIPanelMode::result(plain("done")));
  // The new run also begins short and then grows past the card, since the caret check needs an
  // offset above zero.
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
  // findAll() returns the outer list first here. The larger left edge of the second shows the
  // indentation, which two lists side by side would not have.
  EXPECT_GT(lists[1]->frame.minX(), lists[0]->frame.minX());
  // The heading must appear without its marker; a node with the raw source text would mean the
  // Markdown was shown unparsed.
  EXPECT_FALSE(t.exists(ui::NodeQuery::text("## Steps")));

  panel.show(
      InlineAIPanelMode::result({Preview::Diff{{{"new", InlineAIDiffSegment::Kind::inserted}},
                                               std::string("Changed one word.")},
                                 "new"}));
  EXPECT_TRUE(t.exists(ui::NodeQuery::id("inline-ai-diff")));
  // The explanation is present in the preview value, so this checks that the view holds it back
  // and not merely that there was none.
  EXPECT_FALSE(t.exists(ui::NodeQuery::text("Changed one word.")));
}

// Code blocks and the diff put 3 points between their lines: the pitch of their rows, measured
// from one line and three, is the font's line height and 3.
TEST(InlineAIPanelViewTest, CodeBlocksAndTheDiffHaveALineSpacingOf3Points) {
  // Each case wraps the same text in its own kind of preview and names the font its lines should
  // be set in, since the expected pitch depends on that font.
  struct Case {
    const char* name;
    std::function<Preview(const std::string&)> preview;
    ui::Font font;
  } cases[] = {
      {"code block", [](const std::string& code) { return plain("```\n" + code + "\n```"); },
       ui::Font::system(11, ui::FontWeight::regular, ui::FontDesign::monospaced)},
      {"diff",
       [](const std::string& text) {
         return Preview{Preview::Diff{{{text, InlineAIDiffSegment::Kind::inserted}}, std::nullopt},
                        text};
       },
       ui::Font::system(12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds a fresh panel for each text, so no state of one measurement reaches the next. The
    // query uses the bare text, without the code fence, because that is what the rendered node
    // holds.
    auto height = [&](const std::string& text) {
      HostedPanel panel(InlineAIPanelMode::result(c.preview(text)));
      const auto found = panel.tester->findAll(ui::NodeQuery::text(text));
      EXPECT_EQ(found.size(), 1u);
      // The count above has already failed the test when nothing was found; returning zero avoids
      // calling front() on an empty vector.
      return found.empty() ? 0.0 : found.front()->frame.height();
    };
    // Three lines are 3 line heights and 2 gaps, one line is 1 line height. The difference is 2
    // line heights and 2 gaps, so half of it is one of each, and any constant padding cancels out.
    const double pitch = (height("alpha\nbeta\ngamma") - height("alpha")) / 2;
    EXPECT_EQ(pitch, c.font.lineHeight() + 3);
  }
}

TEST(InlineAIPanelControllerTest, TheGlassEdgeFollowsTheSystemReleaseAndTheAppearance) {
  // A clear edge and no edge are different outcomes: release 26 in the light appearance still has
  // the edge node, drawn in a clear colour, while release 15 has no such node at all.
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
    // The loop changes the system release, so each round first checks that a new desktop starts
    // from 26.0.0 and that nothing is left from the round before.
    EXPECT_EQ(platform::operatingSystemVersion(), (platform::OperatingSystemVersion{26, 0, 0}));
    // The release and the appearance are set before the controller is created and rendered, so the
    // first rendering already sees them.
    platform::setOperatingSystemVersion(c.release);
    desktop.application().setAppearance(c.appearance);
    auto controller = InlineAIPanelController::create();
    controller->skill = Skill{"s", "Polish", "", std::nullopt};
    controller->render(false);
    ui::ViewTester t(*controller->hostingView(), env);
    const auto* edge = t.find(ui::NodeQuery::id("inline-ai-glass-edge"));
    // After this line a found edge implies that the case expects one, so the comparisons below
    // always have a value to compare with.
    ASSERT_EQ(edge != nullptr, c.edge.has_value());
    if (edge) {
      EXPECT_EQ(edge->stroke, c.edge);
      EXPECT_EQ(edge->lineWidth, 1);
    }
    // The content is clipped to the backdrop's rounded rectangle.
    const auto clipped = t.findAll(ui::NodeQuery{[](const ui::NodeData& d) {
                                                   return d.drawingExtras().clipShape ==
                                                          ui::Shape::roundedRectangle(30, true);
                                                 },
                                                 "clipped to the surface"});
    EXPECT_EQ(clipped.size(), 1u);
    // Taken down while this round's desktop still exists, as the destructor of ControllerOnDesktop
    // does for the later tests.
    controller->hide();
  }
}

TEST(InlineAIPanelControllerTest, ThePanelIsCentredUnderTheSelectionAndKept8PointsInsideTheScreen) {
  const platform::Rect screen{0, 0, 1440, 875};
  // The window is larger than the visible surface by this margin on every side. The cases state
  // where the surface belongs, and the checks convert from the window's frame.
  const double inset = InlineAIPanelView::kSurfaceInset;
  // The anchor is the selection's rectangle. A replacement, when given, takes over from it, which
  // is why the launcher cases can pass a dummy anchor of one point.
  struct Case {
    const char* name;
    platform::Rect anchor;
    std::optional<platform::Rect> replacement;
    platform::Size surface;
    platform::Point surfaceTopLeft;
  };
  const Case cases[] = {
      {"below", {600, 500, 80, 20}, std::nullopt, {430, 200}, {425, 492}},
      {"above, no room below", {600, 100, 80, 20}, std::nullopt, {430, 200}, {425, 328}},
      {"at the right edge", {1400, 500, 20, 20}, std::nullopt, {430, 200}, {1002, 492}},
      {"wider than the screen", {600, 500, 80, 20}, std::nullopt, {1500, 200}, {8, 492}},
      {"over the launcher",
       {0, 0, 1, 1},
       platform::Rect{300, 400, 360, 60},
       {430, 200},
       {300, 460}},
      {"over a launcher at the top",
       {0, 0, 1, 1},
       platform::Rect{300, 800, 360, 75},
       {430, 200},
       {300, 867}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frame =
        InlineAIPanelController::placement(c.anchor, c.replacement, c.surface, screen);
    EXPECT_DOUBLE_EQ(frame.minX() + inset, c.surfaceTopLeft.x);
    EXPECT_DOUBLE_EQ(frame.maxY() - inset, c.surfaceTopLeft.y);
    EXPECT_DOUBLE_EQ(frame.width(), c.surface.width + 2 * inset);
  }
}

// A panel controller on a fresh desktop, for the run of one skill.
struct ControllerOnDesktop {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  // Declared after the desktop, so it is created on it and destroyed before it.
  std::shared_ptr<InlineAIPanelController> controller = InlineAIPanelController::create();
  explicit ControllerOnDesktop(platform::Rect anchor) {
    controller->skill = Skill{"s", "Polish", "", std::nullopt};
    controller->anchorRect = anchor;
  }
  // The body runs before any member is destroyed, so the panel is hidden while the desktop and the
  // environment are still there, also when an ASSERT ends the test early.
  ~ControllerOnDesktop() { controller->hide(); }
};

TEST(InlineAIPanelControllerTest, ThePanelFollowsTheNotesWindowOnlyForMovesOfMoreThanHalfAPoint) {
  ControllerOnDesktop on({600, 500, 80, 20});
  auto& controller = on.controller;
  // The first call only gives the controller a position to compare with; later calls are measured
  // against the one before.
  controller->followNotesWindow({100, 100, 800, 600});
  controller->render(false);
  // Loading takes the line's own width; the result at least 300 points, here its 430 and margin.
  EXPECT_DOUBLE_EQ(controller->panel()->frame().width(),
                   controller->hostingView()->fittingSize().width);
  controller->mode = InlineAIPanelMode::result({Preview::Plain{"x"}, "x"});
  controller->render(false);
  EXPECT_DOUBLE_EQ(controller->panel()->frame().width(),
                   430 + 2 * InlineAIPanelView::kSurfaceInset);
  // Taken after the result has been rendered, because the change from loading to result alters the
  // frame by itself.
  const auto start = controller->panel()->frame().origin;
  // Half a point on both axes is exactly the limit, and only a larger move counts, so the panel
  // stays.
  controller->followNotesWindow({100.5, 99.5, 800, 600});
  EXPECT_EQ(controller->panel()->frame().origin, start);
  controller->followNotesWindow({101.1, 99.5, 800, 600});
  // The ignored position still became the reference: 101.1 - 100.5 = 0.6, not 1.1 from the first
  // one. For y nothing changed since the last call, so the earlier half point is dropped and not
  // made up later.
  EXPECT_DOUBLE_EQ(controller->panel()->frame().minX(), start.x + 0.6);
  EXPECT_DOUBLE_EQ(controller->panel()->frame().minY(), start.y);
}

TEST(InlineAIPanelControllerTest, AWriteBackMessageShowsUnderAResultOnlyOnce) {
  // Near the bottom of the screen, so that the notice's growth would push the surface off it.
  ControllerOnDesktop on({600, 320, 80, 20});
  auto& controller = on.controller;
  controller->mode = InlineAIPanelMode::streamingPlain("Bon");
  controller->render(false);
  const std::string message = "The selection changed. Select the original text and try again.";
  const auto parking = controller->focusParkingResetID;
  // The message belongs to a finished result, so in streaming mode neither the mode nor the focus
  // identifier may change.
  controller->updateWriteBackUnavailableMessage(message);  // still streaming: nothing
  EXPECT_EQ(controller->focusParkingResetID, parking);
  EXPECT_TRUE(controller->mode.as<InlineAIPanelMode::StreamingPlain>());

  controller->mode = InlineAIPanelMode::result({Preview::Plain{paragraphs(2)}, paragraphs(2)});
  controller->render(false);
  // Set after render(), so that placing the panel does not overwrite it. At -60 the window is low
  // enough that the message must force a correction.
  controller->panel()->setFrameOrigin({500, -60});  // the user dragged it down to the edge
  controller->updateWriteBackUnavailableMessage(message);
  ASSERT_EQ(controller->mode.as<InlineAIPanelMode::Result>()->writeBackUnavailableMessage, message);
  // A new identifier is what sends the focus back to the parking view, as the focus test further
  // down shows.
  EXPECT_NE(controller->focusParkingResetID, parking);
  ui::ViewTester t(*controller->hostingView(), on.env);
  EXPECT_TRUE(t.exists(ui::NodeQuery::text(message)));
  // Grown, and its surface kept 8 points above the bottom of the visible frame.
  EXPECT_DOUBLE_EQ(controller->panel()->frame().minY() + InlineAIPanelView::kSurfaceInset, 8);
  const auto renewed = controller->focusParkingResetID;
  controller->updateWriteBackUnavailableMessage(message);  // already shown
  // Showing the same message again must not renew the identifier, since that would pull the focus
  // away from a control for no visible change.
  EXPECT_EQ(controller->focusParkingResetID, renewed);
}

TEST(InlineAIPanelControllerTest, ThePanelFadesInAndAnimatesEveryResizeButTheStreamsGrowth) {
  ControllerOnDesktop on({600, 320, 80, 20});
  auto& controller = on.controller;
  // The animation records cover more than one window, so they are filtered by the panel's window
  // number. The list is built anew at each call and can be compared by its length.
  auto animationsOfThePanel = [&] {
    std::vector<platform::WindowAnimationRecord> records;
    for (const auto& record : platform::windowAnimations())
      if (record.windowNumber == controller->panel()->windowNumber()) records.push_back(record);
    return records;
  };
  controller->render(false);  // loading
  auto records = animationsOfThePanel();
  // Stops the test here if the count is wrong, as the lines below index into the vector.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].toAlpha, 1.0);
  EXPECT_EQ(records[0].fromAlpha, 0.0);
  EXPECT_DOUBLE_EQ(records[0].duration, 0.13);
  EXPECT_EQ(records[0].timing, platform::TimingFunction::easeOut);

  // The first text after the loading line and the growth of the streamed answer: at once.
  controller->mode = InlineAIPanelMode::streamingPlain("Bon");
  controller->render(false);
  controller->mode = InlineAIPanelMode::streamingPlain(paragraphs(4));
  controller->render(false);
  // Still just the fade: going from one word to four paragraphs enlarged the window without adding
  // a record. Animating each piece of a stream would have the window lag behind its text.
  EXPECT_EQ(animationsOfThePanel().size(), 1u);

  // The end of the stream resizes in 0.2 s, keeping the top-left corner.
  const auto before = controller->panel()->frame();
  // One paragraph instead of four, so that the height really changes and a resize is due.
  controller->mode = InlineAIPanelMode::result({Preview::Plain{paragraphs(1)}, paragraphs(1)});
  controller->render(false);
  records = animationsOfThePanel();
  ASSERT_EQ(records.size(), 2u);
  ASSERT_TRUE(records[1].toFrame);
  EXPECT_DOUBLE_EQ(records[1].duration, 0.2);
  EXPECT_EQ(records[1].timing, platform::TimingFunction::easeInEaseOut);
  EXPECT_DOUBLE_EQ(records[1].toFrame->minX(), before.minX());
  // The height differs, so minY has to move; comparing maxY is what proves that the top edge stays
  // where it was.
  EXPECT_DOUBLE_EQ(records[1].toFrame->maxY(), before.maxY());
  // A frame change of its own is not the user's move.
  on.env.advance(std::chrono::milliseconds(250));
  on.env.runUntilIdle();
  EXPECT_FALSE(controller->hasUserMovedPanel);
}

TEST(InlineAIPanelControllerTest, AClickInTheTransparentMarginReachesNoControl) {
  ControllerOnDesktop on({600, 320, 80, 20});
  auto& controller = on.controller;
  int closes = 0;
  // Close reports through onCancel, so this counter shows whether a click reached the button.
  controller->callbacks.onCancel = [&closes] { ++closes; };
  controller->mode = InlineAIPanelMode::result({Preview::Plain{paragraphs(2)}, paragraphs(2)});
  controller->render(false);
  on.env.runUntilIdle();
  auto& host = *controller->hostingView();
  ui::ViewTester t(host, on.env);
  t.settle();
  // The tester gives positions inside the hosting view, whereas the window server takes screen
  // points, hence the conversion. It is done before any click, while the panel is known to be on
  // screen.
  const auto close = host.convertToScreen(t.frame(ui::NodeQuery::id("inline-ai-close")).center());
  // Kept as a copy, because the first click hides the panel and both margin points are worked out
  // from the frame it had when shown.
  const auto window = controller->panel()->frame();
  auto& server = platform::WindowServer::shared();
  // Beside the Close button in the left margin, and above it in the top one: the margin draws
  // nothing, so the press passes through to what lies below (here the desktop, which deactivates
  // the application and hides the panel, as a click on Notes does).
  for (platform::Point point : {platform::Point{window.minX() + 20, close.y},
                                platform::Point{close.x, window.maxY() - 20}}) {
    EXPECT_TRUE(controller->panel()->isTransparentAt(point));
    server.click(point);
    on.env.runUntilIdle();
  }
  EXPECT_EQ(closes, 0);
  // The counterpart of the margin checks: the button's own point is opaque. If the whole window
  // were transparent, the loop above would pass without proving anything.
  EXPECT_FALSE(controller->panel()->isTransparentAt(close));
  // The clicks on the desktop deactivated the application and hid the panel. It has to be active
  // again before Close can be clicked.
  platform::Application::shared().activate();
  on.env.runUntilIdle();
  server.click(close);
  on.env.runUntilIdle();
  EXPECT_EQ(closes, 1);
}

TEST(InlineAIPanelControllerTest, ANewFocusParkingIdentifierTakesTheFocusBackFromTheControls) {
  ControllerOnDesktop on({600, 320, 80, 20});
  auto& controller = on.controller;
  controller->mode = InlineAIPanelMode::result({Preview::Plain{paragraphs(2)}, paragraphs(2)});
  controller->render(false);
  on.env.runUntilIdle();
  // Checks the type of the first responder and not its identity, so it holds for any parking view.
  // A null responder makes the cast null and counts as not parked.
  auto parked = [&] {
    return std::dynamic_pointer_cast<FocusParkingView>(controller->panel()->firstResponder()) !=
           nullptr;
  };
  EXPECT_TRUE(parked());

  // Something else takes the focus; the same identifier leaves it there, a new one parks it again.
  struct Field final : ui::PlatformView {
    bool acceptsFirstResponder() const override { return true; }
  };
  auto other = std::make_shared<Field>();
  ASSERT_TRUE(controller->panel()->makeFirstResponder(other));
  // Rendering again with an unchanged identifier must not touch the focus; otherwise every update
  // would take it from the control in use.
  controller->render(true);
  on.env.runUntilIdle();
  EXPECT_EQ(controller->panel()->firstResponder().get(), other.get());
  // Any change of the value is enough, as it is compared with the last one seen. The focus moves
  // with the next render and the pass through the event queue after it.
  ++controller->focusParkingResetID;
  controller->render(true);
  on.env.runUntilIdle();
  EXPECT_TRUE(parked());
  EXPECT_NE(controller->panel()->firstResponder().get(), other.get());
}

// A panel of one mode on its own host, at the appearance and the system look asked for.
struct PanelOnScreen {
  platform::TestEnvironment env;
  std::shared_ptr<ui::HostingView> host;
  std::unique_ptr<ui::ViewTester> tester;
  // Unlike viewOf(), this lets a test choose the title, callbacks, colour scheme and glass. The
  // defaults are a light scheme with glass.
  PanelOnScreen(InlineAIPanelMode mode, std::string title = "Polish",
                std::vector<std::string> models = {"m1", "m2"},
                InlineAIPanelCallbacks callbacks = {},
                ui::ColorScheme scheme = ui::ColorScheme::light, bool glass = true) {
    ui::EnvironmentValues values;
    values.colorScheme = scheme;
    values.isGlassAvailable = glass;
    host = std::make_shared<ui::HostingView>(
        std::make_shared<InlineAIPanelView>(Skill{"s", std::move(title), "", std::nullopt},
                                            std::move(mode), "m1", std::move(models),
                                            std::map<std::string, std::string>{}, kAll,
                                            kNotesPrimary, std::move(callbacks)),
        values);
    // Wider than the 430-point surface, so the widths that are measured are the view's own choice
    // and not the host's limit.
    host->setFrameSize({800, 600});
    tester = std::make_unique<ui::ViewTester>(*host, env);
    tester->settle();
  }
  ui::ViewTester& t() { return *tester; }
  // Requires a node with that identifier, so it is meant for parts that are expected to exist;
  // absence is tested with exists().
  platform::Rect frame(const std::string& id) { return tester->frame(ui::NodeQuery::id(id)); }
};

// Long enough to exceed the largest title width in the tests, 260 points, so the chip has to cut
// it in each mode where it is used.
const std::string kLongTitle =
    "Rewrite this paragraph for a formal letter to the board, keeping every figure exact";

Preview noChange(std::string message) { return {Preview::NoChange{std::move(message)}, "same"}; }

TEST(InlineAIPanelViewTest, EachModeHasItsSurfaceWidthAndTheSkillChipItsLargestTitleWidth) {
  const ui::Font chipFont = ui::Font::system(12, ui::FontWeight::semibold);
  // The loading surface has no fixed width, so its expected value is added up from the measured
  // parts of the row instead of being listed here.
  struct Case {
    const char* name;
    InlineAIPanelMode mode;
    std::optional<double> surface;       // none: as wide as the loading row
    std::optional<double> largestTitle;  // the no-change row has its own test
  };
  const Case cases[] = {
      {"loading", InlineAIPanelMode::loading(), std::nullopt, 150},
      {"streaming", InlineAIPanelMode::streamingPlain("Hi"), 430, 260},
      {"diff", InlineAIPanelMode::result(diff()), 430, 260},
      {"plain", InlineAIPanelMode::result(plain("Bonjour")), 430, 260},
      {"error", InlineAIPanelMode::error("Timed out"), 430, 260},
      {"no change", InlineAIPanelMode::result(noChange("Fine.")), 318, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PanelOnScreen shortTitle(c.mode);
    // A short title takes its natural width rounded up to whole points and is not stretched to the
    // largest width.
    EXPECT_DOUBLE_EQ(shortTitle.frame("inline-ai-skill-title").width(),
                     std::ceil(chipFont.width("Polish")));
    EXPECT_DOUBLE_EQ(shortTitle.frame("inline-ai-skill-chip").height(), 28);
    const double surface = shortTitle.frame("inline-ai-surface").width();
    if (c.surface) {
      EXPECT_DOUBLE_EQ(surface, *c.surface);
    } else {
      // The chip, the status text and the stop button, 10 points apart, and the padding.
      const double row = shortTitle.frame("inline-ai-skill-chip").width() + 10 +
                         shortTitle.frame("inline-ai-loading").width() + 10 + 30;
      EXPECT_DOUBLE_EQ(surface, row + 28);
      EXPECT_DOUBLE_EQ(shortTitle.frame("inline-ai-loading-row").height(), 30);
      EXPECT_EQ(shortTitle.frame("inline-ai-stop").size, (platform::Size{30, 30}));
    }
    // The no-change row chooses between several chips depending on its message, so a single
    // largest width would not describe it.
    if (!c.largestTitle) continue;
    PanelOnScreen longTitle(c.mode, kLongTitle);
    EXPECT_DOUBLE_EQ(longTitle.frame("inline-ai-skill-title").width(), *c.largestTitle);
    EXPECT_EQ(longTitle.t().require(ui::NodeQuery::text(kLongTitle)).resolvedLineLimit, 1);
    // The whole title stays reachable as the chip's tooltip.
    EXPECT_EQ(longTitle.t()
                  .require(ui::NodeQuery::id("inline-ai-skill-chip"))
                  .accessibilityExtras()
                  .helpText,
              kLongTitle);
  }
}

TEST(InlineAIPanelViewTest, TheNoChangeRowShowsTheLargestChipThatFitsBesideItsMessage) {
  const ui::Font chipFont = ui::Font::system(12, ui::FontWeight::semibold);
  // Both strings matter: the title's room is what the message leaves over, so the same long title
  // gets 72 points beside "Fine." and none beside the longer "Reads well.".
  struct Case {
    std::string title, message;
    std::optional<double> titleWidth;  // none: only the wand chip
  };
  const Case cases[] = {
      // A short title fits whole beside a short message (the chip of up to 120 points).
      {"Shorter", "Fine.", std::ceil(chipFont.width("Shorter"))},
      // A long one does not: the chip of up to 72 points, then the wand alone.
      {kLongTitle, "Fine.", 72},
      {kLongTitle, "Reads well.", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Declared before the panel, because the callback refers to it and must not outlive it.
    int closed = 0;
    PanelOnScreen panel(InlineAIPanelMode::result(noChange(c.message)), c.title, {"m1"},
                        {.onCancel = [&] { ++closed; }});
    auto& t = panel.t();
    if (c.titleWidth) {
      EXPECT_DOUBLE_EQ(panel.frame("inline-ai-skill-title").width(), *c.titleWidth);
      EXPECT_FALSE(t.exists(ui::NodeQuery::id("inline-ai-skill-icon-chip")));
    } else {
      EXPECT_FALSE(t.exists(ui::NodeQuery::id("inline-ai-skill-title")));
      EXPECT_EQ(
          t.require(ui::NodeQuery::id("inline-ai-skill-icon-chip")).accessibilityExtras().helpText,
          c.title);
    }
    // The message is never squeezed, and the row keeps inside the 318-point surface.
    const auto message = panel.frame("inline-ai-no-change");
    // An exact match with the font's width for the text means that the chip gives way and the
    // message does not.
    EXPECT_DOUBLE_EQ(message.width(), chipFont.width(c.message));
    EXPECT_DOUBLE_EQ(panel.frame("inline-ai-no-change-row").height(), 34);
    EXPECT_LE(panel.frame("inline-ai-got-it").maxX(), panel.frame("inline-ai-surface").maxX() - 14);
    EXPECT_FALSE(t.exists(ui::NodeQuery::id("inline-ai-action-bar")));
    // The button runs onCancel, the same callback as Close. The tap itself is asserted, so a
    // button that cannot be tapped is told apart from a callback that was not run.
    ASSERT_TRUE(t.tap(ui::NodeQuery::id("inline-ai-got-it")));
    EXPECT_EQ(closed, 1);
  }
}

TEST(InlineAIPanelViewTest, TheErrorBlockSaysWhatFailedAndHowToGoOn) {
  // Three lines on purpose, one more than the error block shows, so that the limit of two has
  // something to cut.
  const std::string message = "The server closed the connection.\nIt said: overloaded.\nTry later.";
  struct Case {
    std::vector<std::string> models;
    const char* hint;
  };
  // The hint depends on whether there are models: with none, trying again is pointless and the
  // user is told to choose one.
  const Case cases[] = {{{}, "Choose a model to use Inline AI."},
                        {{"m1", "m2"}, "Try again, or retry with another model."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hint);
    int retries = 0;
    PanelOnScreen panel(InlineAIPanelMode::error(message), "Polish", c.models,
                        {.onRetry = [&] { ++retries; }});
    auto& t = panel.t();
    EXPECT_TRUE(t.exists(ui::NodeQuery::text("Couldn\u2019t generate a result.")));
    EXPECT_TRUE(t.exists(ui::NodeQuery::text(c.hint)));
    EXPECT_TRUE(t.exists(ui::NodeQuery::id("inline-ai-skill-chip")));
    // The message is cut to two lines.
    const auto& shown = t.require(ui::NodeQuery::id("inline-ai-error"));
    EXPECT_EQ(shown.resolvedLineLimit, 2);
    EXPECT_LE(shown.frame.height(), 2 * ui::Font::system(12).lineHeight() + 0.5);
    // Retry takes clicks only when there is a model to run.
    t.tap(ui::NodeQuery::id("inline-ai-retry"));
    EXPECT_EQ(retries, c.models.empty() ? 0 : 1);
  }
}

TEST(InlineAIPanelViewTest, TheActionBarIs34PointsHighAndSpansTheSurface) {
  // The modes that end in an action bar. A no-change result is left out because it has no bar.
  const InlineAIPanelMode modes[] = {
      InlineAIPanelMode::streamingPlain("Hi"), InlineAIPanelMode::result(diff()),
      InlineAIPanelMode::result(plain("Bonjour")), InlineAIPanelMode::error("Timed out")};
  for (const auto& mode : modes) {
    PanelOnScreen panel(mode);
    const auto bar = panel.frame("inline-ai-action-bar");
    EXPECT_DOUBLE_EQ(bar.height(), 34);
    // 430 points of surface less 14 of padding on each side leave 402.
    EXPECT_DOUBLE_EQ(bar.width(), 402);
    EXPECT_DOUBLE_EQ(bar.minX(), panel.frame("inline-ai-surface").minX() + 14);
  }
  // While streaming only the stop button, at the right end.
  PanelOnScreen streaming(InlineAIPanelMode::streamingPlain("Hi"));
  EXPECT_DOUBLE_EQ(streaming.frame("inline-ai-stop").maxX(),
                   streaming.frame("inline-ai-action-bar").maxX());
  // A plain result: Chat, Insert below, Replace, 8 points apart, Replace the primary one.
  PanelOnScreen result(InlineAIPanelMode::result(plain("Bonjour")));
  EXPECT_DOUBLE_EQ(result.frame("inline-ai-insertBelow").minX(),
                   result.frame("inline-ai-continueInChat").maxX() + 8);
  EXPECT_DOUBLE_EQ(result.frame("inline-ai-replace").minX(),
                   result.frame("inline-ai-insertBelow").maxX() + 8);
  EXPECT_DOUBLE_EQ(result.frame("inline-ai-replace").height(), 34);
  // A lower bound, not a fixed width: the button is at least 112 points wide but may grow with its
  // label.
  EXPECT_GE(result.frame("inline-ai-insertBelow").width(), 112);
  EXPECT_EQ(result.t()
                .require(ui::NodeQuery::id("inline-ai-continueInChat"))
                .accessibilityExtras()
                .helpText,
            "Continue in Chat");
}

TEST(InlineAIPanelViewTest, ButtonsTakeTheSystemsPaletteAndLightUpOnHover) {
  const ui::ShapeStyle accent = ui::Color::named("controlAccentColor");
  // Finds the background by shape and by having the same frame as the button, since the capsule is
  // a node of its own. The skill chip is a capsule too, and the frame is what keeps it from
  // matching. Returns nothing if there is no such node, which then fails the comparison.
  auto capsuleFill = [](ui::ViewTester& t, const char* id) {
    const auto& button = t.require(ui::NodeQuery::id(id));
    const auto* capsule = t.find(ui::NodeQuery{[&](const ui::NodeData& d) {
                                                 return d.shape == ui::Shape::capsule() && d.fill &&
                                                        button.frame == d.frame;
                                               },
                                               "the button's capsule"});
    return capsule ? capsule->fill : std::nullopt;
  };
  {
    PanelOnScreen glass(InlineAIPanelMode::result(diff()));
    EXPECT_EQ(capsuleFill(glass.t(), "inline-ai-replace"), accent.withOpacity(0.92));
    // Hovering raises the accent's opacity from 0.92 to 0.98. The fill is fetched again
    // afterwards, because the node found earlier may no longer be the current one.
    glass.t().hover(ui::NodeQuery::id("inline-ai-replace"));
    EXPECT_EQ(capsuleFill(glass.t(), "inline-ai-replace"), accent.withOpacity(0.98));
    const auto pulse = ui::Animation::easeOut(0.12);
    const auto& log = glass.host->animationLog();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [&](const ui::AnimationEvent& e) { return e.animation == pulse; }));
  }
  // Dark and without glass: the same buttons get much fainter fills, the accent at 0.13 for the
  // primary one and white at 0.085 for the other.
  PanelOnScreen older(InlineAIPanelMode::result(diff()), "Polish", {"m1"}, {},
                      ui::ColorScheme::dark, false);
  EXPECT_EQ(capsuleFill(older.t(), "inline-ai-replace"), accent.withOpacity(0.13));
  EXPECT_EQ(capsuleFill(older.t(), "inline-ai-insertBelow"), ui::Color::white().withOpacity(0.085));
  // A disabled retry is drawn at half opacity and never lights up.
  PanelOnScreen error(InlineAIPanelMode::error("e"), "Polish", {});
  error.t().hover(ui::NodeQuery::id("inline-ai-retry"));
  const auto* faded = error.t().find(
      ui::NodeQuery{[](const ui::NodeData& d) { return d.opacity == 0.5; }, "half opacity"});
  ASSERT_NE(faded, nullptr);
  // Read after the hover, so this is the resting fill: the pointer above a disabled button changed
  // nothing.
  EXPECT_EQ(capsuleFill(error.t(), "inline-ai-retry"), ui::Color::primary().withOpacity(0.075));
}

TEST(InlineAIPanelViewTest, TheDiffColoursFollowTheAppearance) {
  // One segment of each kind, in a fixed order, so that the runs can be checked by index below.
  const InlineAIPanelMode mode =
      InlineAIPanelMode::result({Preview::Diff{{{"Keep ", InlineAIDiffSegment::Kind::equal},
                                                {"old", InlineAIDiffSegment::Kind::deleted},
                                                {"new", InlineAIDiffSegment::Kind::inserted}},
                                               std::nullopt},
                                 "Keep new"});
  const ui::ShapeStyle accent = ui::Color::named("controlAccentColor");
  struct Case {
    ui::ColorScheme scheme;
    ui::ShapeStyle text, insertedBackground, deletedText, deletedLine;
  };
  const Case cases[] = {
      {ui::ColorScheme::dark, ui::Color::white().withOpacity(0.97), accent.withOpacity(0.06),
       ui::Color::white().withOpacity(0.72), ui::Color::named("tertiaryLabelColor")},
      {ui::ColorScheme::light, ui::Color::named("labelColor"), accent.withOpacity(0.16),
       ui::Color::named("secondaryLabelColor"), ui::Color::named("secondaryLabelColor")},
  };
  for (const auto& c : cases) {
    PanelOnScreen panel(mode, "Polish", {"m1"}, {}, c.scheme);
    const auto& runs = panel.t().require(ui::NodeQuery::id("inline-ai-diff")).runs;
    // Each segment becomes one run. The assertion also protects the indexing that follows.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].foreground, c.text);
    EXPECT_FALSE(runs[0].strikethrough);
    EXPECT_EQ(runs[1].foreground, c.deletedText);
    EXPECT_TRUE(runs[1].strikethrough);
    EXPECT_EQ(runs[1].strikethroughColor, c.deletedLine);
    // Inserted text has the accent colour in both appearances; just its background differs, at
    // 0.06 in the dark and 0.16 in the light.
    EXPECT_EQ(runs[2].foreground, accent);
    EXPECT_EQ(runs[2].background, c.insertedBackground);
    EXPECT_FALSE(runs[2].strikethrough);
    // The chip's fill follows the appearance too.
    const auto* chipFill =
        panel.t().find(ui::NodeQuery{[](const ui::NodeData& d) {
                                       return d.shape == ui::Shape::capsule() &&
                                              (d.fill == ui::Color::white().withOpacity(0.1) ||
                                               d.fill == ui::Color::white().withOpacity(0.54));
                                     },
                                     "the chip's capsule"});
    ASSERT_NE(chipFill, nullptr);
    EXPECT_EQ(chipFill->fill,
              ui::Color::white().withOpacity(c.scheme == ui::ColorScheme::dark ? 0.1 : 0.54));
  }
}

}  // namespace
}  // namespace ondrel
