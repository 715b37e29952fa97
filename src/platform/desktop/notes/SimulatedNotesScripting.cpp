// What the system asks Notes from outside: the "applenotes:" URLs that show a note and the fixed
// AppleScript forms (the selection, a note by identifier, the folder listing, showing a folder).
#include "platform/desktop/notes/SimulatedNotes.h"

#include <algorithm>
#include <cctype>

#include "platform/desktop/notes/NoteHTML.h"

namespace ondrel::platform::notes {
namespace {

std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<std::string> queryValue(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  while (start <= query.size()) {
    const auto end = std::min(query.find('&', start), query.size());
    const auto pair = query.substr(start, end - start);
    const auto equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name)
      return percentDecoded(pair.substr(equals + 1));
    start = end + 1;
  }
  return std::nullopt;
}

AppleScriptError noSuchObject(std::string what) {
  return {AppleScriptErrorNumber::kNoSuchObject,
          "Notes got an error: Can\u2019t get " + what + "."};
}

}  // namespace

bool SimulatedNotes::openURL(const std::string& url) {
  std::string_view rest(url);
  constexpr std::string_view kScheme = "applenotes:";
  if (rest.size() < kScheme.size()) return false;
  std::string scheme(rest.substr(0, kScheme.size()));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme != kScheme) return false;
  rest.remove_prefix(kScheme.size());
  std::optional<std::string> identifier;
  if (rest.starts_with("//showNote?")) {
    identifier = queryValue(rest.substr(11), "identifier");
  } else if (rest.starts_with("note/")) {
    const auto path = rest.substr(5);
    identifier = percentDecoded(path.substr(0, path.find('?')));
  }
  if (!identifier || identifier->empty()) return false;
  bool shown = false;
  {
    std::lock_guard lock(mutex_);
    NotesNote* note = library_ ? library_->noteWithIdentifier(*identifier) : nullptr;
    if (note != nullptr) shown = showNoteLocked(note->key, pending_);
  }
  flush();
  if (shown) activate();
  return shown;
}

namespace {

// The listing of the notes of top-level folders with given names (the skills and templates
// fetch): rows split by U+001E, fields by U+001F, each note with its HTML body.
std::optional<AppleScriptAnswer> answerFolderListing(
    const ParsedAppleScript& script, std::mutex& mutex, const NotesLibrary* library,
    const std::set<std::int64_t>& unlocked,
    const std::function<std::string(const NotesNote&)>& body) {
  AppleScriptLines lines(script.lines);
  const std::string fields =
      "fieldSeparator & folderID & fieldSeparator & folderName & fieldSeparator & accountName";
  std::optional<std::vector<AppleScriptValue>> condition;
  std::optional<std::vector<AppleScriptValue>> folderRow;
  std::optional<std::vector<AppleScriptValue>> noteRow;
  const bool head =
      lines.skip("set rowSeparator to ASCII character 30") &&
      lines.skip("set fieldSeparator to ASCII character 31") && lines.skip("set «w» to {}") &&
      lines.skip("repeat with theAccount in accounts") &&
      lines.skip("set accountName to name of theAccount as text") &&
      lines.skip("repeat with theFolder in folders of theAccount") &&
      lines.skip("set folderName to name of theFolder as text") &&
      lines.skip("set isRootFolder to false") && lines.skip("try") &&
      lines.skip("set isRootFolder to (class of (container of theFolder)) is account") &&
      lines.skip("end try") &&
      (condition =
           lines.next("if isRootFolder and (folderName is «s» or folderName is «s») then")) &&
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
  const std::string names[] = {(*condition)[0].text, (*condition)[1].text};
  const std::string folderKind = (*folderRow)[1].text;
  const std::string noteKind = (*noteRow)[1].text;
  std::lock_guard lock(mutex);
  if (!library) return AppleScriptAnswer(std::string());
  std::vector<std::string> rows;
  for (const auto& account : library->accounts()) {
    for (const auto& folder : library->folders()) {
      if (folder.parent || folder.account != account.key ||
          (folder.title != names[0] && folder.title != names[1])) {
        continue;
      }
      const std::string prefix =
          library->folderID(folder) + "\x1F" + folder.title + "\x1F" + account.name;
      rows.push_back(folderKind + "\x1F" + prefix);
      for (const NotesNote* note : library->notesInFolder(folder.key)) {
        if (note->passwordProtected && !unlocked.contains(note->key)) {
          return AppleScriptAnswer(
              std::unexpected(noSuchObject("body of note id \"" + library->noteID(*note) + "\"")));
        }
        rows.push_back(noteKind + "\x1F" + prefix + "\x1F" + library->noteID(*note) + "\x1F" +
                       note->title + "\x1F\x1F" + body(*note));
      }
    }
  }
  std::string answer;
  for (const auto& row : rows) {
    if (!answer.empty()) answer += "\x1E";
    answer += row;
  }
  return AppleScriptAnswer(answer);
}

}  // namespace

std::string SimulatedNotes::bodyLocked(const NotesNote& note) const {
  return noteHTML(note.document, note.tables, note.images);
}

std::optional<AppleScriptAnswer> SimulatedNotes::answerScript(const ParsedAppleScript& script) {
  if (auto answer = answerSelectionScript(script)) return answer;
  if (auto answer = answerNoteScript(script)) return answer;
  if (auto answer =
          answerFolderListing(script, mutex_, library_.get(), unlocked_,
                              [this](const NotesNote& note) { return bodyLocked(note); })) {
    return answer;
  }
  return answerShowFolder(script);
}

