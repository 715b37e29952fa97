// The surface table over every ordered pair of surfaces, the order a show path puts the others
// away in, and the key focus and stacking of real windows on the simulated desktop.
#include "panels/SurfaceArbiter.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "panels/FloatingListPanel.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Alert.h"
#include "platform/desktop/WindowServer.h"
#include "testing/DesktopEnvironment.h"

namespace ondrel {
namespace {

using enum Surface;

std::size_t at(Surface surface) { return static_cast<std::size_t>(surface); }

// What a person sees after A shows and B is presented, written out by hand: the row is A, the
// column B (in the order of `Surface`), "h" where presenting B puts A away.
//                                qo cp bl tc sk ft la ip sl as se op sp al
constexpr std::array<const char*, kSurfaceCount> kHidesGrid{
    /* quickOpen         */ "x  h  h  h  .  .  .  .  .  .  .  .  .  .",
    /* commandPalette    */ "h  x  h  h  .  .  .  .  .  h  h  .  .  .",
    /* backlinks         */ "h  h  x  h  .  .  .  .  .  .  .  .  .  .",
    /* tableOfContents   */ "h  h  h  x  .  .  .  .  .  .  .  .  .  .",
    /* skillsLauncher    */ ".  .  h  h  x  .  .  h  .  .  h  .  .  .",
    /* formattingToolbar */ ".  h  h  h  .  x  .  h  h  .  h  .  .  .",
    /* launcher          */ "h  h  h  h  .  .  x  h  h  .  .  .  .  .",
    /* inlinePanel       */ ".  .  .  .  .  .  .  x  .  .  .  .  .  .",
    /* slashList         */ "h  h  .  .  .  .  .  .  x  .  .  .  .  .",
    /* assistant         */ ".  .  .  .  .  .  .  .  .  x  .  .  .  .",
    /* settings          */ ".  .  .  .  .  .  .  .  .  .  x  .  .  .",
    /* openPanel         */ ".  .  .  .  .  .  .  .  .  .  .  x  .  .",
    /* savePanel         */ ".  .  .  .  .  .  .  .  .  .  .  .  x  .",
    /* alert             */ ".  .  .  .  .  .  .  .  .  .  .  .  .  x",
};
// Surfaces that keep the launcher away while they show, and those that take the key focus.
const std::vector<Surface> kKeepLauncherAway{quickOpen,       commandPalette, backlinks,
                                             tableOfContents, inlinePanel,    slashList};
const std::vector<Surface> kTakeKeyFocus{quickOpen,      commandPalette, backlinks, tableOfContents,
                                         skillsLauncher, assistant,      settings,  openPanel,
                                         savePanel,      alert};

bool contains(const std::vector<Surface>& list, Surface surface) {
  return std::find(list.begin(), list.end(), surface) != list.end();
}

bool gridHides(Surface shown, Surface presented) {
  return kHidesGrid[at(shown)][3 * at(presented)] == 'h';
}

// Surfaces that only record: shown when presented, put away when hidden. The owner's launcher
// decision is the arbiter's: it shows unless a surface keeps it away.
struct Surfaces {
  explicit Surfaces(std::vector<SurfaceRule> rules = surfaceRules()) : arbiter(std::move(rules)) {
    for (Surface surface : allSurfaces()) {
      arbiter.attach(surface, {.isShowing = [this, surface] { return showing[at(surface)]; },
                               .hide =
                                   [this, surface] {
                                     if (showing[at(surface)]) hidden.push_back(surface);
                                     showing[at(surface)] = false;
                                   }});
    }
    arbiter.onLauncherChange = [this](bool) {
      showing[at(launcher)] = !arbiter.keepsLauncherAway();
    };
    arbiter.onKeyInterceptionChange = [this] { ++interceptionDecisions; };
  }
  void present(Surface surface) {
    arbiter.present(surface, [this, surface] { showing[at(surface)] = true; });
  }
  SurfaceArbiter arbiter;
  std::array<bool, kSurfaceCount> showing{};
  std::vector<Surface> hidden;
  int interceptionDecisions = 0;
};

TEST(SurfaceArbiterTest, EveryOrderedPairOfSurfacesFollowsTheTable) {
  for (Surface a : allSurfaces()) {
    for (Surface b : allSurfaces()) {
      if (a == b) continue;
      SCOPED_TRACE(std::string(surfaceName(a)) + " shown, then " + std::string(surfaceName(b)));
      Surfaces s;
      s.arbiter.redecide();  // the launcher shows over an empty editor
      s.present(a);
      const int decisions = s.interceptionDecisions;
      s.present(b);

      const bool aStays = !gridHides(a, b);
      if (b != launcher) EXPECT_TRUE(s.showing[at(b)]);
      EXPECT_EQ(s.showing[at(a)], aStays);
      for (Surface other : allSurfaces()) {
        if (other != a && other != b && other != launcher) EXPECT_FALSE(s.showing[at(other)]);
      }
      const bool launcherShows =
          !contains(kKeepLauncherAway, b) && !(aStays && contains(kKeepLauncherAway, a));
      EXPECT_EQ(s.showing[at(launcher)], launcherShows);
      std::optional<Surface> focus;
      if (contains(kTakeKeyFocus, b)) {
        focus = b;
      } else if (aStays && contains(kTakeKeyFocus, a)) {
        focus = a;
      }
      EXPECT_EQ(s.arbiter.keyFocus(), focus);
      EXPECT_EQ(s.interceptionDecisions, decisions + 1) << "one re-decision per present";
    }
  }
}

TEST(SurfaceArbiterTest, TheTableHasOneRowPerSurface) {
  for (Surface missing : allSurfaces()) {
    SCOPED_TRACE(surfaceName(missing));
    auto rules = surfaceRules();
    std::erase_if(rules, [missing](const SurfaceRule& rule) { return rule.surface == missing; });
    EXPECT_THROW(SurfaceArbiter{rules}, std::invalid_argument);
  }
  auto doubled = surfaceRules();
  doubled.push_back(doubled.front());
  EXPECT_THROW(SurfaceArbiter{doubled}, std::invalid_argument);
}

TEST(SurfaceArbiterTest, ShowPathsPutTheOthersAwayInTheirStatedOrder) {
  struct Case {
    Surface presented;
    std::vector<Surface> order;
  };
  const Case cases[] = {
      {quickOpen, {slashList, backlinks, tableOfContents, launcher, commandPalette}},
      {commandPalette,
       {slashList, quickOpen, backlinks, tableOfContents, launcher, formattingToolbar}},
      {backlinks,
       {quickOpen, tableOfContents, commandPalette, skillsLauncher, launcher, formattingToolbar}},
      {tableOfContents,
       {quickOpen, backlinks, commandPalette, skillsLauncher, formattingToolbar, launcher}},
      {inlinePanel, {formattingToolbar, skillsLauncher}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(surfaceName(c.presented));
    Surfaces s;
    s.showing.fill(true);
    s.showing[at(c.presented)] = false;
    s.present(c.presented);
    EXPECT_EQ(s.hidden, c.order);
  }
}

TEST(SurfaceArbiterTest, ASurfaceClosingOnTheWayCannotBringTheLauncherBack) {
  // The palette's close re-decides the launcher (its own callback does) while quick open is on
  // its way in: the launcher must stay away.
  Surfaces s;
  s.present(commandPalette);
  std::vector<bool> launcherDuringHides;
  s.arbiter.attach(commandPalette, {.isShowing = [&] { return s.showing[at(commandPalette)]; },
                                    .hide =
                                        [&] {
                                          s.showing[at(commandPalette)] = false;
                                          s.arbiter.redecide();
                                          launcherDuringHides.push_back(s.showing[at(launcher)]);
                                        }});
  s.present(quickOpen);
  EXPECT_EQ(launcherDuringHides, std::vector<bool>{false});
  EXPECT_FALSE(s.showing[at(launcher)]);
  s.arbiter.dismiss(quickOpen);
  EXPECT_TRUE(s.showing[at(launcher)]) << "nothing keeps the launcher away any more";
  EXPECT_EQ(s.arbiter.keyFocus(), std::nullopt);
}

// A surface that put itself away (Escape, a click away, its own close) is told to the arbiter:
// the launcher is decided again when what keeps it away changed or its row says so, in place
// only after the palette; the key interception every time.
TEST(SurfaceArbiterTest, ASurfaceThatClosedByItselfHasTheLauncherDecidedAsItsRowSays) {
  struct Case {
    Surface surface;
    std::vector<bool> decisionsOnClose;  // each launcher decision, with its `inPlace`
  };
  const Case cases[] = {
      {commandPalette, {true}}, {quickOpen, {false}},    {backlinks, {false}}, {slashList, {false}},
      {assistant, {false}},     {formattingToolbar, {}}, {skillsLauncher, {}}, {settings, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(surfaceName(c.surface));
    Surfaces s;
    std::vector<bool> decisions;
    s.arbiter.onLauncherChange = [&](bool inPlace) { decisions.push_back(inPlace); };
    s.present(c.surface);
    decisions.clear();
    const int interception = s.interceptionDecisions;
    s.showing[at(c.surface)] = false;
    s.arbiter.note(c.surface);
    EXPECT_EQ(decisions, c.decisionsOnClose);
    EXPECT_EQ(s.interceptionDecisions, interception + 1);
    EXPECT_NE(s.arbiter.keyFocus(), c.surface);
  }
}

// Notes in the background: each row's surface goes, is set aside or stays; set aside ones come
// back with Notes, in the order of the table.
TEST(SurfaceArbiterTest, NotesInTheBackgroundPutsAwayOrSetsAsideWhatEachRowSays) {
  Surfaces s;
  std::vector<Surface> parked, restored;
  for (Surface surface : allSurfaces()) {
    s.arbiter.attach(surface, {.isShowing = [&s, surface] { return s.showing[at(surface)]; },
                               .hide = [&s, surface] { s.hidden.push_back(surface); },
                               .park = [&parked, surface] { parked.push_back(surface); },
                               .restore = [&restored, surface] { restored.push_back(surface); }});
  }
  s.arbiter.notesWentAway();
  EXPECT_EQ(s.hidden, (std::vector<Surface>{quickOpen, backlinks, tableOfContents}));
  const std::vector<Surface> waiting{commandPalette, formattingToolbar, launcher, slashList};
  EXPECT_EQ(parked, waiting);
  s.arbiter.notesCameBack();
  EXPECT_EQ(restored, waiting);
}

TEST(SurfaceArbiterTest, KeyFocusGoesBackToTheSurfaceUnderneathWhenTheTopOneCloses) {
  Surfaces s;
  s.present(assistant);
  s.present(openPanel);
  EXPECT_EQ(s.arbiter.keyFocus(), openPanel);
  s.arbiter.dismiss(openPanel);
  EXPECT_EQ(s.arbiter.keyFocus(), assistant);
}

// Real windows: the Actions card becomes key the moment it shows, and a panel opened from the
// assistant stands in front of it even though the assistant floats.
TEST(SurfaceArbiterTest, PresentedWindowsTakeTheKeysAndStandInFrontOfTheirOpener) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto makePanel = [](platform::WindowLevelValue level) {
    auto panel = std::make_shared<KeyableFloatingPanel>(platform::Rect{100, 100, 300, 300},
                                                        platform::StyleMask::kNonactivatingPanel);
    panel->setLevel(level);
    return panel;
  };
  auto card = makePanel(platform::WindowLevel::kFloating);
  auto assistantPanel = makePanel(platform::WindowLevel::kFloating + 1);
  auto uploadPanel = makePanel(platform::WindowLevel::kNormal);
  SurfaceArbiter arbiter;
  arbiter.attach(skillsLauncher, {.isShowing = [&] { return card->isVisible(); },
                                  .hide = [&] { card->orderOut(); },
                                  .window = [&] { return card; }});
  arbiter.attach(assistant, {.isShowing = [&] { return assistantPanel->isVisible(); },
                             .hide = [&] { assistantPanel->orderOut(); },
                             .window = [&] { return assistantPanel; }});

  arbiter.present(skillsLauncher, [&] { card->orderFrontRegardless(); });
  EXPECT_TRUE(card->isKeyWindow());
  arbiter.dismiss(skillsLauncher);

  arbiter.present(assistant, [&] { assistantPanel->makeKeyAndOrderFront(); });
  arbiter.presentWindow(openPanel, [&] {
    uploadPanel->makeKeyAndOrderFront();
    return uploadPanel;
  });
  const auto ordered = desktop.server().orderedWindows();
  ASSERT_FALSE(ordered.empty());
  EXPECT_EQ(ordered.front(), uploadPanel) << "the upload panel is drawn over the assistant";
  EXPECT_TRUE(uploadPanel->isKeyWindow());
  EXPECT_EQ(arbiter.keyFocus(), openPanel);
}

// Real windows: an alert sheet opened on the floating assistant takes the keys while it shows,
// and they go back to the assistant when it is answered.
TEST(SurfaceArbiterTest, AnAlertSheetTakesTheKeysFromItsPanelUntilAnswered) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto assistantPanel = std::make_shared<KeyableFloatingPanel>(
      platform::Rect{100, 100, 500, 400}, platform::StyleMask::kNonactivatingPanel);
  assistantPanel->setLevel(platform::WindowLevel::kFloating + 1);
  auto surfaces = std::make_shared<SurfaceArbiter>();
  auto& arbiter = *surfaces;
  arbiter.attach(assistant, {.isShowing = [&] { return assistantPanel->isVisible(); },
                             .hide = [&] { assistantPanel->orderOut(); },
                             .window = [&] { return assistantPanel; }});
  arbiter.present(assistant, [&] { assistantPanel->makeKeyAndOrderFront(); });

  std::optional<platform::ModalResponse> answer;
  platform::Alert sendAlert;
  sendAlert.messageText = "Send?";
  sendAlert.addButton("Send");
  sendAlert.addButton("Cancel");
  presentAlert(
      sendAlert, assistantPanel,
      [&](platform::ModalResponse r) {
        answer = r;
        EXPECT_EQ(arbiter.keyFocus(), assistant) << "the arbiter heard the sheet end first";
      },
      surfaces);
  const auto sheet = assistantPanel->attachedSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isKeyWindow());
  EXPECT_GE(sheet->level(), assistantPanel->level()) << "never under the floating panel";
  EXPECT_EQ(arbiter.keyFocus(), Surface::alert);

