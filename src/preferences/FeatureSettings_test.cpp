/*
 * Checks the settings helpers against in-memory stores by two routes: readers are given raw values
 * placed under a key, and writers are judged by the array they leave in the store. Tests that need
 * a store create their own, so no setting carries over from one test to the next. Small local
 * types fill the template parameters for shortcuts and skills, which keeps the real ones out of
 * these tests. Within a test the steps often build on each other, so the order of the calls
 * matters.
 */
#include "preferences/FeatureSettings.h"

#include <gtest/gtest.h>

#include "platform/UserDefaults.h"

namespace ondrel {
namespace {

using platform::DefaultsArray;
using platform::DefaultsValue;
using platform::UserDefaults;

// The counts 5 and 16 are the sizes of kAllAILauncherActions and kAllInlineFormattingActions: a
// fresh store switches every action on. Adding an action to either list means raising the number
// here.
TEST(FeatureSettingsTest, FreshStoreYieldsTheDocumentedDefaults) {
  auto defaults = UserDefaults::inMemory();
  EXPECT_TRUE(loadAnalyticsOptIn(*defaults));
  EXPECT_TRUE(loadInlineToolbarEnabled(*defaults));
  EXPECT_TRUE(loadSlashCommandsEnabled(*defaults));
  EXPECT_TRUE(loadMarkdownTriggersEnabled(*defaults));
  EXPECT_TRUE(loadFullWidthMarkdownTriggersEnabled(*defaults));
  EXPECT_TRUE(loadNotesQueryExtensionEnabled(*defaults));
  EXPECT_FALSE(loadQuickOpenPreviewEnabled(*defaults));
  EXPECT_EQ(loadMenuBarIconClickAction(*defaults), MenuBarIconClickAction::showMenu);
  EXPECT_EQ(loadAILauncherVisibility(*defaults), AILauncherVisibility::alwaysWhenNotesActive);
  EXPECT_EQ(loadContextHistoryMessageLimit(*defaults), 12);
  EXPECT_EQ(loadChatHistoryRetention(*defaults), ChatHistoryRetention::thirtyDays);
  EXPECT_EQ(loadAILauncherActions(*defaults).size(), 5u);
  EXPECT_EQ(enabledInlineToolbarActions(*defaults).size(), 16u);
}

// Turns the optional bytes into text so that the read fits the table below, with "none" marking an
// empty optional.
std::string bookmarkText(const UserDefaults& defaults) {
  auto data = loadNotesDatabaseAccessBookmark(defaults);
  return data ? std::string(data->begin(), data->end()) : "none";
}

// Typed reads: absent, wrong type and stored value, for each kind of key.
TEST(FeatureSettingsTest, TypedReadsTreatWrongTypesAsAbsent) {
  // Every read is reduced to text so that booleans, numbers and enumerations share one table;
  // std::to_string gives "1" or "0" for a bool. A `stored` of nullopt leaves the key unset. The
  // rows show that the message limit is clamped to 0 through 40 (100 gives 40, -3 gives 0), while
  // the text "20" and the double 20.0 are wrong types and give the default 12. Raw names match by
  // exact case, so "OpenQuickOpen" falls back to showMenu. The retention titles are expected as
  // the English keys given to platform::localized.
  struct Case {
    const char* key;
    std::optional<DefaultsValue> stored;
    std::function<std::string(const UserDefaults&)> read;
    std::string expected;
  } cases[] = {
      {settings::kSlashCommandsEnabled, DefaultsValue("false"),
       [](auto& d) { return std::to_string(loadSlashCommandsEnabled(d)); }, "1"},
      {settings::kSlashCommandsEnabled, DefaultsValue(0),
       [](auto& d) { return std::to_string(loadSlashCommandsEnabled(d)); }, "1"},
      {settings::kSlashCommandsEnabled, DefaultsValue(false),
       [](auto& d) { return std::to_string(loadSlashCommandsEnabled(d)); }, "0"},
      {settings::kContextHistoryMessageLimit, DefaultsValue(100),
       [](auto& d) { return std::to_string(loadContextHistoryMessageLimit(d)); }, "40"},
      {settings::kContextHistoryMessageLimit, DefaultsValue(-3),
       [](auto& d) { return std::to_string(loadContextHistoryMessageLimit(d)); }, "0"},
      {settings::kContextHistoryMessageLimit, DefaultsValue("20"),
       [](auto& d) { return std::to_string(loadContextHistoryMessageLimit(d)); }, "12"},
      {settings::kContextHistoryMessageLimit, DefaultsValue(20.0),
       [](auto& d) { return std::to_string(loadContextHistoryMessageLimit(d)); }, "12"},
      {settings::kChatHistoryRetentionDays, DefaultsValue(14),
       [](auto& d) { return title(loadChatHistoryRetention(d)); }, "30 days"},
      {settings::kChatHistoryRetentionDays, DefaultsValue(0),
       [](auto& d) { return title(loadChatHistoryRetention(d)); }, "Never"},
      {settings::kChatHistoryRetentionDays, DefaultsValue(7),
       [](auto& d) { return title(loadChatHistoryRetention(d)); }, "7 days"},
      {settings::kMenuBarIconClickAction, DefaultsValue("OpenQuickOpen"),
       [](auto& d) { return std::string(rawValue(loadMenuBarIconClickAction(d))); }, "showMenu"},
      {settings::kMenuBarIconClickAction, DefaultsValue("openAssistant"),
       [](auto& d) { return std::string(rawValue(loadMenuBarIconClickAction(d))); },
       "openAssistant"},
      {settings::kAILauncherVisibility, DefaultsValue("sometimes"),
       [](auto& d) { return std::string(rawValue(loadAILauncherVisibility(d))); },
       "alwaysWhenNotesActive"},
      {settings::kAILauncherVisibility, DefaultsValue("never"),
       [](auto& d) { return std::string(rawValue(loadAILauncherVisibility(d))); }, "never"},
      {settings::kNotesDatabaseAccessBookmark, std::nullopt, bookmarkText, "none"},
      {settings::kNotesDatabaseAccessBookmark, DefaultsValue("/Users/me"), bookmarkText, "none"},
      {settings::kNotesDatabaseAccessBookmark, DefaultsValue(platform::Bytes{'/', 'n'}),
       bookmarkText, "/n"},
  };
  for (const auto& c : cases) {
    // Several rows use the same key, so each row gets a new store; otherwise a value from an
    // earlier row would still be there.
    auto defaults = UserDefaults::inMemory();
    if (c.stored) defaults->set(c.key, *c.stored);
    EXPECT_EQ(c.read(*defaults), c.expected) << c.key;
  }
}

TEST(FeatureSettingsTest, CustomInstructionsAreCutBeforeTheyAreTrimmed) {
  auto defaults = UserDefaults::inMemory();
  // Of these 9000 characters the first 8000 are 500 spaces and 7500 letters, and trimming then
  // leaves 7500. Trimming first would leave 8000, so the result reveals the order of the two
  // steps.
  defaults->set(settings::kCustomAIInstructions, std::string(500, ' ') + std::string(8500, 'a'));
  EXPECT_EQ(loadCustomAIInstructions(*defaults), std::string(7500, 'a'));
  defaults->set(settings::kCustomAIInstructions, "  keep me \n");
  EXPECT_EQ(loadCustomAIInstructions(*defaults), "keep me");
  // "é" as e + combining accent is one character.
  std::string accented;
  // Each round adds three bytes, one for the letter and two for the accent, which make two code
  // points but one character. The cut therefore keeps 8000 * 3 = 24000 bytes; counting code points
  // would keep only 12000.
  for (int i = 0; i < 8001; ++i) accented += "e\xCC\x81";
  defaults->set(settings::kCustomAIInstructions, accented);
  EXPECT_EQ(loadCustomAIInstructions(*defaults).size(), 8000u * 3);
}

// Keeps the text it was parsed from, so a test can tell which string produced the shortcut. The
// equality operator is what lets EXPECT_EQ compare optionals of it.
struct TestShortcut {
  std::string stored;
  bool operator==(const TestShortcut&) const = default;
};
// Accepts any text with exactly two '|' separators, so "31|1048576|O" parses and "garbage" does
// not. The parts themselves are not examined.
std::optional<TestShortcut> parseTestShortcut(const std::string& text) {
  if (std::count(text.begin(), text.end(), '|') != 2) return std::nullopt;
  return TestShortcut{text};
}

TEST(FeatureSettingsTest, StoredShortcutResolvesClearedParsedOrDefault) {
  const std::optional<TestShortcut> commandK =
      TestShortcut{std::string(kDefaultCommandPaletteShortcut)};
  EXPECT_EQ(resolveStoredShortcut<TestShortcut>(std::nullopt, commandK, parseTestShortcut),
            commandK);
  // The empty string must not reach the default: it records that the user cleared the shortcut,
  // unlike the absent value above.
  EXPECT_EQ(resolveStoredShortcut<TestShortcut>("", commandK, parseTestShortcut), std::nullopt);
  EXPECT_EQ(
      resolveStoredShortcut<TestShortcut>("31|1048576|O", commandK, parseTestShortcut)->stored,
      "31|1048576|O");
  EXPECT_EQ(resolveStoredShortcut<TestShortcut>("garbage", commandK, parseTestShortcut), commandK);

  auto defaults = UserDefaults::inMemory();
  // Shortcut appears only in the return type of this template, so the call has to name it; it
  // cannot be deduced from the arguments.
  EXPECT_EQ(loadAssistantShortcut<TestShortcut>(*defaults, parseTestShortcut), std::nullopt);
  defaults->set(settings::kAssistantShortcut, "garbage");
  EXPECT_EQ(loadAssistantShortcut<TestShortcut>(*defaults, parseTestShortcut), std::nullopt);
  defaults->set(settings::kAssistantShortcut, "36|1048576|Return");
  EXPECT_TRUE(loadAssistantShortcut<TestShortcut>(*defaults, parseTestShortcut));
}

TEST(FeatureSettingsTest, LauncherActionsReadAsSetAndSaveInDeclarationOrder) {
  auto defaults = UserDefaults::inMemory();
  defaults->set(settings::kAILauncherActions, DefaultsArray{"bogus"});
  // Unknown names are dropped, and when none is left the reader answers with all five actions.
  EXPECT_EQ(loadAILauncherActions(*defaults).size(), 5u);
  defaults->set(settings::kAILauncherActions, DefaultsArray{"assistant", "assistant"});
  EXPECT_EQ(loadAILauncherActions(*defaults), std::set{AILauncherAction::assistant});
  // Given as quickOpen, backlinks but stored the other way round, because backlinks is declared
  // first. The same selection thus always yields the same array.
  saveAILauncherActions({AILauncherAction::quickOpen, AILauncherAction::backlinks}, *defaults);
  EXPECT_EQ(defaults->stringArray(settings::kAILauncherActions),
            (std::vector<std::string>{"backlinks", "quickOpen"}));
  // An empty selection does not survive the round trip: it reads back as all five actions.
  saveAILauncherActions({}, *defaults);
  EXPECT_EQ(loadAILauncherActions(*defaults).size(), 5u);
}

// The store holds the disabled actions, not the enabled ones, so the two switched off here leave
// 16 - 2 = 14. Table is disabled before bold yet stored after it. These two have the same order by
// name and by declaration, so the test does not tell which of them is used for sorting.
TEST(FeatureSettingsTest, DisabledToolbarActionsAreStoredSorted) {
  auto defaults = UserDefaults::inMemory();
  setInlineToolbarActionEnabled(InlineFormattingAction::table, false, *defaults);
  setInlineToolbarActionEnabled(InlineFormattingAction::bold, false, *defaults);
  EXPECT_EQ(defaults->stringArray(settings::kDisabledInlineToolbarActionIDs),
            (std::vector<std::string>{"bold", "table"}));
  EXPECT_EQ(enabledInlineToolbarActions(*defaults).size(), 14u);
  setInlineToolbarActionEnabled(InlineFormattingAction::table, true, *defaults);
  EXPECT_EQ(defaults->stringArray(settings::kDisabledInlineToolbarActionIDs),
            std::vector<std::string>{"bold"});
}

struct TestSkill {
  std::string id;
  std::string title;
  std::string displayTitle() const { return title; }
};
// Reduces skills to their ids, so an order can be compared with a plain list of strings.
std::vector<std::string> idsOf(const std::vector<TestSkill>& skills) {
  std::vector<std::string> ids;
  for (const auto& skill : skills) ids.push_back(skill.id);
  return ids;
}

TEST(FeatureSettingsTest, PinnedSkillsComeFirstInPinOrder) {
  auto defaults = UserDefaults::inMemory();
  const std::vector<TestSkill> skills{{"A", "a"}, {"B", "b"}, {"C", "c"}};
  // Pinning appends to the stored list, so B pinned before A comes first although A precedes it in
  // `skills`. C is not pinned yet and follows the pinned ones.
  setSkillPinned("B", true, *defaults);
  setSkillPinned("A", true, *defaults);
  EXPECT_EQ(idsOf(visibleSkillsInPickerOrder(skills, *defaults)),
            (std::vector<std::string>{"B", "A", "C"}));
  setSkillPinned("C", true, *defaults);
  EXPECT_EQ(defaults->stringArray(settings::kPinnedSkillIDs),
            (std::vector<std::string>{"B", "A", "C"}));
  // Pinning a skill that is already pinned moves it to the end without a duplicate: B, A, C
  // becomes A, C, B.
  setSkillPinned("B", true, *defaults);
  EXPECT_EQ(defaults->stringArray(settings::kPinnedSkillIDs),
            (std::vector<std::string>{"A", "C", "B"}));
  // Disabled skills are filtered out before the ordering, so a pin for C would find no skill to
  // place, and A and B keep their pin order.
  setSkillEnabled("C", false, *defaults);
  EXPECT_EQ(idsOf(visibleSkillsInPickerOrder(skills, *defaults)),
            (std::vector<std::string>{"A", "B"}));
}

TEST(FeatureSettingsTest, AlphabeticalOrderIgnoresLetterCase) {
  const std::vector<TestSkill> skills{{"1", "beta"}, {"2", "Alpha"}, {"3", "gamma"}};
  // With no pins the flag alone decides: by title the order is Alpha, beta, gamma, hence the ids
  // 2, 1, 3. Without the flag the given order stays.
  EXPECT_EQ(idsOf(orderedSkills(skills, {}, true)), (std::vector<std::string>{"2", "1", "3"}));
  EXPECT_EQ(idsOf(orderedSkills(skills, {}, false)), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(FeatureSettingsTest, DateAndTimeFormatsFallBackPerLanguage) {
  auto defaults = UserDefaults::inMemory();
  EXPECT_EQ(templateDateFormatPattern(*defaults, AppLanguage::english), "MMM d, yyyy");
  EXPECT_EQ(templateDateFormatPattern(*defaults, AppLanguage::japanese), "yyyy-MM-dd");
  // "custom" is not the raw value of a format but points to the pattern under the second key.
  // While that key is unset, the language's default applies.
  defaults->set(settings::kTemplateDateFormat, "custom");
  EXPECT_EQ(templateDateFormatPattern(*defaults, AppLanguage::japanese), "yyyy-MM-dd");
  defaults->set(settings::kTemplateCustomDateFormat, "  yyyy 'week' w ");
  EXPECT_EQ(templateDateFormatPattern(*defaults, AppLanguage::japanese), "yyyy 'week' w");
  // The tab is a control character in the middle of the pattern, where trimming cannot remove it,
  // so the whole pattern is rejected and German gets its default.
  defaults->set(settings::kTemplateCustomDateFormat, "yyyy\tMM");
  EXPECT_EQ(templateDateFormatPattern(*defaults, AppLanguage::german), "dd/MM/yyyy");
  // The two sides of the length limit: 81 characters are refused, 80 are accepted.
  EXPECT_EQ(sanitizedCustomDateFormat(std::string(81, 'y')), std::nullopt);
  EXPECT_TRUE(sanitizedCustomDateFormat(std::string(80, 'y')));

  defaults->set(settings::kTemplateTimeFormat, "HH:mm:ss");
  EXPECT_EQ(loadTemplateTimeFormat(*defaults, settings::kTemplateTimeFormat, "h:mm a"),
            TemplateTimeFormat::twentyFourHourWithSeconds);
  defaults->set(settings::kTemplateTimeFormat, "H.mm");
  EXPECT_EQ(loadTemplateTimeFormat(*defaults, settings::kTemplateTimeFormat, "h:mm a"),
            TemplateTimeFormat::twelveHour);
  // Nothing is stored under this key and the default text is unknown too, so the last resort,
  // monthDayYear, is returned.
  EXPECT_EQ(loadTemplateDateFormat(*defaults, settings::kSlashCommandDateFormat, "bogus"),
            TemplateDateFormat::monthDayYear);
}

TEST(FeatureSettingsTest, UpdateDefaultIsRegisteredExceptInDevelopmentBuilds) {
  auto release = UserDefaults::inMemory();
  registerUpdateDefaults(std::string("com.ondrel.Ondrel"), *release);
  // A registered default answers reads without counting as stored, which is why the value is true
  // while hasStoredValue is false.
  EXPECT_EQ(release->boolValue(settings::kAutomaticallyUpdate), true);
  EXPECT_FALSE(release->hasStoredValue(settings::kAutomaticallyUpdate));
  auto development = UserDefaults::inMemory();
  registerUpdateDefaults(std::string(kDevelopmentBundleIdentifier), *development);
  EXPECT_EQ(development->boolValue(settings::kAutomaticallyUpdate), std::nullopt);
  // A missing bundle identifier counts as not being a development build.
  EXPECT_FALSE(isDevelopmentBuild(std::nullopt));
}

}  // namespace
}  // namespace ondrel
