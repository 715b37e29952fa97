#pragma once
// Shared by the screen's tests: the simulated Notes on a fresh library, frontmost.
#include <filesystem>
#include <memory>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"

namespace ondrel::platform::screen {

inline std::shared_ptr<notes::SimulatedNotes> launchFrontmostNotes(
    const std::filesystem::path& folder, TestEnvironment& env) {
  auto notes = notes::SimulatedNotes::create({.storeFile = folder / "NoteStore.sqlite"});
  Workspace::shared().launch(notes);
  notes->activate();
  env.runUntilIdle();
  return notes;
}

}  // namespace ondrel::platform::screen
