/*
 * Converts the settings enumerations to their stored text and back. One table per text-stored type
 * serves both directions: rawValue indexes it by the enumerator's number, and the reverse lookup
 * walks the all-cases list and compares rawValue results. Each table must therefore follow the
 * declaration order of its enumeration. Chat retention has no table, only a localized title.
 */
#include "preferences/SettingsEnumerations.h"

#include "platform/Localization.h"

namespace ondrel {
namespace {

// Matching is exact and case-sensitive, and unknown text gives none. For example, "HH:mm:ss" fails
// against twentyFourHour and matches the second time format.
template <typename E, std::size_t N>
std::optional<E> enumerationFromRaw(const std::array<E, N>& all, std::string_view text) {
  for (E value : all) {
    if (rawValue(value) == text) return value;
  }
  return std::nullopt;
}

// The index is not checked, so the enumerators must run from 0 without gaps and `value` must be a
// declared one. The views refer to string literals and stay valid for the whole run.
template <std::size_t N>
std::string_view at(const std::array<std::string_view, N>& names, auto value) {
  return names[static_cast<std::size_t>(value)];
}

// The array sizes are written out, so a missing name still compiles and leaves an empty view at
// the end, while one too many does not compile.
constexpr std::array<std::string_view, 3> kVisibilityNames{"editorFocused", "alwaysWhenNotesActive",
                                                           "never"};
constexpr std::array<std::string_view, 5> kLauncherNames{
    "backlinks", "tableOfContents", "assistant", "commandPalette", "quickOpen"};
constexpr std::array<std::string_view, 16> kFormattingNames{
    "title",     "heading",      "subheading",    "body",      "bold",       "italic",
    "underline", "addLink",      "strikethrough", "highlight", "monostyled", "quote",
    "checklist", "bulletedList", "numberedList",  "table"};
// These strings are both the stored form and the date pattern. After a change to one, values
// stored in the old form are no longer recognized.
constexpr std::array<std::string_view, 13> kDatePatterns{
    "MMM d, yyyy", "d MMMM yyyy",      "yyyy-MM-dd",         "yyyyMMdd", "MM/dd/yyyy",
    "dd/MM/yyyy",  "EEE, MMM d, yyyy", "yyyy年M月d日",       "yyyy/M/d", "yyyy年M月d日 EEEE",
    "dd.MM.yyyy",  "yyyy년 M월 d일",   "yyyy년 M월 d일 EEEE"};
constexpr std::array<std::string_view, 3> kTimePatterns{"HH:mm", "HH:mm:ss", "h:mm a"};

}  // namespace

std::string_view rawValue(AILauncherVisibility value) { return at(kVisibilityNames, value); }
std::optional<AILauncherVisibility> aiLauncherVisibilityFromRawValue(std::string_view text) {
  return enumerationFromRaw(kAllAILauncherVisibilities, text);
}

std::string_view rawValue(AILauncherAction value) { return at(kLauncherNames, value); }
std::optional<AILauncherAction> aiLauncherActionFromRawValue(std::string_view text) {
  return enumerationFromRaw(kAllAILauncherActions, text);
}

std::string_view rawValue(InlineFormattingAction value) { return at(kFormattingNames, value); }
std::optional<InlineFormattingAction> inlineFormattingActionFromRawValue(std::string_view text) {
  return enumerationFromRaw(kAllInlineFormattingActions, text);
}

std::string title(ChatHistoryRetention value) {
  switch (value) {
    case ChatHistoryRetention::sevenDays:
      return platform::localized("7 days");
    case ChatHistoryRetention::thirtyDays:
      return platform::localized("30 days");
    case ChatHistoryRetention::never:
      return platform::localized("Never");
  }
  // Reached only by a number that is not an enumerator, such as 14 cast to the type.
  return {};
}

std::string_view rawValue(TemplateDateFormat value) { return at(kDatePatterns, value); }
std::optional<TemplateDateFormat> templateDateFormatFromRawValue(std::string_view text) {
  return enumerationFromRaw(kAllTemplateDateFormats, text);
}

std::string_view rawValue(TemplateTimeFormat value) { return at(kTimePatterns, value); }
std::optional<TemplateTimeFormat> templateTimeFormatFromRawValue(std::string_view text) {
  return enumerationFromRaw(kAllTemplateTimeFormats, text);
}

}  // namespace ondrel
