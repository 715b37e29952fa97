// The scripts the skills and templates services send about Notes folders: the listing of the
// notes of top-level folders with given names, and the folder script that finds (or makes) the
// Skills or Templates folder and then runs its body there (answering a text, or adding a note
// unless one with a known title is there).
//
// Text comparison follows AppleScript's default: `is` and `contains` ignore case (ASCII letters;
// the names these scripts compare are ASCII).
#include <algorithm>

#include "platform/TextTrimming.h"
#include "platform/desktop/notes/NoteHTML.h"
#include "platform/desktop/notes/SimulatedNotes.h"

namespace ondrel::platform::notes {
namespace {

// Only ASCII letters are folded, so "Skills" equals "SKILLS" while bytes outside that range must
// match exactly. Folder names, account names, note titles and the fixed openings of script lines
// are all compared this way.
bool sameText(std::string_view a, std::string_view b) {
  return lowercasedASCII(a) == lowercasedASCII(b);
}

// The closing period is added here, so callers pass `what` without one: "accounts" gives "Can’t
// get accounts."
AppleScriptError noSuchObject(std::string what) {
  return {AppleScriptErrorNumber::kNoSuchObject,
          "Notes got an error: Can\u2019t get " + what + "."};
}

// The names of "if isRootFolder and (folderName is "A" or folderName is "B" …) then".
std::optional<std::vector<std::string>> folderCondition(AppleScriptLines& lines) {
  // Tries the condition with one name, then two, up to four, rebuilding the pattern each time.
  // This depends on a failed next() leaving the line unread for the following try. Five or more
  // names match no pattern, and the whole script is then refused.
  for (std::size_t count = 1; count <= 4; ++count) {
    std::string pattern = "if isRootFolder and (";
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) pattern += " or ";
      pattern += "folderName is «s»";
    }
    pattern += ") then";
    if (auto captures = lines.next(pattern)) {
      std::vector<std::string> names;
      for (auto& capture : *captures) names.push_back(std::move(capture.text));
      return names;
    }
  }
  return std::nullopt;
}

// Characters 30 and 31, the same two that the listing script sets as rowSeparator and
// fieldSeparator.
bool isSeparator(char c) { return c == '\x1E' || c == '\x1F'; }

bool namedLike(const NotesFolder& folder, const std::vector<std::string>& names) {
  return std::ranges::any_of(names, [&](const auto& name) { return sameText(folder.title, name); });
}

// One text expression: string literals joined by " & return & " (AppleScript's return is CR),
// read from `text` at `at`; moves `at` past it.
std::optional<std::string> textExpression(std::string_view text, std::size_t& at) {
  // For example, "a" & return & "b" gives a, CR, b. On failure `at` may already have moved past
  // earlier literals, so callers give up instead of reading on from it.
  std::string out;
  while (true) {
    if (at >= text.size() || text[at] != '"') return std::nullopt;
    std::size_t end = at + 1;
    std::string piece;
    while (end < text.size() && text[end] != '"') {
      // A backslash is dropped and the character after it is taken as it stands, so an escaped
      // quote does not end the literal. No escape is translated: a backslash before n gives the
      // letter n.
      if (text[end] == '\\' && end + 1 < text.size()) ++end;
      piece.push_back(text[end]);
      ++end;
    }
    if (end >= text.size()) return std::nullopt;
    out += piece;
    at = end + 1;
    constexpr std::string_view kJoin = " & return & ";
    // `at` is at most text.size() here, which substr accepts, giving an empty view at the end.
    // Once the joiner is found another literal must follow, or the whole expression is refused.
    if (text.substr(at, kJoin.size()) != kJoin) return out;
    out += '\r';
    at += kJoin.size();
  }
}

// Refuses text that only begins with an expression: in "a" & x the parse stops after the first
// literal, short of the end.
std::optional<std::string> wholeTextExpression(std::string_view text) {
  std::size_t at = 0;
  auto value = textExpression(text, at);
  if (!value || at != text.size()) return std::nullopt;
  return value;
}

// "{expression, expression…}"
std::optional<std::vector<std::string>> textList(std::string_view text) {
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
  std::vector<std::string> out;
  std::size_t at = 1;
  // The size check above makes text[1] readable. "{}" is an empty list, while "{}}" is refused
  // because the brace found is not the last character.
  if (text[at] == '}') return at + 1 == text.size() ? std::optional(out) : std::nullopt;
  while (true) {
    auto item = textExpression(text, at);
    if (!item) return std::nullopt;
    out.push_back(std::move(*item));
    // A comma commits to another item, so a list ending in ", }" fails in textExpression on the
    // next turn.
    if (at < text.size() && text.substr(at, 2) == ", ") {
      at += 2;
    } else {
      return at + 1 == text.size() && text[at] == '}' ? std::optional(out) : std::nullopt;
    }
  }
}

