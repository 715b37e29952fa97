/*
 * Builds a sorted snapshot of skills by two roads: rows read from the Notes store, and the text
 * answered by a script that Notes runs. Both roads make folders with makeFolder, drop repeated
 * titles through a NoteTitleTaker and end in the same two sorts, so their results are comparable.
 * loadSnapshot turns to the script when the store fails, has no folder or is incomplete, where
 * loadDatabaseSnapshot throws. An install puts its note-making lines inside the folder script and
 * judges success by the word that comes back.
 */
#include "skills/SkillsService.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "notes/NotesDatabaseError.h"
#include "notes/content/NoteContentParser.h"
#include "notes/interaction/AppleScriptRunner.h"
#include "platform/Localization.h"
#include "platform/LocalizationVariants.h"
#include "platform/TextTrimming.h"
#include "platform/Unicode.h"
#include "platform/UserMessage.h"
#include "platform/async/TimeConversion.h"
#include "skills/NotesFolderAccess.h"
#include "skills/NotesFolderReader.h"
#include "skills/ScriptText.h"

namespace ondrel {

using platform::Task;

namespace {

// The one list behind the store read, the revision read, the fetch script and the folder script.
// Changing it here keeps the four looking for the same folders.
const std::vector<std::string>& skillsFolderNames() {
  static const std::vector<std::string> names{"Skills", "skills"};
  return names;
}

// Seconds since 1970 in C-locale syntax, the whole field; nothing otherwise.
std::optional<platform::WallTime> scriptDate(std::string_view field) {
  if (field.empty()) return std::nullopt;
  double seconds = 0;
  const auto* end = field.data() + field.size();
  // from_chars stops at the first character it cannot use, so success alone is not enough: "60"
  // gives 60 seconds, while "60x" parses 60 but leaves last short of the end and gives nothing.
  const auto [last, error] = std::from_chars(field.data(), end, seconds);
  if (error != std::errc() || last != end) return std::nullopt;
  return platform::wallTimeFromUnixSeconds(seconds);
}

}  // namespace

SkillsServiceError::SkillsServiceError(Case kind, std::string message)
    : kind_(kind), message_(std::move(message)) {
  // errorDescription reads kind_ and message_, so it is called in the body, after both are set.
  setUserText(errorDescription());
}

std::string SkillsServiceError::errorDescription() const {
  switch (kind_) {
    case Case::appleScriptError:
      return platform::localized("Apple Notes returned an error: ") + message_;
    case Case::databaseUnavailable:
      return notesDatabaseReadFailureText(message_);
    case Case::appleScriptUnavailable:
      return platform::localized("Ondrel could not talk to Apple Notes via AppleScript.");
  }
  // Reached only by a value outside the enum, as each named case returns above.
  return message_;
}

void sortSkillFolders(std::vector<SyncedSkillsFolder>& folders) {
  std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
    return unicode::localizedCaseInsensitiveCompare(a.displayPath(), b.displayPath()) < 0;
  });
}

void sortSkills(std::vector<Skill>& skills) {
  // One key for every pair (dated first, newer first, then the title), so the order is a strict
  // weak ordering and never depends on the order the reader gave; equal keys keep reader order.
  std::stable_sort(skills.begin(), skills.end(), [](const Skill& a, const Skill& b) {
    // Past this line both skills have a date or neither has, which is why the next line may read
    // both dates after testing only the first.
    if (a.modifiedAt.has_value() != b.modifiedAt.has_value()) return a.modifiedAt.has_value();
    if (a.modifiedAt && *a.modifiedAt != *b.modifiedAt) return *a.modifiedAt > *b.modifiedAt;
    return unicode::localizedCaseInsensitiveCompare(a.displayTitle(), b.displayTitle()) < 0;
  });
}

const platform::Logger& SkillsService::logger() {
  static const platform::Logger instance("SkillsService");
  return instance;
}

// An empty std::function tests false and is replaced by the default. A caller can therefore
// replace one operation and leave the other as it is.
SkillsService::SkillsService(ExecuteScript executeScript, ReadDatabaseSnapshot readDatabaseSnapshot)
    : executeScript_(executeScript ? std::move(executeScript) : defaultExecuteScript()),
      readDatabaseSnapshot_(readDatabaseSnapshot ? std::move(readDatabaseSnapshot)
                                                 : defaultReadDatabaseSnapshot()) {}

