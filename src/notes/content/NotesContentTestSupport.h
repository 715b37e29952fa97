#pragma once
// The simulated Notes with its demo library, launched for a test, and helpers to wait for a task's
// typed error.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string_view>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel::testing {

class SimulatedNotesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    notes_ = platform::notes::SimulatedNotes::create(
        {.storeFile = home_.file("group.com.apple.notes/NoteStore.sqlite")});
    platform::Workspace::shared().launch(notes_);
    notes_->activate();
    env_.runUntilIdle();
  }
  std::int64_t noteTitled(std::string_view title) {
    for (const auto& note : notes_->notes()) {
      if (note.title == title) return note.key;
    }
    ADD_FAILURE() << "no note " << title;
    return 0;
  }
  // Selects the note and answers its identity.
  std::string select(std::string_view title) {
    notes_->showNote(noteTitled(title));
    env_.runUntilIdle();
    return notes_->selectedNoteID().value_or("");
  }
  template <typename Error, typename T>
  std::optional<Error> errorOf(const platform::Task<T>& task) {
    try {
      env_.wait(task);
    } catch (const Error& error) {
      return error;
    }
    return std::nullopt;
  }

  platform::TestEnvironment env_;
  DesktopEnvironment desktop_;
  TemporaryDirectory home_;
  std::shared_ptr<platform::notes::SimulatedNotes> notes_;
};

}  // namespace ondrel::testing
