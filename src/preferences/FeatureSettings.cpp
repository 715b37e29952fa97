/*
 * Reads and writes the feature settings in user defaults and turns what is stored into values the
 * application can use. Loaders map stored text to enumerators and fall back when it matches none,
 * and numbers and free text are limited on reading. Setters for lists load the current list,
 * change one entry and write the whole list back, so two overlapping changes to one key could lose
 * one of them. Template dates also depend on the language, through a table of permitted formats,
 * and custom patterns are tried out in ICU before use.
 */
#include "preferences/FeatureSettings.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <numeric>

#include "platform/TextTrimming.h"
#include "platform/UserDefaults.h"
#include "preferences/SettingsValues.h"

#ifndef ONDREL_BUNDLE_IDENTIFIER
#define ONDREL_BUNDLE_IDENTIFIER "com.ondrel.Ondrel"
#endif

namespace ondrel {
namespace {

using platform::UserDefaults;

// Both limits count grapheme clusters, not bytes or code points, so an accented letter built from
// two code points counts once.
constexpr std::int32_t kMaximumCustomInstructionCharacters = 8000;
constexpr std::int32_t kMaximumCustomDatePatternCharacters = 80;
// Milliseconds since the epoch, the unit ICU formats from. A fixed instant keeps the verdict on a
// pattern independent of the current time.
constexpr double kCustomDatePatternProbeMillis = 1779872400.0 * 1000.0;

// Byte offsets of the grapheme cluster boundaries of `text`, UTF-16 based through ICU.
icu::UnicodeString unicodeOf(std::string_view text) {
  // The size is passed along because a string_view need not end in a null byte.
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
}

std::string utf8Of(const icu::UnicodeString& text) {
  std::string result;
  text.toUTF8String(result);
  return result;
}

// The UTF-16 offset after the first `count` grapheme clusters, or -1 when there are fewer.
std::int32_t offsetAfterGraphemes(const icu::UnicodeString& text, std::int32_t count) {
  // The root locale keeps the boundaries the same whatever language the user has chosen.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without an iterator, `count` is measured in UTF-16 units instead, with the same meaning of -1.
  if (U_FAILURE(status)) return count < text.length() ? count : -1;
  it->setText(text);
  std::int32_t position = it->first();
  for (std::int32_t i = 0; i < count; ++i) {
    position = it->next();
    if (position == icu::BreakIterator::DONE) return -1;
  }
  // One more step tells whether anything follows. With count 3, "abcd" gives 3, but "abc" gives -1
  // just as "ab" does, so a result of 0 or more means there is text to cut off.
  return it->next() == icu::BreakIterator::DONE ? -1 : position;
}

std::int32_t graphemeCount(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Falls back to counting code points, which can exceed the number of clusters.
  if (U_FAILURE(status)) return text.countChar32();
  it->setText(text);
  std::int32_t count = 0;
  it->first();
  while (it->next() != icu::BreakIterator::DONE) ++count;
  return count;
}

// std::unique drops only neighbouring duplicates, so the sort has to come first. The order is by
// bytes, not by language.
std::vector<std::string> sortedUnique(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

// The formats one language may use, in the order templateDateFormatOptions() returns them, and the
// one that replaces any other. The fallback must itself be in `allowed`, because callers return it
// without checking.
struct LanguageDateFormats {
  std::vector<TemplateDateFormat> allowed;
  TemplateDateFormat fallback;
};

// The single source for options, defaults and checks. Adding a format to a language here makes it
// selectable and keeps a stored choice of it valid; removing one sends that stored choice to the
// fallback.
LanguageDateFormats dateFormatsFor(AppLanguage language) {
  using F = TemplateDateFormat;
  switch (language) {
    case AppLanguage::english:
      return {{F::monthDayYear, F::dayFullMonthYear, F::isoDate, F::compactDate,
               F::monthDaySlashYear, F::dayMonthSlashYear, F::weekdayMonthDayYear},
              F::monthDayYear};
    case AppLanguage::french:
    case AppLanguage::italian:
    case AppLanguage::portuguese:
    case AppLanguage::spanish:
      return {{F::dayMonthSlashYear, F::dayFullMonthYear, F::isoDate, F::compactDate,
               F::weekdayMonthDayYear},
              F::dayMonthSlashYear};
    case AppLanguage::german:
      return {{F::dayMonthSlashYear, F::dayFullMonthYear, F::germanDayMonthYear, F::isoDate,
               F::compactDate, F::weekdayMonthDayYear},
              F::dayMonthSlashYear};
    case AppLanguage::japanese:
      return {{F::isoDate, F::dayFullMonthYear, F::yearMonthDaySlash, F::compactDate}, F::isoDate};
    case AppLanguage::korean:
      return {{F::koreanYearMonthDay, F::dayFullMonthYear, F::isoDate, F::yearMonthDaySlash,
               F::compactDate, F::koreanWeekdayYearMonthDay},
              F::koreanYearMonthDay};
    case AppLanguage::simplifiedChinese:
    case AppLanguage::traditionalChinese:
      return {{F::chineseYearMonthDay, F::dayFullMonthYear, F::isoDate, F::yearMonthDaySlash,
               F::chineseWeekdayYearMonthDay},
              F::chineseYearMonthDay};
  }
  return {{F::monthDayYear}, F::monthDayYear};
}

}  // namespace

bool loadShowMenuBarIcon() {
  // Uses the standard store directly, whereas the loaders below take the store from the caller.
  return settings::readBool(*UserDefaults::standard(), settings::kShowMenuBarIcon, true);
}
bool loadAnalyticsOptIn(const UserDefaults& defaults) {
  return settings::readBool(defaults, settings::kAnalyticsOptIn, true);
}
bool loadInlineToolbarEnabled(const UserDefaults& defaults) {
  return settings::readBool(defaults, settings::kInlineToolbarEnabled, true);
}
bool loadSlashCommandsEnabled(const UserDefaults& defaults) {
  return settings::readBool(defaults, settings::kSlashCommandsEnabled, true);
}
bool loadMarkdownTriggersEnabled(const UserDefaults& defaults) {
  return settings::readBool(defaults, settings::kMarkdownTriggersEnabled, true);
}
bool loadFullWidthMarkdownTriggersEnabled(const UserDefaults& defaults) {
  return settings::readBool(defaults, settings::kFullWidthMarkdownTriggersEnabled, true);
}
bool loadNotesQueryExtensionEnabled(const UserDefaults& defaults) {
  return settings::readBool(defaults, settings::kNotesQueryExtensionEnabled, true);
}
bool loadQuickOpenPreviewEnabled(const UserDefaults& defaults) {
  // Off by default, unlike the switches above.
  return settings::readBool(defaults, settings::kQuickOpenPreviewEnabled, false);
}

MenuBarIconClickAction loadMenuBarIconClickAction(const UserDefaults& defaults) {
  return menuBarIconClickActionFromRawValue(
             settings::readString(defaults, settings::kMenuBarIconClickAction))
      .value_or(MenuBarIconClickAction::showMenu);
}

AILauncherVisibility loadAILauncherVisibility(const UserDefaults& defaults) {
  return aiLauncherVisibilityFromRawValue(
             settings::readString(defaults, settings::kAILauncherVisibility))
      .value_or(AILauncherVisibility::alwaysWhenNotesActive);
}

ChatHistoryRetention loadChatHistoryRetention(const UserDefaults& defaults) {
  // Only 0 and 7 are told apart; any other number, such as 14 or -1, reads as thirtyDays.
  switch (settings::readInt(defaults, settings::kChatHistoryRetentionDays, 30)) {
    case 0:
      return ChatHistoryRetention::never;
    case 7:
      return ChatHistoryRetention::sevenDays;
    default:
      return ChatHistoryRetention::thirtyDays;
  }
}

// Limits on reading, so the stored number stays as it is: 100 is returned as 40, -5 as 0, and the
// default is 12.
std::int64_t loadContextHistoryMessageLimit(const UserDefaults& defaults) {
  return std::clamp<std::int64_t>(
      settings::readInt(defaults, settings::kContextHistoryMessageLimit, 12), 0, 40);
}

std::string loadCustomAIInstructions(const UserDefaults& defaults) {
  const std::string stored = settings::readString(defaults, settings::kCustomAIInstructions);
  const auto text = unicodeOf(stored);
  // The cut comes before the trim, so leading blanks count towards the limit.
  const std::int32_t cut = offsetAfterGraphemes(text, kMaximumCustomInstructionCharacters);
  // A negative cut means the text fits and the stored string is used whole. Two leading blanks
  // before 8000 letters leave 7998 letters: the cut keeps 8000 characters including the blanks,
  // and the trim then removes those.
  return platform::trimmed(cut < 0 ? stored : utf8Of(text.tempSubString(0, cut)));
}

std::optional<std::string> storedShortcutText(const UserDefaults& defaults,
                                              const std::string& key) {
  return settings::readOptionalString(defaults, key);
}

std::set<AILauncherAction> loadAILauncherActions(const UserDefaults& defaults) {
  std::set<AILauncherAction> actions;
  if (auto stored = settings::readStringArray(defaults, settings::kAILauncherActions)) {
    for (const auto& name : *stored) {
      // Names that match no action are skipped, so one unknown entry does not spoil the rest of
      // the list.
      if (auto action = aiLauncherActionFromRawValue(name)) actions.insert(*action);
    }
  } else {
    actions.insert(kAllAILauncherActions.begin(), kAllAILauncherActions.end());
  }
  // An empty selection cannot be kept: a stored empty list, or one with only unknown names, loads
  // as all actions. The returned set is therefore not empty as long as kAllAILauncherActions has
  // entries.
  if (actions.empty()) actions.insert(kAllAILauncherActions.begin(), kAllAILauncherActions.end());
  return actions;
}

void saveAILauncherActions(const std::set<AILauncherAction>& actions, UserDefaults& defaults) {
  std::vector<std::string> names;
  // Walking the full list rather than the set fixes the stored order. Saving an empty set writes
  // an empty list, which loadAILauncherActions() turns back into all actions.
  for (AILauncherAction action : kAllAILauncherActions) {
    if (actions.contains(action)) names.emplace_back(rawValue(action));
  }
  settings::writeStringArray(defaults, settings::kAILauncherActions, names);
}

// The store holds what is switched off, so an action added to the application later starts enabled
// without any migration.
std::set<InlineFormattingAction> loadDisabledInlineToolbarActionIDs(const UserDefaults& defaults) {
  std::set<InlineFormattingAction> disabled;
  for (const auto& name :
       settings::readStringArray(defaults, settings::kDisabledInlineToolbarActionIDs)
           .value_or(std::vector<std::string>{})) {
    if (auto action = inlineFormattingActionFromRawValue(name)) disabled.insert(*action);
  }
  return disabled;
}

std::vector<InlineFormattingAction> enabledInlineToolbarActions(const UserDefaults& defaults) {
  const auto disabled = loadDisabledInlineToolbarActionIDs(defaults);
  std::vector<InlineFormattingAction> enabled;
  // The result follows the order of kAllInlineFormattingActions, not the order in which actions
  // were switched on.
  for (InlineFormattingAction action : kAllInlineFormattingActions) {
    if (!disabled.contains(action)) enabled.push_back(action);
  }
  return enabled;
}

void setInlineToolbarActionEnabled(InlineFormattingAction action, bool enabled,
                                   UserDefaults& defaults) {
  // Only recognized names survive the load, so writing the set back also drops unknown ones from
  // the store.
  auto disabled = loadDisabledInlineToolbarActionIDs(defaults);
  if (enabled) {
    disabled.erase(action);
  } else {
    disabled.insert(action);
  }
  std::vector<std::string> names;
  for (InlineFormattingAction each : disabled) names.emplace_back(rawValue(each));
  // The set iterates in enumerator order; sorting the names makes the stored list independent of
  // it.
  settings::writeStringArray(defaults, settings::kDisabledInlineToolbarActionIDs,
                             sortedUnique(std::move(names)));
}

// Returns positions into `ids` instead of reordered data. Pinned skills come first in pin order,
// then the others by title or in their given order: ids a, b, c with c pinned and no alphabetical
// order give 2, 0, 1. `displayTitles` runs parallel to `ids` and needs an entry for each when
// sorting alphabetically.
std::vector<std::size_t> orderedSkillIndices(const std::vector<std::string>& ids,
                                             const std::vector<std::string>& displayTitles,
                                             const std::vector<std::string>& pinnedIDs,
                                             bool alphabetical) {
  std::map<std::string, std::size_t> pinPosition;
  // emplace keeps the first position when an ID is pinned twice. Pins without a matching ID have
  // no effect.
  for (std::size_t i = 0; i < pinnedIDs.size(); ++i) pinPosition.emplace(pinnedIDs[i], i);

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale(), status));
  // Secondary strength still tells accents apart, so "resume" and "résumé" differ while "Resume"
  // and "resume" tie.
  if (U_SUCCESS(status)) collator->setStrength(icu::Collator::SECONDARY);  // ignore case only
  std::vector<icu::UnicodeString> titles;
  for (const auto& title : displayTitles) titles.push_back(unicodeOf(title));

