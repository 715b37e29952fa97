/*
 * Checks both shortcut loaders against in-memory user defaults, from absent keys to stored texts.
 * Each test makes its own store, so nothing written in one is seen by the other.
 */
#include "preferences/ShortcutSettings.h"

#include <gtest/gtest.h>

#include "platform/UserDefaults.h"
#include "preferences/AppSettings.h"
#include "preferences/FeatureSettings.h"

namespace ondrel {
namespace {

using Shortcut = QuickOpenKeyboardShortcut;

TEST(ShortcutSettingsTest, AbsentKeysGiveTheDefaultShortcuts) {
  auto defaults = platform::UserDefaults::inMemory();
  // Each row ties a default's stored form to the shortcut constant it must parse to, so changing
  // one without the other fails here.
  const struct {
    const char* key;
    std::string_view storedDefault;
    const Shortcut& expected;
  } cases[] = {
      {settings::kCommandPaletteShortcut, kDefaultCommandPaletteShortcut,
       Shortcut::defaultCommandPalette},
      {settings::kQuickOpenShortcut, kDefaultQuickOpenShortcut, Shortcut::defaultQuickOpen},
      {settings::kGlobalQuickOpenShortcut, kDefaultGlobalQuickOpenShortcut,
       Shortcut::defaultGlobalQuickOpen},
      {settings::kGlobalSkillsLauncherShortcut, kDefaultGlobalSkillsLauncherShortcut,
       Shortcut::defaultGlobalSkillsLauncher},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loadShortcut(*defaults, c.key, c.storedDefault), c.expected) << c.key;
  }
  EXPECT_EQ(loadAssistantShortcut(*defaults), std::nullopt);
}

// A shortcut stored with a stray bit (here Caps Lock) is read with the four modifier bits only,
// so it still matches a Command-K key press.
TEST(ShortcutSettingsTest, StoredShortcutWithAStrayBitReadsAsItsModifiers) {
  auto defaults = platform::UserDefaults::inMemory();
  // 1114112 is 1048576 + 65536, Command plus the stray bit; only the Command part may be left
  // after reading.
  defaults->set(settings::kAssistantShortcut, "40|1114112|K");
  EXPECT_EQ(loadAssistantShortcut(*defaults), (Shortcut{40, platform::Modifier::kCommand, "K"}));
  // An empty text is a stored choice of no shortcut, so the default passed below must not come
  // back.
  defaults->set(settings::kQuickOpenShortcut, "");
  EXPECT_EQ(loadShortcut(*defaults, settings::kQuickOpenShortcut, kDefaultQuickOpenShortcut),
            std::nullopt);
}

}  // namespace
}  // namespace ondrel
