/*
 * Checks the rewriting of note links in Markdown against literal expected text, then uses that
 * one-shot rewrite as the reference for the incremental rewriter. The first two tests call
 * `rewriteLinks` on whole strings, covering single links and then fenced blocks. The growing-text
 * test feeds the same kind of text to `AppleNotesLinkRewriter` in pieces and demands equal output
 * after each checked update. The last test covers the map from rewritten URLs back to notes, whose
 * keys must have the form that `rewriteLinks` writes into the text.
 */
#include "aiviews/markdown/AppleNotesMarkdownCitation.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

// One input with its result under each of the three calls made below. A row whose four strings are
// equal holds text that must come through untouched, such as an escaped link, a code span, a blank
// label or a link with a title.
struct Case {
  const char* input;
  const char* cited;    // the expected text with the URL cited, note URLs replaced
  const char* keeping;  // cited, note URLs kept
  const char* uncited;  // the URL not cited
};

// A link to any other note takes the uncited path, as `note/2` does in the growing texts below: it
// is reduced to its label.
const std::set<std::string> kCited{"applenotes:note/1"};

// C++ escaping doubles the backslashes: `\\[Plan]` is one backslash, which escapes the bracket,
// while `\\\\[Plan]` is two, an escaped backslash followed by a live link. Two backticks that are
// never closed open no code span, so the link after them is still rewritten.
TEST(AppleNotesMarkdownCitationTest, RewritesOnlyTheLinksItRecognises) {
  const Case cases[] = {
      {"[Plan](applenotes:note/1)", "[Plan](ondrel-note-citation:note/1)",
       "[Plan](applenotes:note/1)", "Plan"},
      {"<applenotes:note/1>", "[applenotes:note/1](ondrel-note-citation:note/1)",
       "[applenotes:note/1](applenotes:note/1)", "applenotes:note/1"},
      {"[Plan](<applenotes:note/1>)", "[Plan](ondrel-note-citation:note/1)",
       "[Plan](applenotes:note/1)", "Plan"},
      {"\\[Plan](applenotes:note/1)", "\\[Plan](applenotes:note/1)", "\\[Plan](applenotes:note/1)",
       "\\[Plan](applenotes:note/1)"},
      {"\\<applenotes:note/1>", "\\<applenotes:note/1>", "\\<applenotes:note/1>",
       "\\<applenotes:note/1>"},
      {"\\\\[Plan](applenotes:note/1)", "\\\\[Plan](ondrel-note-citation:note/1)",
       "\\\\[Plan](applenotes:note/1)", "\\\\Plan"},
      {"`[a](applenotes:note/1)`", "`[a](applenotes:note/1)`", "`[a](applenotes:note/1)`",
       "`[a](applenotes:note/1)`"},
      {"``[a](applenotes:note/1)", "``[a](ondrel-note-citation:note/1)", "``[a](applenotes:note/1)",
       "``a"},
      {"![Chart](applenotes:note/1)", "![Chart](ondrel-note-citation:note/1)",
       "![Chart](applenotes:note/1)", "!Chart"},
      // Only the link itself is rewritten: a task box or bracketed text before it stays.
      {"- [ ] Review [Plan](applenotes:note/1)", "- [ ] Review [Plan](ondrel-note-citation:note/1)",
       "- [ ] Review [Plan](applenotes:note/1)", "- [ ] Review Plan"},
      {"[a] and [b](applenotes:note/1)", "[a] and [b](ondrel-note-citation:note/1)",
       "[a] and [b](applenotes:note/1)", "[a] and b"},
      {"[see [1] here](applenotes:note/1)", "[see \\[1\\] here](ondrel-note-citation:note/1)",
       "[see \\[1\\] here](applenotes:note/1)", "see \\[1\\] here"},
      {"[](applenotes:note/1) [  ](applenotes:note/1)",
       "[](applenotes:note/1) [  ](applenotes:note/1)",
       "[](applenotes:note/1) [  ](applenotes:note/1)",
       "[](applenotes:note/1) [  ](applenotes:note/1)"},
      {"[Plan](applenotes:note/1 \"Title\")", "[Plan](applenotes:note/1 \"Title\")",
       "[Plan](applenotes:note/1 \"Title\")", "[Plan](applenotes:note/1 \"Title\")"},
      {"[Web](https://example.com) applenotes: [Plan](applenotes:note/1)",
       "[Web](https://example.com) applenotes: [Plan](ondrel-note-citation:note/1)",
       "[Web](https://example.com) applenotes: [Plan](applenotes:note/1)",
       "[Web](https://example.com) applenotes: Plan"},
      {"[A](applenotes:note/1), [B](applenotes:note/1)",
       "[A](ondrel-note-citation:note/1), [B](ondrel-note-citation:note/1)",
       "[A](applenotes:note/1), [B](applenotes:note/1)", "A, B"},
      // Exact URL equality: another case is another, uncited note.
      {"[Plan](APPLENOTES:note/1)", "Plan", "Plan", "Plan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(AppleNotesMarkdownCitation::rewriteLinks(c.input, kCited, false), c.cited);
    EXPECT_EQ(AppleNotesMarkdownCitation::rewriteLinks(c.input, kCited, true), c.keeping);
    // With no note cited, the same link loses its URL and leaves only its label.
    EXPECT_EQ(AppleNotesMarkdownCitation::rewriteLinks(c.input, {}, false), c.uncited);
  }
}

TEST(AppleNotesMarkdownCitationTest, FencesAndLineStructureAreKept) {
  // The block opened by four backticks outlasts three lines that look like its end: three
  // backticks are too few, tildes are the wrong character, and a closing fence may not have text
  // after it. Five backticks do close it, so only the links `c` and `d` are rewritten, and the
  // carriage return between them must survive.
  std::string text =
      "````\n[a](applenotes:note/1)\n```\n~~~~\n```` x\n[b](applenotes:note/1)\n`````\n"
      "[c](applenotes:note/1)\r\n[d](applenotes:note/1)\n";
  std::string out = AppleNotesMarkdownCitation::rewriteLinks(text, kCited, false);
  EXPECT_EQ(out,
            "````\n[a](applenotes:note/1)\n```\n~~~~\n```` x\n[b](applenotes:note/1)\n`````\n"
            "[c](ondrel-note-citation:note/1)\r\n[d](ondrel-note-citation:note/1)\n");
  std::string plain = "No notes here: [x](https://a.example) `code`\n";
  EXPECT_EQ(AppleNotesMarkdownCitation::rewriteLinks(plain, kCited, false), plain);
}

// A streamed answer is rewritten as it grows: every prefix, reached in pieces that split links,
// code spans, fences and carriage-return line feeds, rewrites as the whole text does, and the
// head it reports kept is the last rewrite's.
TEST(AppleNotesMarkdownCitationTest, AGrowingTextRewritesAsTheWholeText) {
  // Adjacent literals join, so the last text holds a carriage return and line feed pair that the
  // one-character steps cut in two. It also has line breaks inside link destinations and ends in a
  // fence left open.
  const std::string texts[] = {
      "See [Plan](applenotes:note/1) and <applenotes:note/1>, not [x](applenotes:note/2).\n\n"
      "- [ ] [Todo](applenotes:note/1)\n",
      "````\n[a](applenotes:note/1)\n```\n~~~~\n```` x\n[b](applenotes:note/1)\n`````\n"
      "[c](applenotes:note/1)\r\n[d](applenotes:note/1)\n`[e](applenotes:note/1)` [f](applenotes:"
      "note/1)",
      "Plain words first\n\nthen [a link](applenotes:note/1\n) [split](applenotes:\nnote/1)\r"
      "\n```\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    for (bool keeps : {false, true}) {
      // One character a delta.
      AppleNotesLinkRewriter rewriter(kCited, keeps);
      // Starts empty, so the first update can report nothing kept.
      std::string last;
      for (std::size_t n = 0; n <= text.size(); ++n) {
        std::string prefix = text.substr(0, n);
        auto update = rewriter.update(prefix);
        ASSERT_EQ(rewriter.text(), AppleNotesMarkdownCitation::rewriteLinks(prefix, kCited, keeps))
            << n;
        // Checked before the comparison because `substr` clamps its length: a `kept` beyond the
        // end of both strings could otherwise pass unnoticed.
        ASSERT_LE(update.kept, std::min(last.size(), rewriter.text().size()));
        // A later character can alter earlier output. Once the closing parenthesis of the first
        // link arrives with `keeps` false, the output differs from `See [Plan](applenotes:note/1`
        // right after `See [Plan](`, so at most 11 bytes can be kept.
        EXPECT_EQ(rewriter.text().substr(0, update.kept), last.substr(0, update.kept));
        // The empty prefix given to a new rewriter is the one step that changes nothing.
        EXPECT_EQ(update.changed, n > 0) << n;
        last = rewriter.text();
      }
      EXPECT_FALSE(rewriter.update(text).changed);
      // Two pieces split anywhere.
      for (std::size_t split = 0; split <= text.size(); ++split) {
        // Both ends of the range count: split 0 sends an empty first piece, and a split at the
        // full size sends the whole text twice.
        AppleNotesLinkRewriter pieces(kCited, keeps);
        pieces.update(text.substr(0, split));
        pieces.update(text);
        ASSERT_EQ(pieces.text(), AppleNotesMarkdownCitation::rewriteLinks(text, kCited, keeps))
            << split;
      }
    }
  }
  // A text that does not start with the last one is rewritten whole.
  AppleNotesLinkRewriter rewriter(kCited, false);
  // Leaves a fence open. If that state outlived the unrelated text that follows, its link would be
  // taken for code and not rewritten.
  rewriter.update("```\n[a](applenotes:note/1)\n");
  auto update = rewriter.update("[a](applenotes:note/1)\n");
  EXPECT_EQ(update.kept, 0u);
  EXPECT_EQ(rewriter.text(), "[a](ondrel-note-citation:note/1)\n");
}

TEST(AppleNotesMarkdownCitationTest, CitationSourcesKeepTheLaterNoteOfOneURL) {
  NoteSource first{.id = "1", .title = "First", .openURL = "applenotes:note/1"};
  NoteSource second{.id = "2", .title = "Second", .openURL = "applenotes:note/1"};
  NoteSource broken{.id = "3", .title = "Broken", .openURL = "not a url"};
  // Both valid notes share one key, so the later overwrites the earlier, and the note whose URL
  // does not parse gets no entry: three sources, one entry.
  auto map = AppleNotesMarkdownCitation::citationSources({first, second, broken});
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at("ondrel-note-citation:note/1").title, "Second");
  EXPECT_EQ(AppleNotesMarkdownCitation::appleNotesURL("applenotes:a b"), "");
  // U+2028 is the Unicode line separator, so refusing ASCII whitespace alone would not satisfy
  // this.
  EXPECT_EQ(AppleNotesMarkdownCitation::appleNotesURL("applenotes:a\u2028b"), "");
}

}  // namespace
}  // namespace ondrel
