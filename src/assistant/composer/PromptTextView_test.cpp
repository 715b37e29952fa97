/*
 * Drives a prompt text view through key events, clicks, pastes, drops and direct calls, then
 * checks its text, its selection and the callbacks it fires. Prompt connects a fresh view's
 * callbacks to two lists, so a test reads what happened from opened and calls without a composer
 * around the view. Positions count UTF-16 units, and a range is a start and a length. The paste
 * and drop tests share a fixture that adds an importer, a real file on disk and an emptied general
 * pasteboard, and they look at the files handed to onImportAttachments.
 */
#include "assistant/composer/PromptTextView.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "chat/AttachmentImporter.h"
#include "platform/Unicode.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Pasteboard.h"
#include "testing/TemporaryDirectory.h"
#include "ui/PlatformScrollView.h"

namespace ondrel {
namespace {

using platform::Event;
namespace KeyCode = platform::KeyCode;
namespace Modifier = platform::Modifier;

// Builds a mention for the first place where the token stands in the text, measured in UTF-16
// units. "@Plan" in "see @Plan" gives location 4, length 5 and the title "Plan", the token less
// its first character. The token has to occur in the text: otherwise find returns npos, which
// becomes location -1.
ChatNoteMention mentionOf(const std::string& text, const std::string& token, std::string id,
                          std::optional<NoteSource> source = std::nullopt) {
  auto utf16 = unicode::toUtf16(text);
  auto at = utf16.find(unicode::toUtf16(token));
  return {static_cast<std::int64_t>(at),
          static_cast<std::int64_t>(unicode::toUtf16(token).size()),
          token,
          std::move(id),
          token.substr(1),
          std::move(source)};
}

// The callbacks capture this, so a Prompt has to stay where it was built. A copy would share the
// view, whose callbacks would go on writing to the first object's lists.
struct Prompt {
  std::shared_ptr<PromptTextView> view = std::make_shared<PromptTextView>();
  std::vector<std::string> opened;
  std::vector<std::string> calls;
  Prompt(const std::string& text, std::vector<std::string> skills = {},
         std::vector<std::string> notes = {}) {
    view->frame = {0, 0, 400, 60};
    view->setString(text);
    view->skillMentionTokens = std::move(skills);
    // Each range is looked up once in the text given here, and the ids follow the order of the
    // notes: "id0", "id1".
    for (std::size_t i = 0; i < notes.size(); ++i)
      view->noteMentions.push_back(mentionOf(text, notes[i], "id" + std::to_string(i)));
    view->openNoteURL = [this](const std::string& url) { opened.push_back(url); };
    view->onSubmit = [this] { calls.push_back("submit"); };
    view->onConfirmHighlightedSkill = [this] { calls.push_back("confirm"); };
    view->onDismissSkillPicker = [this] { calls.push_back("dismiss"); };
    view->onMoveSkillHighlight = [this](int d) { calls.push_back("move " + std::to_string(d)); };
  }
  void caret(std::size_t at) { view->setSelectedRange({at, 0}); }
  bool key(std::uint16_t code, platform::ModifierFlags flags = 0) {
    return view->keyDown(Event::keyDown(code, flags));
  }
};

TEST(PromptTextViewTest, TheLongerOfOverlappingTokensBecomesTheChip) {
  Prompt p("use /Plan B and /Plan, also x/Planner", {"/Plan", "/Plan B"});
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (const auto& t : p.view->tokenRanges()) ranges.emplace_back(t.range.location, t.range.length);
  // "/Plan B" first (longest), then each "/Plan" by location, also the one inside "/Planner".
  EXPECT_EQ(ranges, (std::vector<std::pair<std::size_t, std::size_t>>{{4, 7}, {16, 5}, {29, 5}}));

  // A mention whose token no longer stands at its range is no chip.
  Prompt stale("see @Plan", {}, {"@Plan"});
  // Position 3 is the space before the "@", so the five characters from there are " @Pla" and not
  // the token.
  stale.view->noteMentions[0].location = 3;
  EXPECT_TRUE(stale.view->tokenRanges().empty());

  // Position 5 lies in the chip that runs from 4 to 11, position 0 in plain text. The colour is a
  // temporary attribute laid over the text, which is why attributesAt finds nothing.
  p.view->refreshTokenStyling();
  EXPECT_EQ(p.view->temporaryAttributesAt(5).at("foregroundColor"), "controlAccentColor");
  EXPECT_TRUE(p.view->temporaryAttributesAt(0).empty());
  EXPECT_TRUE(p.view->attributesAt(5).empty());  // the text itself stays plain
}

TEST(PromptTextViewTest, NoteChipsShowTheirReadStatus) {
  Prompt p("about @Plan now", {}, {"@Plan"});
  p.view->noteReferenceStatuses["id0"] = AssistantNoteReferenceStatus::loading;
  p.view->refreshTokenStyling();
  // The "@" at 6 is coloured clear, so it cannot be seen, while the name from 7 on stays legible.
  EXPECT_EQ(p.view->temporaryAttributesAt(6).at("foregroundColor"), "clearColor");  // the "@"
  EXPECT_EQ(p.view->temporaryAttributesAt(7).at("foregroundColor"), "labelColor");
  EXPECT_EQ(p.view->temporaryAttributesAt(7).at("toolTip"),
            "Loading note \u00B7 Click to open in Apple Notes. Option-Return when the cursor is on "
            "the reference.");
  auto icons = p.view->noteReferenceIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].image, "hourglass");
  p.view->noteReferenceStatuses.clear();  // no entry counts as ready
  EXPECT_EQ(p.view->noteReferenceIcons()[0].image, PromptTextView::kNotesIcon);
}

