/*
 * Turns a template note into pasteboard content and pastes it with a posted Command-V.
 * pasteTemplate formats one instant as a date and a time text, expandTemplate cuts the title and
 * then fills the placeholders for each flavour, and pastePayload does the pasteboard work. That
 * last step depends on its order: put back what is pending, capture, write, post the key, schedule
 * the restore. The rich-text helpers work on byte offsets into the joined characters of all runs.
 */
#include "skills/NoteTemplatePaste.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <regex>

#include "notes/content/NoteContentParser.h"
#include "platform/HTMLEscaping.h"
#include "platform/TextTrimming.h"
#include "platform/Unicode.h"
#include "platform/UserDefaults.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/Event.h"
#include "preferences/AppSettings.h"
#include "preferences/FeatureSettings.h"
#include "system/KeyStroke.h"
#include "system/PasteboardRestoration.h"

namespace ondrel {

namespace {

constexpr std::string_view kDateToken = "{{date}}";
constexpr std::string_view kTimeToken = "{{time}}";

using platform::AttributedText;
using platform::TextRunAttributes;

// The runs of `text` between the bytes `from` and `to` of its characters.
AttributedText slice(const AttributedText& text, std::size_t from, std::size_t to) {
  // Keeps the overlap of each run with the range. For runs "ab" and "cde" and the range 1 to 4,
  // the first run gives a=1, b=2 and so "b", the second a=2, b=4 and so "cd". An empty range gives
  // an empty result.
  AttributedText out;
  std::size_t at = 0;
  for (const auto& run : text.runs()) {
    const std::size_t start = at;
    at += run.text.size();
    const std::size_t a = std::max(start, from);
    const std::size_t b = std::min(at, to);
    if (a < b) out.append(std::string_view(run.text).substr(a - start, b - a), run.attributes);
  }
  return out;
}

// Finds the first run whose end lies past the offset, so a boundary belongs to the run that starts
// there. With runs of 2 and 3 bytes, offset 2 gives the second run, offset 5 nothing.
std::optional<TextRunAttributes> attributesAt(const AttributedText& text, std::size_t offset) {
  std::size_t at = 0;
  for (const auto& run : text.runs()) {
    at += run.text.size();
    if (offset < at) return run.attributes;
  }
  return std::nullopt;
}

// ASCII only: in UTF-8 these bytes never occur inside a longer character, so removeAttributedTitle
// can skip them without splitting one.
bool isBlankByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

AttributedText NoteTemplatePasteService::removeAttributedTitle(const AttributedText& text) {
  const std::string characters = text.string();
  for (std::size_t start = 0; start < characters.size();) {
    const auto end = characters.find('\n', start);
    const std::size_t lineEnd = end == std::string::npos ? characters.size() : end;
    const std::size_t next = end == std::string::npos ? characters.size() : end + 1;
    // Blank lines ahead of the title are passed over, not yet cut. For "\n Title\nBody" the title
    // line starts at 1 and next is 8, so rest becomes "\nBody" and the scan for leading blanks
    // leaves "Body".
    if (platform::trimmed(std::string_view(characters).substr(start, lineEnd - start)).empty()) {
      start = next;
      continue;
    }
    AttributedText rest = slice(text, 0, start);
    rest.append(slice(text, next, characters.size()));
    const std::string restCharacters = rest.string();
    std::size_t lead = 0;
    while (lead < restCharacters.size() && isBlankByte(restCharacters[lead])) ++lead;
    return slice(rest, lead, restCharacters.size());
  }
  return {};
}

AttributedText NoteTemplatePasteService::replacePlaceholders(const AttributedText& text,
                                                             const std::string& dateText,
                                                             const std::string& timeText) {
  const std::string characters = text.string();
  AttributedText out;
  std::size_t at = 0;
  while (true) {
    const auto date = characters.find(kDateToken, at);
    const auto time = characters.find(kTimeToken, at);
    // npos is the largest size_t, so min gives the earlier token, or npos only when neither is
    // left. In "{{time}} {{date}}" time is 0 and date 9, so next is 0 and the search resumes at 8.
    const auto next = std::min(date, time);
    if (next == std::string::npos) break;
    out.append(slice(text, at, next));
    // The filled-in text takes the formatting of the placeholder.
    out.append(next == date ? dateText : timeText,
               attributesAt(text, next).value_or(TextRunAttributes{}));
    at = next + kDateToken.size();  // both tokens have the same length
  }
  out.append(slice(text, at, characters.size()));
  return out;
}

std::string NoteTemplatePasteService::formatDate(platform::WallTime date, std::string_view pattern,
                                                 std::string_view localeIdentifier,
                                                 std::string_view timeZone) {
  UErrorCode status = U_ZERO_ERROR;
  const auto unicodePattern = icu::UnicodeString::fromUTF8(
      icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  icu::SimpleDateFormat formatter(
      unicodePattern, icu::Locale::createCanonical(std::string(localeIdentifier).c_str()), status);
  if (U_FAILURE(status)) return {};
  if (!timeZone.empty()) {
    // The formatter takes ownership of the zone. For an unrecognised name ICU returns its unknown
    // zone, which behaves like GMT, not null.
    formatter.adoptTimeZone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(std::string(timeZone))));
  }
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
  icu::UnicodeString formatted;
  formatter.format(static_cast<UDate>(millis), formatted);
  std::string out;
  formatted.toUTF8String(out);
  return out;
}

std::string NoteTemplatePasteService::replacePlaceholders(std::string_view text,
                                                          const std::string& dateText,
                                                          const std::string& timeText) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto date = text.find(kDateToken, at);
    const auto time = text.find(kTimeToken, at);
    const auto next = std::min(date, time);
    if (next == std::string_view::npos) break;
    out.append(text.substr(at, next - at));
    out += next == date ? dateText : timeText;
    at = next + kDateToken.size();  // both tokens have the same length
  }
  if (at < text.size()) out.append(text.substr(at));
  return out;
}