// The body the folder script runs in the folder it found or made.
struct FolderScriptBody {
  // Exactly one of `returned` and `install` is set by folderScriptBody, and answerFolderScript
  // relies on that when it reads `install` without a check.
  std::optional<std::string> returned;  // `return "…"`
  struct Install {
    // A note in the folder with any of these titles counts as already installed, so none is added.
    std::vector<std::string> knownTitles;
    std::string htmlBody;
  };
  std::optional<Install> install;
};

// `from` is the index of the first line after the folder-finding head. A single remaining line
// must be a return of one literal; anything longer must be the complete install script, down to
// its last line.
std::optional<FolderScriptBody> folderScriptBody(const std::vector<std::string>& all,
                                                 std::size_t from) {
  const std::vector<std::string> rest(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  if (rest.size() == 1) {
    if (auto returned = AppleScriptLines::match(rest[0], "return «s»")) {
      return FolderScriptBody{(*returned)[0].text, std::nullopt};
    }
    return std::nullopt;
  }
  // Gives what follows `prefix` on the given line, or nothing if the line is absent or starts
  // differently. The prefix is compared ignoring case, but the remainder keeps its case since it
  // holds the literals.
  auto after = [&](std::size_t index, std::string_view prefix) -> std::optional<std::string> {
    if (index >= rest.size()) return std::nullopt;
    const std::string& line = rest[index];
    if (line.size() < prefix.size() || !sameText(line.substr(0, prefix.size()), prefix)) {
      return std::nullopt;
    }
    return line.substr(prefix.size());
  };
  // The skills and the templates install scripts differ only in their variables' prefix.
  const std::string kind = after(0, "set skillTitle to ") ? "skill" : "template";
  // The same `kind` is required in the title, body and make lines, so a script mixing the two
  // prefixes is refused. The title only has to parse; its value is not used.
  const auto title = after(0, "set " + kind + "Title to ");
  const auto known = after(1, "set knownTitles to ");
  const auto body = after(2, "set " + kind + "Body to ");
  if (!title || !known || !body || !wholeTextExpression(*title)) return std::nullopt;
  auto knownTitles = textList(*known);
  auto htmlBody = wholeTextExpression(*body);
  if (!knownTitles || !htmlBody) return std::nullopt;
  // `body` was found at index 2, so there are at least three lines and begin() + 3 is valid.
  const std::vector<std::string> tail(rest.begin() + 3, rest.end());
  AppleScriptLines lines(tail);
  if (!lines.skip("repeat with theNote in notes of targetFolder") ||
      !lines.skip("if knownTitles contains (name of theNote as text) then") ||
      !lines.skip("return \"existing\"") || !lines.skip("end if") || !lines.skip("end repeat") ||
      !lines.skip("make new note at targetFolder with properties {body:" + kind + "Body}") ||
      !lines.skip("return \"created\"") || !lines.atEnd()) {
    return std::nullopt;
  }
  return FolderScriptBody{std::nullopt,
                          FolderScriptBody::Install{std::move(*knownTitles), std::move(*htmlBody)}};
}

}  // namespace