TEST(PromptTextViewTest, TheCaretLeavesChipsAndSelectionsCoverWholeChips) {
  // A six-character chip at 10: midpoint 13.
  Prompt p("0123456789/Abcde tail", {"/Abcde"});
  // The chip runs from 10 to 16. A caret inside it goes to the nearer edge, and the midpoint goes
  // to the start: 13 gives 10, 14 gives 16. The edges themselves are valid places, so 10 and 16
  // stay put.
  struct Case {
    std::size_t caret, expected;
  } cases[] = {{11, 10}, {12, 10}, {13, 10}, {14, 16}, {15, 16}, {10, 10}, {16, 16}};
  for (const auto& c : cases) {
    p.caret(c.caret);
    p.view->normalizeSelectionAroundTokens();
    EXPECT_EQ(p.view->selectedRange(), (ui::TextRange{c.expected, 0})) << c.caret;
  }
  // The range from 13 to 19 starts inside the chip and ends in the plain tail. Its start moves
  // back to 10 and its end stays, so the length becomes 19 - 10 = 9.
  p.view->setSelectedRange({13, 6});
  p.view->normalizeSelectionAroundTokens();
  EXPECT_EQ(p.view->selectedRange(), (ui::TextRange{10, 9}));
}

TEST(PromptTextViewTest, DeletingRemovesAChipWholeWithOneNeighbouringSpace) {
  // In "a /Sk b" the chip covers 2 to 5, so a caret at 5 stands right behind it. Taking out 2 to
  // 6, the chip and the space after it, leaves "a b" with one space between the words.
  struct Case {
    std::string text;
    std::vector<std::string> skills;
    std::size_t caret;
    bool forward;
    std::string expected;
  } cases[] = {
      {"a /Sk b", {"/Sk"}, 5, false, "a b"},   // the space after goes with it
      {"a /Sk", {"/Sk"}, 5, false, "a"},       // at the end: the space before
      {"/Sk", {"/Sk"}, 3, false, ""},          // alone
      {"ab/Sk", {"/Sk"}, 2, false, "a/Sk"},    // before a chip, after text: one character
      {"ab/Sk", {"/Sk"}, 2, true, "ab"},       // forward delete takes the chip
      {"/A/B", {"/A", "/B"}, 2, false, "/B"},  // between two chips: the left one
      {"/A/B", {"/A", "/B"}, 2, true, "/A"},   // and the right one
  };
  for (const auto& c : cases) {
    Prompt p(c.text, c.skills);
    p.caret(c.caret);
    p.key(c.forward ? KeyCode::kForwardDelete : KeyCode::kDelete);
    EXPECT_EQ(p.view->string(), c.expected) << c.text << " at " << c.caret;
  }
  // A refusal of the change leaves the text alone.
  Prompt refused("a /Sk b", {"/Sk"});
  // A chip's removal has to ask this callback too; returning false must keep the chip and both
  // spaces.
  refused.view->shouldChangeText = [](ui::TextRange, const std::string&) { return false; };
  refused.caret(5);
  refused.key(KeyCode::kDelete);
  EXPECT_EQ(refused.view->string(), "a /Sk b");
}