SkillsService::ExecuteScript SkillsService::defaultExecuteScript() {
  return notesScriptOperation(
      "Skills AppleScript fetch", logger(), [](const AppleScriptExecutionError& error) {
        // An unavailable runner has a fixed text of its own; other failures carry the message of
        // the script error to the user.
        if (error.kind() == AppleScriptExecutionError::Case::unavailable) {
          return std::make_exception_ptr(SkillsServiceError::appleScriptUnavailable());
        }
        return std::make_exception_ptr(SkillsServiceError::appleScriptError(error.message()));
      });
}

// The inner lambda is a coroutine, and its captured bookmark lives in the closure, not in the
// coroutine frame. The function object returned here must therefore outlive the tasks it starts;
// the service does this by holding it as a member.
SkillsService::ReadDatabaseSnapshot SkillsService::defaultReadDatabaseSnapshot(
    BookmarkSource bookmark) {
  return
      [bookmark = standardNotesBookmark(std::move(bookmark))]() -> Task<std::optional<Snapshot>> {
        try {
          co_return co_await readNotesStore(bookmark, [](sqlite3* db) {
            auto read = readDatabaseSkillRows(db);
            // Folders and skills are both derived from the same rows while the connection is open,
            // so the snapshot and its revision describe one read.
            return Snapshot{folders(read.rows), skills(read.rows), read.isComplete,
                            std::move(read.revision)};
          });
        } catch (const NotesDatabaseError& error) {
          // readDatabaseSkillRows already converts its own database errors; this covers those
          // raised around it, so that callers meet one error type for a database failure.
          throw SkillsServiceError::databaseUnavailable(error.message());
        }
      };
}

Task<SkillsSnapshot> SkillsService::loadSnapshot() const {
  std::optional<Snapshot> stored;
  try {
    stored = co_await readDatabaseSnapshot_();
  } catch (const platform::CancellationError&) {
    // Must come before the catch-all, which would log the cancellation as a read failure and go on
    // to run a script for a caller that has given up.
    throw;
  } catch (...) {
    logger().error("Could not read Notes database for Skills:",
                   {platform::Logger::priv(platform::userMessage(
                       std::current_exception(), platform::localized("Unknown error")))});
  }
  // An empty folder list is not trusted as an answer even when the read was complete: the script
  // is asked as well.
  if (stored && !stored->folders.empty() && stored->isComplete) co_return *stored;
  // Nothing catches here, so a script error reaches the caller even when the store had given an
  // incomplete snapshot.
  auto output = co_await executeScript_(fetchScript());
  Snapshot parsed = parseScriptSnapshot(output);
  // The content is the script's but the revision is the store's, since a script gives none. This
  // lets a later readDatabaseRevision be compared with the snapshot. A store without folders
  // passes on no revision.
  if (stored && !stored->folders.empty()) parsed.sourceRevision = stored->sourceRevision;
  co_return parsed;
}

// Checks in order for no snapshot, no folder and an incomplete one, each with its own message.
// Errors thrown by the read operation itself pass through unchanged.
Task<SkillsSnapshot> SkillsService::loadDatabaseSnapshot() const {
  auto stored = co_await readDatabaseSnapshot_();
  if (!stored) throw SkillsServiceError::databaseUnavailable("database unavailable");
  if (stored->folders.empty())
    throw SkillsServiceError::databaseUnavailable("database has no Skills folders");
  if (!stored->isComplete)
    throw SkillsServiceError::databaseUnavailable("database snapshot incomplete");
  co_return *stored;
}

Task<std::optional<AsyncRefreshRevision>> SkillsService::readDatabaseRevision(
    BookmarkSource bookmark) {
  try {
    co_return co_await readNotesStore(standardNotesBookmark(std::move(bookmark)),
                                      [](sqlite3* db) { return readRevisionEntries(db); });
  } catch (const platform::CancellationError&) {
    // Cancellation is the one failure let through; the handlers below log and fall to the empty
    // result at the end.
    throw;
  } catch (const NotesDatabaseError& error) {
    logger().error("Could not read Notes database revision for Skills:",
                   {platform::Logger::priv(error.message())});
  } catch (...) {
    logger().error("Could not read Notes database revision for Skills:",
                   {platform::Logger::priv(platform::userMessage(
                       std::current_exception(), platform::localized("Unknown error")))});
  }
  co_return std::nullopt;
}

AsyncRefreshRevision SkillsService::readRevisionEntries(sqlite3* db) {
  return readNotesFolderRevision(db, skillsFolderNames());
}

