/*
 * Tests the trigger engine by both of its roads. Typed sequences are lists of Key values that a
 * helper feeds to handleKey one at a time, keeping only the last result, while line cases call
 * matchTrigger directly without an engine. Further tests cover event ids, the 12-character limit
 * in ASCII and in wide text, and reading kinds back from their names.
 */
#include "formatting/MarkdownTriggers.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

constexpr std::uint16_t kReturn = 36;
constexpr std::uint16_t kKeypadEnter = 76;
constexpr std::uint16_t kDelete = 51;
// Any code other than Return, keypad Enter and Delete takes the ordinary path through the engine,
// so one value serves for all character keys.
constexpr std::uint16_t kLetter = 0;

// One key of a typed sequence: its characters, or a key code without characters.
struct Key {
  std::string characters;
  std::uint16_t keyCode = kLetter;
};
Key ch(std::string c) { return {std::move(c), kLetter}; }
Key code(std::uint16_t keyCode) { return {"", keyCode}; }

// Each key overwrites the result of the one before, so an event in mid-sequence is lost and only
// the last key's outcome is judged.
std::optional<TriggerEvent> type(MarkdownTriggerEngine& engine, const std::vector<Key>& keys,
                                 bool fullWidth) {
  std::optional<TriggerEvent> last;
  for (const auto& key : keys) {
    KeyInputEvent event;
    event.characters = key.characters;
    event.keyCode = key.keyCode;
    last = engine.handleKey(event, fullWidth);
  }
  return last;
}

// Splits by byte, so it suits ASCII only; wide characters are written out with ch, or they would
// arrive as broken UTF-8.
std::vector<Key> chars(std::string_view text) {
  std::vector<Key> keys;
  for (char c : text) keys.push_back(ch(std::string(1, c)));
  return keys;
}

// When kind is nullopt no event is expected, and remove and text are not compared.
struct KeyCase {
  const char* name;
  std::vector<Key> keys;
  bool fullWidth;
  std::optional<TriggerKind> kind;
  int remove;
  const char* text;
};

TEST(MarkdownTriggerEngineTest, TypedSequences) {
  // In "two spaces" the first Space does give a title event, but the second returns nothing, and
  // that is what counts. "deleting a wide character" removes the "x" while a three-byte character
  // stands before it, so the cut has to follow character boundaries.
  const std::vector<KeyCase> cases{
      {"title", chars("# "), false, TriggerKind::title, 2, "#"},
      {"heading", chars("## "), false, TriggerKind::heading, 3, "##"},
      {"subheading", chars("### "), false, TriggerKind::subheading, 4, "###"},
      {"checklist", chars("[] "), false, TriggerKind::checklist, 3, "[]"},
      {"spaced checklist", chars("[ ] "), false, TriggerKind::checklist, 4, "[ ]"},
      {"code", chars("``` "), false, TriggerKind::monostyled, 4, "```"},
      {"quote", chars("> "), false, TriggerKind::quote, 2, ">"},
      {"after a letter", chars("a# "), false, std::nullopt, 0, ""},
      {"two spaces", chars("#  "), false, std::nullopt, 0, ""},
      {"deleted and retyped",
       {ch("#"), code(kDelete), ch("#"), ch(" ")},
       false,
       TriggerKind::title,
       2,
       "#"},
      {"return between", {ch("#"), code(kReturn), ch(" ")}, false, std::nullopt, 0, ""},
      {"keypad enter between", {ch("#"), code(kKeypadEnter), ch(" ")}, false, std::nullopt, 0, ""},
      {"return then trigger",
       {ch("x"), code(kReturn), ch("#"), ch(" ")},
       false,
       TriggerKind::title,
       2,
       "#"},
      {"empty characters change nothing",
       {ch("#"), code(kLetter), ch(" ")},
       false,
       TriggerKind::title,
       2,
       "#"},
      {"committed at once", {ch("# ")}, false, std::nullopt, 0, ""},
      {"slash never on keys", {ch("/")}, false, std::nullopt, 0, ""},
      {"full width off", {ch("\u3010"), ch("\u3011"), ch(" ")}, false, std::nullopt, 0, ""},
      {"full width checklist",
       {ch("\u3010"), ch("\u3011"), ch(" ")},
       true,
       TriggerKind::checklist,
       3,
       "\u3010\u3011"},
      {"full width spaced checklist",
       {ch("\u3010"), ch(" "), ch("\u3011"), ch(" ")},
       true,
       TriggerKind::checklist,
       4,
       "\u3010 \u3011"},
      {"middle dots",
       {ch("\u00B7"), ch("\u00B7"), ch("\u00B7"), ch(" ")},
       true,
       TriggerKind::monostyled,
       4,
       "```"},
      {"middle dots off",
       {ch("\u00B7"), ch("\u00B7"), ch("\u00B7"), ch(" ")},
       false,
       std::nullopt,
       0,
       ""},
      {"deleting a wide character",
       {ch("\u3010"), ch("x"), code(kDelete), ch("\u3011"), ch(" ")},
       true,
       TriggerKind::checklist,
       3,
       "\u3010\u3011"},
  };
  for (const auto& c : cases) {
    // A new engine for each case, since the line typed so far would otherwise carry over into the
    // next.
    MarkdownTriggerEngine engine;
    const auto event = type(engine, c.keys, c.fullWidth);
    // Presence is compared first and fatally, so the optionals are read below only when both hold
    // a value.
    ASSERT_EQ(event.has_value(), c.kind.has_value()) << c.name;
    if (!event) continue;
    EXPECT_EQ(event->kind, *c.kind) << c.name;
    EXPECT_EQ(event->charactersToRemove, c.remove) << c.name;
    EXPECT_EQ(event->text, c.text) << c.name;
  }
}

