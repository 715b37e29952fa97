#pragma once
// Script texts written line by line with four spaces of indentation per level, lines joined by
// line feeds. Internal to the skills and templates services.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Logger.h"
#include "platform/async/Task.h"

namespace ondrel {

class ScriptText {
 public:
  ScriptText& line(int level, std::string_view text) {
    start();
    text_.append(static_cast<std::size_t>(level) * 4, ' ');
    text_ += text;
    return *this;
  }
  ScriptText& empty() {
    start();
    return *this;
  }
  // Text inserted as it is, with its own lines and indentation.
  ScriptText& raw(std::string_view text) {
    start();
    text_ += text;
    return *this;
  }
  const std::string& text() const { return text_; }

 private:
  void start() {
    if (started_) text_ += '\n';
    started_ = true;
  }
  std::string text_;
  bool started_ = false;
};

// The script that lists every top-level folder with one of `folderNames` in every account, and
// each note in it with its HTML body: rows split by U+001E, fields by U+001F; either separator
// inside a note's title or body is sent as a space.
struct NotesFolderFetchScript {
  std::vector<std::string> folderNames;
  std::string rowsVariable;  // "skillRows"
  std::string textVariable;  // "skillText"
  std::string noteKind;      // the first field of a note row: "skill"
  // The note row's modification field: a variable set to "" before the row, or a literal "".
  bool modificationVariable = false;
};
std::string notesFolderFetchScript(const NotesFolderFetchScript& script);
// "folderName is \"A\" or folderName is \"B\"": fixed names, never escaped.
std::string folderNameCondition(const std::vector<std::string>& folderNames);
// The loop over the folders of `theAccount` down to the test that a folder is a top-level one
// with one of the names (the "if … then" line), written from `level` on.
void appendTopLevelFolderTest(ScriptText& text, int level,
                              const std::vector<std::string>& folderNames);
// The script that finds the top-level folder with one of `folderNames` (in any account) or makes
// one named `createdName` (in the iCloud account, else the first), as `targetFolder`, then runs
// `body` (written at level 2, inside the Notes block).
std::string topLevelFolderScript(const std::vector<std::string>& folderNames,
                                 std::string_view createdName, std::string_view body);
// "with timeout of 15 seconds"
std::string scriptTimeoutLine();
// Runs the script in a background task of its own (a cancelled caller stops waiting, the script
// runs on) through the AppleScript runner; throws AppleScriptExecutionError.
platform::Task<std::optional<std::string>> runDetachedScript(std::string source, std::string label,
                                                             const platform::Logger& logger);
// Splits at every `separator`; an empty text gives one empty piece.
std::vector<std::string> splitScriptFields(std::string_view text, char separator);
// Fields `from` to the end joined again with U+001F, so a body holding the separator stays whole.
std::string joinedScriptFields(const std::vector<std::string>& fields, std::size_t from);

}  // namespace ondrel
