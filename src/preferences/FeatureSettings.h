#pragma once
// Typed readers and writers of the feature settings that are not about AI providers: switches, the
// menu-bar click action, keyboard shortcuts, the floating launcher, the formatting toolbar, the
// order of skills in pickers, date and time formats, custom instructions, history limits and the
// build-dependent defaults. Every helper is total: absent keys, wrong types and unknown raw values
// fall back to the documented defaults; nothing is logged. Stateless; main executor as a rule.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "preferences/AppLanguage.h"
#include "preferences/AppSettings.h"
#include "preferences/SettingsEnumerations.h"

namespace ondrel {

namespace platform {
class UserDefaults;
}

// --- Switches and choices ---------------------------------------------------------------------
bool loadShowMenuBarIcon();  // always the standard store
bool loadAnalyticsOptIn(const platform::UserDefaults& defaults);
bool loadInlineToolbarEnabled(const platform::UserDefaults& defaults);
bool loadSlashCommandsEnabled(const platform::UserDefaults& defaults);
bool loadMarkdownTriggersEnabled(const platform::UserDefaults& defaults);
bool loadFullWidthMarkdownTriggersEnabled(const platform::UserDefaults& defaults);
bool loadNotesQueryExtensionEnabled(const platform::UserDefaults& defaults);
bool loadQuickOpenPreviewEnabled(const platform::UserDefaults& defaults);

MenuBarIconClickAction loadMenuBarIconClickAction(const platform::UserDefaults& defaults);
AILauncherVisibility loadAILauncherVisibility(const platform::UserDefaults& defaults);
ChatHistoryRetention loadChatHistoryRetention(const platform::UserDefaults& defaults);
std::int64_t loadContextHistoryMessageLimit(const platform::UserDefaults& defaults);
// At most the first 8000 user-perceived characters, then trimmed.
std::string loadCustomAIInstructions(const platform::UserDefaults& defaults);

// --- Keyboard shortcuts -------------------------------------------------------------------------
// The default stored forms, used by the settings window's reset.
inline constexpr std::string_view kDefaultCommandPaletteShortcut = "40|1048576|K";
inline constexpr std::string_view kDefaultQuickOpenShortcut = "31|1048576|O";
inline constexpr std::string_view kDefaultGlobalQuickOpenShortcut = "31|1572864|O";
inline constexpr std::string_view kDefaultGlobalSkillsLauncherShortcut = "35|1572864|P";

// Absent gives the default, an empty string none (the user cleared it), a parsable string the
// parsed shortcut, anything else the default. `parse` is the shortcut type's stored-form parser.
template <typename Shortcut, typename Parse>
std::optional<Shortcut> resolveStoredShortcut(const std::optional<std::string>& stored,
                                              const std::optional<Shortcut>& defaultShortcut,
                                              Parse parse) {
  if (!stored) return defaultShortcut;
  if (stored->empty()) return std::nullopt;
  if (std::optional<Shortcut> parsed = parse(*stored)) return parsed;
  return defaultShortcut;
}
// The stored text of a shortcut key, none when absent or not a string.
std::optional<std::string> storedShortcutText(const platform::UserDefaults& defaults,
                                              const std::string& key);
// The assistant shortcut has no default: absent, empty or unparsable gives none.
template <typename Shortcut, typename Parse>
std::optional<Shortcut> loadAssistantShortcut(const platform::UserDefaults& defaults, Parse parse) {
  auto stored = storedShortcutText(defaults, settings::kAssistantShortcut);
  if (!stored || stored->empty()) return std::nullopt;
  return parse(*stored);
}

// --- Floating launcher and formatting toolbar -------------------------------------------------
std::set<AILauncherAction> loadAILauncherActions(const platform::UserDefaults& defaults);
void saveAILauncherActions(const std::set<AILauncherAction>& actions,
                           platform::UserDefaults& defaults);
std::set<InlineFormattingAction> loadDisabledInlineToolbarActionIDs(
    const platform::UserDefaults& defaults);
std::vector<InlineFormattingAction> enabledInlineToolbarActions(
    const platform::UserDefaults& defaults);
void setInlineToolbarActionEnabled(InlineFormattingAction action, bool enabled,
                                   platform::UserDefaults& defaults);

// --- Skills -----------------------------------------------------------------------------------
// The order of skills given by their ids and display titles: pinned ones first by pin position,
// then the rest by title (localized, case-insensitive) when `alphabetical`, else as given. Returns
// indices into the given lists; ties keep the given order.
std::vector<std::size_t> orderedSkillIndices(const std::vector<std::string>& ids,
                                             const std::vector<std::string>& displayTitles,
                                             const std::vector<std::string>& pinnedIDs,
                                             bool alphabetical);
// `Skill` needs an `id` field and a `displayTitle()` member.
template <typename Skill>
std::vector<Skill> orderedSkills(const std::vector<Skill>& skills,
                                 const std::vector<std::string>& pinnedIDs, bool alphabetical) {
  std::vector<std::string> ids, titles;
  for (const auto& skill : skills) {
    ids.push_back(skill.id);
    titles.push_back(skill.displayTitle());
  }
  std::vector<Skill> result;
  for (std::size_t index : orderedSkillIndices(ids, titles, pinnedIDs, alphabetical)) {
    result.push_back(skills[index]);
  }
  return result;
}
std::vector<std::string> loadDisabledSkillIDs(const platform::UserDefaults& defaults);
std::vector<std::string> loadPinnedSkillIDs(const platform::UserDefaults& defaults);
template <typename Skill>
std::vector<Skill> visibleSkillsInPickerOrder(const std::vector<Skill>& skills,
                                              const platform::UserDefaults& defaults) {
  const auto disabled = loadDisabledSkillIDs(defaults);
  const std::set<std::string> hidden(disabled.begin(), disabled.end());
  std::vector<Skill> visible;
  for (const auto& skill : skills) {
    if (!hidden.contains(skill.id)) visible.push_back(skill);
  }
  return orderedSkills(visible, loadPinnedSkillIDs(defaults), false);
}
void setSkillEnabled(std::string_view skillID, bool enabled, platform::UserDefaults& defaults);
void setSkillPinned(std::string_view skillID, bool pinned, platform::UserDefaults& defaults);

// --- Date and time formats ------------------------------------------------------------------
TemplateDateFormat loadTemplateDateFormat(const platform::UserDefaults& defaults,
                                          const std::string& key, std::string_view defaultRaw);
TemplateDateFormat allowedTemplateDateFormat(TemplateDateFormat format, AppLanguage language);
TemplateDateFormat defaultTemplateDateFormat(AppLanguage language);
TemplateTimeFormat loadTemplateTimeFormat(const platform::UserDefaults& defaults,
                                          const std::string& key, std::string_view defaultRaw);
std::string templateDateFormatPattern(const platform::UserDefaults& defaults, AppLanguage language);
// The date formats offered for `language`, in menu order; the first is the language's default.
std::vector<TemplateDateFormat> templateDateFormatOptions(AppLanguage language);
// The one reading of a stored date format, for the settings picker and the inserters alike: the
// stored format when it is offered for `language`, else the language's default. Never writes.
TemplateDateFormat effectiveTemplateDateFormat(const platform::UserDefaults& defaults,
                                               const std::string& key, AppLanguage language);
// The menu text of a format (its pattern; the Chinese weekday form shows "星期E").
std::string_view pickerPattern(TemplateDateFormat format);
// What the custom pattern field keeps of typed or pasted text: no newline or control scalars,
// at most 80 characters (grapheme clusters); spaces stay as typed.
std::string filteredCustomDateFormatInput(std::string_view text);
// `epochMillis` formatted with `pattern` in the locale, in the current time zone.
std::string formattedDateExample(std::string_view pattern, std::string_view localeIdentifier,
                                 double epochMillis);
// A user's own date pattern, trimmed, when it is 1 to 80 characters long, free of control
// characters and formats a fixed instant to some text; none otherwise.
std::optional<std::string> sanitizedCustomDateFormat(std::string_view pattern);

// --- Notes store folder grant ------------------------------------------------------------------
// The saved grant; a value that is not data reads as none.
std::optional<std::vector<std::uint8_t>> loadNotesDatabaseAccessBookmark(
    const platform::UserDefaults& defaults);
void saveNotesDatabaseAccessBookmark(const std::vector<std::uint8_t>& data,
                                     platform::UserDefaults& defaults);

// --- Build --------------------------------------------------------------------------------------
inline constexpr std::string_view kDevelopmentBundleIdentifier = "com.ondrel.Ondrel.Dev";
// The bundle identifier of this build (a build setting).
std::optional<std::string> mainBundleIdentifier();
bool isDevelopmentBuild(const std::optional<std::string>& bundleIdentifier);
bool isDevelopmentBuild();
bool isReleaseBuild();
void registerUpdateDefaults(const std::optional<std::string>& bundleIdentifier,
                            platform::UserDefaults& defaults);

}  // namespace ondrel
