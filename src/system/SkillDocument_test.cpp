// The skill document parser and the texts derived from a skill record.
#include "system/SkillDocument.h"

#include <gtest/gtest.h>

#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "system/Skill.h"

namespace ondrel {
namespace {

using Policy = InlineAIPresentationPolicy;

// One row of the table: the name labels failure output, and title and text become the skill handed
// to the parser.
struct ParseCase {
  const char* name;
  std::string title;
  std::string text;
  // Expected: nullopt means the parse fails with unterminatedFrontMatter.
  std::optional<SkillDocument> document;
};

SkillDocument plain(std::string instructions) { return SkillDocument{{}, std::move(instructions)}; }
SkillDocument withMetadata(SkillMetadata metadata, std::string instructions) {
  return SkillDocument{std::move(metadata), std::move(instructions)};
}

// Covers where front matter may start, which blocks after a title line count as settings, and how
// single values are read. Rows that expect plain() show the whole text coming back trimmed, with
// its "---" lines still in it.
TEST(SkillDocumentParserTest, FrontMatterIsReadOnlyWhereItClearlyHoldsSettings) {
  const std::string block = "---\nname: Tidy\npresentation: Edit\n---\nKeep it short.\n";
  // The row "after another first line" cuts one character off the expected text because the parser
  // trims the final line feed. In the row after the title heading, the blank lines before "---"
  // are skipped, so they do not stop it from being found. Versions are kept as text, hence "2" and
  // not a number.
  const std::vector<ParseCase> cases{
      {"opening block", "Tidy", block,
       withMetadata({"Tidy", {}, {}, Policy::edit}, "Keep it short.")},
      {"after the title heading in other case", "Weekly Review",
       "# weekly REVIEW\n\n  \n---\nname: Tidy\npresentation: Edit\n---\nKeep it short.",
       withMetadata({"Tidy", {}, {}, Policy::edit}, "Keep it short.")},
      {"after another first line", "Weekly Review", "Intro\n" + block,
       plain("Intro\n" + block.substr(0, block.size() - 1))},
      {"CR LF line endings", "Tidy",
       "---\r\nname: Tidy\r\npresentation: Edit\r\n---   \r\nKeep it short.",
       withMetadata({"Tidy", {}, {}, Policy::edit}, "Keep it short.")},
      {"description and a comment after the title", "T",
       "T\n---\ndescription: d\n# note\n---\nBody",
       plain("T\n---\ndescription: d\n# note\n---\nBody")},
      {"two keys and a comment after the title", "T",
       "T\n---\ndescription: d\nversion: 2\n# note\n---\nBody",
       withMetadata({{}, "d", "2", Policy::automatic}, "Body")},
      {"prose inside the block after the title", "T", "T\n---\nname: n\nJust prose\n---\nBody",
       plain("T\n---\nname: n\nJust prose\n---\nBody")},
      {"only unknown keys, never closed", "T", "---\nauthor: me\nBody",
       plain("---\nauthor: me\nBody")},
      {"only unknown keys, closed", "T", "---\nauthor: me\n---\nBody",
       plain("---\nauthor: me\n---\nBody")},
      {"known key, never closed", "T", "---\ndescription: Fixes things\nBody", std::nullopt},
      {"four hyphens are text", "T", "----\nname: x\n----\nBody",
       plain("----\nname: x\n----\nBody")},
      {"quotes lose one pair", "T",
       "---\nname: \"Tidy\"\ndescription: 'Short'\nversion: \"1'\n---\n",
       withMetadata({"Tidy", "Short", "\"1'", Policy::automatic}, "")},
      {"two quotes make an empty value", "T", "---\ndescription: \"\"\nname: x\n---\nB",
       withMetadata({"x", "", {}, Policy::automatic}, "B")},
      {"last non-empty value wins", "T", "---\nname: a\nname: b\nname:\n---\nB",
       withMetadata({"b", {}, {}, Policy::automatic}, "B")},
      {"keys in capitals, values with colons", "T",
       "---\nNAME: a: b\nPresentation: STANDALONE\n---\nB",
       withMetadata({"a: b", {}, {}, Policy::standalone}, "B")},
      {"a key with a space is no key", "T", "---\nmy name: a\nname: b\n---\nB",
       withMetadata({"b", {}, {}, Policy::automatic}, "B")},
      {"unknown presentation", "T", "---\npresentation: popup\n---\nB", withMetadata({}, "B")},
      {"no front matter", "T", "\n  Just do it.  \n", plain("Just do it.")},
  };
  for (const auto& c : cases) {
    const auto parsed = SkillDocumentParser::parse(Skill{"id", c.title, c.text, std::nullopt});
    if (!c.document) {
      // An assertion rather than an expectation, because error() may only be called on a result
      // that holds no value.
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error(), SkillDocumentParserError::unterminatedFrontMatter) << c.name;
      EXPECT_EQ(message(parsed.error()), "Skill metadata is incomplete.") << c.name;
      continue;
    }
    // Has to stop the test on failure, since the next line dereferences the result.
    ASSERT_TRUE(parsed) << c.name;
    EXPECT_EQ(*parsed, *c.document) << c.name << "\n" << parsed->instructions;
  }
}

// Checks the title and the summary of each record together, because the summary skips a line that
// only repeats the title.
TEST(SkillRecordTest, TitlesAndSummariesShowWhatAUserWrote) {
  struct Case {
    Skill skill;
    std::string displayTitle;
    std::optional<std::string> summary;
  };
  // Record 1 has a blank title, so "Hello" becomes the title and the summary moves on to "World".
  // In record 2 the first line holds only spaces; it still counts as the first line, so the title
  // falls back although text follows. Record 4 has a blank description, which the parser drops, so
  // the first instruction line serves instead. Record 6 has no line besides its title and
  // therefore no summary.
  const std::vector<Case> cases{
      {{"1", "  ", "\n\nHello\nWorld", std::nullopt}, "Hello", "World"},
      {{"2", "", "   \nLater text", std::nullopt}, "Untitled Skill", "Later text"},
      {{"3", "Weekly Review", "# weekly review\n\nList the wins.", std::nullopt},
       "Weekly Review",
       "List the wins."},
      {{"4", "T", "---\ndescription:    \nname: x\n---\nFirst line", std::nullopt},
       "T",
       "First line"},
      {{"5", "T", "---\ndescription:  Makes it short \n---\nBody", std::nullopt},
       "T",
       "Makes it short"},
      {{"6", "Same", "Same", std::nullopt}, "Same", std::nullopt},
      {{"7", "Empty", "", std::nullopt}, "Empty", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.skill.displayTitle(), c.displayTitle) << c.skill.id;
    EXPECT_EQ(c.skill.summary(), c.summary) << c.skill.id;
  }
}

TEST(SkillRecordTest, SummaryLinesLoseTheirMarkdown) {
  // The link's address contains a pair of parentheses, which must not end the link early.
  // "__init__" has to keep its underscores while "__Two Words__" loses them, and the single
  // underscores inside snake_case_name stay too.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"  3. **Bold** with `code` and [a link](https://x.org/a_(b)) ", "Bold with code and a link"},
      {"- call __init__ first", "call __init__ first"},
      {"> __Two Words__ and snake_case_name", "Two Words and snake_case_name"},
      {"## *very* _much_ so", "very much so"},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(Skill::cleanedSummaryLine(line), expected) << line;
  }
  // A long line is cleaned from its first 300 characters only (an unclosed "__" before a long
  // run made the underscore pattern backtrack for seconds); characters are code points.
  std::string longLine = "__";
  // Each round adds two characters but three bytes, as "é" takes two bytes in UTF-8. A limit
  // counted in bytes would therefore cut at another place than one counted in characters.
  for (int i = 0; i < 32000; ++i) longLine += "\u00E9 ";
  const auto cleaned = Skill::cleanedSummaryLine(longLine);
  EXPECT_TRUE(cleaned.starts_with("__\u00E9 \u00E9")) << cleaned.substr(0, 20);
  // 300 characters are the two underscores plus 298 more, which is 149 pairs of "é" and a space.
  // In bytes that is 2 + 149 * 3 = 449. The cut ends on a space, which the trim removes.
  EXPECT_EQ(cleaned, platform::trimmed(longLine.substr(0, 2 + 149 * 3)));
}

