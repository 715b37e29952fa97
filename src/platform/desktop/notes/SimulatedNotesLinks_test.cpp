// The simulated Notes as the system and a person meet it beyond plain text: undo steps ended by a
// format or a caret move, an Accessibility replacement and the style that follows it undone in one
// step, a new note's title line, the
// note-link list that ">>" brings up and the links it writes, tables beside Backspace, word and
// line movement, checklist ticks, list levels and the search field.
#include <gtest/gtest.h>

#include <functional>

#include "platform/Utf8.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/NoteHTML.h"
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

// Undo steps as a Mac's text view makes them: a run of typing (Return included) ends where the
// caret is moved by a key, even back to where typing left it, and at a format (a checklist made
// on the empty last line, which shows there); a key that changes nothing is no step. So each Undo
// and each Redo changes what the note shows, and Undo goes off with the last step taken back.
TEST_F(SimulatedNotesLinksTest, UndoStepsEndAtAFormatOrACaretMoveAndEachChangesWhatShows) {
  key(KeyCode::kN, "n", Modifier::kCommand);
  ASSERT_EQ(notes_->editorText(), u"");
  type("Steps");
  key(KeyCode::kLeftArrow);
  key(KeyCode::kRightArrow);
  type(" two");
  key(KeyCode::kReturn);
  key(KeyCode::kL, "L", Modifier::kCommand | Modifier::kShift);
  type("task");
  key(KeyCode::kUpArrow, {}, Modifier::kCommand);
  key(KeyCode::kDelete);  // nothing before the caret
  // What shows: the text, and whether the empty last line is a checklist item.
  auto shown = [&] {
    bool checklist = false;
    notes_->readEditor([&](const NoteEditor& e) {
      checklist = e.emptyLastParagraph().style == ParagraphStyle::checklist;
    });
    return std::pair(utf8FromUTF16(notes_->editorText()), checklist);
  };
  const std::pair<std::string, bool> steps[] = {{"", false},
                                                {"Steps", false},
                                                {"Steps two\n", false},
                                                {"Steps two\n", true},
                                                {"Steps two\ntask", false}};
  EXPECT_EQ(shown(), steps[4]);
  for (int i = 3; i >= 0; --i) {
    SCOPED_TRACE(i);
    key(KeyCode::kZ, "z", Modifier::kCommand);
    EXPECT_EQ(shown(), steps[i]);
  }
  EXPECT_FALSE(notes_->clickMenuItem("Edit", "Undo"));
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    key(KeyCode::kZ, "Z", Modifier::kCommand | Modifier::kShift);
    EXPECT_EQ(shown(), steps[i]);
  }
  EXPECT_FALSE(notes_->clickMenuItem("Edit", "Redo"));
}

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
  // The owner is the account's user ("_" and 32 hexadecimal digits), as the readers check it.
  EXPECT_TRUE(link->starts_with("applenotes:note/" + pancakes->identifier + "?ownerIdentifier=_"))
      << *link;
  EXPECT_EQ(link->size(), std::string("applenotes:note/?ownerIdentifier=_").size() +
                              pancakes->identifier.size() + 32)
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

