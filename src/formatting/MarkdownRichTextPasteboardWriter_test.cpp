// The rich-text flavours on a pasteboard, and the paste into the simulated Notes with the user's
// pasteboard put back on the manual clock.
#include "formatting/MarkdownRichTextPasteboardWriter.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "notes/NotesQuickOpenStore.h"

#include "platform/Utf8.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "system/PasteboardRestoration.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using Writer = MarkdownRichTextPasteboardWriter;
using notes::ParagraphStyle;

// One sample drives both outputs. The fence lines and the closing blank lines leave no text, the
// heading loses its hashes, the bullet keeps its dash, and the backticks inside the fence stay
// literal.
TEST(MarkdownRichTextTest, PlainAndAttributedTextKeepMarkersAndStyleHeadingsLinksAndCode) {
  const auto lines = Writer::splitMarkdownLines(
      "# Plan\nSee [docs](a&b) & **bold**\n- one\n```\n  x `y`\n```\n\n");
  EXPECT_EQ(Writer::plainText(lines), "Plan\nSee docs & bold\n- one\n  x `y`");
  const AttributedText text = Writer::attributedText(lines);
  // The run texts joined together must equal the plain text, so both renderings drop exactly the
  // same markers.
  EXPECT_EQ(text.string(), Writer::plainText(lines));
  const auto& runs = text.runs();
  // A fatal check, because the expectations below index the runs up to 6.
  ASSERT_GE(runs.size(), 7u);
  EXPECT_EQ(runs[0], (TextRun{"Plan", {.fontSize = 19, .bold = true}}));
  // The line break after the heading belongs to the body run that follows, so the large bold style
  // ends with the heading's last letter.
  EXPECT_EQ(runs[1], (TextRun{"\nSee ", {}}));
  EXPECT_EQ(runs[2],
            (TextRun{"docs", {.color = TextColor::link, .underline = true, .link = "a&b"}}));
  EXPECT_EQ(runs[3], (TextRun{" & ", {}}));
  EXPECT_EQ(runs[4], (TextRun{"bold", {.bold = true}}));
  // Neighbouring text of one style forms a single run: the break after "bold", the whole bullet
  // line and the break before the code are all plain body text.
  EXPECT_EQ(runs[5], (TextRun{"\n- one\n", {}}));
  EXPECT_EQ(runs[6], (TextRun{"  x `y`", {.monospaced = true}}));
  // A link to a script keeps its text in the body style.
  EXPECT_EQ(Writer::inlineAttributedText("[x](javascript:alert(1))", {}).runs(),
            (std::vector<TextRun>{{"x", {}}}));
}

// A link's destination ends at the ")" that closes it, so an unsafe one leaves nothing of itself
// behind and a safe one keeps its whole address.
TEST(MarkdownRichTextTest, ALinkDestinationEndsAtItsOwnClosingParenthesis) {
  // One expected plain string serves both the plain and the attributed rendering; only the HTML
  // may differ, where an accepted link keeps its address.
  struct Case {
    const char* markdown;
    const char* plain;
    const char* html;
  };
  // The nested cases would leave a stray ")" if the first one ended the destination. In the last
  // case two parentheses open and only one closes, and the destination still ends there, so "
  // tail" survives.
  const Case cases[] = {
      {"Bad [link](javascript:x) here", "Bad link here", "Bad link here"},
      {"Bad [link](javascript:alert(1)) here", "Bad link here", "Bad link here"},
      {"[a](javascript:f(g(1))) (b)", "a (b)", "a (b)"},
      {"[w](https://e.org/X_(y)) z", "w z", "<a href=\"https://e.org/X_(y)\">w</a> z"},
      {"[u](javascript:alert(1) tail", "u tail", "u tail"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Writer::inlinePlainText(c.markdown), c.plain) << c.markdown;
    EXPECT_EQ(Writer::renderInlineHTML(c.markdown), c.html) << c.markdown;
    EXPECT_EQ(Writer::inlineAttributedText(c.markdown, {}).string(), c.plain) << c.markdown;
  }
}