TEST(PromptTextViewTest, ArrowsStepOverChips) {
  Prompt p("x /Sk y", {"/Sk"});
  // The caret starts at the end of the chip, which covers 2 to 5. Left jumps to 2, and although
  // Shift is held the selection stays empty instead of growing over the chip.
  p.caret(5);
  EXPECT_TRUE(p.key(KeyCode::kLeftArrow, Modifier::kShift));
  EXPECT_EQ(p.view->selectedRange(), (ui::TextRange{2, 0}));
  p.key(KeyCode::kRightArrow);
  EXPECT_EQ(p.view->selectedRange(), (ui::TextRange{5, 0}));
  p.key(KeyCode::kRightArrow);
  EXPECT_EQ(p.view->selectedRange(), (ui::TextRange{6, 0}));
}

TEST(PromptTextViewTest, ReturnSendsOrBreaksTheLineAsTheShortcutSays) {
  struct Case {
    AssistantSendShortcut shortcut;
    platform::ModifierFlags flags;
    bool sends;
  } cases[] = {
      {AssistantSendShortcut::returnKey, 0, true},
      {AssistantSendShortcut::returnKey, Modifier::kShift, false},
      {AssistantSendShortcut::returnKey, Modifier::kCommand, false},
      {AssistantSendShortcut::commandReturn, 0, false},
      {AssistantSendShortcut::commandReturn, Modifier::kCommand, true},
      {AssistantSendShortcut::commandReturn, Modifier::kCommand | Modifier::kShift, false},
      {AssistantSendShortcut::commandReturn, Modifier::kOption, false},
  };
  // The modifiers have to match the shortcut exactly: under commandReturn, Command together with
  // Shift breaks the line just as plain Return does. No note is mentioned here, so Option-Return
  // is a line break as well.
  for (const auto& c : cases) {
    Prompt p("hi");
    p.caret(2);
    p.view->sendShortcut = c.shortcut;
    // The key counts as handled either way. After a send "hi" is still there, because the view
    // calls onSubmit and does not clear itself.
    EXPECT_TRUE(p.key(KeyCode::kReturn, c.flags));
    EXPECT_EQ(p.calls.size(), c.sends ? 1u : 0u);
    EXPECT_EQ(p.view->string(), c.sends ? "hi" : "hi\n");
  }
}

TEST(PromptTextViewTest, WhileThePickerIsShownItsKeysGoToIt) {
  Prompt p("@pl");
  p.caret(3);
  p.view->isSkillPickerPresented = true;
  // Command-Return confirms the highlighted entry while the picker is up, so no "submit" may
  // appear in calls. The arrows report 1 for down and -1 for up.
  p.key(KeyCode::kReturn, Modifier::kCommand);
  p.key(KeyCode::kKeypadEnter);
  p.key(KeyCode::kEscape);
  p.key(KeyCode::kDownArrow);
  p.key(KeyCode::kUpArrow);
  EXPECT_EQ(p.calls,
            (std::vector<std::string>{"confirm", "confirm", "dismiss", "move 1", "move -1"}));
  EXPECT_EQ(p.view->string(), "@pl");
}

TEST(PromptTextViewTest, NoteReferencesOpenByOptionReturnAndByAPlainClick) {
  Prompt p("see @Plan", {}, {"@Plan"});
  // The "&" and "#" in this id would end the query value if they went in raw, so they have to come
  // out as %26 and %23.
  p.view->noteMentions[0].noteID = "x-coredata://S/ICNote/p7&x=1#y";
  // Position 9 is the end of the mention, 4 plus 5, and a caret there still counts as being on it.
  p.caret(9);
  EXPECT_TRUE(p.key(KeyCode::kReturn, Modifier::kOption));
  // Built from components: the identifier stays one query value.
  ASSERT_EQ(p.opened.size(), 1u);
  EXPECT_EQ(p.opened[0],
            "applenotes://showNote?identifier=x-coredata%3A%2F%2FS%2FICNote%2Fp7%26x%3D1%23y");

  // With Caps Lock on, Option-Return breaks the line.
  p.key(KeyCode::kReturn, Modifier::kOption | Modifier::kCapsLock);
  EXPECT_EQ(p.view->string(), "see @Plan\n");

  Prompt clicked("see @Plan", {}, {"@Plan"});
  NoteSource source{"n",          "Plan",       "Notes",
                    std::nullopt, std::nullopt, "applenotes:note/n?ownerIdentifier=o"};
  // With a source on the mention, the source's own openURL is opened; above, without one, the
  // address was built from noteID.
  clicked.view->noteMentions[0].source = source;
  // Character 6 is the "l" of "@Plan", so the middle of its rectangle is a point inside the chip.
  // The 400 is the width of the view's frame.
  auto at = clicked.view->rectForCharacter(6, 400).center();
  auto click = Event::mouse(platform::EventType::leftMouseDown, at);
  click.clickCount = 1;
  clicked.view->mouseDown(click, at);
  EXPECT_EQ(clicked.opened, (std::vector<std::string>{"applenotes:note/n?ownerIdentifier=o"}));
  click.clickCount = 2;  // a double click selects instead
  clicked.view->mouseDown(click, at);
  click.clickCount = 1;
  click.modifierFlags = Modifier::kShift;
  clicked.view->mouseDown(click, at);
  EXPECT_EQ(clicked.opened.size(), 1u);

  // A source without an Apple Notes URL is not opened.
  clicked.view->noteMentions[0].source->openURL = "https://example.com";
  clicked.view->noteMentions[0].title = "x";
  click.modifierFlags = 0;
  clicked.view->mouseDown(click, at);
  EXPECT_EQ(clicked.opened.size(), 1u);
}

class PromptPasteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    importer = *AttachmentImporter::create();
    p.view->importer = importer;
    p.view->onImportAttachments = [this](std::vector<std::filesystem::path> files) {
      imported = std::move(files);
    };
    // In a folder of this test's own: one fixed name in the shared temporary folder was written
    // and removed by every test of this fixture, side by side in other processes.
    file = folder.file("prompt-paste-report.pdf");
    // The stream is a temporary, so the file is closed and its bytes are written by the end of
    // this statement.
    std::ofstream(file) << "%PDF";
    // The general pasteboard is shared within the process, so what an earlier test left there
    // could otherwise be pasted by this one.
    platform::Pasteboard::general().clearContents();
  }
  void TearDown() override { std::filesystem::remove_all(importer->temporaryDirectory()); }
  // Declared first and so destroyed last: the view and the importer are let go while the
  // environment still stands.
  platform::TestEnvironment env;
  testing::TemporaryDirectory folder{"prompt-paste"};
  Prompt p{""};
  std::shared_ptr<AttachmentImporter> importer;
  std::vector<std::filesystem::path> imported;
  std::filesystem::path file;
};

TEST_F(PromptPasteTest, FileURLsAreImportedAndNoTextIsInserted) {
  auto& board = platform::Pasteboard::general();
  board.setString("file://" + file.string(), platform::Pasteboard::kFileURL);
  // The file's name is offered as text as well. The URL has to win, or the name would land in the
  // prompt.
  board.setString(file.filename().string(), platform::Pasteboard::kString);
  EXPECT_TRUE(p.key(KeyCode::kV, Modifier::kCommand));
  EXPECT_EQ(imported, (std::vector<std::filesystem::path>{file}));
  EXPECT_EQ(p.view->string(), "");
}

TEST_F(PromptPasteTest, TextThatComesWithAPictureOfItIsPastedAsText) {
  auto& board = platform::Pasteboard::general();
  board.setString("Quarterly numbers", platform::Pasteboard::kString);
  board.setData({0x89, 'P', 'N', 'G'}, platform::Pasteboard::kPNG);
  p.key(KeyCode::kV, Modifier::kCommand);
  EXPECT_TRUE(imported.empty());
  EXPECT_EQ(p.view->string(), "Quarterly numbers");

  // Image data alone is an attachment.
  board.clearContents();
  board.setData({0x89, 'P', 'N', 'G'}, platform::Pasteboard::kPNG);
  p.key(KeyCode::kV, Modifier::kCommand);
  ASSERT_EQ(imported.size(), 1u);
  // Raw image data comes without a file, so the path handed over has to be one the importer made
  // itself.
  EXPECT_TRUE(importer->isImportedTemporaryFile(imported[0]));
  EXPECT_EQ(p.view->string(), "Quarterly numbers");
}

