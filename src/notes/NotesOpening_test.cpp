/*
 * Checks the URL and script texts as exact strings, then opens folders and notes through the
 * service against a simulated Notes launched in the workspace. The second part reads the outcome
 * from the title of the note that is selected afterwards, or from the case of the error thrown.
 */
#include "notes/NotesOpening.h"

#include <gtest/gtest.h>

#include "notes/NotesQuickOpenService.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

// Braces evaluate their items left to right, so `path.back()` is read before `path` is moved from;
// parentheses would not promise that order. `path` must not be empty.
QuickOpenFolder folderAt(std::vector<std::string> path) {
  return QuickOpenFolder{"x-coredata://S/ICFolder/p1", path.back(), std::move(path), std::nullopt};
}

TEST(NotesOpeningTest, URLsAndFolderScripts) {
  EXPECT_EQ(noteURL("ABC", std::string("owner")), "applenotes:note/ABC?ownerIdentifier=owner");
  EXPECT_EQ(noteURL("ABC", std::nullopt), "applenotes://showNote?identifier=ABC");
  QuickOpenNote note;
  note.noteURLIdentifier = "  ABC-1 ";
  EXPECT_EQ(showNoteURL(note), "applenotes://showNote?identifier=ABC-1");
  note.noteURLIdentifier = " \n";
  EXPECT_FALSE(showNoteURL(note));

  EXPECT_EQ(folderScript(folderAt({"Personal", "Projects", "2024"})),
            "tell application \"Notes\"\n    activate\n"
            "    set targetAccount to account \"Personal\"\n"
            "    set targetFolder to folder \"Projects\" of targetAccount\n"
            "    set targetFolder to folder \"2024\" of targetFolder\n"
            "    show targetFolder\nend tell");
  // Each backslash is doubled and each quote gets a backslash in front.
  EXPECT_EQ(folderScript(folderAt({"A", "back\\slash \"q\""})),
            "tell application \"Notes\"\n    activate\n    set targetAccount to account \"A\"\n"
            "    set targetFolder to folder \"back\\\\slash \\\"q\\\"\" of targetAccount\n"
            "    show targetFolder\nend tell");
  EXPECT_FALSE(folderScript(folderAt({"Notes"})));
  // Without an account name the folder is found by its path alone.
  EXPECT_EQ(folderScript(folderAt({"", "Recipes"})),
            "tell application \"Notes\"\n    activate\n    set targetFolder to folder \"Recipes\"\n"
            "    show targetFolder\nend tell");
}

class NotesOpeningNotesTest : public ::testing::Test {
 protected:
  // Notes must be launched and the pending work run before a test sends it a URL or script.
  void SetUp() override {
    notes_ = platform::notes::SimulatedNotes::create(
        {.storeFile = home_.file("group.com.apple.notes/NoteStore.sqlite")});
    platform::Workspace::shared().launch(notes_);
    env_.runUntilIdle();
  }
  // An empty string stands for no selection, so a comparison with a title then fails instead of
  // dereferencing nothing.
  std::string selectedTitle() {
    const auto key = notes_->selectedNoteKey();
    return key ? notes_->note(*key)->title : std::string();
  }
  // Runs the task to its end; `nullopt` means that it succeeded. Another type of exception is not
  // caught here and fails the test.
  template <typename T>
  std::optional<NotesQuickOpenError::Case> failure(const platform::Task<T>& task) {
    try {
      env_.wait(task);
    } catch (const NotesQuickOpenError& error) {
      return error.kind();
    }
    return std::nullopt;
  }

  // Members are destroyed in reverse order, so the service goes first and the environment,
  // declared first, outlives the rest.
  platform::TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  std::shared_ptr<platform::notes::SimulatedNotes> notes_;
  // Opening works from the note or folder passed in alone, so the snapshot source and the bookmark
  // source both give nothing.
  std::shared_ptr<NotesQuickOpenService> service_ = NotesQuickOpenService::create(
      [](auto, bool, auto) -> platform::Task<std::optional<QuickOpenSnapshot>> {
        co_return std::nullopt;
      },
      [] { return std::optional<NotesBookmarkData>(); });
};

TEST_F(NotesOpeningNotesTest, FoldersAndNotesOpenInNotes) {
  using Case = NotesQuickOpenError::Case;
  EXPECT_EQ(failure(service_->openFolder(folderAt({"iCloud", "Work", "Projects"}))), std::nullopt);
  EXPECT_EQ(selectedTitle(), "Launch plan");
  EXPECT_EQ(platform::Workspace::shared().frontmostApplication()->bundleIdentifier,
            platform::notes::SimulatedNotes::kBundleIdentifier);
  EXPECT_EQ(failure(service_->openFolder(folderAt({"", "Recipes"}))), std::nullopt);
  EXPECT_EQ(selectedTitle(), "Pancakes");
  // "Nowhere" fails when the script runs, while the single-component path fails before there is a
  // script; callers see the same case for both.
  EXPECT_EQ(failure(service_->openFolder(folderAt({"iCloud", "Nowhere"}))), Case::folderOpenFailed);
  EXPECT_EQ(failure(service_->openFolder(folderAt({"iCloud"}))), Case::folderOpenFailed);

  QuickOpenNote note;
  for (const auto& n : notes_->notes()) {
    // The added spaces make the open succeed only if the identifier is trimmed on the way.
    if (n.title == "Groceries") note.noteURLIdentifier = " " + n.identifier + " ";
  }
  EXPECT_EQ(failure(service_->openNote(note)), std::nullopt);
  EXPECT_EQ(selectedTitle(), "Groceries");
  // Refusal is switched on after the successful open and stays on. The empty note still gives
  // `noteURLUnavailable`, because its missing URL is noticed before the workspace is asked.
  platform::Workspace::shared().refuseURLs([](const std::string&) { return true; });
  EXPECT_EQ(failure(service_->openNote(note)), Case::noteOpenFailed);
  EXPECT_EQ(failure(service_->openNote(QuickOpenNote{})), Case::noteURLUnavailable);
}

}  // namespace
}  // namespace ondrel
