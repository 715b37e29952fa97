/*
 * Checks how the application language and appearance are resolved from stored and preferred
 * values, and how localized names, documentation addresses and the support folder are derived. The
 * settings tests run on in-memory stores, while the last two tests change environment variables of
 * the process and must undo that for the tests after them.
 */
#include "preferences/AppLanguage.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/ApplicationSupport.h"
#include "platform/UserDefaults.h"
#include "preferences/AppAppearance.h"
#include "preferences/AppSettings.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

// The list is walked in order and unsupported entries are skipped: {"nl-NL", "de-AT"} gives
// German, while "nl-NL" alone or an empty list falls back to English.
TEST(AppLanguageTest, PreferredLanguagesMapToTheFirstSupportedOne) {
  using L = std::vector<std::string>;
  struct Case {
    L preferred;
    AppLanguage expected;
  } cases[] = {
      {{"zh-Hant-TW"}, AppLanguage::traditionalChinese},
      {{"zh_HK"}, AppLanguage::traditionalChinese},
      {{"zh-Hans-CN"}, AppLanguage::simplifiedChinese},
      {{"zh"}, AppLanguage::simplifiedChinese},
      {{"pt-PT"}, AppLanguage::portuguese},
      {{"en-GB", "ja-JP"}, AppLanguage::english},
      {{"nl-NL", "de-AT"}, AppLanguage::german},
      {{"nl-NL"}, AppLanguage::english},
      {{}, AppLanguage::english},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appLanguageFromPreferredLanguages(c.preferred), c.expected) << c.preferred.size();
  }
}

TEST(AppLanguageTest, UnknownStoredLanguageIsDerivedAgainAndWrittenBack) {
  auto defaults = platform::UserDefaults::inMemory();
  defaults->set(settings::kAppLanguage, "ZH-HANS");
  EXPECT_EQ(resolveAppLanguage(*defaults, {"ja-JP"}), AppLanguage::japanese);
  EXPECT_EQ(defaults->stringValue(settings::kAppLanguage), "ja");
  // The value written back now wins over the preferred list, so "de" changes nothing.
  EXPECT_EQ(resolveAppLanguage(*defaults, {"de"}), AppLanguage::japanese);
}

TEST(AppLanguageTest, UnknownAppearanceWritesSystemBack) {
  auto defaults = platform::UserDefaults::inMemory();
  // Stored names are matched with their case: "Dark" is unknown and replaced, "dark" is accepted
  // below.
  defaults->set(settings::kAppAppearance, "Dark");
  EXPECT_EQ(loadAppAppearance(*defaults), AppAppearance::system);
  EXPECT_EQ(defaults->stringValue(settings::kAppAppearance), "system");
  defaults->set(settings::kAppAppearance, "dark");
  EXPECT_EQ(loadAppAppearance(*defaults), AppAppearance::dark);
}

TEST(AppLanguageTest, DocumentationURLUsesTheLanguagePrefix) {
  EXPECT_TRUE(documentationURL(AppLanguage::japanese, "troubleshooting/common/")
                  .ends_with("/docs/ja/troubleshooting/common/"));
  // Simplified Chinese has no language part in the path, unlike "ja" above.
  EXPECT_TRUE(documentationURL(AppLanguage::simplifiedChinese, "").ends_with("/docs/"));
}

TEST(AppLanguageTest, LocalizedVariantsAlwaysHoldTheKey) {
  EXPECT_EQ(localizedVariants("Templates", {}), std::vector<std::string>{"Templates"});
  const auto variants = localizedVariants(
      "Templates", {{"de", {{"Templates", "Vorlagen"}}}, {"fr", {{"Other", "Autre"}}}});
  // The French table has no entry for "Templates", so it adds nothing.
  EXPECT_EQ(variants, (std::vector<std::string>{"Templates", "Vorlagen"}));
  // Case and surrounding white space are ignored, but the whole word must match: "Vorlage" fails.
  EXPECT_TRUE(matchesLocalizedVariant("  vorlagen\n", variants));
  EXPECT_FALSE(matchesLocalizedVariant("Vorlage", variants));
}

TEST(ApplicationSupportTest, FolderIsOndrelUnderLibraryApplicationSupport) {
  testing::TemporaryDirectory temporary("application-support");
  const auto home = temporary.path() / "home";
  std::filesystem::path folder;
  {
    // The variable is needed only during the call; the checks below work on the path it returned.
    testing::ScopedEnvironment homeVariable("ONDREL_HOME", home.string());
    folder = applicationSupportDirectory();
  }
  // `parent_path` drops what follows the last separator, so the returned path goes on after
  // "Ondrel", if only with a trailing slash.
  EXPECT_EQ(folder.parent_path(), home / "Library" / "Application Support" / "Ondrel");
  EXPECT_TRUE(std::filesystem::is_directory(home / "Library" / "Application Support"));
  // The lookup creates the folders above "Ondrel" but not "Ondrel" itself.
  EXPECT_FALSE(std::filesystem::exists(home / "Library" / "Application Support" / "Ondrel"));
}

TEST(ApplicationSupportTest, TestHostVariableCountsWithAnyValue) {
  ::unsetenv("ONDREL_TEST_HOST");
  // Being set is what counts, so even the empty value below turns it on. The variable is removed
  // again at the end so that later tests do not inherit it.
  EXPECT_FALSE(ProcessInfo::isRunningTests());
  ::setenv("ONDREL_TEST_HOST", "", 1);
  EXPECT_TRUE(ProcessInfo::isRunningTests());
  ::unsetenv("ONDREL_TEST_HOST");
}

}  // namespace
}  // namespace ondrel
