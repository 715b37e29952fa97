// A table typed in the simulated Notes as a person types one (a new note, the Format menu's
// Table, keys into its cells), read back by the system's own readers: the body script parsed as
// note content, the Markdown export of that body, and quick open's preview from NoteStore.sqlite.
#include <gtest/gtest.h>

#include <cctype>

#include "notes/NotesQuickOpenService.h"
#include "notes/content/NoteContentParser.h"
#include "notes/content/NoteExportService.h"
#include "notes/content/NotesContentService.h"
#include "notes/content/NotesContentTestSupport.h"
#include "platform/FolderGrant.h"
#include "platform/desktop/EventTap.h"

namespace ondrel {
namespace {

using namespace platform;

void postKey(std::uint16_t keyCode, ModifierFlags flags = 0) {
  const auto source = EventSource::create(EventSourceStateID::combinedSessionState);
  for (const bool down : {true, false}) {
    auto event = QuartzEvent::createKeyboardEvent(source.get(), keyCode, down);
    ASSERT_TRUE(event);
    event->setFlags(flags);
    event->post(EventTapLocation::hid);
  }
}

void type(std::string_view text) {
  for (const char c : text) {
    const auto code = KeyCode::keyCodeFor(static_cast<char>(std::tolower(c)));
    ASSERT_TRUE(code) << c;
    postKey(*code, std::isupper(static_cast<unsigned char>(c)) ? Modifier::kShift : 0);
  }
}

class SimulatedNotesTablesTest : public testing::SimulatedNotesFixture {};

TEST_F(SimulatedNotesTablesTest, ATableTypedInNotesReadsBackCellForCell) {
  select("Welcome to Notes");
  postKey(KeyCode::kN, Modifier::kCommand);
  type("Budget");
  postKey(KeyCode::kReturn);
  env_.runUntilIdle();
  ASSERT_TRUE(notes_->clickMenuItem("Format", "Table"));
  // The caret is in the first cell: Tab goes across, Return down (adding the third row).
  type("Item");
  postKey(KeyCode::kTab);
  type("Cost");
  postKey(KeyCode::kReturn);
  type("Tea");
  postKey(KeyCode::kTab);
  type("3");
  postKey(KeyCode::kReturn);
  type("Milk");
  postKey(KeyCode::kTab);
  type("2");
  env_.runUntilIdle();
  // The typing is saved once the keys pause.
  env_.advance(notes::SimulatedNotes::kTypingSaveDelay * 2);
  env_.runUntilIdle();

  const std::string table = "| Item | Cost |\n| --- | --- |\n| Tea | 3 |\n| Milk | 2 |";
  const auto id = notes_->selectedNoteID();
  ASSERT_TRUE(id);
  const auto body = env_.wait(NotesContentService().noteBody(*id));
  ASSERT_TRUE(body);
  EXPECT_EQ(body->title, "Budget");
  const auto content = NoteContentParser::parse(body->html, false).text;
  EXPECT_NE(content.find(table), std::string::npos) << content;

  const auto exported =
      NoteExportService::exportNote(body->title, body->html, NoteExportFormat::markdown);
  const std::string markdown(exported.bytes.begin(), exported.bytes.end());
  EXPECT_NE(markdown.find(table), std::string::npos) << markdown;

  const auto grant = *FolderGrant::createBookmarkData(home_.file("group.com.apple.notes"));
  const auto preview =
      env_.wait(NotesQuickOpenService::loadNotePreview(*id, grant), std::chrono::seconds(20));
  ASSERT_TRUE(preview);
  EXPECT_NE(preview->text.find(table), std::string::npos) << preview->text;
}

}  // namespace
}  // namespace ondrel
