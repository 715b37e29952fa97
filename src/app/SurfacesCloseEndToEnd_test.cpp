// Every ordered pair of the surfaces a person opens over Notes, on the simulated desktop: the first
// shown, the second shown over it, then the second closed by Escape, by a click in Notes and by its
// own flow. After each step the key window, the key tap's snapshot and the floating launcher are
// what the surface table says, with no flow deciding either by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/AppController.h"
#include "app/NotesEndToEndTestSupport.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using platform::notes::SimulatedNotes;
using enum Surface;

enum class Close { escape, clickInNotes, ownFlow };

std::string_view closeName(Close close) {
  switch (close) {
    case Close::escape:
      return "Escape";
    case Close::clickInNotes:
      return "a click in Notes";
    case Close::ownFlow:
      return "its own flow";
  }
  return "";
}

class SurfacesCloseEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::bringUpNotesShowing(notes_, env_, "Welcome to Notes");
    AppController::Dependencies dependencies;
    dependencies.defaults = UserDefaults::inMemory();
    dependencies.notesContainerURL = home_.file("group.com.apple.notes");
    dependencies.verifyNotesDatabaseAccess = [](std::optional<NotesBookmarkData>) -> Task<bool> {
      co_return false;
    };
    dependencies.releaseAnnouncement.file = home_.file("ReleaseAnnouncement.json");
    controller_ = AppController::create(std::move(dependencies));
    controller_->start();
    ASSERT_TRUE(env_.runUntil([&] {
      return controller_->keyboardMonitor()->isEventTapEnabled() &&
             EventSystem::shared().activeTapCount() > 0 &&
             controller_->aiLauncherController()->isVisible();
    }));
  }
  void TearDown() override {
    controller_->stop();
    env_.runUntilIdle();
  }

  // Lets animations and delayed work (a list panel's collapse, the launcher's return) finish.
  void runDown() {
    for (int i = 0; i < 10; ++i) {
      env_.runUntilIdle();
      env_.advance(100ms);
    }
    env_.runUntilIdle();
  }

  // A point of the Notes editor no window of ours covers (the editor frame is in screen
  // coordinates, as the window server's).
  Point pointInNotes() {
    const Rect editor = *controller_->notesAccessibilityContext().peek()->editorFrame;
    for (double y = editor.minY() + 20; y < editor.maxY(); y += 40) {
      for (double x = editor.minX() + 20; x < editor.maxX(); x += 40) {
        if (desktop_.server().windowNumberAtPoint({x, y}) == 0) return {x, y};
      }
    }
    ADD_FAILURE() << "the editor is covered";
    return editor.origin;
  }

  bool isShowing(Surface surface) { return controller_->surfaces()->isShowing(surface); }

  std::shared_ptr<Window> windowOf(Surface surface) {
    switch (surface) {
      case quickOpen:
        return controller_->quickOpen()->panel()->panel();
      case commandPalette:
        return controller_->commandPalettePanelController()->panel();
      case backlinks:
        return controller_->backlinksFlow()->panel()->panel();
      case tableOfContents:
        return controller_->tableOfContents()->panel()->panel();
      case assistant:
        return controller_->aiPanelController()->panel();
      default:
        return nullptr;
    }
  }

  void open(Surface surface) {
    switch (surface) {
      case quickOpen:
        controller_->openQuickOpen(false, std::nullopt);
        break;
      case commandPalette:
        controller_->openCommandPalette();
        break;
      case backlinks:
        controller_->showBacklinksPanel();
        break;
      case tableOfContents:
        controller_->showTableOfContentsPanel();
        break;
      case assistant:
        controller_->openAIAssistant();
        break;
      default:
        FAIL() << "not opened here: " << surfaceName(surface);
    }
    runDown();
  }

  void close(Surface surface, Close how) {
    switch (how) {
      case Close::escape:
        desktop_.server().pressKey(KeyCode::kEscape, 0);
        break;
      case Close::clickInNotes:
        desktop_.server().click(pointInNotes());
        break;
      case Close::ownFlow:
        switch (surface) {
          case quickOpen:
            controller_->quickOpen()->hideQuickOpenPanel();
            break;
          case commandPalette:
            controller_->commandPalettePanelController()->hide(true);
            break;
          case backlinks:
            controller_->backlinksFlow()->dismiss();
            break;
          case tableOfContents:
            controller_->tableOfContents()->dismiss();
            break;
          case assistant:
            controller_->aiPanelController()->hidePanel();
            break;
          default:
            break;
        }
        break;
    }
    runDown();
  }

  // What the table says for the surfaces showing now, against what the desktop shows.
  void expectTheTable(const std::vector<Surface>& showing) {
    const auto& arbiter = *controller_->surfaces();
    bool launcherAway = false;
    std::optional<Surface> top;
    for (Surface surface : showing) {
      EXPECT_TRUE(isShowing(surface)) << surfaceName(surface) << " should show";
      launcherAway = launcherAway || arbiter.rule(surface).keepsLauncherAway;
      if (arbiter.rule(surface).takesKeyFocus) top = surface;
    }
    for (Surface surface : kOpened) {
      if (std::ranges::find(showing, surface) == showing.end())
        EXPECT_FALSE(isShowing(surface)) << surfaceName(surface) << " should be gone";
    }
    // Notes in front: the launcher shows unless a surface keeps it away.
    if (controller_->isNotesFrontmost().peek() || launcherAway) {
      EXPECT_EQ(controller_->aiLauncherController()->isVisible(), !launcherAway);
    }
    // The last surface that takes the keys has them; without one no window of ours is key.
    EXPECT_EQ(WindowServer::shared().keyWindow(), top ? windowOf(*top) : nullptr)
        << "the keys go to " << (top ? surfaceName(*top) : "Notes");
    // The published snapshot, and whether the tap is wanted, are what a decision made now gives.
    const auto published = controller_->keyboardConsumeStore()->snapshot();
    const bool wanted = controller_->keyboardMonitor()->wantsEventTap();
    EXPECT_EQ(published.commandPalettePresented, isShowing(commandPalette));
    controller_->updateKeyboardInterception();
    EXPECT_TRUE(published == controller_->keyboardConsumeStore()->snapshot())
        << "the key tap's snapshot was stale";
    EXPECT_EQ(wanted, controller_->keyboardMonitor()->wantsEventTap());
  }

  static constexpr std::array kOpened{quickOpen, commandPalette, backlinks, tableOfContents,
                                      assistant};

  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  std::shared_ptr<SimulatedNotes> notes_ =
      SimulatedNotes::create({.storeFile = home_.file("group.com.apple.notes/NoteStore.sqlite")});
  std::shared_ptr<AppController> controller_;
};

