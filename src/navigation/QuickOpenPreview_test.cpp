/*
 * Runs sample notes through `QuickOpenPreview::make` and `QuickOpenPreviewDocument::make` and
 * compares the title, text and split they return. Both functions are pure, so the tests share no
 * state and can run in any order. The table test builds its expected document with
 * `QuickOpenPreviewDocument::make` itself, so it only proves that the preview splits its final
 * text; the split is checked against literal values in the test after it. The last two tests cover
 * the 8000-character cap and the line breaks just before it.
 */
#include "navigation/QuickOpenPreview.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

// One note and the preview it should give. An `expectedTitle` of `std::nullopt` differs from an
// empty string: the title "###" loses its hashes and stays set, but empty.
struct PreviewCase {
  const char* name;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::string fallback;
  bool useFallback;
  std::optional<std::string> expectedTitle;
  std::string expectedText;
};

TEST(QuickOpenPreviewTest, TitleAndTextFollowTheNoteOpening) {
  // In the first row the title matches line one, which is dropped; "Milk" is prose followed by
  // prose, so it gains two trailing spaces. In the long fence row "~~~" cannot close a backtick
  // fence but "````" can, being at least as long as the opener, so only "after" gets a hard break.
  const PreviewCase cases[] = {
      {"title repeated", "Groceries", "Groceries\nMilk\nEggs", "", false, "Groceries",
       "Milk  \nEggs"},
      {"heading gives the title", std::nullopt, "# Trip\n\nDay 1", "", false, "Trip", "\nDay 1"},
      {"line starts with the title", "Trip", "## Trip plans\nRome", "", false, "Trip", "Rome"},
      {"ellipses ignored", "Meeting notes...", "Meeting Notes for Monday\nAgenda", "", false,
       "Meeting notes...", "Agenda"},
      {"case and diacritics folded", "Café", "cafe menu\nTea", "", false, "Café", "Tea"},
      {"hashes only never match", "###", "### x\nb", "", false, "", "### x\nb"},
      {"seven hashes are no heading", std::nullopt, "####### Word\nb", "", false, std::nullopt,
       "####### Word  \nb"},
      {"hash without space is no heading", std::nullopt, "#Word\nb", "", false, std::nullopt,
       "#Word  \nb"},
      {"hashes and spaces are no heading", std::nullopt, "#   \nb", "", false, std::nullopt,
       "#   \nb"},
      {"blank body with fallback", std::nullopt, "  \n", "abc", true, std::nullopt, "abc"},
      {"blank body without fallback", "T", "  \n", "abc", false, std::nullopt, ""},
      {"only the title", "Groceries", "Groceries", "", false, std::nullopt, ""},
      {"lone carriage return splits", std::nullopt, "a\rb", "", false, std::nullopt, "a  \nb"},
      {"fence keeps its lines", std::nullopt, "```\ncode\nmore\n~~~\nstill\n````\nafter\nend", "",
       false, std::nullopt, "```\ncode\nmore\n~~~\nstill\n````\nafter  \nend"},
      {"closing run with info does not close", std::nullopt, "```\na\n``` js\nb\nc", "", false,
       std::nullopt, "```\na\n``` js\nb\nc"},
      // Prose right after a quote or list line would be carried on inside it: an empty line ends
      // the quote or list first.
      {"no breaks before blocks", std::nullopt, "p\n- item\np\n| t |\np\n> q\np\n# h\np\n\nq", "",
       false, std::nullopt, "p\n- item\n\np\n| t |\np\n> q\n\np\n# h\np\n\nq"},
      {"quote and checklist stand apart from prose", std::nullopt,
       "> Good notes are short.\nRead the guide\n- [ ] Milk\n1. Step\nEggs\n> a\n> b", "", false,
       std::nullopt,
       "> Good notes are short.\n\nRead the guide\n- [ ] Milk\n1. Step\n\nEggs\n> a\n> b"},
      {"two spaces already", std::nullopt, "a  \nb", "", false, std::nullopt, "a  \nb"},
  };
  for (const auto& c : cases) {
    auto preview = QuickOpenPreview::make(c.title, c.body, c.fallback, c.useFallback);
    EXPECT_EQ(preview.title, c.expectedTitle) << c.name;
    EXPECT_EQ(preview.text, c.expectedText) << c.name;
    // A preview without text must equal the default value, with zero leading blank lines. Calling
    // `make("")` here would expect one, because splitting an empty string still yields one empty
    // line.
    EXPECT_EQ(preview.document, c.expectedText.empty()
                                    ? QuickOpenPreviewDocument{}
                                    : QuickOpenPreviewDocument::make(c.expectedText))
        << c.name;
  }
}

