#include "notes/interaction/NotesAttributedFormattingParser.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using platform::AXAttributedString;
using platform::AXObject;
using C = NotesFormatCommand;
using Attributes = std::vector<AXObject::Entry>;

// Runs laid end to end: each is its text and its attributes.
AXAttributedString runs(std::vector<std::pair<std::string, Attributes>> parts) {
  AXAttributedString string;
  std::int64_t at = 0;
  for (auto& [text, attributes] : parts) {
    const auto length = platform::utf16Length(text);
    string.string += text;
    string.runs.push_back({{at, length}, std::move(attributes)});
    at += length;
  }
  return string;
}

Attributes style(std::string name) { return {{"AXStyleName", AXObject::string(std::move(name))}}; }

NotesFormatCommandSet parse(const AXAttributedString& string) {
  return NotesAttributedFormattingParser::formatCommands(&string);
}

TEST(NotesAttributedFormattingParserTest, StyleNamesInEveryLanguage) {
  EXPECT_EQ(NotesAttributedFormattingParser::localizedStyleNameCount(), 202u);
  EXPECT_EQ(NotesAttributedFormattingParser::distinctStyleKeyCount(), 202u);  // no collisions
  const std::pair<std::string, NotesFormatCommandSet> cases[] = {
      {"Titre secondaire", {C::subheading}}, {"Sous-titre", {C::heading}},
      {"\u540D\u7A31", {C::title}},          {"Heading 2", {C::heading}},
      {"Yellow Highlight", {C::highlight}},  {"No Highlight", {}},
      {"Title, Monospace", {C::title, C::monostyled}},
      {"Title\u3001Monospace", {C::title, C::monostyled}},
      {"Title\uFF0CMonospace", {C::title, C::monostyled}},
      {"BLOCK QUOTE", {C::quote}},           {"Unknown", {}},
  };
  for (const auto& [name, commands] : cases) {
    EXPECT_EQ(NotesAttributedFormattingParser::styleCommands(name), commands) << name;
  }
}

TEST(NotesAttributedFormattingParserTest, FormatsThatHoldForEveryVisibleRun) {
  const Attributes bold = {{"AXFontBold", AXObject::boolean(true)}};
  const Attributes boldFont = {
      {"AXFont", AXObject::dictionary({{"AXFontName", AXObject::string("Helvetica-Bold")}})}};
  EXPECT_EQ(parse(runs({})), NotesFormatCommandSet{});
  EXPECT_EQ(NotesAttributedFormattingParser::formatCommands(nullptr), NotesFormatCommandSet{});
  EXPECT_EQ(parse(runs({{" \n ", bold}})), NotesFormatCommandSet{});
  EXPECT_EQ(parse(runs({{"a", bold}, {" ", {}}, {"b", boldFont}})), NotesFormatCommandSet{C::bold});
  EXPECT_EQ(parse(runs({{"a", bold}, {"b", {}}})), NotesFormatCommandSet{});
  EXPECT_EQ(parse(runs({{"a", style("Heading")}, {"b", style("\u00DCberschrift")}})),
            NotesFormatCommandSet{C::heading});
  EXPECT_EQ(parse(runs({{"a", style("Title")}, {"b", style("Heading")}})), NotesFormatCommandSet{});
  EXPECT_EQ(parse(runs({{"a", {{"AXLink", AXObject::string("https://x")},
                               {"AXUnderline", AXObject::boolean(true)}}}})),
            (NotesFormatCommandSet{C::addLink, C::underline}));

  auto prefixed = [](std::string prefix, bool attachment = false) {
    Attributes a = {{"AXListItemPrefix", AXObject::string(std::move(prefix))}};
    if (attachment) a.push_back({"AXAttachment", AXObject::string("box")});
    return a;
  };
  const std::pair<Attributes, NotesFormatCommandSet> lists[] = {
      {prefixed("\u2022"), {C::bulletedList}}, {prefixed(" \u2013 "), {C::dashedList}},
      {prefixed("12."), {C::numberedList}},    {prefixed("3)"), {C::numberedList}},
      {prefixed("."), {}},                     {prefixed("a."), {}},
      {prefixed("1.1."), {}},                  {prefixed("x", true), {C::checklist}},
  };
  for (const auto& [attributes, commands] : lists) {
    EXPECT_EQ(parse(runs({{"item", attributes}})), commands);
  }
  EXPECT_EQ(parse(runs({{"a", prefixed("\u2022")}, {"b", prefixed("1.")}})), NotesFormatCommandSet{});

  const std::pair<AXObject, bool> booleans[] = {
      {AXObject::string("0"), false}, {AXObject::string("FALSE"), false},
      {AXObject::string("no"), true}, {AXObject::string(""), true},
      {AXObject::number(2), true},    {AXObject::number(0), false}};
  for (const auto& [value, expected] : booleans) {
    EXPECT_EQ(parse(runs({{"a", {{"AXFontBold", value}}}})).contains(C::bold), expected);
  }
  const std::pair<AXObject, bool> quotes[] = {
      {AXObject::string("0"), false}, {AXObject::string("-1"), false},
      {AXObject::string("x"), false}, {AXObject::string(""), false},
      {AXObject::number(1), true},    {AXObject::string("2"), true},
      {AXObject::string("+3"), true}};
  for (const auto& [value, expected] : quotes) {
    EXPECT_EQ(parse(runs({{"a", {{"AXBlockQuoteLevel", value}}}})).contains(C::quote), expected);
  }
}

TEST(NotesAttributedFormattingParserTest, ReadsTheSelectionOfTheSimulatedNotesEditor) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory home;
  auto notes = platform::notes::SimulatedNotes::create(
      {.storeFile = home.file("group.com.apple.notes/NoteStore.sqlite"), .language = "de"});
  platform::Workspace::shared().launch(notes);
  notes->activate();
  env.runUntilIdle();
  for (const auto& note : notes->notes()) {
    if (note.title == "Groceries") notes->showNote(note.key);
  }
  auto read = [&](platform::AXRange range) {
    auto value = platform::Accessibility::copyParameterizedAttributeValue(
        notes->editorNode()->element(), "AXAttributedStringForRange",
        AXObject::value(platform::AXValue::range(range)));
    EXPECT_TRUE(value && value->asAttributedString());
    return NotesAttributedFormattingParser::formatCommands(value ? value->asAttributedString() : nullptr);
  };
  EXPECT_EQ(read({0, 9}), NotesFormatCommandSet{C::title});
  EXPECT_EQ(read({10, 4}), (NotesFormatCommandSet{C::body, C::checklist}));
}

}  // namespace
}  // namespace ondrel
