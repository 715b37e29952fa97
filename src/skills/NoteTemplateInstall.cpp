// The built-in templates and the scripts that put them into the user's "Templates" folder.
#include "platform/Localization.h"
#include "platform/LocalizationVariants.h"
#include "platform/TextTrimming.h"
#include "skills/NoteTemplateService.h"
#include "skills/ScriptText.h"
#include "skills/SkillsService.h"

namespace ondrel {

namespace {

// Works character by character, so the ampersand of an entity it has just written is not escaped
// again: "A&B <1>" becomes "A&amp;B &lt;1&gt;". Quotes stay as they are, which is enough for text
// between tags but not for an attribute value.
std::string escapedTitle(std::string_view title) {
  std::string out;
  for (char c : title) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// The newline goes in front of a line once there is some output, so "a" and "b" give "a\nb" with
// no newline at the end. Empty strings at the start would leave no blank line.
std::string joinedLines(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (auto line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// The raw body with every English heading line replaced by the display title's.
std::string localizedBody(std::string body, std::string_view title, std::string_view display) {
  // The heading is found only when the body spells it exactly like this, without attributes or
  // extra spaces; otherwise the body keeps its own heading.
  const std::string english = "<h1>" + std::string(title) + "</h1>";
  const std::string localized = "<h1>" + escapedTitle(display) + "</h1>";
  // The search resumes behind the inserted heading. In English both headings are the same, and
  // searching again from the match would find it forever.
  for (auto at = body.find(english); at != std::string::npos;
       at = body.find(english, at + localized.size())) {
    body.replace(at, english.size(), localized);
  }
  return body;
}

// The title is copied into the result, not moved, because localizedBody still reads it later in
// the same initializer list. The id and the body are needed once and can be moved.
NoteTemplateService::BuiltInTemplate builtIn(std::string id, std::string title,
                                             std::string_view summary, std::string body) {
  const auto display = platform::localized(title);
  return {std::move(id), title, display, platform::localized(summary),
          localizedBody(std::move(body), title, display)};
}

// A script that returned nothing counts as an empty answer, so it fails like any other unexpected
// text. Surrounding whitespace is trimmed before the comparison, and the answer is logged as
// private.
void expectAnswer(const std::optional<std::string>& result, std::string_view expected) {
  const auto answer = result ? platform::trimmed(*result) : std::string();
  if (answer == expected) return;
  NoteTemplateService::logger().error("Unexpected answer to the template folder script:",
                                      {platform::Logger::priv(answer)});
  throw NoteTemplateServiceError::databaseUnavailable(
      platform::localized("Notes did not confirm the Templates folder."));
}

}  // namespace

// Built on the first call and kept for the rest of the run, so the display titles, summaries and
// headings stay in the language that was in force then. The placeholders in double braces remain
// in the bodies as plain text.
const std::vector<NoteTemplateService::BuiltInTemplate>& NoteTemplateService::builtInTemplates() {
  static const std::vector<BuiltInTemplate> templates{
      builtIn("daily-note", "Daily Note", "Capture a simple daily plan and reflection.",
              joinedLines(
                  {"<h1>Daily Note</h1>", "<div><br></div>", "<div><b>Date:</b> {{date}}</div>",
                   "<div><br></div>", "<div><b>Top Priorities</b></div>", "<ul>", "<li></li>",
                   "<li></li>", "<li></li>", "</ul>", "<div><br></div>", "<div><b>Notes</b></div>",
                   "<div><br></div>", "<div><b>Tomorrow</b></div>", "<ul>", "<li></li>", "</ul>"})),
      builtIn("meeting-notes", "Meeting Notes", "Capture agenda, decisions, and action items.",
              joinedLines({"<h1>Meeting Notes</h1>",
                           "<div><br></div>",
                           "<div><b>Date:</b> {{date}}</div>",
                           "<div><b>Time:</b> {{time}}</div>",
                           "<div><b>Attendees:</b> </div>",
                           "<div><br></div>",
                           "<div><b>Agenda</b></div>",
                           "<ul>",
                           "<li></li>",
                           "</ul>",
                           "<div><br></div>",
                           "<div><b>Notes</b></div>",
                           "<div><br></div>",
                           "<div><b>Decisions</b></div>",
                           "<ul>",
                           "<li></li>",
                           "</ul>",
                           "<div><br></div>",
                           "<div><b>Action Items</b></div>",
                           "<ul>",
                           "<li></li>",
                           "</ul>"})),
  };
  return templates;
}

// The segment is placed inside the folder script and may use its targetFolder, as the install
// segment does. It also has to return the answer that the caller checks.
std::string NoteTemplateService::ensureTemplatesFolderScript(std::string_view segment) {
  return topLevelFolderScript(templateFolderNames(), "Templates", segment);
}

std::string NoteTemplateService::installTemplateScriptSegment(
    std::string_view displayTitle, std::string_view htmlBody,
    const std::vector<std::string>& knownTitles) {
  // The display title always comes first, so the AppleScript list is never empty and each further
  // title can simply be added after a comma.
  std::string known = appleScriptStringLiteral(displayTitle);
  for (const auto& entry : knownTitles) known += ", " + appleScriptStringLiteral(entry);
  // The search must come before the make command: the first note with a known title ends the
  // script with "existing", and only a folder without one gets a new note. Title and body go
  // through appleScriptStringLiteral, since a raw quote or line break would break the script text.
  return ScriptText{}
      .line(3, "set templateTitle to " + appleScriptStringLiteral(displayTitle))
      .line(3, "set knownTitles to {" + known + "}")
      .line(3, "set templateBody to " + appleScriptStringLiteral(htmlBody))
      .line(3, "repeat with theNote in notes of targetFolder")
      .line(4, "if knownTitles contains (name of theNote as text) then")
      .line(5, "return \"existing\"")
      .line(4, "end if")
      .line(3, "end repeat")
      .line(3, "make new note at targetFolder with properties {body:templateBody}")
      .line(3, "return \"created\"")
      .text();
}

// Returns true when a note with one of the known titles was already there and false when the
// script made a new one. The titles in other languages are passed along so that a note added under
// another language setting is found too.
platform::Task<bool> NoteTemplateService::installBuiltInTemplate(BuiltInTemplate builtIn) const {
  std::vector<std::string> known;
  for (auto& variant : platform::localizedVariants(builtIn.title)) {
    // The segment lists the display title itself, so it is left out here to avoid a duplicate.
    if (variant != builtIn.displayTitle) known.push_back(std::move(variant));
  }
  const auto result = co_await executeScript_(ensureTemplatesFolderScript(
      installTemplateScriptSegment(builtIn.displayTitle, builtIn.htmlBody, known)));
  const auto answer = result ? platform::trimmed(*result) : std::string();
  if (answer == "existing") co_return true;
  if (answer == "created") co_return false;
  // Nothing confirms that the note exists at this point, so an empty or unknown answer becomes an
  // error and is not reported as either outcome.
  logger().error("Unexpected answer to the template install script:",
                 {platform::Logger::priv(answer)});
  throw NoteTemplateServiceError::databaseUnavailable(
      platform::localized("Notes did not confirm that the template was added."));
}

platform::Task<void> NoteTemplateService::ensureTemplatesFolder() const {
  // The segment does nothing but return "ready", so the answer arrives only after the folder part
  // of the script has run through.
  expectAnswer(co_await executeScript_(
                   ensureTemplatesFolderScript(ScriptText{}.line(3, "return \"ready\"").text())),
               "ready");
}

}  // namespace ondrel