  std::vector<std::size_t> order(ids.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    auto pa = pinPosition.find(ids[a]);
    auto pb = pinPosition.find(ids[b]);
    const bool pinnedA = pa != pinPosition.end(), pinnedB = pb != pinPosition.end();
    if (pinnedA != pinnedB) return pinnedA;
    if (pinnedA) return pa->second < pb->second;
    // Without a collator the unpinned skills keep their given order.
    if (alphabetical && collator) {
      UErrorCode compareStatus = U_ZERO_ERROR;
      // Equal titles yield false both ways, and the stable sort then leaves them in input order.
      return collator->compare(titles[a], titles[b], compareStatus) == UCOL_LESS;
    }
    return a < b;
  });
  return order;
}

std::vector<std::string> loadDisabledSkillIDs(const UserDefaults& defaults) {
  return settings::readStringArray(defaults, settings::kDisabledSkillIDs)
      .value_or(std::vector<std::string>{});
}

std::vector<std::string> loadPinnedSkillIDs(const UserDefaults& defaults) {
  return settings::readStringArray(defaults, settings::kPinnedSkillIDs)
      .value_or(std::vector<std::string>{});
}

void setSkillEnabled(std::string_view skillID, bool enabled, UserDefaults& defaults) {
  auto disabled = sortedUnique(loadDisabledSkillIDs(defaults));
  // Removing first and adding afterwards keeps a repeated call from creating duplicates. The order
  // of disabled skills carries no meaning, so the list is stored sorted.
  std::erase(disabled, std::string(skillID));
  if (!enabled) disabled.emplace_back(skillID);
  settings::writeStringArray(defaults, settings::kDisabledSkillIDs, sortedUnique(disabled));
}

