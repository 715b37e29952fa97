/*
 * Exercises lookup order, fallback, table merging, placeholder filling and concurrent use of the
 * localization functions. The tables and preferred languages are process-wide, so the fixture
 * resets them around each test; otherwise a table registered by one could change the answers in
 * the next. Tests that need translations register small tables of their own.
 */
#include "platform/Localization.h"

#include <gtest/gtest.h>

#include <thread>

namespace ondrel::platform {
namespace {

class LocalizationTest : public ::testing::Test {
 protected:
  void SetUp() override { Localization::reset(); }
  void TearDown() override { Localization::reset(); }
};

TEST_F(LocalizationTest, EnglishKeyIsReturnedWhenNoTableHasIt) {
  EXPECT_EQ(localized("Quick open opened"), "Quick open opened");
  EXPECT_EQ(localized("reasoning_effort.none", "None"), "None");
}

TEST_F(LocalizationTest, PreferredLanguagesAreTriedInOrderWithRegionFallback) {
  Localization::registerTable("de", {{"Quick open opened", "Schnellöffnen geöffnet"}});
  Localization::registerTable(
      "fr", {{"Quick open opened", "Ouverture rapide ouverte"}, {"Unknown", "Inconnu"}});
  // "de-CH" has no table of its own, so its lookups fall through to "de". "Unknown" is missing
  // there and comes from "fr".
  Localization::setPreferredLanguages({"de-CH", "fr"});
  EXPECT_EQ(localized("Quick open opened"), "Schnellöffnen geöffnet");
  EXPECT_EQ(localized("Unknown"), "Inconnu");
  EXPECT_EQ(localized("reasoning_effort.max", "Max"), "Max");

  // The tables stay registered; "en" has none, so the key itself comes back.
  Localization::setPreferredLanguages({"en"});
  EXPECT_EQ(localized("Quick open opened"), "Quick open opened");
}

TEST_F(LocalizationTest, CountsChooseTheSingularForOneAndEachKeyTranslates) {
  EXPECT_EQ(localizedCount(1, "%lld note", "%lld notes"), "1 note");
  EXPECT_EQ(localizedCount(0, "%lld note", "%lld notes"), "0 notes");
  // 21 guards against choosing by the last digit; 1 alone takes the singular.
  EXPECT_EQ(localizedCount(21, "%lld note", "%lld notes"), "21 notes");
  Localization::registerTable("de", {{"%lld note", "%lld Notiz"}, {"%lld notes", "%lld Notizen"}});
  Localization::setPreferredLanguages({"de"});
  EXPECT_EQ(localizedCount(1, "%lld note", "%lld notes"), "1 Notiz");
  EXPECT_EQ(localizedCount(2, "%lld note", "%lld notes"), "2 Notizen");
}

// Placeholders filled in order in one pass: a value is inserted as it is, a placeholder without a
// value and any other "%" stay as written.
TEST_F(LocalizationTest, FormatsFillTheirPlaceholdersInOrderAndLeaveTheRest) {
  struct Case {
    std::string_view format;
    std::initializer_list<std::string_view> values;
    std::string_view expected;
  };
  // In the second case the inserted "%@" is not filled again, in the third the second placeholder
  // has no value, and in "%ll%@" the scan gives up on the first "%" and finds the placeholder
  // after it.
  const Case cases[] = {
      {"User message %lld of %lld", {"3", "40"}, "User message 3 of 40"},
      {"%@ and %@", {"%@", "b"}, "%@ and b"},
      {"%@ then %@", {"a"}, "a then %@"},
      {"100% of %@", {"x"}, "100% of x"},
      {"ends with %", {}, "ends with %"},
      {"%ll%@", {"v"}, "%llv"},
      {"", {"unused"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(formatted(c.format, c.values), c.expected) << c.format;
  Localization::registerTable("de", {{"%@ of %lld", "%lld von %@"}});
  Localization::setPreferredLanguages({"de"});
  // Values go by position, whatever the placeholder's kind: the translation puts "%lld" first, so
  // that one receives "Notizen".
  EXPECT_EQ(localizedFormat("%@ of %lld", {"Notizen", "3"}), "Notizen von 3");
}

TEST_F(LocalizationTest, TableRegisteredLaterIsSeenAndMergesWithEarlierEntries) {
  // Set before any table exists and in another spelling than either registration; "pt_BR", "pt-br"
  // and "PT-BR" all normalize to "pt-br".
  Localization::setPreferredLanguages({"pt_BR"});
  EXPECT_EQ(localized("Unknown"), "Unknown");
  Localization::registerTable("pt-br", {{"Unknown", "Desconhecido"}});
  Localization::registerTable("PT-BR", {{"Untitled Note", "Nota sem título"}});
  EXPECT_EQ(localized("Unknown"), "Desconhecido");
  EXPECT_EQ(localized("Untitled Note"), "Nota sem título");
}

TEST_F(LocalizationTest, LookupsAndRegistrationsFromSeveralThreadsAreSafe) {
  Localization::setPreferredLanguages({"de"});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        Localization::registerTable("de",
                                    {{"k" + std::to_string(t) + "-" + std::to_string(i), "v"}});
        (void)localized("k0-0");
        // Runs at i = 0, 50, 100 and 150. Both settings list "de" first, so the final check holds
        // whichever call comes last.
        if (i % 50 == 0) Localization::setPreferredLanguages({"de", "en"});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(localized("k3-199"), "v");
}

}  // namespace
}  // namespace ondrel::platform