// Handles the rows one by one: the revision takes each row first, and only then is it decided
// whether the row is kept. The flag isComplete starts true and can only be cleared.
SkillsService::DatabaseSkillRows SkillsService::readDatabaseSkillRows(sqlite3* db) {
  DatabaseSkillRows read;
  NotesFolderRevisionBuilder revision;
  NoteTitleTaker taker;
  try {
    readNotesFolderRows(
        db, skillsFolderNames(), NotesFolderRead::withBodies, [&](const NotesFolderRow& row) {
          auto folder = makeFolder(row.folderID, row.folderName, row.accountName);
          const auto noteID = platform::trimmed(row.noteID);
          const auto title = platform::trimmed(row.title);
          // Added before any row is dropped, so a change to a repeated or unreadable note still
          // changes the revision, although that note is missing from the skills.
          revision.add(folder.id, folder.name, folder.accountName, noteID, title, row.modifiedAt);
          // A row without a note stands for an empty folder. It is kept without a skill so that
          // folders() can still list the folder.
          if (platform::isBlank(row.notePK)) {
            read.rows.push_back({std::move(folder), std::nullopt, false});
            return;
          }
          const auto text = notesFolderNoteText(row);
          // A note without an id or any text cannot become a skill. Leaving it out clears
          // isComplete, which sends loadSnapshot to the script.
          if (noteID.empty() || text.text.empty()) {
            read.isComplete = false;
            return;
          }
          // Comes after the text check, so an unreadable note does not use up a title that a
          // readable one could take. A repeated title is dropped by rule and leaves isComplete
          // alone.
          if (!taker.take(noteID, title)) return;
          Skill skill{noteID, title, text.text, notesStoreDate(row.modifiedAt)};
          // Preview text may be shorter than the note, so the skill is kept but the read no longer
          // counts as complete.
          if (text.usedFallback) read.isComplete = false;
          read.rows.push_back({std::move(folder), std::move(skill), text.usedFallback});
        });
  } catch (const NotesDatabaseError& error) {
    throw SkillsServiceError::databaseUnavailable(error.message());
  }
  read.revision = revision.revision();
  return read;
}

std::vector<SyncedSkillsFolder> SkillsService::folders(const std::vector<DatabaseSkillRow>& rows) {
  std::vector<SyncedSkillsFolder> out;
  std::set<std::string> taken;
  for (const auto& row : rows) {
    // A folder comes once per note in it; the set keeps the first and drops the repeats. Folders
    // with an empty id are skipped.
    if (row.folder.id.empty() || !taken.insert(row.folder.id).second) continue;
    out.push_back(row.folder);
  }
  sortSkillFolders(out);
  return out;
}

std::vector<Skill> SkillsService::skills(const std::vector<DatabaseSkillRow>& rows) {
  std::vector<Skill> out;
  for (const auto& row : rows) {
    if (row.skill) out.push_back(*row.skill);
  }
  sortSkills(out);
  return out;
}

// With a blank id, account "iCloud" and name " Skills " give the id "iCloud/Skills"; with a blank
// account it is just "Skills". If all three are blank the id stays empty, and the callers that
// collect folders skip it.
SyncedSkillsFolder SkillsService::makeFolder(std::string_view id, std::string_view name,
                                             std::string_view accountName) {
  SyncedSkillsFolder folder{platform::trimmed(id), platform::trimmed(name),
                            platform::trimmed(accountName)};
  if (folder.id.empty()) {
    for (const auto* part : {&folder.accountName, &folder.name}) {
      if (part->empty()) continue;
      if (!folder.id.empty()) folder.id += "/";
      folder.id += *part;
    }
  }
  return folder;
}

const std::string& SkillsService::fetchScript() {
  static const std::string script =
      notesFolderFetchScript({skillsFolderNames(), "skillRows", "skillText", "skill", true});
  return script;
}