// Pin order is what orderedSkillIndices() sorts by, so this list must not be sorted. Pinning a
// skill again moves it to the end: a, b, c becomes b, c, a when a is pinned.
void setSkillPinned(std::string_view skillID, bool pinned, UserDefaults& defaults) {
  auto pins = loadPinnedSkillIDs(defaults);
  std::erase(pins, std::string(skillID));
  if (pinned) pins.emplace_back(skillID);
  settings::writeStringArray(defaults, settings::kPinnedSkillIDs, pins);
}

// Tries the stored text, then the caller's default, and ends at monthDayYear if neither names a
// format. The language is not considered; allowedTemplateDateFormat() does that.
TemplateDateFormat loadTemplateDateFormat(const UserDefaults& defaults, const std::string& key,
                                          std::string_view defaultRaw) {
  const std::string stored = settings::readString(defaults, key, std::string(defaultRaw));
  if (auto format = templateDateFormatFromRawValue(stored)) return *format;
  return templateDateFormatFromRawValue(defaultRaw).value_or(TemplateDateFormat::monthDayYear);
}

// Keeps a format the language permits and replaces any other: germanDayMonthYear stays for German
// but becomes monthDayYear for English.
TemplateDateFormat allowedTemplateDateFormat(TemplateDateFormat format, AppLanguage language) {
  const auto formats = dateFormatsFor(language);
  return std::find(formats.allowed.begin(), formats.allowed.end(), format) != formats.allowed.end()
             ? format
             : formats.fallback;
}

