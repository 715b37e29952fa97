/*
 * Pins down the stored form of a shortcut, the label of a recorded key and the match with a key
 * press. The case tables each run through one loop that streams the input or the case's name into
 * the expectation, so that a failure tells its row. Flags in the stored texts are decimal sums of
 * modifier bits: Command is 1048576, Option 524288, Shift 131072 and Caps Lock 65536.
 */
#include "notes/interaction/QuickOpenKeyboardShortcut.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

namespace Modifier = platform::Modifier;
using Shortcut = QuickOpenKeyboardShortcut;

TEST(QuickOpenKeyboardShortcutTest, ParsesStoredValues) {
  // The accepted rows come first, among them an empty label, a label with its own "|", plus signs
  // and a minus on zero. The refused ones lack a piece or a number, hold a space, a letter or a
  // negative number, or overflow: 70000 is above 65535, and 18446744073709551616 is one more than
  // 64 bits can hold.
  const struct {
    const char* stored;
    std::optional<Shortcut> expected;
  } cases[] = {
      {"36|1048576|Return", Shortcut{36, Modifier::kCommand, "Return"}},
      {"36|1048576|", Shortcut{36, Modifier::kCommand, "Key 36"}},
      {"36|1048576|A|B", Shortcut{36, Modifier::kCommand, "A|B"}},
      {"+40|+1179648|K", Shortcut{40, Modifier::kCommand | Modifier::kShift, "K"}},
      {"-0|0|K", Shortcut{0, 0, "K"}},
      {"65535|0|K", Shortcut{65535, 0, "K"}},
      {"36|1048576", std::nullopt},
      {"|1048576|K", std::nullopt},
      {"36||K", std::nullopt},
      {"70000|0|K", std::nullopt},
      {"3 6|0|K", std::nullopt},
      {"x|0|K", std::nullopt},
      {"-1|0|K", std::nullopt},
      {"1|18446744073709551616|K", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shortcut::fromStoredValue(c.stored), c.expected) << c.stored;
  }
}

// A stored value with a bit outside Shift, Control, Option and Command (here Caps Lock) still
// reads as the plain Command shortcut, so it matches the masked flags of a key press.
TEST(QuickOpenKeyboardShortcutTest, StrayModifierBitsAreMaskedWhenParsed) {
  // 1114112 is 1048576 + 65536, Command with Caps Lock.
  const auto parsed = Shortcut::fromStoredValue("40|1114112|K");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->modifierFlags, Modifier::kCommand);
  EXPECT_EQ(parsed->storedValue(), "40|1048576|K");
}

TEST(QuickOpenKeyboardShortcutTest, PrintsOnlyTheFourModifierBits) {
  EXPECT_EQ((Shortcut{40, Modifier::kCommand | Modifier::kShift, "K"}).storedValue(),
            "40|1179648|K");
  EXPECT_EQ((Shortcut{40, Modifier::kCommand | Modifier::kCapsLock, "K"}).storedValue(),
            "40|1048576|K");
  // Values with no stray bit come back character for character, so reading and storing again keeps
  // a shortcut's identity.
  for (const auto* stored : {"36|1048576|Return", "31|1572864|O"}) {
    EXPECT_EQ(Shortcut::fromStoredValue(stored)->storedValue(), stored);
  }
}

// The expected texts are literals, so a change to a default's key, flags or label shows up here.
TEST(QuickOpenKeyboardShortcutTest, DefaultsHaveTheirStoredValues) {
  EXPECT_EQ(Shortcut::defaultCommandPalette.storedValue(), "40|1048576|K");
  EXPECT_EQ(Shortcut::defaultQuickOpen.storedValue(), "31|1048576|O");
  EXPECT_EQ(Shortcut::defaultGlobalQuickOpen.storedValue(), "31|1572864|O");
  EXPECT_EQ(Shortcut::defaultGlobalSkillsLauncher.storedValue(), "35|1572864|P");
}

TEST(QuickOpenKeyboardShortcutTest, ModifierSymbolsInFixedOrder) {
  EXPECT_EQ(modifierFlagsSymbols(Modifier::kCommand | Modifier::kShift | Modifier::kOption |
                                 Modifier::kControl),
            "^⌥⇧⌘");
  EXPECT_EQ(modifierFlagsSymbols(Modifier::kShift | Modifier::kCommand), "⇧⌘");
  EXPECT_EQ(modifierFlagsSymbols(Modifier::kCapsLock), "");
}

TEST(QuickOpenKeyboardShortcutTest, LabelsRecordedKeys) {
  namespace Key = platform::KeyCode;
  // Rows with characters left after trimming are labelled by them, the others by key code. Escape
  // has an empty text and the arrows have none; both must reach the key names.
  const struct {
    std::uint16_t keyCode;
    std::optional<std::string> characters;
    const char* label;
  } cases[] = {
      {Key::kK, "k", "K"},
      {Key::kA, " ä\n", "Ä"},
      {Key::kReturn, "\r", "Return"},
      {Key::kSpace, " ", "Key 49"},
      {Key::kTab, "\t", "Key 48"},
      {Key::kDelete, std::nullopt, "Delete"},
      {Key::kEscape, "", "Esc"},
      {Key::kDownArrow, std::nullopt, "Down"},
      {Key::kUpArrow, std::nullopt, "Up"},
      {122, std::nullopt, "Key 122"},
  };
  for (const auto& c : cases) {
    platform::Event event = platform::Event::keyDown(c.keyCode);
    event.charactersIgnoringModifiers = c.characters;
    EXPECT_EQ(Shortcut::keyLabelFor(event), c.label) << c.keyCode;
  }
}

TEST(QuickOpenKeyboardShortcutTest, MatchesAKeyPressOnTheFourShortcutModifiersAlone) {
  // Built directly, since fromStoredValue() would mask the Caps Lock bit away before matches()
  // could meet it.
  const Shortcut stored{40, Modifier::kCommand | Modifier::kCapsLock, "K"};  // a stray stored bit
  const struct {
    const char* name;
    std::uint16_t keyCode;
    platform::ModifierFlags flags;
    bool matches;
  } cases[] = {
      {"the same key and modifier", 40, Modifier::kCommand, true},
      {"with Caps Lock on", 40, Modifier::kCommand | Modifier::kCapsLock, true},
      {"another key", 41, Modifier::kCommand, false},
      {"a modifier more", 40, Modifier::kCommand | Modifier::kShift, false},
      {"a modifier less", 40, 0, false},
      {"another modifier", 40, Modifier::kOption, false},
  };
  for (const auto& c : cases) EXPECT_EQ(stored.matches(c.keyCode, c.flags), c.matches) << c.name;
}

}  // namespace
}  // namespace ondrel