TEST_F(PromptPasteTest, DroppedFilesAreImportedWhenTheSourceAllowsCopying) {
  ui::DraggingInfo drag;
  platform::PasteboardItem item;
  item.setData(std::string(platform::Pasteboard::kFileURL), [&] {
    std::string url = "file://" + file.string();
    return platform::PasteboardBytes(url.begin(), url.end());
  }());
  drag.pasteboard.items.push_back(item);
  drag.sourceAllowsCopy = false;
  EXPECT_EQ(p.view->draggingEntered(drag), ui::DragOperation::none);
  drag.sourceAllowsCopy = true;
  EXPECT_EQ(p.view->draggingEntered(drag), ui::DragOperation::copy);
  EXPECT_TRUE(p.view->performDragOperation(drag));
  EXPECT_EQ(imported, (std::vector<std::filesystem::path>{file}));
}

TEST(PromptTextViewTest, ThePlaceholderGoesAwayWhileAnInputMethodComposes) {
  Prompt p("");
  std::vector<std::optional<std::string>> marked;
  p.view->onMarkedTextChange = [&](std::optional<std::string> t) { marked.push_back(t); };
  EXPECT_TRUE(p.view->drawsPlaceholder());
  // "ni" is marked text, still being composed: it is reported and hides the placeholder. Inserting
  // the final character ends the composition, which is reported as nullopt.
  p.view->setMarkedText("ni", {2, 0});
  EXPECT_FALSE(p.view->drawsPlaceholder());
  p.view->insertText("你");
  EXPECT_EQ(marked, (std::vector<std::optional<std::string>>{"ni", std::nullopt}));
  EXPECT_EQ(p.view->string(), "你");
}

TEST(PromptTextViewTest, OutsideReplacementsUndoAndRedoWithTheirSelection) {
  Prompt p("Hello");
  std::vector<std::string> reported;
  p.view->textDidChange = [&] { reported.push_back(p.view->string()); };
  p.caret(5);
  p.view->replaceText("Hello @Plan", true);
  EXPECT_EQ(p.view->string(), "Hello @Plan");
  EXPECT_TRUE(reported.empty());  // the binding already holds it
  // Undo changes the text from inside the view, so it is reported, unlike the replacement before
  // it. The caret at 5 comes back with the text.
  p.key(KeyCode::kZ, Modifier::kCommand);
  EXPECT_EQ(p.view->string(), "Hello");
  EXPECT_EQ(p.view->selectedRange(), (ui::TextRange{5, 0}));
  EXPECT_EQ(reported, (std::vector<std::string>{"Hello"}));
  p.key(KeyCode::kZ, Modifier::kCommand | Modifier::kShift);
  EXPECT_EQ(p.view->string(), "Hello @Plan");

  p.view->replaceText("", false);  // cleared from outside: nothing to undo
  p.key(KeyCode::kZ, Modifier::kCommand);
  EXPECT_EQ(p.view->string(), "");
}

TEST(PromptTextViewTest, CaretRequestsAreClampedAndNeverChangeASelection) {
  Prompt p("abc");
  // "abc" has carets from 0 to 3, so 99 becomes 3 and -4 becomes 0.
  p.view->applySelectionLocation(99);
  EXPECT_EQ(p.view->selectedRange(), (ui::TextRange{3, 0}));
  p.view->applySelectionLocation(-4);
  EXPECT_EQ(p.view->selectedRange(), (ui::TextRange{0, 0}));
  p.view->setSelectedRange({1, 2});
  p.view->applySelectionLocation(0);
  EXPECT_EQ(p.view->selectedRange(), (ui::TextRange{1, 2}));
}

TEST(PromptTextViewTest, TheTriggerAnchorIsTheTopLeftOfItsLineInTheVisibleArea) {
  // The "@" at position 6 is the first character of the second line, so the anchor has x 0 and y
  // one line height.
  Prompt p("first\n@pl");
  p.caret(9);
  auto anchor = p.view->skillTriggerAnchorPoint();
  ASSERT_TRUE(anchor);
  double lineHeight = p.view->font.lineHeight();
  EXPECT_EQ(*anchor, (platform::Point{0, lineHeight}));
  // Inside a scroll view one line high, scrolled down 5 points: the anchor moves up with the text.
  ui::PlatformScrollView scroll;
  scroll.frame = {0, 0, 400, lineHeight};
  scroll.setDocumentView(p.view);
  scroll.scrollToOffset(5);
  EXPECT_EQ(p.view->skillTriggerAnchorPoint()->y, lineHeight - 5);
  // Position 3 lies inside "first", where no trigger stands before the caret, so there is no
  // anchor.
  p.caret(3);
  EXPECT_FALSE(p.view->skillTriggerAnchorPoint());
}

}  // namespace
}  // namespace ondrel