TemplateDateFormat defaultTemplateDateFormat(AppLanguage language) {
  return dateFormatsFor(language).fallback;
}

TemplateTimeFormat loadTemplateTimeFormat(const UserDefaults& defaults, const std::string& key,
                                          std::string_view defaultRaw) {
  // Same three steps as for dates, ending at twelveHour.
  const std::string stored = settings::readString(defaults, key, std::string(defaultRaw));
  if (auto format = templateTimeFormatFromRawValue(stored)) return *format;
  return templateTimeFormatFromRawValue(defaultRaw).value_or(TemplateTimeFormat::twelveHour);
}

std::string templateDateFormatPattern(const UserDefaults& defaults, AppLanguage language) {
  const std::string stored = settings::readString(defaults, settings::kTemplateDateFormat);
  // "custom" is a marker that sends the lookup to a second key. If the pattern there is rejected,
  // the result comes from the language's formats instead, so callers get a pattern either way.
  if (stored == settings::kCustomTemplateDateFormat) {
    if (auto custom = sanitizedCustomDateFormat(
            settings::readString(defaults, settings::kTemplateCustomDateFormat))) {
      return *custom;
    }
  }
  return std::string(
      rawValue(effectiveTemplateDateFormat(defaults, settings::kTemplateDateFormat, language)));
}