// Checks the flavours in the order they are offered, then the contents of each, then the narrower
// HTML and text variant, and last a pasteboard that refuses writes.
TEST(MarkdownRichTextTest,
     WriteRichTextOffersHTMLThenRTFThenTextAndNestsBulletsUnderANumberedItem) {
  Pasteboard pasteboard("test");
  ASSERT_TRUE(Writer::writeRichText("1. step\n- detail **é**", pasteboard));
  EXPECT_EQ(pasteboard.types(),
            (std::vector<std::string>{"public.html", "public.rtf", "public.utf8-plain-text"}));
  const auto html = *pasteboard.string(Pasteboard::kHTML);
  // The unindented bullet after "1. step" is expected inside that item's <li>, not as a second
  // list beside it.
  EXPECT_NE(
      html.find("<ol>\n<li>step\n<ul>\n<li>detail <strong>é</strong></li>\n</ul>\n</li>\n</ol>"),
      std::string::npos)
      << html;
  const auto rtf = *pasteboard.string(Pasteboard::kRTF);
  EXPECT_TRUE(rtf.starts_with("{\\rtf1")) << rtf;
  // RTF counts font size in half points, so fs26 is 13 points. The é is U+00E9, written as decimal
  // 233, and uc0 tells the reader that no fallback character follows it.
  EXPECT_NE(rtf.find("{\\f0\\fs26\\b\\cf1 \\uc0\\u233 }"), std::string::npos) << rtf;
  // The nested bullet is indented by three blanks, the width of "1. ", so the plain text shows the
  // same nesting as the HTML.
  EXPECT_EQ(pasteboard.string(Pasteboard::kString), "1. step\n   - detail é");

  // The paste flavours take the lines as they are: two lists, no RTF.
  ASSERT_TRUE(Writer::writeHTMLAndPlainText("1. step\n- detail", pasteboard));
  EXPECT_EQ(pasteboard.types(),
            (std::vector<std::string>{"public.html", "public.utf8-plain-text"}));
  EXPECT_NE(pasteboard.string(Pasteboard::kHTML)
                ->find("<ol>\n<li>step</li>\n</ol>\n<ul>\n<li>detail</li>\n</ul>"),
            std::string::npos);

  // A link in the RTF is a field whose address cannot close its quotes.
  const auto link = Writer::attributedText({"[a](https://x.y/\"q\")"}).rtfData();
  // A raw quote in the address would end the HYPERLINK argument early, so each one appears
  // percent-encoded as %22.
  EXPECT_NE(link->find("{\\field{\\*\\fldinst{HYPERLINK \"https://x.y/%22q%22\"}}{\\fldrslt "
                       "{\\f0\\fs26\\ul\\cf2 a}}}"),
            std::string::npos)
      << *link;

  pasteboard.setRefusesWrites(true);
  EXPECT_FALSE(Writer::writeRichText("x", pasteboard));
}