TEST_F(SurfacesCloseEndToEndTest, EveryPairShownAndClosedThreeWaysFollowsTheTable) {
  const auto& arbiter = *controller_->surfaces();
  for (Surface first : kOpened) {
    for (Surface second : kOpened) {
      if (first == second) continue;
      for (Close how : {Close::escape, Close::clickInNotes, Close::ownFlow}) {
        SCOPED_TRACE(std::string(surfaceName(first)) + ", then " +
                     std::string(surfaceName(second)) + ", closed by " +
                     std::string(closeName(how)));
        open(first);
        ASSERT_TRUE(isShowing(first));
        expectTheTable({first});
        // The contents panel opens from the launcher's button only: not while the launcher is
        // away.
        if (second == tableOfContents && !controller_->aiLauncherController()->isVisible()) {
          close(first, Close::ownFlow);
          continue;
        }
        open(second);
        // What the second's row puts away goes; a floating panel also goes once the assistant's
        // window takes its keys.
        std::vector<Surface> showing;
        const auto& hides = arbiter.rule(second).hides;
        if (std::ranges::find(hides, first) == hides.end() && second != assistant)
          showing.push_back(first);
        showing.push_back(second);
        expectTheTable(showing);
        close(second, how);
        // Escape and a click in Notes leave the assistant (a lasting window) open; a click in
        // Notes closes every floating panel.
        const bool lasting = second == assistant;
        std::erase_if(showing, [&](Surface surface) {
          if (how == Close::clickInNotes) return surface != assistant;
          return surface == second && !(lasting && how == Close::escape);
        });
        expectTheTable(showing);
        // Back to Notes with nothing open for the next pair.
        for (Surface surface : kOpened) close(surface, Close::ownFlow);
        notes_->activate();
        notes_->focusEditor();
        runDown();
      }
    }
  }
}

}  // namespace
}  // namespace ondrel