std::vector<TemplateDateFormat> templateDateFormatOptions(AppLanguage language) {
  return dateFormatsFor(language).allowed;
}

TemplateDateFormat effectiveTemplateDateFormat(const UserDefaults& defaults, const std::string& key,
                                               AppLanguage language) {
  const auto formats = dateFormatsFor(language);
  // Unknown text and a known format the language does not permit are treated alike. After a change
  // of language the stored choice can thus stop applying without being overwritten, and it applies
  // again when the language returns.
  if (auto stored = templateDateFormatFromRawValue(settings::readString(defaults, key));
      stored && std::ranges::find(formats.allowed, *stored) != formats.allowed.end()) {
    return *stored;
  }
  return formats.fallback;
}

std::string_view pickerPattern(TemplateDateFormat format) {
  // This one format is shown with a pattern of its own; the others use their stored text.
  if (format == TemplateDateFormat::chineseWeekdayYearMonthDay) return "yyyy年M月d日 星期E";
  return rawValue(format);
}

// Repairs input instead of rejecting it as sanitizedCustomDateFormat() does, and leaves
// surrounding blanks alone. A line break inside "yyyy" and "MM" is dropped, giving "yyyyMM".
std::string filteredCustomDateFormatInput(std::string_view input) {
  const auto text = unicodeOf(input);
  icu::UnicodeString kept;
  for (std::int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    // Advances by one or two UTF-16 units so that a character outside the basic plane is read
    // whole.
    i += U16_LENGTH(c);
    const auto type = u_charType(c);
    const bool isNewline =
        c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
    // U+2028 and U+2029 are separators rather than control characters in Unicode, so the type test
    // alone would let them through.
    if (isNewline || type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) continue;
    kept.append(c);
  }
  // Counted after filtering, so dropped characters do not use up the limit.
  const std::int32_t cut = offsetAfterGraphemes(kept, kMaximumCustomDatePatternCharacters);
  return utf8Of(cut < 0 ? kept : kept.tempSubString(0, cut));
}