TEST(QuickOpenPreviewTest, DocumentSplitsBlankLinesHeadingAndRest) {
  // Blank lines are counted after splitting at line feeds, so a text of n line feeds and nothing
  // else counts n + 1.
  EXPECT_EQ(QuickOpenPreviewDocument::make(""), (QuickOpenPreviewDocument{1, std::nullopt, ""}));
  EXPECT_EQ(QuickOpenPreviewDocument::make("\n\n"),
            (QuickOpenPreviewDocument{3, std::nullopt, ""}));
  EXPECT_EQ(QuickOpenPreviewDocument::make("\n\n## Plan\nStep"),
            (QuickOpenPreviewDocument{2, QuickOpenMarkdownHeading{2, "Plan"}, "Step"}));
  EXPECT_EQ(QuickOpenPreviewDocument::make("#### Deep"),
            (QuickOpenPreviewDocument{0, QuickOpenMarkdownHeading{4, "Deep"}, ""}));
  // Bullets after a numbered item nest under it.
  EXPECT_EQ(QuickOpenPreviewDocument::make("1. Step\n- detail").remainingMarkdown,
            "1. Step\n   - detail");
}

TEST(QuickOpenPreviewTest, LongBodiesAreCutToTheirFirst8000Characters) {
  std::string body(9000, 'x');
  auto preview = QuickOpenPreview::make(std::nullopt, body, "", false);
  EXPECT_EQ(preview.text, std::string(8000, 'x') + "...");

  // Trailing white space before the cut goes; multi-byte characters count once.
  std::string wide;
  // Each "é" takes two bytes but counts as one character. The cap of 8000 therefore falls after
  // the two spaces, which are trimmed, leaving 7998 * 2 bytes before the dots.
  for (int i = 0; i < 7998; ++i) wide += "é";
  wide += "  " + std::string(500, 'y');
  EXPECT_EQ(QuickOpenPreview::make(std::nullopt, wide, "", false).text,
            wide.substr(0, 7998 * 2) + "...");
}

// The cut before the per-line work must not change what the first 8000 characters become: the
// break after the line before the cap depends on the line the cap falls in, however that line
// starts.
TEST(QuickOpenPreviewTest, TheEarlyCutKeepsTheLineBreaksBeforeTheCap) {
  // With its line feed this is 7991 characters, so the cap falls nine characters into the line
  // that follows.
  const std::string prose = std::string(7990, 'p') + "\n";
  struct Case {
    const char* name;
    std::string capLine;
    std::string shownAfterProse;
  };
  // Cut to nine characters, the bullet, heading and number would all look like prose and wrongly
  // give the line before them two trailing spaces. They pass only if enough of the line is kept to
  // recognise its marker. In the prose row the two added spaces count towards the cap, so seven of
  // the "q" remain.
  const Case cases[] = {
      {"prose", std::string(5000, 'q'), "  \nqqq"},
      {"bullet behind a long gap", "  -" + std::string(300, ' ') + "item", "\n  -..."},
      {"heading behind a long gap", "#" + std::string(300, ' ') + std::string(5000, 'q'), "\n#..."},
      {"numbered item", "123456789012) " + std::string(5000, 'q'), "\n123456789..."},
  };
  for (const auto& c : cases) {
    auto text = QuickOpenPreview::make(std::nullopt, prose + c.capLine, "", false).text;
    EXPECT_TRUE(text.substr(7990).starts_with(c.shownAfterProse))
        << c.name << ": " << text.substr(7990);
    EXPECT_TRUE(text.ends_with("...")) << c.name;
  }
  // A blank line at the cap: no break, and the cut drops the white space before "...".
  EXPECT_EQ(
      QuickOpenPreview::make(std::nullopt, prose + std::string(9000, ' ') + "\nq", "", false).text,
      std::string(7990, 'p') + "...");
}

}  // namespace
}  // namespace ondrel