// Pastes into a simulated Notes app on a manual clock. Members are built in declaration order and
// destroyed in reverse, so home_ has to stay above notes_, whose store file lies in that
// directory.
class MarkdownPasteTest : public ::testing::Test {
 protected:
  // Opens the "Groceries" note with the caret at offset 0, so pasted text lands before the note's
  // own and the tests can check it with starts_with. The clipboard is filled last, as the content
  // that each paste has to bring back.
  void SetUp() override {
    Workspace::shared().launch(notes_);
    notes_->activate();
    env_.runUntilIdle();
    for (const auto& note : notes_->notes()) {
      if (note.title == "Groceries") noteKey_ = note.key;
    }
    notes_->showNote(noteKey_);
    notes_->focusEditor();
    notes_->setSelection({0, 0});
    env_.runUntilIdle();
    pasteboard().clearContents();
    pasteboard().setString("the user's clipboard", Pasteboard::kString);
  }
  static Pasteboard& pasteboard() { return Pasteboard::general(); }
  // Drives the main executor and the manual clock until the task is done (time moves only while
  // the task waits on it).
  bool finish(Task<bool>& task) {
    // At most 100 steps of 10 ms, so a task that never ends costs one simulated second instead of
    // hanging the test. The second isDone check keeps the clock still once the task has finished,
    // which the exact restore times below rely on.
    for (int step = 0; step < 100 && !task.isDone(); ++step) {
      env_.runUntilIdle();
      if (!task.isDone()) env_.advance(10ms);
    }
    return task.result();
  }
  // One style for each paragraph in document order, read at the paragraph's first character.
  std::vector<ParagraphStyle> styles() {
    std::vector<ParagraphStyle> out;
    const auto note = notes_->note(noteKey_);
    for (const auto& p : note->document.allParagraphs())
      out.push_back(note->document.attributesAt(p.start).paragraph.style);
    return out;
  }
  std::string noteText() { return notes_->note(noteKey_)->document.utf8Text(); }

  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  std::shared_ptr<notes::SimulatedNotes> notes_ = notes::SimulatedNotes::create(
      {.storeFile = home_.file("group.com.apple.notes/NoteStore.sqlite")});
  std::int64_t noteKey_ = 0;
  std::shared_ptr<PasteboardRestorationCoordinator> restoration_ =
      PasteboardRestorationCoordinator::create();
};

TEST_F(MarkdownPasteTest, NotesTakesTheHTMLAndTheUsersPasteboardComesBackAfter750Milliseconds) {
  auto task = Writer::paste("## Shopping\n- **milk**\n```\nline 1\nline 2\n```\n", restoration_,
                            pasteboard());
  ASSERT_TRUE(finish(task));
  // The task can finish before Notes has handled the key press, so the queued work is run before
  // the note is read.
  env_.runUntilIdle();
  EXPECT_TRUE(noteText().starts_with("Shopping\nmilk\nline 1\nline 2\n")) << noteText();
  const auto paragraphs = styles();
  // Only the first four paragraphs come from the paste; the note's earlier content follows them.
  EXPECT_EQ(std::vector<ParagraphStyle>(paragraphs.begin(), paragraphs.begin() + 4),
            (std::vector<ParagraphStyle>{ParagraphStyle::heading, ParagraphStyle::bulletedList,
                                         ParagraphStyle::monostyled, ParagraphStyle::monostyled}));
  // "Shopping" takes offsets 0 to 7 and its line break 8, so 9 is the "m" of "milk".
  EXPECT_TRUE(notes_->note(noteKey_)->document.attributesAt(9).character.bold);

  // 740 ms and then 10 ms make up the 750 ms delay, which pins the restore to that last step and
  // not merely to some time before it.
  env_.advance(740ms);
  EXPECT_NE(pasteboard().string(Pasteboard::kString), "the user's clipboard");
  env_.advance(10ms);
  EXPECT_EQ(pasteboard().string(Pasteboard::kString), "the user's clipboard");
  EXPECT_FALSE(restoration_->hasPendingRestore());
}

TEST_F(MarkdownPasteTest, ASecondPasteRestoresFirstAndACopyMeanwhileWins) {
  auto first = Writer::paste("one", restoration_, pasteboard());
  ASSERT_TRUE(finish(first));
  // The first restore is still pending here. Were it not carried out before the new snapshot, the
  // second paste would save "one" and later put that back instead of the user's text.
  auto second = Writer::paste("two", restoration_, pasteboard());
  ASSERT_TRUE(finish(second));
  env_.runUntilIdle();
  EXPECT_TRUE(noteText().starts_with("onetwo")) << noteText();
  env_.advance(750ms);
  EXPECT_EQ(pasteboard().string(Pasteboard::kString), "the user's clipboard");

  // Something copied after the paste stays; the snapshot is dropped.
  auto third = Writer::paste("three", restoration_, pasteboard());
  ASSERT_TRUE(finish(third));
  // Stands in for a copy made by the user while the restore is still waiting.
  pasteboard().clearContents();
  pasteboard().setString("copied meanwhile", Pasteboard::kString);
  env_.advance(750ms);
  EXPECT_EQ(pasteboard().string(Pasteboard::kString), "copied meanwhile");
}