TEST(MarkdownTriggerEngineTest, TitleEventCarriesTheTypedInputAndAFreshID) {
  MarkdownTriggerEngine engine;
  const auto first = type(engine, chars("# "), false);
  // The engine keeps its line after a match. Without this call the second round would end at "# #
  // " and give no event.
  engine.clearCurrentLine();
  const auto second = type(engine, chars("# "), false);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->triggerInput, "# ");
  EXPECT_NE(first->id, second->id);
}

TEST(MarkdownTriggerEngineTest, KeepsOnlyTheLastTwelveCharacters) {
  MarkdownTriggerEngine engine;
  // Fifteen characters are typed, so "abc" falls off the front, and the "# " at the end is no
  // trigger because other text still precedes it.
  EXPECT_FALSE(type(engine, chars("abcdefghijklm# "), false));
  EXPECT_EQ(engine.currentLine(), "defghijklm# ");
  MarkdownTriggerEngine wide;
  type(wide, std::vector<Key>(14, ch("\u3010")), true);
  // Twelve characters of three bytes each make 36 bytes, which shows that the limit counts
  // characters. A limit in bytes would keep only four of them.
  EXPECT_EQ(wide.currentLine().size(), 12u * 3u);
}

// Only note links may follow other text, and only with full width on; the other triggers have to
// be the whole line. The slash, which never fires on keys, is found here.
TEST(MarkdownTriggerEngineTest, LineRoad) {
  struct LineCase {
    const char* line;
    bool fullWidth;
    std::optional<TriggerKind> kind;
    const char* input;
  };
  const std::vector<LineCase> cases{
      {"/", false, TriggerKind::slashCommand, "/"},
      {"# ", false, TriggerKind::title, "# "},
      {"# Title", false, std::nullopt, ""},
      {"see \u300B\u300B", true, TriggerKind::noteLink, "\u300B\u300B"},
      {"see \u300B\u3009", true, TriggerKind::noteLink, "\u300B\u3009"},
      {"see \u300B\u300B", false, std::nullopt, ""},
      {"\u3010\u3011 ", false, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto event = MarkdownTriggerEngine::matchTrigger(c.line, c.fullWidth);
    ASSERT_EQ(event.has_value(), c.kind.has_value()) << c.line;
    if (!event) continue;
    EXPECT_EQ(event->kind, *c.kind) << c.line;
    EXPECT_EQ(event->triggerInput, c.input) << c.line;
  }
  // A slash stays in the note, while a note-link pair is removed as 2 characters and the "x"
  // before it is not counted.
  EXPECT_EQ(MarkdownTriggerEngine::matchTrigger("/", false)->charactersToRemove, 0);
  EXPECT_EQ(MarkdownTriggerEngine::matchTrigger("x\u300B\u300B", true)->charactersToRemove, 2);
}

TEST(MarkdownTriggerEngineTest, KindsFromRawValues) {
  EXPECT_EQ(triggerKindFromRawValue("monostyled"), TriggerKind::monostyled);
  // An unknown name gives nullopt instead of falling back to some default kind.
  EXPECT_EQ(triggerKindFromRawValue("bold"), std::nullopt);
}

}  // namespace
}  // namespace ondrel
