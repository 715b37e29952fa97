/*
 * Builds AppleScript source for Apple Notes as plain text, hands such source to the AppleScript
 * runner in a background task, and cuts or rejoins separated text. Both script builders open with
 * the same timeout line and share one folder loop, whose open blocks each of them has to close
 * itself. The fetch script returns its rows as one text, with U+001E between rows and U+001F
 * between fields, and the two field helpers at the end deal with text of that shape.
 */
#include "skills/ScriptText.h"

#include "notes/interaction/AppleScriptRunner.h"

namespace ondrel {

// The line opens a block, so a script that starts with it must finish with "end timeout".
// AppleScript applies the limit to each command sent to an application, not to the script as a
// whole.
std::string scriptTimeoutLine() {
  constexpr int kTimeoutSeconds = 15;
  return "with timeout of " + std::to_string(kTimeoutSeconds) + " seconds";
}

// Needs at least one name: an empty list gives an empty string, and the parentheses that the
// folder test puts around it would hold no condition.
std::string folderNameCondition(const std::vector<std::string>& folderNames) {
  std::string out;
  for (const auto& name : folderNames) {
    if (!out.empty()) out += " or ";
    out += "folderName is \"" + name + "\"";
  }
  return out;
}

// Leaves two blocks open for the caller: the repeat at `level` and the "if" at `level + 1`. With
// level 3 the caller writes its statements at level 5, then "end if" at 4 and "end repeat" at 3.
// The script must already have set `theAccount`, and `folderName` stays set for the caller's
// statements.
void appendTopLevelFolderTest(ScriptText& text, int level,
                              const std::vector<std::string>& folderNames) {
  // The flag goes back to false for each folder before the "try", so a folder whose container
  // can't be read is skipped instead of stopping the script or inheriting the previous folder's
  // answer.
  text.line(level, "repeat with theFolder in folders of theAccount")
      .line(level + 1, "set folderName to name of theFolder as text")
      .line(level + 1, "set isRootFolder to false")
      .line(level + 1, "try")
      .line(level + 2, "set isRootFolder to (class of (container of theFolder)) is account")
      .line(level + 1, "end try")
      .line(level + 1, "if isRootFolder and (" + folderNameCondition(folderNames) + ") then");
}

// Works in two steps: search all accounts, then create a folder only if `targetFolder` is still
// "missing value". `body` goes in after both, so it can rely on `targetFolder` being set.
// `createdName` is placed between quotes as it is, like the folder names.
std::string topLevelFolderScript(const std::vector<std::string>& folderNames,
                                 std::string_view createdName, std::string_view body) {
  ScriptText text;
  text.line(0, scriptTimeoutLine())
      .line(1, "tell application \"Notes\"")
      .line(2, "set targetFolder to missing value")
      .empty()
      .line(2, "repeat with theAccount in accounts");
  appendTopLevelFolderTest(text, 3, folderNames);
  // "exit repeat" leaves only the innermost loop, so the account loop needs its own test and exit;
  // the first match in account order wins. When creating, the first account is the default and an
  // iCloud account replaces it, which is why the count is checked before "item 1" is read.
  return text.line(5, "set targetFolder to theFolder")
      .line(5, "exit repeat")
      .line(4, "end if")
      .line(3, "end repeat")
      .line(3, "if targetFolder is not missing value then")
      .line(4, "exit repeat")
      .line(3, "end if")
      .line(2, "end repeat")
      .empty()
      .line(2, "if targetFolder is missing value then")
      .line(3, "if (count of accounts) is 0 then")
      .line(4, "error \"No Apple Notes account is available.\"")
      .line(3, "end if")
      .empty()
      .line(3, "set targetAccount to item 1 of accounts")
      .line(3, "repeat with theAccount in accounts")
      .line(4, "if (name of theAccount as text) is \"iCloud\" then")
      .line(5, "set targetAccount to theAccount")
      .line(5, "exit repeat")
      .line(4, "end if")
      .line(3, "end repeat")
      .line(3, "set targetFolder to make new folder at targetAccount with properties {name:\"" +
                   std::string(createdName) + "\"}")
      .line(2, "end if")
      .empty()
      .raw(body)
      .line(1, "end tell")
      .line(0, "end timeout")
      .text();
}

// A folder row has 4 fields: "folder", folder id, folder name, account name. A note row has 8: the
// note kind, the same three, then note id, title, modification and body. The body comes last, at
// index 7.
std::string notesFolderFetchScript(const NotesFolderFetchScript& s) {
  // Begins with a separator so that it can follow the row's kind directly. The names are script
  // variables, so they must match the ones set in the loops below and in the shared folder test.
  const std::string fields =
      "fieldSeparator & folderID & fieldSeparator & folderName & fieldSeparator & accountName";
  ScriptText text;
  text.line(0, scriptTimeoutLine())
      .line(1, "tell application \"Notes\"")
      .line(2, "set rowSeparator to ASCII character 30")
      .line(2, "set fieldSeparator to ASCII character 31")
      .line(2, "set " + s.rowsVariable + " to {}")
      .empty()
      .line(2, "repeat with theAccount in accounts")
      .line(3, "set accountName to name of theAccount as text");
  appendTopLevelFolderTest(text, 3, s.folderNames);
  // If the id can't be read, the account and folder names stand in for it, as in "iCloud:Skills".
  // The folder's own row is added before its notes, so a folder without notes is still reported.
  text.line(5, "set folderID to \"\"")
      .line(5, "try")
      .line(6, "set folderID to id of theFolder as text")
      .line(5, "end try")
      .line(5, "if folderID is \"\" then")
      .line(6, "set folderID to accountName & \":\" & folderName")
      .line(5, "end if")
      .line(5, "set end of " + s.rowsVariable + " to \"folder\" & " + fields)
      .line(5, "repeat with theNote in notes of theFolder")
      .line(6, "set noteID to id of theNote as text")
      .line(6, "set noteTitle to name of theNote as text");
  // The field is empty with or without the variable; the flag changes the script's wording, not
  // the number of fields in a row.
  if (s.modificationVariable) text.line(6, "set modifiedSeconds to \"\"");
  text.line(6, "set noteBody to body of theNote as text")
      // A separator inside a title or a body would split or shift its row: each becomes a space.
      .line(6, "set AppleScript's text item delimiters to {rowSeparator, fieldSeparator}")
      .line(6, "set titleParts to text items of noteTitle")
      .line(6, "set bodyParts to text items of noteBody")
      .line(6, "set AppleScript's text item delimiters to \" \"")
      .line(6, "set noteTitle to titleParts as text")
      .line(6, "set noteBody to bodyParts as text")
      .line(6, "set AppleScript's text item delimiters to \"\"")
      .line(6, "set end of " + s.rowsVariable + " to \"" + s.noteKind + "\" & " + fields +
                   " & fieldSeparator & noteID & fieldSeparator & noteTitle & fieldSeparator & " +
                   (s.modificationVariable ? "modifiedSeconds" : "\"\"") +
                   " & fieldSeparator & noteBody")
      .line(5, "end repeat")
      .line(4, "end if")
      .line(3, "end repeat")
      .line(2, "end repeat")
      .empty()
      .line(2, "set AppleScript's text item delimiters to rowSeparator")
      .line(2, "set " + s.textVariable + " to " + s.rowsVariable + " as text")
      .line(2, "set AppleScript's text item delimiters to \"\"")
      .line(2, "return " + s.textVariable)
      .line(1, "end tell")
      .line(0, "end timeout");
  return text.text();
}

// The source, label and logger are held by the background lambda itself, because the caller may
// stop waiting, and its own objects may be gone, while the script still runs.
platform::Task<std::optional<std::string>> runDetachedScript(std::string source, std::string label,
                                                             const platform::Logger& logger) {
  auto task = platform::spawnOnBackground([source = std::move(source), label = std::move(label),
                                           logger]() -> platform::Task<std::optional<std::string>> {
    co_return co_await runAppleScript(source, label, logger);
  });
  co_return co_await task.value();
}

// Empty pieces are kept so that each field stays at its index: "a,,b" split at a comma gives "a",
// "" and "b".
std::vector<std::string> splitScriptFields(std::string_view text, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    if (end == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, end - start));
    // After a trailing separator `start` equals the text's length; the next search finds nothing
    // and the last piece is empty.
    start = end + 1;
  }
}

// Gives an empty string when `from` is at or past the end.
std::string joinedScriptFields(const std::vector<std::string>& fields, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < fields.size(); ++i) {
    // Compares the index rather than testing `out`, so an empty first field still gets its
    // separator.
    if (i > from) out += '\x1F';
    out += fields[i];
  }
  return out;
}

}  // namespace ondrel