TEST_F(MarkdownPasteTest, BlankTextTouchesNothingAndAFailedKeyPressRestoresAtOnce) {
  const int before = pasteboard().changeCount();
  auto blank = Writer::paste(" \n\t", restoration_, pasteboard());
  EXPECT_FALSE(finish(blank));
  // An unchanged count shows that the pasteboard was not even written and put back.
  EXPECT_EQ(pasteboard().changeCount(), before);

  EventSystem::shared().failEventCreation(2);
  auto failed = Writer::paste("**x**", restoration_, pasteboard());
  EXPECT_FALSE(finish(failed));
  // The plain text type alone shows that the HTML flavour of the failed paste is gone too, not
  // just its text.
  EXPECT_EQ(pasteboard().types(), std::vector<std::string>{"public.utf8-plain-text"});
  EXPECT_EQ(pasteboard().string(Pasteboard::kString), "the user's clipboard");
  EXPECT_FALSE(restoration_->hasPendingRestore());
  // Lets any key press still queued reach Notes first, so that the check below could notice it.
  env_.runUntilIdle();
  EXPECT_TRUE(noteText().starts_with("Groceries")) << noteText();  // nothing pasted
}

TEST_F(MarkdownPasteTest, TheClipboardsMarkdownIsPastedAsRichTextAndAPastedTableBecomesATable) {
  pasteboard().clearContents();
  pasteboard().setString("| Item | Qty |\n| --- | --- |\n| <b>eggs</b> | 12 |\n",
                         Pasteboard::kString);
  auto task = Writer::pasteClipboardMarkdown(restoration_, pasteboard());
  ASSERT_TRUE(finish(task));
  env_.runUntilIdle();
  const auto note = *notes_->note(noteKey_);
  // U+FFFC is the object replacement character, which holds an attachment's place in the text, so
  // the note now begins with an attachment instead of table characters.
  ASSERT_EQ(note.document.text().front(), u'\uFFFC');
  const auto attachment = note.document.attributesAt(0).character.attachment;
  ASSERT_TRUE(attachment);
  // The store holds it as a table attachment with its cells, the raw HTML as text.
  sqlite3* db = nullptr;
  // Reads the file that the simulated Notes was given as its store, through a separate read-only
  // connection.
  ASSERT_EQ(sqlite3_open_v2(home_.file("group.com.apple.notes/NoteStore.sqlite").c_str(), &db,
                            SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  // Only the pasted attachment is asked for, so exactly one table may come back.
  const auto tables = NotesQuickOpenStore::readTableTexts(db, noteKey_, {*attachment});
  sqlite3_close(db);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables.begin()->second, "| Item | Qty |\n| --- | --- |\n| <b>eggs</b> | 12 |")
      << tables.begin()->second;
  // The clipboard gets back its Markdown source, closing line break included, not the rich text
  // that was pasted.
  env_.advance(750ms);
  EXPECT_EQ(pasteboard().string(Pasteboard::kString),
            "| Item | Qty |\n| --- | --- |\n| <b>eggs</b> | 12 |\n");

  // No text on the clipboard: nothing is pasted and the clipboard stays.
  pasteboard().clearContents();
  // An image alone gives the paste no Markdown to read, and its type has to be the only one left
  // afterwards.
  pasteboard().setData({1, 2, 3}, Pasteboard::kPNG);
  auto none = Writer::pasteClipboardMarkdown(restoration_, pasteboard());
  EXPECT_FALSE(finish(none));
  EXPECT_EQ(pasteboard().types(), std::vector<std::string>{"public.png"});
}

}  // namespace
}  // namespace ondrel