// nullopt means the script does not have this shape, which is different from an answer holding an
// error. The script is matched to its end before the library is read.
std::optional<AppleScriptAnswer> SimulatedNotes::answerFolderListing(
    const ParsedAppleScript& script) {
  AppleScriptLines lines(script.lines);
  const std::string fields =
      "fieldSeparator & folderID & fieldSeparator & folderName & fieldSeparator & accountName";
  std::optional<std::vector<std::string>> names;
  std::optional<std::vector<AppleScriptValue>> folderRow;
  std::optional<std::vector<AppleScriptValue>> noteRow;
  // Each step consumes one line and the chain stops at the first mismatch, so the order must be
  // the script's own. Once `head` is true, `names` and `folderRow` are both set.
  const bool head =
      lines.skip("set rowSeparator to ASCII character 30") &&
      lines.skip("set fieldSeparator to ASCII character 31") && lines.skip("set «w» to {}") &&
      lines.skip("repeat with theAccount in accounts") &&
      lines.skip("set accountName to name of theAccount as text") &&
      lines.skip("repeat with theFolder in folders of theAccount") &&
      lines.skip("set folderName to name of theFolder as text") &&
      lines.skip("set isRootFolder to false") && lines.skip("try") &&
      lines.skip("set isRootFolder to (class of (container of theFolder)) is account") &&
      lines.skip("end try") && (names = folderCondition(lines)) &&
      lines.skip("set folderID to «s»") && lines.skip("try") &&
      lines.skip("set folderID to id of theFolder as text") && lines.skip("end try") &&
      lines.skip("if folderID is «s» then") &&
      lines.skip("set folderID to accountName & «s» & folderName") && lines.skip("end if") &&
      (folderRow = lines.next("set end of «w» to «s» & " + fields)) &&
      lines.skip("repeat with theNote in notes of theFolder") &&
      lines.skip("set noteID to id of theNote as text") &&
      lines.skip("set noteTitle to name of theNote as text");
  if (!head) return std::nullopt;
  (void)lines.skip("set modifiedSeconds to «s»");
  const std::string noteFields =
      fields + " & fieldSeparator & noteID & fieldSeparator & noteTitle & fieldSeparator & ";
  if (!lines.skip("set noteBody to body of theNote as text")) return std::nullopt;
  // This block is optional, but its first line commits to all of it: a partial block refuses the
  // script.
  const bool replacesSeparators =
      lines.skip("set AppleScript's text item delimiters to {rowSeparator, fieldSeparator}");
  if (replacesSeparators && !(lines.skip("set titleParts to text items of noteTitle") &&
                              lines.skip("set bodyParts to text items of noteBody") &&
                              lines.skip("set AppleScript's text item delimiters to \" \"") &&
                              lines.skip("set noteTitle to titleParts as text") &&
                              lines.skip("set noteBody to bodyParts as text") &&
                              lines.skip("set AppleScript's text item delimiters to \"\""))) {
    return std::nullopt;
  }
  // Splitting at the separators and joining with a space comes to replacing each separator by one
  // space. Only note titles and bodies get this, as in the script; without the block they go out
  // unchanged.
  auto field = [&](std::string text) {
    if (replacesSeparators) std::ranges::replace_if(text, isSeparator, ' ');
    return text;
  };
  // The seconds field may be written as a variable or as a literal, so both forms are tried on the
  // same line.
  noteRow = lines.next("set end of «w» to «s» & " + noteFields + "«w» & fieldSeparator & noteBody");
  if (!noteRow)
    noteRow =
        lines.next("set end of «w» to «s» & " + noteFields + "«s» & fieldSeparator & noteBody");
  if (!noteRow || !lines.skip("end repeat") || !lines.skip("end if") || !lines.skip("end repeat") ||
      !lines.skip("end repeat") ||
      !lines.skip("set AppleScript's text item delimiters to rowSeparator") ||
      !lines.skip("set «w» to «w» as text") ||
      !lines.skip("set AppleScript's text item delimiters to «s»") || !lines.skip("return «w»") ||
      !lines.atEnd()) {
    return std::nullopt;
  }
  // Capture 0 is the list variable and capture 1 the literal that opens each row, which tells
  // folder rows from note rows.
  const std::string folderKind = (*folderRow)[1].text;
  const std::string noteKind = (*noteRow)[1].text;
  std::lock_guard lock(mutex_);
  if (!library_) return AppleScriptAnswer(std::string());
  std::vector<std::string> rows;
  for (const auto& account : library_->accounts()) {
    for (const auto& folder : library_->folders()) {
      // A folder with a parent is skipped, which is the script's isRootFolder test.
      if (folder.parent || folder.account != account.key || !namedLike(folder, *names)) continue;
      const std::string prefix =
          library_->folderID(folder) + "\x1F" + folder.title + "\x1F" + account.name;
      rows.push_back(folderKind + "\x1F" + prefix);
      for (const NotesNote* note : library_->notesInFolder(folder.key)) {
        // The script reads the body outside any try, so one locked note fails the whole listing
        // and the rows gathered so far are dropped.
        if (note->passwordProtected && !unlocked_.contains(note->key)) {
          return AppleScriptAnswer(
              std::unexpected(noSuchObject("body of note id \"" + library_->noteID(*note) + "\"")));
        }
        // The doubled separator leaves the seconds field empty but keeps its place, so a note row
        // always has eight fields, with the body last.
        rows.push_back(noteKind + "\x1F" + prefix + "\x1F" + library_->noteID(*note) + "\x1F" +
                       field(note->title) + "\x1F\x1F" + field(bodyLocked(*note)));
      }
    }
  }
  std::string answer;
  for (const auto& row : rows) {
    // Every row contains a field separator and so is never empty, which makes an empty `answer` a
    // sound test for the first row. No matching folder gives an empty text.
    if (!answer.empty()) answer += "\x1E";
    answer += row;
  }
  return AppleScriptAnswer(answer);
}

