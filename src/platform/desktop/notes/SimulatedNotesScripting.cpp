// What the system asks Notes from outside: the "applenotes:" URLs that show a note and the fixed
// AppleScript forms (the selection, a note by identifier, showing a folder; the folder scripts are
// in SimulatedNotesFolderScripts.cpp).
#include "platform/desktop/notes/SimulatedNotes.h"

#include <algorithm>
#include <cctype>

#include "platform/desktop/notes/NoteHTML.h"

namespace ondrel::platform::notes {
namespace {

// Turns "%41" into "A". A "%" without two hexadecimal digits after it is kept as it stands, and so
// is "+". The digit checks also keep std::stoi from throwing.
std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      // The loop's own step passes the third character of the escape.
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Answers the first pair with this name. Pairs without "=" are passed over, and the name is
// compared undecoded. The value is decoded only after the split, so a "%26" in it does not end the
// pair.
std::optional<std::string> queryValue(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  while (start <= query.size()) {
    const auto end = std::min(query.find('&', start), query.size());
    const auto pair = query.substr(start, end - start);
    const auto equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name)
      return percentDecoded(pair.substr(equals + 1));
    // After the last pair end is the query's size, so start goes one past it and the loop stops.
    start = end + 1;
  }
  return std::nullopt;
}

// The caller words the object, such as folder "Work", and the result reads like an error from
// Notes itself. The folder script returns it as an error, while the body scripts write its number
// and message into their answer text.
AppleScriptError noSuchScriptedObject(std::string what) {
  return {AppleScriptErrorNumber::kNoSuchObject,
          "Notes got an error: Can\u2019t get " + what + "."};
}

}  // namespace

// Answers whether a note was shown. The scheme matches in any case, but the rest of the URL is
// case-sensitive. "applenotes:note/AB?ownerIdentifier=_1" gives the identifier "AB" and the owner
// "_1"; the "//showNote?" form gives no owner, so the owner check is passed over for it.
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
  std::optional<std::string> owner;
  if (rest.starts_with("//showNote?")) {
    // 11 is the length of "//showNote?", as 5 below is that of "note/".
    identifier = queryValue(rest.substr(11), "identifier");
  } else if (rest.starts_with("note/")) {
    const auto path = rest.substr(5);
    const auto query = path.find('?');
    // Without a "?" query is npos, and substr then takes the whole path.
    identifier = percentDecoded(path.substr(0, query));
    if (query != std::string_view::npos)
      owner = queryValue(path.substr(query + 1), "ownerIdentifier");
  }
  // A URL that names no note ends here, before any state changes, so no notice appears for it.
  if (!identifier || identifier->empty()) return false;
  bool shown = false;
  {
    std::lock_guard lock(mutex_);
    NotesNote* note = library_ ? library_->noteWithIdentifier(*identifier) : nullptr;
    // A link names the note's owner: the account's user, or (links of earlier versions) the
    // account itself. A link of another owner is not to this library's note.
    if (note != nullptr && owner && !owner->empty()) {
      const NotesAccount* account = library_->accountForLinkOwner(*owner);
      // An unknown owner rules the note out. A note with no account of its own is accepted for any
      // owner the library knows.
      if (account == nullptr || (note->account && *note->account != account->key)) note = nullptr;
    }
    if (note != nullptr) {
      shown = showNoteLocked(note->key, pending_);
    } else if (library_) {
      notice_ = std::string(kLinkedNoteMissing);
    }
  }
  // Runs when no note matched too, as the notice may have changed.
  flush();
  if (shown) activate();
  return shown;
}

std::string SimulatedNotes::bodyLocked(const NotesNote& note) const {
  if (note.damagedTables.empty()) return noteHTML(note.document, note.tables, note.images);
  // A table whose data reads as no table is still an attachment of the body: it is answered as
  // a table without rows, which a reader can say it could not read, rather than left out.
  auto tables = note.tables;
  // The tables are a copy, so the note itself keeps its damaged data. emplace leaves an entry that
  // is already there alone.
  for (const auto& identifier : note.damagedTables) tables.emplace(identifier, NoteTable{});
  return noteHTML(note.document, tables, note.images);
}

