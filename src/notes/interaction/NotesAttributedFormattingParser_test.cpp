/*
 * Checks how attributed text from the Notes editor is turned into a set of formatting commands.
 * The `runs`, `style` and `prefix` helpers build small attributed strings by hand, and the tests
 * compare the whole resulting set, so an extra command fails as surely as a missing one. The cases
 * move from single style names, through agreement between runs, to list prefixes.
 */
#include "notes/interaction/NotesAttributedFormattingParser.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

using platform::AXAttributedString;
using platform::AXObject;
using C = NotesFormatCommand;
using Attributes = std::vector<AXObject::Entry>;

// Runs of text, each with its attributes; ranges follow the text (ASCII here).
AXAttributedString runs(std::vector<std::pair<std::string, Attributes>> parts) {
  AXAttributedString string;
  for (auto& [text, attributes] : parts) {
    // Read before the text is appended, so the parts "a", " \n" and "b" start at 0, 1 and 3.
    // Lengths are counted in bytes, which equal UTF-16 units just for ASCII.
    const auto start = static_cast<std::int64_t>(string.string.size());
    string.string += text;
    string.runs.push_back({{start, static_cast<std::int64_t>(text.size())}, std::move(attributes)});
  }
  return string;
}
AXObject::Entry style(std::string name) {
  return {"AXStyleName", AXObject::string(std::move(name))};
}
AXObject::Entry prefix(std::string text) {
  return {"AXListItemPrefix", AXObject::string(std::move(text))};
}

TEST(NotesAttributedFormattingParserTest, StyleNamesInEveryLanguageAndTheFixedWords) {
  // "Sous-titre" is a heading while "Titre secondaire" is a subheading, so French names can't be
  // sorted by the word "titre". A trailing number is tolerated, a plain or an ideographic comma
  // separates two styles in one name, and an unknown name gives an empty set.
  const std::vector<std::pair<std::string, NotesFormatCommandSet>> cases{
      {"Heading", {C::heading}},
      {"Überschrift", {C::heading}},
      {"Sous-titre", {C::heading}},
      {"Titre secondaire", {C::subheading}},
      {"名稱", {C::title}},
      {"タイトル", {C::title}},
      {"Heading 2", {C::heading}},
      {"Yellow Highlight", {C::highlight}},
      {"No Highlight", {}},
      {"Title, Monospace", {C::title, C::monostyled}},
      {"Title、Monospace", {C::title, C::monostyled}},
      {"Body, Highlight", {C::body, C::highlight}},
      {"Fixed width", {C::monostyled}},
      {"Block Quote", {C::quote}},
      {"Fancy", {}},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(NotesAttributedFormattingParser::styleCommands(name), expected) << name;
  }
}

TEST(NotesAttributedFormattingParserTest, AFormatHoldsOnlyWhenEveryVisibleRunHasIt) {
  const auto bold = AXObject::Entry{"AXFontBold", AXObject::boolean(true)};
  const auto parse = [](const AXAttributedString& s) {
    return NotesAttributedFormattingParser::formatCommands(&s);
  };
  EXPECT_EQ(parse(runs({{"a", {style("Body"), bold}}, {"b", {style("Body")}}})),
            (NotesFormatCommandSet{C::body}));
  // White space between two bold words does not count.
  EXPECT_EQ(parse(runs({{"a", {style("Body"), bold}}, {" \n", {}}, {"b", {style("Body"), bold}}})),
            (NotesFormatCommandSet{C::body, C::bold}));
  // Two different paragraph styles cancel out; neither the first nor the last one wins.
  EXPECT_EQ(parse(runs({{"a", {style("Title")}}, {"b", {style("Heading")}}})),
            NotesFormatCommandSet{});
  // Runs are compared by the command their style names map to, not by spelling, so an English and
  // a German heading agree.
  EXPECT_EQ(parse(runs({{"a", {style("Heading")}}, {"b", {style("Überschrift")}}})),
            (NotesFormatCommandSet{C::heading}));
  // With no visible run there is nothing to hold a format, so even the shared body style and bold
  // are dropped.
  EXPECT_EQ(parse(runs({{"  ", {style("Body"), bold}}})), NotesFormatCommandSet{});
  EXPECT_EQ(NotesAttributedFormattingParser::formatCommands(nullptr), NotesFormatCommandSet{});
  // Bold from the font's name; italic, underline, strikethrough and links from their keys.
  const Attributes font{
      {"AXFont",
       AXObject::dictionary({{"AXFontName", AXObject::string("HelveticaNeue-BoldItalic")}})},
      {"AXUnderline", AXObject::number(1)},
      {"AXStrikethrough", AXObject::string("")},
      {"AXLink", AXObject::string("https://example.com")},
      {"AXBlockQuoteLevel", AXObject::string("+3")}};
  EXPECT_EQ(parse(runs({{"x", font}})),
            (NotesFormatCommandSet{C::bold, C::italic, C::underline, C::strikethrough, C::addLink,
                                   C::quote}));
  // A key being present is not enough: false, zero and negative values, here given as strings,
  // leave the format off.
  const Attributes off{{"AXFontBold", AXObject::string("FALSE")},
                       {"AXUnderline", AXObject::string("0")},
                       {"AXBlockQuoteLevel", AXObject::string("-1")}};
  EXPECT_EQ(parse(runs({{"x", off}})), NotesFormatCommandSet{});
}

TEST(NotesAttributedFormattingParserTest, ListKindsFromThePrefix) {
  const auto parse = [](Attributes attributes) {
    const auto s = runs({{"item", std::move(attributes)}});
    return NotesAttributedFormattingParser::formatCommands(&s);
  };
  EXPECT_EQ(parse({prefix("•")}), (NotesFormatCommandSet{C::bulletedList}));
  EXPECT_EQ(parse({prefix(" \u2013 ")}), (NotesFormatCommandSet{C::dashedList}));
  EXPECT_EQ(parse({prefix("12.")}), (NotesFormatCommandSet{C::numberedList}));
  EXPECT_EQ(parse({prefix("3)")}), (NotesFormatCommandSet{C::numberedList}));
  // A number needs digits followed by one closing mark: a lone dot, a letter and a multi-level
  // number are no list kind.
  for (const char* none : {".", "a.", "1.1."})
    EXPECT_EQ(parse({prefix(none)}), NotesFormatCommandSet{}) << none;
  // An attachment turns the bulleted item into a checklist, and the bullet is then not reported as
  // well.
  EXPECT_EQ(parse({prefix("•"), {"AXAttachment", AXObject::string("x")}}),
            (NotesFormatCommandSet{C::checklist}));
  const auto mixed = runs({{"a", {prefix("•")}}, {"b", {prefix("1.")}}});
  EXPECT_EQ(NotesAttributedFormattingParser::formatCommands(&mixed), NotesFormatCommandSet{});
}

}  // namespace
}  // namespace ondrel
