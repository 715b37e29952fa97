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

}  // namespace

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
    const std::size_t apostrophe = text.find('\'', at);
    platform::appendHTMLEscaped(out, text.substr(at, apostrophe - at), true);
    if (apostrophe == std::string_view::npos) break;
    out += "&#39;";
    at = apostrophe + 1;
  }
  return out;
}

std::string NoteTemplatePasteService::removeHTMLTitle(std::string_view html) {
  static const std::regex block(R"(<(div|p|h[1-6]|blockquote|pre|li)\b[^>]*>[\s\S]*?</\1>)",
                                std::regex::icase | std::regex::ECMAScript);
  const std::string text(html);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), block);
       it != std::sregex_iterator(); ++it) {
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
  // The same title line leaves every flavour: the plain text is cut by its first non-empty line,
  // which is the text of the HTML's first non-empty block.
  payload.plainText =
      replacePlaceholders(removePlainTitle(noteTemplate.plainText), dateText, timeText);
  if (noteTemplate.html && unicode::isValidUtf8(*noteTemplate.html) &&
      !platform::trimmed(NoteContentParser::parse(*noteTemplate.html, false).text).empty()) {
    payload.htmlData = replacePlaceholders(removeHTMLTitle(*noteTemplate.html),
                                           escapeHTML(dateText), escapeHTML(timeText));
  }
  return payload;
}

bool NoteTemplatePasteService::writePayload(const NoteTemplatePastePayload& payload,
                                            platform::Pasteboard& pasteboard) {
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
  restoration->scheduleRestore(std::move(snapshot), pasteboard, pasteboard.changeCount(),
                               kRestoreDelay);
  co_return true;
}

platform::Task<bool> NoteTemplatePasteService::pasteTemplate(
    NoteTemplate noteTemplate, std::shared_ptr<PasteboardRestorationCoordinator> restoration,
    platform::Pasteboard& pasteboard, platform::UserDefaults& defaults,
    std::string localeIdentifier) {
  const auto now = platform::Runtime::clock().wallNow();
  const auto language = resolveAppLanguage(defaults, {});
  const auto datePattern = templateDateFormatPattern(defaults, language);
  const auto timeFormat = loadTemplateTimeFormat(defaults, settings::kTemplateTimeFormat,
                                                 rawValue(TemplateTimeFormat::twelveHour));
  auto payload = expandTemplate(noteTemplate, formatDate(now, datePattern, localeIdentifier),
                                formatDate(now, rawValue(timeFormat), localeIdentifier));
  co_return co_await pastePayload(std::move(payload), std::move(restoration), pasteboard);
}

}  // namespace ondrel