TEST(SkillRecordTest, AnalyticsNeverReportsAUsersOwnTitle) {
  // Adds a German title to shared localization state, so that a note titled in that language can
  // be matched to the built-in skill.
  platform::Localization::registerTable("de", {{"Explain", "Erklären"}});
  // The parentheses around the braced value are needed: without them the macro would take its
  // commas as argument separators.
  EXPECT_EQ((Skill{std::string(kCustomPromptSkillID), "x", "", std::nullopt}).analyticsIdentifier(),
            "customPrompt");
  // The id alone decides here, as the title matches no built-in skill.
  EXPECT_EQ((Skill{"reformat", "Anything", "", std::nullopt}).analyticsIdentifier(), "reformat");
  EXPECT_EQ((Skill{"note-1", "  proofread ", "", std::nullopt}).analyticsIdentifier(), "proofread");
  // Differs from the registered title in case only, so both the translated lookup and the case
  // folding have to work.
  EXPECT_EQ((Skill{"note-2", "erklären", "", std::nullopt}).analyticsIdentifier(), "explain");
  EXPECT_EQ((Skill{"note-3", "My secret plan", "", std::nullopt}).analyticsIdentifier(),
            "syncedSkill");
  // Takes the table out again for the tests that follow. The checks above are expectations, which
  // do not leave the function on failure, so this line is still reached.
  platform::Localization::reset();
}

TEST(SkillRecordTest, FolderPathsAndEquality) {
  EXPECT_EQ((SyncedSkillsFolder{"1", "  ", "iCloud"}).displayPath(), "iCloud/Skills");
  EXPECT_EQ((SyncedSkillsFolder{"2", "Prompts", ""}).displayPath(), "Prompts");
  const Skill dated{"a", "t", "x", platform::WallTime(std::chrono::seconds(5))};
  // A copy that differs in the date alone shows that equality takes modifiedAt into account.
  Skill undated = dated;
  undated.modifiedAt.reset();
  EXPECT_NE(dated, undated);
}

}  // namespace
}  // namespace ondrel
