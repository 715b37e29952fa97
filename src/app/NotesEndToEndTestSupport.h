#pragma once
// For the coordinator's end-to-end tests: the simulated Notes launched, in front, showing one of
// its demo notes with the editor focused, as a user would leave it before pressing a shortcut.
#include <string_view>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"

namespace ondrel::testing {

inline void bringUpNotesShowing(const std::shared_ptr<platform::notes::SimulatedNotes>& notes,
                                platform::TestEnvironment& env, std::string_view title) {
  platform::Workspace::shared().launch(notes);
  notes->activate();
  env.runUntilIdle();
  for (const auto& note : notes->notes()) {
    if (note.title == title) notes->showNote(note.key);
  }
  notes->focusEditor();
  env.runUntilIdle();
}

}  // namespace ondrel::testing