// Tries each known form in turn and takes the first answer; nullopt means that none recognised the
// script. The lock is given up before the forms are tried, because they take it themselves.
std::optional<AppleScriptAnswer> SimulatedNotes::answerScript(const ParsedAppleScript& script) {
  {
    // Scripts see the notes as the window shows them, with the text typed since the last save.
    std::lock_guard lock(mutex_);
    syncTypingLocked();
  }
  if (auto answer = answerSelectionScript(script)) return answer;
  if (auto answer = answerNoteScript(script)) return answer;
  if (auto answer = answerFolderListing(script)) return answer;
  if (auto answer = answerFolderScript(script)) return answer;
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

// Stands between id, title and body in the answers. The strings the script has in those places are
// matched as «s» but not looked at.
constexpr std::string_view kSeparator = "\x1E";

}  // namespace

// Takes two forms with the same beginning: one asks for id and name, the other for the body as
// well.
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
    // The first try may have used up lines, so the body form starts again with a fresh cursor.
    AppleScriptLines body(script.lines);
    if (!prefix(body) || !matchBodyTail(body)) return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  NotesNote* note = currentNoteLocked();
  // The script was recognised, so having no current note gives an empty string rather than
  // nullopt, which would pass the script on to the other forms.
  if (note == nullptr) return AppleScriptAnswer(std::string());
  const std::string head = library_->noteID(*note) + std::string(kSeparator) + note->title;
  // Returned before the password check: a locked note still gives its id and title, and only its
  // body is withheld.
  if (metadataOnly) return AppleScriptAnswer(head);
  if (note->passwordProtected && !unlocked_.contains(note->key)) {
    const auto error = noSuchScriptedObject("body of note id \"" + library_->noteID(*note) + "\"");
    // The script catches the error in its try block and returns it as text, so this is a plain
    // answer and not an AppleScript error.
    return AppleScriptAnswer("ERR:" + std::to_string(error.number) + ":" + error.message);
  }
  return AppleScriptAnswer(head + std::string(kSeparator) + bodyLocked(*note));
}

// Like the body form of the selection script, but the note is named by its id. The whole script
// has to match before the library is asked.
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
  // The script itself turns error -1728 into a returned string, so an unknown id gives an empty
  // answer; a library that is not there counts the same.
  if (note == nullptr) return AppleScriptAnswer(std::string());
  const std::string head = library_->noteID(*note) + std::string(kSeparator) + note->title;
  if (note->passwordProtected && !unlocked_.contains(note->key)) {
    const auto error = noSuchScriptedObject("body of note id \"" + library_->noteID(*note) + "\"");
    return AppleScriptAnswer("ERR:" + std::to_string(error.number) + ":" + error.message);
  }
  return AppleScriptAnswer(head + std::string(kSeparator) + bodyLocked(*note));
}

// Reads the folder names from the outermost inwards, then walks the library's folders along them.
// Nothing happens until the last line has matched, so a script of another form has no effect.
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
  // Comes before the lookup, as in the script, so Notes comes to the front even when the folder
  // turns out not to exist.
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
            std::unexpected(noSuchScriptedObject("account \"" + (*account)[0].text + "\"")));
    }
    if (!library_) return AppleScriptAnswer(std::unexpected(noSuchScriptedObject("folder")));
    std::optional<std::int64_t> parent;
    std::optional<std::int64_t> folderKey;
    for (const auto& name : path) {
      // Cleared for each name; otherwise a missing subfolder would leave the key of the folder
      // above it and that one would be shown.
      folderKey.reset();
      for (const auto& folder : library_->folders()) {
        // For "Work" then "Plans", the first pass looks only at folders without a parent, in the
        // named account if there is one, and the second only at those directly inside "Work".
        const bool inPlace =
            parent ? folder.parent == parent
                   : (!folder.parent && (found == nullptr || folder.account == found->key));
        if (inPlace && folder.title == name) folderKey = folder.key;
      }
      if (!folderKey)
        return AppleScriptAnswer(std::unexpected(noSuchScriptedObject("folder \"" + name + "\"")));
      parent = folderKey;
    }
    // Set only once the whole path is found, so a failed lookup leaves the shown folder as it was.
    folder_ = folderKey;
    const auto notes = library_->notesInFolder(*folderKey);
    if (!notes.empty()) {
      showNoteLocked(notes.front()->key, pending_);
    } else {
      // An empty folder has no note to show, so the selection and the editor are cleared;
      // otherwise the previous folder's note would stay in view.
      selectedNote_.reset();
      editor_ = NoteEditor();
      pending_.value = pending_.selection = pending_.rows = true;
    }
    pending_.layout = true;
    // An answer without a value: the script succeeded and returns nothing. A bare nullopt from
    // this method would mean that the script was not recognised.
    answer = AppleScriptAnswer(std::nullopt);
  }
  flush();
  return answer;
}

}  // namespace ondrel::platform::notes
