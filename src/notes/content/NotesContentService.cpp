/*
 * Builds the AppleScript texts sent to Notes, runs them through a replaceable function and turns
 * each text answer into a value, an empty result or a typed error. The public operations share one
 * path: copy the runner, move to the background, await the script, parse the answer. Scripts and
 * parsers depend on each other, because the order of the fields, the separator and the error
 * prefix must agree on both sides.
 */
#include "notes/content/NotesContentService.h"

#include "notes/interaction/AppleScriptRunner.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/desktop/AppleScript.h"

namespace ondrel {

using platform::Logger;

namespace {

constexpr std::string_view kSeparator = "\x1E";
// The scripts spell this prefix out in their own text, so a change here must be made there as
// well.
constexpr std::string_view kErrorPrefix = "ERR:";

std::string joinLines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (const auto line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

// Relies on the lines before it in the script having set theNote and theBody. The order of
// identity, title and body is the one parseBodyAnswer splits by.
const std::string& answerLine() {
  static const std::string line = std::string("        return (id of theNote as text) & \"") +
                                  std::string(kSeparator) + "\" & (name of theNote as text) & \"" +
                                  std::string(kSeparator) + "\" & theBody";
  return line;
}

}  // namespace

NotesContentError::NotesContentError(Case kind, std::string message)
    : kind_(kind), message_(std::move(message)) {
  // Runs after the initialisers because the description reads both the kind and the message.
  setUserText(errorDescription());
}

std::string NotesContentError::errorDescription() const {
  switch (kind_) {
    case Case::appleScriptError:
      return platform::localized("Apple Notes returned an error: ") + message_;
    case Case::appleScriptUnavailable:
      return platform::localized("Ondrel could not talk to Apple Notes via AppleScript.");
    case Case::lockedNote:
      return platform::localized(
          "The selected note is locked. Unlock it in Apple Notes to share its contents.");
  }
  return {};
}

const platform::Logger& NotesContentService::logger() {
  static const Logger instance("NotesContentService");
  return instance;
}

NotesContentService::ExecuteScript NotesContentService::defaultExecuteScript() {
  // The lambda captures nothing and takes the script by value, so the suspended coroutine owns
  // what it needs. Runner errors are translated here, which lets callers deal with one error type
  // for them: an unavailable runner has its own case, and other kinds keep their message.
  return [](std::string script) -> platform::Task<std::optional<std::string>> {
    try {
      co_return co_await runAppleScript(std::move(script), "Notes AppleScript body fetch",
                                        logger());
    } catch (const AppleScriptExecutionError& error) {
      if (error.kind() == AppleScriptExecutionError::Case::unavailable)
        throw NotesContentError::appleScriptUnavailable();
      throw NotesContentError::appleScriptError(error.message());
    }
  };
}

NotesContentService::NotesContentService(ExecuteScript executeScript)
    : executeScript_(std::move(executeScript)) {}

// Has no try block, so an error inside Notes is raised to the runner instead of coming back as
// "ERR:" text. With several notes selected, only the first is used.
std::string NotesContentService::selectedNoteMetadataScript() {
  const std::string answer = std::string("        return (id of theNote as text) & \"") +
                             std::string(kSeparator) + "\" & (name of theNote as text)";
  return joinLines({"with timeout of 15 seconds", "    tell application \"Notes\"",
                    "        set sel to selection",
                    "        if (count of sel) is 0 then return \"\"",
                    "        set theNote to item 1 of sel", answer, "    end tell", "end timeout"});
}

std::string NotesContentService::selectedNoteBodyScript() {
  return joinLines(
      {"with timeout of 15 seconds", "    tell application \"Notes\"",
       "        set sel to selection", "        if (count of sel) is 0 then return \"\"",
       "        set theNote to item 1 of sel", "        try",
       "            set theBody to body of theNote", "        on error errMsg number errNum",
       "            return \"ERR:\" & errNum & \":\" & errMsg", "        end try", answerLine(),
       "    end tell", "end timeout"});
}

// The two try blocks give error -1728 different meanings. While looking up the note it means there
// is no such note and the answer is empty; while reading the body it comes back as "ERR:-1728:"
// and is reported as a locked note. Merging the blocks would lose that difference.
std::optional<std::string> NotesContentService::noteBodyScript(std::string_view id) {
  const std::string trimmed = platform::trimmed(id);
  if (trimmed.empty()) return std::nullopt;
  // Quoting turns the identity into one AppleScript string literal, so quotation marks in it do
  // not end the string early.
  const std::string quoted = platform::appleScriptQuoted(trimmed);
  return joinLines(
      {"with timeout of 15 seconds", "    tell application \"Notes\"", "        try",
       "            set theNote to note id " + quoted, "        on error errMsg number errNum",
       "            if errNum is -1728 then return \"\"",
       "            return \"ERR:\" & errNum & \":\" & errMsg", "        end try", "        try",
       "            set theBody to body of theNote", "        on error errMsg number errNum",
       "            return \"ERR:\" & errNum & \":\" & errMsg", "        end try", answerLine(),
       "    end tell", "end timeout"});
}

std::optional<NotesNoteMetadata> NotesContentService::parseMetadataAnswer(
    const std::optional<std::string>& answer) {
  if (!answer || answer->empty()) return std::nullopt;
  const std::string& text = *answer;
  if (text.starts_with(kErrorPrefix))
    throw NotesContentError::appleScriptError(text.substr(kErrorPrefix.size()));
  const auto split = text.find(kSeparator);
  // Without a separator the whole text is the identity and the title stays empty. Otherwise only
  // the first separator splits, and later ones remain in the title.
  if (split == std::string::npos) return NotesNoteMetadata{text, {}};
  return NotesNoteMetadata{text.substr(0, split), text.substr(split + kSeparator.size())};
}

std::optional<NotesNoteBody> NotesContentService::parseBodyAnswer(
    const std::optional<std::string>& answer) {
  if (!answer || answer->empty()) return std::nullopt;
  const std::string& text = *answer;
  if (text.starts_with(kErrorPrefix)) {
    // The pattern's first colon is the one that ends the prefix, so the search must use the full
    // text and not the part after "ERR:". An answer of "ERR:-1700:x" goes on to become a script
    // error with the message "-1700:x".
    if (text.find(":-1728:") != std::string::npos) throw NotesContentError::lockedNote();
    throw NotesContentError::appleScriptError(text.substr(kErrorPrefix.size()));
  }
  NotesNoteBody body;
  const auto first = text.find(kSeparator);
  if (first == std::string::npos) {
    body.id = text;
  } else {
    body.id = text.substr(0, first);
    const auto rest = first + kSeparator.size();
    const auto second = text.find(kSeparator, rest);
    // With a single separator the second field is taken as the HTML and the title stays empty.
    // With two or more, anything after the second belongs to the HTML, further separators
    // included.
    if (second == std::string::npos) {
      body.html = text.substr(rest);
    } else {
      body.title = text.substr(rest, second - rest);
      body.html = text.substr(second + kSeparator.size());
    }
  }
  // Logs the identity and the size only; the title and the text of the note stay out of the log.
  logger().info(
      "Fetched Notes body",
      {Logger::pub("id=" + body.id), Logger::pub("htmlBytes=" + std::to_string(body.html.size()))});
  return body;
}

platform::Task<std::optional<NotesNoteMetadata>> NotesContentService::selectedNoteMetadata() const {
  // The copy lives in the coroutine, so nothing after the first suspension reads a member of the
  // service.
  auto execute = executeScript_;
  // Leaves the caller's thread before the script runs, as Notes may take up to the 15-second
  // timeout to answer.
  co_await platform::resumeOn(platform::Runtime::background());
  auto answer = co_await execute(selectedNoteMetadataScript());
  co_return parseMetadataAnswer(answer);
}

platform::Task<std::optional<NotesNoteBody>> NotesContentService::selectedNoteBody() const {
  auto execute = executeScript_;
  co_await platform::resumeOn(platform::Runtime::background());
  auto answer = co_await execute(selectedNoteBodyScript());
  co_return parseBodyAnswer(answer);
}

platform::Task<std::optional<NotesNoteBody>> NotesContentService::noteBody(std::string id) const {
  auto execute = executeScript_;
  // Built before the switch to the background, so a blank identity ends here without a change of
  // thread or a script.
  auto script = noteBodyScript(id);
  if (!script) co_return std::nullopt;
  co_await platform::resumeOn(platform::Runtime::background());
  auto answer = co_await execute(std::move(*script));
  co_return parseBodyAnswer(answer);
}

}  // namespace ondrel
