/*
 * Declares each choice as an enumeration with a constexpr list of its cases. The types stored as
 * text add a rawValue overload and a reverse lookup that gives none for unknown text. Their
 * enumerator numbers index the name tables in the .cpp file, so a new case has to take the same
 * position in the enumeration and in its table. Chat retention differs: its numbers are themselves
 * the stored form, and it offers a title instead.
 */
#pragma once
// Enumerations of other components whose raw values are stored in the settings model: the
// floating launcher, the formatting toolbar, chat-history retention and the template date and
// time formats. Declaration order is the order of the pickers and of the all-cases lists.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

enum class AILauncherVisibility { editorFocused, alwaysWhenNotesActive, never };
// The reverse lookup searches only this list. A case left out of it could still be written as text
// but would not be recognized when read back.
inline constexpr std::array<AILauncherVisibility, 3> kAllAILauncherVisibilities{
    AILauncherVisibility::editorFocused, AILauncherVisibility::alwaysWhenNotesActive,
    AILauncherVisibility::never};
std::string_view rawValue(AILauncherVisibility value);
std::optional<AILauncherVisibility> aiLauncherVisibilityFromRawValue(std::string_view text);

// Saved selections follow this order too, so moving a case changes the order of the stored array.
enum class AILauncherAction { backlinks, tableOfContents, assistant, commandPalette, quickOpen };
inline constexpr std::array<AILauncherAction, 5> kAllAILauncherActions{
    AILauncherAction::backlinks, AILauncherAction::tableOfContents, AILauncherAction::assistant,
    AILauncherAction::commandPalette, AILauncherAction::quickOpen};
std::string_view rawValue(AILauncherAction value);
std::optional<AILauncherAction> aiLauncherActionFromRawValue(std::string_view text);

enum class InlineFormattingAction {
  title,
  heading,
  subheading,
  body,
  bold,
  italic,
  underline,
  addLink,
  strikethrough,
  highlight,
  monostyled,
  quote,
  checklist,
  bulletedList,
  numberedList,
  table,
};
// The size is fixed by hand: if it is raised without adding an entry, the last element becomes the
// enumerator with value 0, here a second title.
inline constexpr std::array<InlineFormattingAction, 16> kAllInlineFormattingActions{
    InlineFormattingAction::title,         InlineFormattingAction::heading,
    InlineFormattingAction::subheading,    InlineFormattingAction::body,
    InlineFormattingAction::bold,          InlineFormattingAction::italic,
    InlineFormattingAction::underline,     InlineFormattingAction::addLink,
    InlineFormattingAction::strikethrough, InlineFormattingAction::highlight,
    InlineFormattingAction::monostyled,    InlineFormattingAction::quote,
    InlineFormattingAction::checklist,     InlineFormattingAction::bulletedList,
    InlineFormattingAction::numberedList,  InlineFormattingAction::table};
std::string_view rawValue(InlineFormattingAction value);
std::optional<InlineFormattingAction> inlineFormattingActionFromRawValue(std::string_view text);

// Stored as the number of days; 0 keeps chats forever.
enum class ChatHistoryRetention { sevenDays = 7, thirtyDays = 30, never = 0 };
// The list is not in numeric order: never has the value 0 but comes last. A stored number outside
// it, such as 14, is read as thirtyDays.
inline constexpr std::array<ChatHistoryRetention, 3> kAllChatHistoryRetentions{
    ChatHistoryRetention::sevenDays, ChatHistoryRetention::thirtyDays, ChatHistoryRetention::never};
// Text for display, which depends on the language and so must not be stored or parsed.
std::string title(ChatHistoryRetention value);

// Raw values are the date patterns themselves.
enum class TemplateDateFormat {
  // Also the final fallback of loadTemplateDateFormat, when neither the stored text nor the given
  // default is known.
  monthDayYear,
  dayFullMonthYear,
  isoDate,
  compactDate,
  // Month first, where dayMonthSlashYear puts the day first: 4 March 2025 is 03/04/2025 here and
  // 04/03/2025 there.
  monthDaySlashYear,
  dayMonthSlashYear,
  weekdayMonthDayYear,
  chineseYearMonthDay,
  yearMonthDaySlash,
  chineseWeekdayYearMonthDay,
  // This is dd.MM.yyyy; the default for German is dayMonthSlashYear, dd/MM/yyyy.
  germanDayMonthYear,
  koreanYearMonthDay,
  koreanWeekdayYearMonthDay,
};
inline constexpr std::array<TemplateDateFormat, 13> kAllTemplateDateFormats{
    TemplateDateFormat::monthDayYear,
    TemplateDateFormat::dayFullMonthYear,
    TemplateDateFormat::isoDate,
    TemplateDateFormat::compactDate,
    TemplateDateFormat::monthDaySlashYear,
    TemplateDateFormat::dayMonthSlashYear,
    TemplateDateFormat::weekdayMonthDayYear,
    TemplateDateFormat::chineseYearMonthDay,
    TemplateDateFormat::yearMonthDaySlash,
    TemplateDateFormat::chineseWeekdayYearMonthDay,
    TemplateDateFormat::germanDayMonthYear,
    TemplateDateFormat::koreanYearMonthDay,
    TemplateDateFormat::koreanWeekdayYearMonthDay};
std::string_view rawValue(TemplateDateFormat value);
// Accepts only the patterns listed above, so the stored word "custom" gives none and callers have
// to handle it themselves.
std::optional<TemplateDateFormat> templateDateFormatFromRawValue(std::string_view text);

enum class TemplateTimeFormat { twentyFourHour, twentyFourHourWithSeconds, twelveHour };
inline constexpr std::array<TemplateTimeFormat, 3> kAllTemplateTimeFormats{
    TemplateTimeFormat::twentyFourHour, TemplateTimeFormat::twentyFourHourWithSeconds,
    TemplateTimeFormat::twelveHour};
std::string_view rawValue(TemplateTimeFormat value);
std::optional<TemplateTimeFormat> templateTimeFormatFromRawValue(std::string_view text);

}  // namespace ondrel