std::string formattedDateExample(std::string_view pattern, std::string_view localeIdentifier,
                                 double epochMillis) {
  UErrorCode status = U_ZERO_ERROR;
  // Takes the pattern unchecked and formats in ICU's default time zone, so the same instant can
  // show another day elsewhere.
  icu::SimpleDateFormat formatter(unicodeOf(pattern),
                                  icu::Locale(std::string(localeIdentifier).c_str()), status);
  if (U_FAILURE(status)) return {};
  icu::UnicodeString formatted;
  formatter.format(epochMillis, formatted);
  return utf8Of(formatted);
}

// Accepts or rejects a pattern as a whole; apart from trimming it changes nothing. The checks run
// from cheap to costly, and the trial formatting comes last.
std::optional<std::string> sanitizedCustomDateFormat(std::string_view pattern) {
  const std::string candidate = platform::trimmed(pattern);
  if (candidate.empty()) return std::nullopt;
  const auto text = unicodeOf(candidate);
  // 80 characters pass and 81 are refused rather than cut.
  if (graphemeCount(text) > kMaximumCustomDatePatternCharacters) return std::nullopt;
  for (std::int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    const auto type = u_charType(c);
    if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) return std::nullopt;
    i += U16_LENGTH(c);
  }
  UErrorCode status = U_ZERO_ERROR;
  // Fixed locale and time zone, so a pattern is not accepted on one machine and refused on another
  // because of regional settings.
  icu::SimpleDateFormat formatter(text, icu::Locale("en_US_POSIX"), status);
  if (U_FAILURE(status)) return std::nullopt;
  // The formatter takes ownership of the zone, which must not be deleted here.
  formatter.adoptTimeZone(icu::TimeZone::createTimeZone("GMT"));
  icu::UnicodeString formatted;
  formatter.format(kCustomDatePatternProbeMillis, formatted);
  // Catches patterns that are not empty but print nothing visible, such as a quoted space.
  if (platform::isBlank(utf8Of(formatted))) return std::nullopt;
  // Returns the trimmed pattern, not the trial output.
  return candidate;
}

std::optional<std::vector<std::uint8_t>> loadNotesDatabaseAccessBookmark(
    const platform::UserDefaults& defaults) {
  // Hands back the stored bytes without interpreting them.
  return defaults.dataValue(settings::kNotesDatabaseAccessBookmark);
}

void saveNotesDatabaseAccessBookmark(const std::vector<std::uint8_t>& data,
                                     platform::UserDefaults& defaults) {
  defaults.set(settings::kNotesDatabaseAccessBookmark, platform::Bytes(data));
}

std::optional<std::string> mainBundleIdentifier() {
  const std::string identifier = ONDREL_BUNDLE_IDENTIFIER;
  // A build may define the macro as empty; that is reported as having no identifier.
  if (identifier.empty()) return std::nullopt;
  return identifier;
}

bool isDevelopmentBuild(const std::optional<std::string>& bundleIdentifier) {
  // An absent identifier equals no text, so such a build counts as a release build.
  return bundleIdentifier == kDevelopmentBundleIdentifier;
}
bool isDevelopmentBuild() { return isDevelopmentBuild(mainBundleIdentifier()); }
bool isReleaseBuild() { return !isDevelopmentBuild(); }

void registerUpdateDefaults(const std::optional<std::string>& bundleIdentifier,
                            UserDefaults& defaults) {
  // Development builds leave before the registration, so this function gives them no default for
  // automatic updates.
  if (isDevelopmentBuild(bundleIdentifier)) return;
  // Registers a default rather than storing a choice for the user.
  defaults.registerDefaults({{settings::kAutomaticallyUpdate, true}});
}

}  // namespace ondrel
