#pragma once
// For the coordinator's end-to-end tests: the simulated Notes launched, in front, showing one of
// its demo notes with the editor focused, as a user would leave it before pressing a shortcut.
#include <functional>
#include <string>
#include <string_view>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/TextMeasurer.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "testing/DesktopEnvironment.h"
#include "ui/FontFileMetrics.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel::testing {

inline void bringUpNotesShowing(const std::shared_ptr<platform::notes::SimulatedNotes>& notes,
                                platform::TestEnvironment& env, std::string_view title) {
  // Notes lays its text out with the screen's font files, as in the program (until the
  // desktop environment ends); the view layer keeps its fixed metrics.
  platform::setTextMeasurer(ui::fontFileTextMeasurer());
  platform::Workspace::shared().launch(notes);
  notes->activate();
  env.runUntilIdle();
  for (const auto& note : notes->notes()) {
    if (note.title == title) notes->showNote(note.key);
  }
  notes->focusEditor();
  env.runUntilIdle();
}

// Types `text` on the keyboard, one key at a time, into whatever has the focus.
inline void typeKeys(DesktopEnvironment& desktop, platform::TestEnvironment& env,
                     std::string_view text) {
  for (char c : text) {
    desktop.server().pressKey(platform::KeyCode::keyCodeFor(c).value_or(0), 0, std::string(1, c));
    env.runUntilIdle();
  }
}

// Every text the hosted view shows, one a line.
inline std::string shownTexts(ui::HostingView& view, platform::TestEnvironment& env) {
  ui::ViewTester tester(view, env);
  tester.settle();
  std::string shown;
  for (const auto& text : tester.texts()) shown += text + "\n";
  return shown;
}

// Lets the main executor, background work and the manual clock (in `step`s) move until `done`.
inline bool driveUntil(platform::TestEnvironment& env, const std::function<bool()>& done,
                       platform::Duration step) {
  for (int round = 0; round < 400; ++round) {
    env.runUntilIdle();
    if (done()) return true;
    env.advance(step);
    if (done()) return true;
    if (round % 20 == 19) env.runUntil(done, std::chrono::milliseconds(50));
  }
  return done();
}

}  // namespace ondrel::testing
