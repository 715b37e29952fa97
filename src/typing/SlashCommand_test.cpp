/*
 * Pins how slash commands are found: by query and language among the built-ins, by title among the
 * user's templates, and by reading the query out of the caret line. The tables compare ids in
 * order, so the order of the rows is part of what is checked. The last test covers the step before
 * matching, where a line of text either gives a query or gives none.
 */
#include "typing/SlashCommand.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

std::vector<std::string> ids(const std::vector<SlashCommand>& commands) {
  std::vector<std::string> out;
  for (const auto& command : commands) out.push_back(command.id);
  return out;
}

using Ids = std::vector<std::string>;

TEST(SlashCommandMatcherTest, QueriesByLanguage) {
  const auto en = AppLanguage::english;
  const auto zh = AppLanguage::simplifiedChinese;
  struct Case {
    const char* query;
    AppLanguage language;
    Ids expected;
  };
  const std::vector<Case> cases{
      {"t", en, {"title", "table", "time"}},
      {"h", en, {"heading"}},
      {"b", en, {"body", "bulleted-list", "quote"}},
      {"b",
       zh,
       {"title", "heading", "subheading", "body", "bulleted-list", "numbered-list", "quote",
        "table"}},
      {"h1", en, {"title"}},
      {"wen", en, {}},
      {"wen", zh, {"ask-ai", "body"}},
      {"\u6807\u9898", en, {"title", "heading", "subheading"}},
      // The ids with a hyphen, and "sous-titre".
      {"-", en, {"ask-ai", "subheading", "bulleted-list", "numbered-list", "date-time"}},
      // "título" and "subtítulo".
      {"TITULO", en, {"title", "subheading"}},
      // "numerada", "date" and "datetime".
      {"da", en, {"numbered-list", "date", "date-time"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(SlashCommand::matchingBuiltIns(c.query, c.language)), c.expected) << c.query;
  }
  // Blank text filters nothing: two spaces still give all 14 built-ins, as the empty query does.
  EXPECT_EQ(SlashCommand::matchingBuiltIns("  ", en).size(), 14u);
  EXPECT_EQ(SlashCommand::matchingBuiltIns("", en), SlashCommand::builtInCommands());
}

TEST(SlashCommandMatcherTest, TemplateRows) {
  NoteTemplate daily;
  daily.id = "x-coredata://1";
  daily.title = "Daily Plan";
  daily.plainText = "Daily Plan\nbody";
  NoteTemplate symbols;
  symbols.id = "x-coredata://2";
  symbols.title = "***";
  symbols.plainText = "***\nbody";
  auto rows = SlashCommand::templateCommands({daily, symbols}, "");
  ASSERT_EQ(rows.size(), 2u);
  // The order of the two rows is left open here, so they are swapped if needed before the checks
  // by index.
  if (rows[0].id != "template-x-coredata://1") std::swap(rows[0], rows[1]);
  EXPECT_EQ(rows[0].id, "template-x-coredata://1");
  EXPECT_EQ(rows[0].visibleTitle(), "Daily Plan");
  EXPECT_EQ(rows[0].aliases, (std::vector<std::string>{"daily"}));
  EXPECT_EQ(rows[0].kind.kind, SlashCommandKind::Case::insertTemplate);
  EXPECT_EQ(rows[0].kind.noteTemplate, daily);
  EXPECT_EQ(rows[0].section(), SlashCommandSection::templates);
  // A title of symbols alone yields no word for an alias, so the row falls back to "template".
  EXPECT_EQ(rows[1].aliases, (std::vector<std::string>{"template"}));
  EXPECT_EQ(ids(SlashCommand::templateCommands({daily, symbols}, "plan")),
            (Ids{"template-x-coredata://1"}));
  // The count shows the cap only while the limit is at most 80; a higher limit needs a longer
  // list.
  std::vector<NoteTemplate> many(80, daily);
  EXPECT_EQ(SlashCommand::templateCommands(many, "").size(), SlashCommand::kTemplateRowLimit);
}

TEST(SlashCommandMatcherTest, SectionsAndCaseNames) {
  const auto& catalogue = SlashCommand::builtInCommands();
  // These indices depend on the catalogue's order, so a command inserted in the middle shifts
  // them.
  EXPECT_EQ(catalogue[0].section(), SlashCommandSection::formatting);
  EXPECT_EQ(catalogue[10].section(), SlashCommandSection::formatting);  // table
  EXPECT_EQ(catalogue[11].section(), SlashCommandSection::dateAndTime);
  EXPECT_EQ(catalogue[13].kind.caseName(), "insertDateTime");
  EXPECT_EQ(catalogue[0].kind.caseName(), "askAI");
}

TEST(SlashCommandMatcherTest, QueryOfTheCaretLine) {
  struct Case {
    const char* line;
    std::optional<std::string> query;
  };
  // The slash must start the line or follow whitespace, the ideographic space included, so "a/da"
  // gives none. A space after the token ends it, and the last token wins. A lone "/" gives an
  // empty query, which differs from none.
  const Case cases[] = {
      {"/", ""},
      {"/da", "da"},
      {"note /da", "da"},
      {"a/da", std::nullopt},
      {"/da x", std::nullopt},
      {"x /a /b", "b"},
      {"none", std::nullopt},
      {"\u3000/da", "da"},
  };
  for (const auto& c : cases) EXPECT_EQ(SlashCommand::queryOfLine(c.line), c.query) << c.line;
}

}  // namespace
}  // namespace ondrel