// Rows are parted by character 1E and fields by 1F. A folder row holds kind, folder id, name and
// account; a skill row adds note id, title, date and body; a row without a kind holds just those
// last four. Missing or empty output gives an empty snapshot that counts as complete.
SkillsSnapshot SkillsService::parseScriptSnapshot(const std::optional<std::string>& output) {
  Snapshot snapshot;
  if (!output || output->empty()) return snapshot;
  std::set<std::string> folderIDs;
  NoteTitleTaker taker;
  // Reads fields 1 to 3 unchecked, so callers must first make sure that there are at least four.
  auto takeFolder = [&](const std::vector<std::string>& fields) {
    auto folder = makeFolder(fields[1], fields[2], fields[3]);
    if (folder.id.empty() || !folderIDs.insert(folder.id).second) return;
    snapshot.folders.push_back(std::move(folder));
  };
  // k is the index of the note id: 4 in a skill row, 0 in a row without a kind. Title, date and
  // body follow it in that order.
  auto takeNote = [&](const std::vector<std::string>& fields, std::size_t k) {
    const auto id = platform::trimmed(fields[k]);
    const auto title = k + 1 < fields.size() ? platform::trimmed(fields[k + 1]) : std::string();
    const auto modifiedAt = k + 2 < fields.size() ? scriptDate(fields[k + 2]) : std::nullopt;
    // The body is the last field, so whatever follows the date belongs to it. Joining the pieces
    // restores a body that itself held the field separator.
    const std::string body = joinedScriptFields(fields, k + 3);
    auto text = platform::trimmed(NoteContentParser::parse(body, false).text);
    // take() stands last so that a note without id or text is rejected before it can claim its
    // title.
    if (id.empty() || text.empty() || !taker.take(id, title)) return;
    snapshot.skills.push_back(Skill{id, title, std::move(text), modifiedAt});
  };
  for (const auto& row : splitScriptFields(*output, '\x1E')) {
    const auto fields = splitScriptFields(row, '\x1F');
    if (fields[0] == "folder") {
      if (fields.size() >= 4) takeFolder(fields);
    } else if (fields[0] == "skill") {
      // Too short to hold a note id, title and date: the whole row is passed over, its folder
      // included.
      if (fields.size() < 7) continue;
      takeFolder(fields);
      takeNote(fields, 4);
    } else if (fields.size() >= 4) {
      // Such a row names no folder, so it adds a skill but nothing to the folder list.
      takeNote(fields, 0);
    }
  }
  sortSkillFolders(snapshot.folders);
  sortSkills(snapshot.skills);
  return snapshot;
}

// The body is pasted in as source text, so it must be AppleScript already indented for its place;
// what it returns becomes the answer of the whole script.
std::string SkillsService::skillsFolderScript(std::string_view body) {
  return topLevelFolderScript(skillsFolderNames(), "Skills", body);
}

// The loop looks for a known title before anything is made, and its return leaves the script, so
// the new note is reached only when no title matched. AppleScript compares text ignoring case by
// default, so PROOFREAD matches Proofread. Titles and body go through appleScriptStringLiteral, as
// a bare quote in them would end the literal early.
std::string SkillsService::installSkillScript(std::string_view title, std::string_view htmlBody,
                                              const std::vector<std::string>& knownTitles) {
  std::string known;
  for (const auto& entry : knownTitles) {
    if (!known.empty()) known += ", ";
    known += appleScriptStringLiteral(entry);
  }
  // The number is the indent level; level 3 gives the twelve spaces that fit the place of the body
  // in the folder script.
  return ScriptText{}
      .line(3, "set skillTitle to " + appleScriptStringLiteral(title))
      .line(3, "set knownTitles to {" + known + "}")
      .line(3, "set skillBody to " + appleScriptStringLiteral(htmlBody))
      .line(3, "repeat with theNote in notes of targetFolder")
      .line(4, "if knownTitles contains (name of theNote as text) then")
      .line(5, "return \"existing\"")
      .line(4, "end if")
      .line(3, "end repeat")
      .line(3, "make new note at targetFolder with properties {body:skillBody}")
      .line(3, "return \"created\"")
      .text();
}

// The skill is held by reference but read only before the co_await, so the caller must keep it
// alive until the script has been handed over.
Task<bool> SkillsService::installBuiltInSkill(const BuiltInSkill& skill) const {
  // The title in each shipped language counts as known, so a note installed under one language is
  // found after the user changes to another.
  std::vector<std::string> known{skill.displayTitle};
  for (auto& variant : platform::localizedVariants(skill.title))
    known.push_back(std::move(variant));
  const auto script =
      skillsFolderScript(installSkillScript(skill.displayTitle, skill.htmlBody, known));
  const auto result = co_await executeScript_(script);
  // Trimming lets " created\n" count as created. A missing value becomes an empty text, which
  // matches neither word and ends in the error below.
  const auto answer = result ? platform::trimmed(*result) : std::string();
  if (answer == "existing") co_return true;
  if (answer == "created") co_return false;
  // Anything else means the script did not run as written: saying the skill was added would hide
  // that nothing was.
  logger().error("Unexpected answer to the skill install script:",
                 {platform::Logger::priv(answer)});
  throw SkillsServiceError::appleScriptError(
      platform::localized("Notes did not confirm that the skill was added."));
}

}  // namespace ondrel