namespace {

// The tail both body forms share: the body read in a try block, then the answer line.
bool matchBodyTail(AppleScriptLines& lines) {
  return lines.skip("try") && lines.skip("set theBody to body of theNote") &&
         lines.skip("on error errMsg number errNum") &&
         lines.next("return «s» & errNum & «s» & errMsg") && lines.skip("end try") &&
         lines.next(
             "return (id of theNote as text) & «s» & (name of theNote as text) & «s» & "
             "theBody") &&
         lines.atEnd();
}

constexpr std::string_view kSeparator = "\x1E";

}  // namespace

std::optional<AppleScriptAnswer> SimulatedNotes::answerSelectionScript(
    const ParsedAppleScript& script) {
  auto prefix = [](AppleScriptLines& lines) {
    return lines.skip("set sel to selection") &&
           lines.next("if (count of sel) is 0 then return «s»") &&
           lines.skip("set theNote to item 1 of sel");
  };
  AppleScriptLines lines(script.lines);
  if (!prefix(lines)) return std::nullopt;
  const bool metadataOnly =
      lines.next("return (id of theNote as text) & «s» & (name of theNote as text)") &&
      lines.atEnd();
  if (!metadataOnly) {
    AppleScriptLines body(script.lines);
    if (!prefix(body) || !matchBodyTail(body)) return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  NotesNote* note = currentNoteLocked();
  if (note == nullptr) return AppleScriptAnswer(std::string());
  const std::string head = library_->noteID(*note) + std::string(kSeparator) + note->title;
  if (metadataOnly) return AppleScriptAnswer(head);
  if (note->passwordProtected && !unlocked_.contains(note->key)) {
    const auto error = noSuchObject("body of note id \"" + library_->noteID(*note) + "\"");
    return AppleScriptAnswer("ERR:" + std::to_string(error.number) + ":" + error.message);
  }
  return AppleScriptAnswer(head + std::string(kSeparator) + bodyLocked(*note));
}

std::optional<AppleScriptAnswer> SimulatedNotes::answerNoteScript(const ParsedAppleScript& script) {
  AppleScriptLines lines(script.lines);
  if (!lines.skip("try")) return std::nullopt;
  const auto id = lines.next("set theNote to note id «s»");
  if (!id || !lines.skip("on error errMsg number errNum") ||
      !lines.next("if errNum is -1728 then return «s»") ||
      !lines.next("return «s» & errNum & «s» & errMsg") || !lines.skip("end try") ||
      !matchBodyTail(lines)) {
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  NotesNote* note = library_ ? library_->noteWithID((*id)[0].text) : nullptr;
  if (note == nullptr) return AppleScriptAnswer(std::string());
  const std::string head = library_->noteID(*note) + std::string(kSeparator) + note->title;
  if (note->passwordProtected && !unlocked_.contains(note->key)) {
    const auto error = noSuchObject("body of note id \"" + library_->noteID(*note) + "\"");
    return AppleScriptAnswer("ERR:" + std::to_string(error.number) + ":" + error.message);
  }
  return AppleScriptAnswer(head + std::string(kSeparator) + bodyLocked(*note));
}

std::optional<AppleScriptAnswer> SimulatedNotes::answerShowFolder(const ParsedAppleScript& script) {
  AppleScriptLines lines(script.lines);
  if (!lines.skip("activate")) return std::nullopt;
  // With an account, or (for a folder whose account has no name) from the top of the library.
  const auto account = lines.next("set targetAccount to account «s»");
  const auto first = account ? lines.next("set targetFolder to folder «s» of targetAccount")
                             : lines.next("set targetFolder to folder «s»");
  if (!first) return std::nullopt;
  std::vector<std::string> path{(*first)[0].text};
  while (auto next = lines.next("set targetFolder to folder «s» of targetFolder")) {
    path.push_back((*next)[0].text);
  }
  if (!lines.skip("show targetFolder") || !lines.atEnd()) return std::nullopt;
  activate();
  std::optional<AppleScriptAnswer> answer;
  {
    std::lock_guard lock(mutex_);
    const NotesAccount* found = nullptr;
    if (library_ && account) {
      for (const auto& a : library_->accounts()) {
        if (a.name == (*account)[0].text) found = &a;
      }
      if (found == nullptr)
        return AppleScriptAnswer(
            std::unexpected(noSuchObject("account \"" + (*account)[0].text + "\"")));
    }
    if (!library_) return AppleScriptAnswer(std::unexpected(noSuchObject("folder")));
    std::optional<std::int64_t> parent;
    std::optional<std::int64_t> folderKey;
    for (const auto& name : path) {
      folderKey.reset();
      for (const auto& folder : library_->folders()) {
        const bool inPlace =
            parent ? folder.parent == parent
                   : (!folder.parent && (found == nullptr || folder.account == found->key));
        if (inPlace && folder.title == name) folderKey = folder.key;
      }
      if (!folderKey)
        return AppleScriptAnswer(std::unexpected(noSuchObject("folder \"" + name + "\"")));
      parent = folderKey;
    }
    folder_ = folderKey;
    const auto notes = library_->notesInFolder(*folderKey);
    if (!notes.empty()) {
      showNoteLocked(notes.front()->key, pending_);
    } else {
      selectedNote_.reset();
      editor_ = NoteEditor();
      pending_.value = pending_.selection = pending_.rows = true;
    }
    pending_.layout = true;
    answer = AppleScriptAnswer(std::nullopt);
  }
  flush();
  return answer;
}

}  // namespace ondrel::platform::notes
