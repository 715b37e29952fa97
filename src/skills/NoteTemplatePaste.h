#pragma once
// Pasting a note template, or any short text, at the Notes caret: the placeholders "{{date}}" and
// "{{time}}" filled with the current date and time, the template note's own title line dropped,
// the result written to the pasteboard (RTF and HTML when the template has some, and plain text),
// Command-V posted, and the user's pasteboard put back through the shared restoration once the
// paste is done. Keeps no state between calls; every call makes its own date formatters. Main
// executor only.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/Clock.h"
#include "platform/async/Task.h"
#include "platform/desktop/AttributedText.h"
#include "platform/desktop/Pasteboard.h"
#include "skills/NoteTemplateService.h"

namespace ondrel {

class PasteboardRestorationCoordinator;
namespace platform {
class UserDefaults;
}

struct NoteTemplatePastePayload {
  std::optional<std::string> rtfData;
  std::optional<std::string> htmlData;  // UTF-8
  std::string plainText;
  bool operator==(const NoteTemplatePastePayload&) const = default;
};

class NoteTemplatePasteService {
 public:
  static constexpr std::chrono::milliseconds kRestoreDelay{750};

  // The date and time texts, formatted with `pattern` in `localeIdentifier` and the time zone
  // named `timeZone` ("" for the system's).
  static std::string formatDate(platform::WallTime date, std::string_view pattern,
                                std::string_view localeIdentifier, std::string_view timeZone = {});

  // The template with its title dropped and its placeholders replaced (HTML-escaped in the HTML).
  static NoteTemplatePastePayload expandTemplate(const NoteTemplate& noteTemplate,
                                                 const std::string& dateText,
                                                 const std::string& timeText);
  // The date pattern and time pattern of the template settings for the stored interface
  // language, then `expandTemplate` and `pastePayload`.
  static platform::Task<bool> pasteTemplate(
      NoteTemplate noteTemplate, std::shared_ptr<PasteboardRestorationCoordinator> restoration,
      platform::Pasteboard& pasteboard, platform::UserDefaults& defaults,
      std::string localeIdentifier);
  // True when every flavour was written and Command-V posted; otherwise the user's pasteboard is
  // put back at once.
  static platform::Task<bool> pastePayload(
      NoteTemplatePastePayload payload,
      std::shared_ptr<PasteboardRestorationCoordinator> restoration,
      platform::Pasteboard& pasteboard);
  static bool writePayload(const NoteTemplatePastePayload& payload,
                           platform::Pasteboard& pasteboard);

  // Each placeholder occurrence replaced once, earliest first; replacements are never searched.
  static std::string replacePlaceholders(std::string_view text, const std::string& dateText,
                                         const std::string& timeText);
  // The same in styled text; the filled-in text takes the placeholder's formatting.
  static platform::AttributedText replacePlaceholders(const platform::AttributedText& text,
                                                      const std::string& dateText,
                                                      const std::string& timeText);
  static std::string escapeHTML(std::string_view text);
  // The first element of the HTML whose text is not blank, cut out; the HTML unchanged without
  // one.
  static std::string removeHTMLTitle(std::string_view html);
  // The first line with text removed with its line break, then the white space at the start.
  static platform::AttributedText removeAttributedTitle(const platform::AttributedText& text);
  // The first non-blank line removed, the rest joined with LF and trimmed.
  static std::string removePlainTitle(std::string_view text);
};

}  // namespace ondrel