// Note links open their note whether they name the owner as Notes writes it (the account's
// user) or as earlier versions did (the account); a link of an owner or note this library does
// not have opens nothing, and the banner says so.
TEST_F(SimulatedNotesLinksTest, NoteLinksOpenTheirNoteByEitherOwnerAndSayWhenNoneMatches) {
  const auto pancakes = *notes_->note(noteTitled("Pancakes"));
  notes_->showNote(noteTitled("Groceries"));
  notes_->focusEditor();
  key(KeyCode::kReturn);
  type(">>pan");
  key(KeyCode::kReturn);
  std::string written;
  notes_->readEditor([&](const NoteEditor& e) {
    written = *e.document().attributesAt(e.document().length() - 1).character.link;
  });
  const std::string path = "applenotes:note/" + pancakes.identifier;
  struct Case {
    std::string url;
    bool opens;
  };
  const Case cases[] = {
      {written, true},
      {path + "?ownerIdentifier=ACCOUNT-1", true},  // the account, as earlier versions wrote
      {path + "?ownerIdentifier=_0123456789abcdef0123456789abcdef", false},
      {"applenotes:note/6D1B2C4F-0000-4000-8000-000000000000?ownerIdentifier=ACCOUNT-1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    notes_->showNote(noteTitled("Groceries"));
    EXPECT_EQ(notes_->openURL(c.url), c.opens);
    EXPECT_EQ(notes_->selectedNoteKey(), c.opens ? pancakes.key : noteTitled("Groceries"));
    EXPECT_EQ(notes_->windowStatusText(),
              c.opens ? std::string() : std::string(SimulatedNotes::kLinkedNoteMissing));
  }
}

// Backspace beside a table never takes it unseen: after Escape in a cell the first Backspace
// selects the table and a second deletes it; at the start of the line under a table it goes
// into the last cell.
TEST_F(SimulatedNotesLinksTest, BackspaceSelectsATableBeforeDeletingItAndEntersItFromBelow) {
  notes_->showNote(noteTitled("Quarterly numbers"));
  notes_->focusEditor();
  const std::u16string text = notes_->editorText();
  const std::size_t table = text.find(u'\uFFFC');
  ASSERT_NE(table, std::u16string::npos);
  notes_->clickMenuItem("Format", "Table");  // a 2 × 2 table of its own at the end
  key(KeyCode::kEscape);
  const std::size_t added = notes_->editorText().rfind(u'\uFFFC');
  EXPECT_EQ(notes_->editorSelection(), (TextRange{added + 1, 0}));
  key(KeyCode::kDelete);
  EXPECT_EQ(notes_->editorSelection(), (TextRange{added, 1}));
  EXPECT_NE(notes_->editorText().rfind(u'\uFFFC'), table);
  key(KeyCode::kDelete);
  EXPECT_EQ(notes_->editorText().rfind(u'\uFFFC'), table);

  // The line under the original table: Backspace at its start goes into the last cell, and
  // typing lands there.
  notes_->setSelection({table + 2, 0});
  key(KeyCode::kDelete);
  std::optional<NoteEditor::TableCaret> caret;
  notes_->readEditor([&](const NoteEditor& e) { caret = e.tableCaret(); });
  ASSERT_TRUE(caret);
  EXPECT_EQ(caret->cell, (NoteTableCell{2, 1}));
  EXPECT_EQ(notes_->editorText().find(u'\uFFFC'), table);
}

// Text movement as in a Mac text view, by the platform's words: Option by word, Command to the
// line's ends, Option-Up/Down by paragraph, Shift selecting, the delete keys with them, and
// Control-A, -E and -K.
TEST_F(SimulatedNotesLinksTest, OptionCommandAndControlKeysMoveAndDeleteByWordLineAndParagraph) {
  key(KeyCode::kN, "n", Modifier::kCommand);
  type("Moves");
  key(KeyCode::kReturn);
  type("alpha beta gamma");
  key(KeyCode::kReturn);
  type("second line");
  auto at = [&](std::string_view part) {
    return static_cast<std::size_t>(notes_->editorText().find(utf16FromUTF8(part)));
  };
  struct Step {
    std::uint16_t code;
    ModifierFlags flags;
    TextRange expected;  // by the text as it is then
  };
  const std::size_t gamma = at("gamma"), second = at("second");
  notes_->setSelection({gamma + 5, 0});
  const Step steps[] = {
      {KeyCode::kLeftArrow, Modifier::kOption | Modifier::kShift, {gamma, 5}},
      {KeyCode::kLeftArrow, Modifier::kOption, {at("beta"), 0}},
      {KeyCode::kRightArrow, Modifier::kCommand, {gamma + 5, 0}},
      {KeyCode::kLeftArrow,
       Modifier::kCommand | Modifier::kShift,
       {at("alpha"), gamma + 5 - at("alpha")}},
      {KeyCode::kDownArrow, Modifier::kOption, {gamma + 5, 0}},
      {KeyCode::kDownArrow, Modifier::kOption, {second + 11, 0}},
      {KeyCode::kUpArrow, Modifier::kOption, {second, 0}},
      {KeyCode::kA, Modifier::kControl, {second, 0}},
      {KeyCode::kE, Modifier::kControl, {second + 11, 0}},
  };
  for (const auto& step : steps) {
    key(step.code, {}, step.flags);
    EXPECT_EQ(notes_->editorSelection(), step.expected) << step.code << " " << step.flags;
  }
  key(KeyCode::kDelete, {}, Modifier::kOption);
  EXPECT_TRUE(notes_->editorText().ends_with(u"gamma\nsecond "))
      << utf8FromUTF16(notes_->editorText());
  key(KeyCode::kDelete, {}, Modifier::kCommand);
  EXPECT_TRUE(notes_->editorText().ends_with(u"gamma\n"));
  notes_->setSelection({at("beta"), 0});
  key(KeyCode::kK, {}, Modifier::kControl);
  EXPECT_TRUE(notes_->editorText().ends_with(u"alpha \n")) << utf8FromUTF16(notes_->editorText());
  // One Command-Z a deletion.
  key(KeyCode::kZ, "z", Modifier::kCommand);
  EXPECT_TRUE(notes_->editorText().ends_with(u"alpha beta gamma\n"));
}

// Format > Mark as Checked (Shift-Command-U) ticks the caret's checklist item and unticks it
// again; the library keeps each.
TEST_F(SimulatedNotesLinksTest, MarkAsCheckedTicksTheCaretsItemAndIsSaved) {
  const auto groceries = noteTitled("Groceries");
  notes_->showNote(groceries);
  notes_->focusEditor();
  const std::size_t eggs = notes_->editorText().find(u"Eggs");
  notes_->setSelection({eggs + 1, 0});
  auto checked = [&] {
    const auto note = notes_->note(groceries);
    return note->document.attributesAt(eggs).paragraph.checked;
  };
  ASSERT_FALSE(checked());
  key(KeyCode::kU, "U", Modifier::kCommand | Modifier::kShift);
  EXPECT_TRUE(checked());
  EXPECT_TRUE(notes_->clickMenuItem("Format", "Mark as Checked"));
  EXPECT_FALSE(checked());
}

// Tab indents the caret's list item and Shift-Tab outdents it, each an undo step, as do
// Format > Indentation's items and their keys; the library keeps the level and the body answers
// the item as a list inside the one above it. Tab outside a list is typed.
TEST_F(SimulatedNotesLinksTest, TabIndentsAListItemInAnUndoStepAndTheLibraryKeepsItsLevel) {
  const auto pancakes = noteTitled("Pancakes");
  notes_->showNote(pancakes);
  notes_->focusEditor();
  const std::u16string text = notes_->editorText();
  const std::size_t milk = text.find(u"Milk");
  notes_->setSelection({milk + 2, 0});
  auto level = [&] { return notes_->note(pancakes)->document.attributesAt(milk).paragraph.indent; };
  struct Step {
    const char* what;
    std::function<void()> press;
    int level;
  } steps[] = {
      {"Tab", [&] { key(KeyCode::kTab, "\t"); }, 1},
      {"Tab again", [&] { key(KeyCode::kTab, "\t"); }, 2},
      {"Shift-Tab", [&] { key(KeyCode::kTab, "\t", Modifier::kShift); }, 1},
      {"Undo", [&] { key(KeyCode::kZ, "z", Modifier::kCommand); }, 2},
      {"Redo", [&] { key(KeyCode::kZ, "Z", Modifier::kCommand | Modifier::kShift); }, 1},
      {"Command-[", [&] { key(KeyCode::kLeftBracket, "[", Modifier::kCommand); }, 0},
      {"Shift-Tab at the top", [&] { key(KeyCode::kTab, "\t", Modifier::kShift); }, 0},
      {"Command-]", [&] { key(KeyCode::kRightBracket, "]", Modifier::kCommand); }, 1},
      {"the menu item",
       [&] { EXPECT_TRUE(notes_->clickMenuItem("Format", "Indentation", "Decrease")); }, 0},
      {"the menu item again",
       [&] { EXPECT_TRUE(notes_->clickMenuItem("Format", "Indentation", "Increase")); }, 1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.press();
    EXPECT_EQ(level(), step.level);
    EXPECT_EQ(notes_->editorText(), text);
    EXPECT_EQ(notes_->editorSelection(), (TextRange{milk + 2, 0}));
  }
  const auto note = notes_->note(pancakes);
  EXPECT_NE(
      noteHTML(note->document, note->tables).find("<ul><li>Flour<ul><li>Milk</li></ul></li></ul>"),
      std::string::npos);

  Workspace::shared().relaunch(notes_);
  env_.runUntilIdle();
  EXPECT_EQ(level(), 1);
  notes_->showNote(pancakes);
  notes_->focusEditor();
  notes_->setSelection({2, 0});  // in the title
  key(KeyCode::kTab, "\t");
  EXPECT_EQ(notes_->editorText().substr(0, 4), u"Pa\tn");
}

// The search field takes the keys: the list holds the notes of any folder whose title or text
// has every word, the note shown is untouched, Return opens the first; a search of 10,000
// characters or of control characters answers like any other, and Escape ends the search.
TEST_F(SimulatedNotesLinksTest, SearchFiltersTheListByTitleAndTextAndNeverTypesIntoTheNote) {
  const auto welcome = noteTitled("Welcome to Notes");
  notes_->showNote(welcome);
  const std::u16string shown = notes_->editorText();
  const auto folderRows = notes_->noteListKeys();
  notes_->focusSearch();
  type("FRY butt");
  EXPECT_EQ(notes_->noteListKeys(), std::vector<std::int64_t>{noteTitled("Pancakes")});
  EXPECT_EQ(notes_->editorText(), shown);
  key(KeyCode::kDelete);
  key(KeyCode::kDelete, {}, Modifier::kOption);
  EXPECT_EQ(notes_->searchText(), u"FRY ");
  type("Quarter");
  EXPECT_TRUE(notes_->noteListKeys().empty());
  key(KeyCode::kDelete, {}, Modifier::kCommand);
  type("quarter");
  EXPECT_EQ(notes_->noteListKeys(), std::vector<std::int64_t>{noteTitled("Quarterly numbers")});
  key(KeyCode::kReturn);
  EXPECT_EQ(notes_->selectedNoteKey(), noteTitled("Quarterly numbers"));

  const std::string kinds[] = {std::string(10'000, 'x'), std::string("\x01\x02\x1b\x7f", 4)};
  for (const auto& query : kinds) {
    notes_->focusSearch();
    key(KeyCode::kDelete);  // the selected search goes
    key(0, query);          // in one go, as an input method commits it
    EXPECT_TRUE(notes_->noteListKeys().empty());
  }
  key(KeyCode::kEscape);
  EXPECT_FALSE(notes_->searchText());
  notes_->showNote(welcome);
  EXPECT_EQ(notes_->noteListKeys(), folderRows);
  EXPECT_EQ(notes_->editorText(), shown);
}

}  // namespace
}  // namespace ondrel::platform::notes