std::string NoteTemplatePasteService::escapeHTML(std::string_view text) {
  // Quotes and apostrophes too: the date and time patterns are the user's own text.
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0;;) {
    // Apostrophes are written here as finished entities, outside the escaped pieces, so their
    // ampersand is not escaped again: "o'clock" goes out as "o", the entity, "clock". After the
    // last apostrophe the oversized count is clamped by substr.
    const std::size_t apostrophe = text.find('\'', at);
    platform::appendHTMLEscaped(out, text.substr(at, apostrophe - at), true);
    if (apostrophe == std::string_view::npos) break;
    out += "&#39;";
    at = apostrophe + 1;
  }
  return out;
}

std::string NoteTemplatePasteService::removeHTMLTitle(std::string_view html) {
  // The backreference ties the closing tag to the opening name, and the word boundary keeps p from
  // matching the start of pre.
  static const std::regex block(R"(<(div|p|h[1-6]|blockquote|pre|li)\b[^>]*>[\s\S]*?</\1>)",
                                std::regex::icase | std::regex::ECMAScript);
  // The iterator and its matches point into this string, so it must outlive the loop.
  const std::string text(html);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), block);
       it != std::sregex_iterator(); ++it) {
    // Blankness is judged on the parsed text, not the markup. Blank elements before the title stay
    // in the result, since only the matched range is cut out.
    const auto parsed = NoteContentParser::parse(it->str(), false).text;
    if (platform::trimmed(parsed).empty()) continue;
    return text.substr(0, it->position()) + text.substr(it->position() + it->length());
  }
  return text;
}