std::optional<AppleScriptAnswer> SimulatedNotes::answerFolderScript(
    const ParsedAppleScript& script) {
  AppleScriptLines lines(script.lines);
  std::optional<std::vector<std::string>> names;
  std::optional<std::vector<AppleScriptValue>> preferred;
  std::optional<std::vector<AppleScriptValue>> made;
  std::optional<std::vector<AppleScriptValue>> noAccount;
  const bool head =
      lines.skip("set targetFolder to missing value") &&
      lines.skip("repeat with theAccount in accounts") &&
      lines.skip("repeat with theFolder in folders of theAccount") &&
      lines.skip("set folderName to name of theFolder as text") &&
      lines.skip("set isRootFolder to false") && lines.skip("try") &&
      lines.skip("set isRootFolder to (class of (container of theFolder)) is account") &&
      lines.skip("end try") && (names = folderCondition(lines)) &&
      lines.skip("set targetFolder to theFolder") && lines.skip("exit repeat") &&
      lines.skip("end if") && lines.skip("end repeat") &&
      lines.skip("if targetFolder is not missing value then") && lines.skip("exit repeat") &&
      lines.skip("end if") && lines.skip("end repeat") &&
      lines.skip("if targetFolder is missing value then") &&
      lines.skip("if (count of accounts) is 0 then") && (noAccount = lines.next("error «s»")) &&
      lines.skip("end if") && lines.skip("set targetAccount to item 1 of accounts") &&
      lines.skip("repeat with theAccount in accounts") &&
      (preferred = lines.next("if (name of theAccount as text) is «s» then")) &&
      lines.skip("set targetAccount to theAccount") && lines.skip("exit repeat") &&
      lines.skip("end if") && lines.skip("end repeat") &&
      (made = lines.next(
           "set targetFolder to make new folder at targetAccount with properties {name:«s»}")) &&
      lines.skip("end if");
  if (!head) return std::nullopt;
  // The body is parsed before the lock and before any change, so a script with an unknown body
  // never leaves a new folder behind.
  auto body = folderScriptBody(script.lines, lines.position());
  if (!body) return std::nullopt;
  std::optional<AppleScriptAnswer> answer;
  {
    std::lock_guard lock(mutex_);
    // Without a library this script fails, whereas the listing answers an empty text.
    if (!library_) return AppleScriptAnswer(std::unexpected(noSuchObject("accounts")));
    std::optional<std::int64_t> target;
    for (const auto& account : library_->accounts()) {
      for (const auto& folder : library_->folders()) {
        if (!folder.parent && folder.account == account.key && namedLike(folder, *names)) {
          target = folder.key;
          break;
        }
      }
      // The inner break leaves only the folder loop. This one ends the search, so the first match
      // in account order wins, like the script's two exit repeats.
      if (target) break;
    }
    const double now = NotesLibrary::referenceNow();
    if (!target) {
      const auto& accounts = library_->accounts();
      if (accounts.empty()) {
        return AppleScriptAnswer(std::unexpected(
            AppleScriptError{AppleScriptErrorNumber::kUserError, (*noAccount)[0].text}));
      }
      // The first account is the fallback when none has the preferred name.
      const NotesAccount* account = &accounts.front();
      for (const auto& candidate : accounts) {
        if (sameText(candidate.name, (*preferred)[0].text)) {
          account = &candidate;
          break;
        }
      }
      auto added = library_->addFolder((*made)[0].text, account->key, now);
      if (!added)
        return AppleScriptAnswer(std::unexpected(AppleScriptError{0, added.error().message}));
      target = *added;
      pending_.rows = pending_.layout = true;
    }
    if (body->returned) answer = AppleScriptAnswer(*body->returned);
    // With a `returned` body the loop runs over an empty vector, so `install` is not touched.
    for (const NotesNote* note :
         body->install ? library_->notesInFolder(*target) : std::vector<const NotesNote*>()) {
      if (std::ranges::any_of(body->install->knownTitles,
                              [&](const auto& title) { return sameText(title, note->title); })) {
        answer = AppleScriptAnswer(std::string("existing"));
        break;
      }
    }
    // Still unset only for an install body whose known titles were not found, so `install` is
    // present here.
    if (!answer) {
      auto added = library_->addNote(*target, noteDocumentFromHTML(body->install->htmlBody), now);
      if (!added)
        return AppleScriptAnswer(std::unexpected(AppleScriptError{0, added.error().message}));
      // The note rows on screen change only if the target is the folder being shown.
      if (folder_ == target) pending_.rows = true;
      answer = AppleScriptAnswer(std::string("created"));
    }
  }
  // Runs after the block above has released mutex_, the same order setFoldersShown and
  // closeLinkSheet keep.
  flush();
  return answer;
}

}  // namespace ondrel::platform::notes
