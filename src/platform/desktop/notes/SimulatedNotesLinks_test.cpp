// The simulated Notes as the system and a person meet it beyond plain text: an Accessibility
// replacement and the style that follows it undone in one step, a new note's title line, and the
// note-link list that ">>" brings up.
#include <gtest/gtest.h>

#include "platform/Utf8.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel::platform::notes {
namespace {

class SimulatedNotesLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    notes_ = SimulatedNotes::create({.storeFile = home_.file("NoteStore.sqlite")});
    Workspace::shared().launch(notes_);
    notes_->activate();
    env_.runUntilIdle();
  }
  std::int64_t noteTitled(std::string_view title) {
    for (const auto& note : notes_->notes()) {
      if (note.title == title) return note.key;
    }
    return 0;
  }
  void key(std::uint16_t code, std::string characters = {}, ModifierFlags flags = 0) {
    Event event;
    event.type = EventType::keyDown;
    event.keyCode = code;
    event.modifierFlags = flags;
    if (!characters.empty()) event.characters = characters;
    notes_->handleKeyEvent(event);
  }
  void type(std::string_view text) {
    for (const char c : text) key(0, std::string(1, c));
  }
  ParagraphStyle styleAt(std::size_t offset) {
    ParagraphStyle style{};
    notes_->readEditor([&](const NoteEditor& editor) {
      style = editor.document().attributesAt(offset).paragraph.style;
    });
    return style;
  }
  AXUIElement editor() { return notes_->editorNode()->element(); }

  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  std::shared_ptr<SimulatedNotes> notes_;
};

TEST_F(SimulatedNotesLinksTest, AReplacementAndTheStyleAfterItAreOneUndoStep) {
  notes_->showNote(noteTitled("Groceries"));
  notes_->focusEditor();
  const std::size_t end = notes_->editorText().size();
  key(KeyCode::kReturn);
  type("## Plan");
  const std::u16string typed = notes_->editorText();
  const ParagraphStyle typedStyle = styleAt(end + 1);  // the checklist goes on
  // As a typing trigger does it: the prefix replaced through Accessibility, then the style.
  notes_->setSelection({end + 1, 3});
  ASSERT_EQ(
      Accessibility::setAttributeValue(editor(), AXAttribute::kSelectedText, AXObject::string("")),
      AXError::success);
  ASSERT_TRUE(notes_->clickMenuItem("Format", "Heading"));
  EXPECT_EQ(notes_->editorText().substr(end + 1), u"Plan");
  EXPECT_EQ(styleAt(end + 1), ParagraphStyle::heading);

  key(KeyCode::kZ, "z", Modifier::kCommand);
  EXPECT_EQ(notes_->editorText(), typed);
  EXPECT_EQ(styleAt(end + 1), typedStyle);
  // A style chosen after the caret moved is a step of its own.
  notes_->setSelection({end + 1, 0});
  ASSERT_EQ(
      Accessibility::setAttributeValue(editor(), AXAttribute::kSelectedText, AXObject::string("x")),
      AXError::success);
  notes_->setSelection({end, 0});
  ASSERT_TRUE(notes_->clickMenuItem("Format", "Heading"));
  key(KeyCode::kZ, "z", Modifier::kCommand);
  EXPECT_EQ(notes_->editorText().substr(end + 1, 1), u"x");
}

TEST_F(SimulatedNotesLinksTest, ANewNotesFirstLineIsItsTitle) {
  notes_->focusEditor();
  key(KeyCode::kN, "n", Modifier::kCommand);
  type("Trip");
  key(KeyCode::kReturn);
  type("Pack");
  EXPECT_EQ(notes_->editorText(), u"Trip\nPack");
  EXPECT_EQ(styleAt(0), ParagraphStyle::title);
  EXPECT_EQ(styleAt(5), ParagraphStyle::body);
}

TEST_F(SimulatedNotesLinksTest, DoubleAngleOffersNotesAndInsertsALinkToTheChosenOne) {
  notes_->showNote(noteTitled("Groceries"));
  notes_->focusEditor();
  key(KeyCode::kReturn);
  type("See >>");
  auto picker = notes_->noteLinkPicker();
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->titles.size(), notes_->notes().size() - 1);  // every other note
  type("pan");
  picker = notes_->noteLinkPicker();
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->titles, std::vector<std::string>{"Pancakes"});
  key(KeyCode::kReturn);
  EXPECT_FALSE(notes_->noteLinkPicker());
  const std::u16string text = notes_->editorText();
  ASSERT_TRUE(text.ends_with(u"See Pancakes")) << utf8FromUTF16(text);
  const auto pancakes = notes_->note(noteTitled("Pancakes"));
  std::optional<std::string> link;
  notes_->readEditor([&](const NoteEditor& e) {
    link = e.document().attributesAt(text.size() - 3).character.link;
  });
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->starts_with("applenotes:note/" + pancakes->identifier + "?ownerIdentifier="))
      << *link;

  // ">>" written through Accessibility (as the full-width trigger writes it) offers notes too;
  // Escape closes the list and keeps the text.
  key(KeyCode::kSpace, " ");
  ASSERT_EQ(Accessibility::setAttributeValue(editor(), AXAttribute::kSelectedText,
                                             AXObject::string(">>")),
            AXError::success);
  EXPECT_TRUE(notes_->noteLinkPicker());
  key(KeyCode::kEscape);
  EXPECT_FALSE(notes_->noteLinkPicker());
  EXPECT_TRUE(notes_->editorText().ends_with(u" >>"));
}

}  // namespace
}  // namespace ondrel::platform::notes