std::string NoteTemplatePasteService::removePlainTitle(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  for (auto it = lines.begin(); it != lines.end(); ++it) {
    if (!platform::trimmed(*it).empty()) {
      // The loop must end here: erase invalidates the iterator, and only one line may go.
      lines.erase(it);
      break;
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined.append(lines[i]);
  }
  return platform::trimmed(joined);
}

NoteTemplatePastePayload NoteTemplatePasteService::expandTemplate(const NoteTemplate& noteTemplate,
                                                                  const std::string& dateText,
                                                                  const std::string& timeText) {
  NoteTemplatePastePayload payload;
  std::optional<AttributedText> rich;
  // Without HTML that is valid UTF-8 and has text, rich stays unset and the payload carries plain
  // text alone.
  if (noteTemplate.html && unicode::isValidUtf8(*noteTemplate.html) &&
      !platform::trimmed(NoteContentParser::parse(*noteTemplate.html, false).text).empty()) {
    rich = AttributedText::fromHTML(*noteTemplate.html);
  }
  if (!rich) {
    // The title goes before the placeholders are filled, here and in the rich branch. With a title
    // of "{{date}}" and an empty dateText, filling first would blank that line and the first body
    // line would be cut instead.
    payload.plainText =
        replacePlaceholders(removePlainTitle(noteTemplate.plainText), dateText, timeText);
    return payload;
  }
  // The same title leaves every flavour: the HTML's first block with text, the rich text's first
  // line with text.
  payload.htmlData = replacePlaceholders(removeHTMLTitle(*noteTemplate.html), escapeHTML(dateText),
                                         escapeHTML(timeText));
  const auto text = replacePlaceholders(removeAttributedTitle(*rich), dateText, timeText);
  payload.rtfData = text.rtfData();
  payload.plainText = platform::trimmed(text.string());
  return payload;
}

bool NoteTemplatePasteService::writePayload(const NoteTemplatePastePayload& payload,
                                            platform::Pasteboard& pasteboard) {
  // From here the old content is gone. On false the pasteboard may hold part of the payload, so
  // the caller has to restore it, as pastePayload does.
  pasteboard.clearContents();
  if (payload.rtfData && !pasteboard.setData(platform::PasteboardBytes(payload.rtfData->begin(),
                                                                       payload.rtfData->end()),
                                             platform::Pasteboard::kRTF)) {
    return false;
  }
  if (payload.htmlData && !pasteboard.setData(platform::PasteboardBytes(payload.htmlData->begin(),
                                                                        payload.htmlData->end()),
                                              platform::Pasteboard::kHTML)) {
    return false;
  }
  return pasteboard.setString(payload.plainText, platform::Pasteboard::kString);
}

platform::Task<bool> NoteTemplatePasteService::pastePayload(
    NoteTemplatePastePayload payload, std::shared_ptr<PasteboardRestorationCoordinator> restoration,
    platform::Pasteboard& pasteboard) {
  // What an earlier paste left pending goes back first, so the snapshot is the user's own.
  co_await restoration->restorePendingSnapshot();
  auto snapshot = PasteboardSnapshot::capture(pasteboard);
  if (!writePayload(payload, pasteboard) ||
      !postKeyStroke(kKeyCodeV, platform::Modifier::kCommand)) {
    PasteboardSnapshot::restore(snapshot, pasteboard);
    co_return false;
  }
  // Posting the key does not wait for the target to read the pasteboard, hence the delay before
  // the restore. The change count is read after the write, so it belongs to this payload.
  restoration->scheduleRestore(std::move(snapshot), pasteboard, pasteboard.changeCount(),
                               kRestoreDelay);
  co_return true;
}

platform::Task<bool> NoteTemplatePasteService::pasteTemplate(
    NoteTemplate noteTemplate, std::shared_ptr<PasteboardRestorationCoordinator> restoration,
    platform::Pasteboard& pasteboard, platform::UserDefaults& defaults,
    std::string localeIdentifier) {
  // Both texts use this one clock reading; two readings around midnight could pair the old date
  // with the new day's time.
  const auto now = platform::Runtime::clock().wallNow();
  const auto language = resolveAppLanguage(defaults, {});
  const auto datePattern = templateDateFormatPattern(defaults, language);
  const auto timeFormat = loadTemplateTimeFormat(defaults, settings::kTemplateTimeFormat,
                                                 rawValue(TemplateTimeFormat::twelveHour));
  // The time format's raw value is itself the pattern, so changing it changes the pasted text.
  auto payload = expandTemplate(noteTemplate, formatDate(now, datePattern, localeIdentifier),
                                formatDate(now, rawValue(timeFormat), localeIdentifier));
  co_return co_await pastePayload(std::move(payload), std::move(restoration), pasteboard);
}

}  // namespace ondrel