  assistantPanel->endSheet(sheet, platform::kAlertFirstButtonReturn);
  EXPECT_EQ(answer, platform::kAlertFirstButtonReturn);
  EXPECT_EQ(arbiter.keyFocus(), assistant);
  EXPECT_TRUE(assistantPanel->isKeyWindow());
}

// A sheet of a settings pane, on a window that floats: it goes through the same row without the
// coordinator's arbiter, over the window at its level, and gives the keys back when it ends.
TEST(SurfaceArbiterTest, ASheetWithoutTheRunsArbiterStillFollowsTheAlertRow) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto window = std::make_shared<KeyableFloatingPanel>(platform::Rect{100, 100, 500, 400},
                                                       platform::StyleMask::kNonactivatingPanel);
  window->setLevel(platform::WindowLevel::kFloating);
  window->makeKeyAndOrderFront();
  auto sheet = std::make_shared<platform::Window>(platform::Rect{0, 0, 300, 200},
                                                  platform::StyleMask::kTitled);
  std::optional<platform::ModalResponse> ended;
  presentSheet(window, sheet, [&](platform::ModalResponse r) { ended = r; });
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_TRUE(sheet->isKeyWindow());
  EXPECT_GE(sheet->level(), window->level());
  window->endSheet(sheet, platform::kModalResponseCancel);
  EXPECT_EQ(ended, platform::kModalResponseCancel);
  EXPECT_TRUE(window->isKeyWindow());
}

}  // namespace
}  // namespace ondrel
