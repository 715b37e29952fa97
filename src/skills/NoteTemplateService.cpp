/*
 * Collects the template notes from the Notes folders named in templateFolderNames and filters them
 * for a typed query. loadSnapshot reads the database first and turns to AppleScript when that read
 * fails or finds no templates, while missing database access is reported to the caller. Both
 * readers drop notes without an ID or text, pass the rest through a NoteTitleTaker and sort them
 * with the same comparison. The database side also yields a source revision, which lets a snapshot
 * be tied to the state of the store it came from.
 */
#include "skills/NoteTemplateService.h"

#include <algorithm>

#include "notes/NotesDatabaseError.h"
#include "notes/content/NoteContentParser.h"
#include "notes/interaction/AppleScriptRunner.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/Unicode.h"
#include "platform/UserMessage.h"
#include "skills/NotesFolderAccess.h"
#include "skills/NotesFolderReader.h"
#include "skills/ScriptText.h"
#include "system/Skill.h"

namespace ondrel {

using platform::Task;

namespace {

void sortTemplates(std::vector<NoteTemplate>& templates) {
  std::stable_sort(templates.begin(), templates.end(), NoteTemplate::isOrderedBefore);
}

}  // namespace

std::string NoteTemplate::displayTitle() const {
  return displayTitleOf(title, plainText, platform::localized("Untitled Template"));
}

// Takes the first run of letters and digits, copying whole scalars by their byte range, and stops
// at the next other character: "1:1 Notes" gives "1". A title without such characters gives
// "template", so the alias is never empty.
std::string NoteTemplate::shortAlias(std::string_view text) {
  const auto lowered = lowercasedTitleKey(text);
  std::string piece;
  for (std::size_t i = 0; i < lowered.size();) {
    const std::size_t start = i;
    const char32_t c = unicode::nextScalar(lowered, i);
    if (unicode::isAlphanumeric(c)) {
      piece.append(lowered, start, i - start);
    } else if (!piece.empty()) {
      break;
    }
  }
  return piece.empty() ? "template" : piece;
}

// Newest first when both dates are known and differ; otherwise the display titles decide.
// Templates parsed from the script carry no date, so among themselves they are ordered by title
// alone.
bool NoteTemplate::isOrderedBefore(const NoteTemplate& a, const NoteTemplate& b) {
  if (a.modifiedAt && b.modifiedAt && *a.modifiedAt != *b.modifiedAt)
    return *a.modifiedAt > *b.modifiedAt;
  return unicode::localizedCaseInsensitiveCompare(a.displayTitle(), b.displayTitle()) < 0;
}

// errorDescription reads both members, so it can be called only here, after they are initialised.
NoteTemplateServiceError::NoteTemplateServiceError(Case kind, std::string message)
    : kind_(kind), message_(std::move(message)) {
  setUserText(errorDescription());
}

std::string NoteTemplateServiceError::errorDescription() const {
  if (kind_ == Case::notesDatabaseAccessRequired) {
    return platform::localized("Grant Apple Notes database access in Settings to use templates.");
  }
  return notesDatabaseReadFailureText(message_);
}

const platform::Logger& NoteTemplateService::logger() {
  static const platform::Logger instance("NoteTemplateService");
  return instance;
}

// Shared by the template read, the revision read and the script, so that all three look at the
// same folders.
const std::vector<std::string>& NoteTemplateService::templateFolderNames() {
  static const std::vector<std::string> names{"Templates", "templates"};
  return names;
}

NoteTemplateService::NoteTemplateService(ExecuteScript executeScript,
                                         ReadDatabaseSnapshot readDatabaseSnapshot)
    : executeScript_(executeScript ? std::move(executeScript) : runTemplateScript()),
      readDatabaseSnapshot_(readDatabaseSnapshot ? std::move(readDatabaseSnapshot)
                                                 : readDefaultDatabaseSnapshot()) {}

NoteTemplateService::ExecuteScript NoteTemplateService::runTemplateScript() {
  return notesScriptOperation(
      "Template AppleScript fetch", logger(), [](const AppleScriptExecutionError& error) {
        if (error.kind() == AppleScriptExecutionError::Case::unavailable) {
          return std::make_exception_ptr(
              NoteTemplateServiceError::databaseUnavailable("AppleScript unavailable"));
        }
        return std::make_exception_ptr(
            NoteTemplateServiceError::databaseUnavailable(error.message()));
      });
}

// The bookmark source is settled once, when the operation is made, and then used for each read.
NoteTemplateService::ReadDatabaseSnapshot NoteTemplateService::readDefaultDatabaseSnapshot(
    BookmarkSource bookmark) {
  return [bookmark = standardNotesBookmark(std::move(bookmark))] {
    return readNotesStore(bookmark, [](sqlite3* db) { return readDatabaseTemplates(db); });
  };
}

Task<NoteTemplateSnapshot> NoteTemplateService::loadSnapshot() const {
  std::optional<Snapshot> stored;
  // A handler cannot contain co_await, so the failure is only noted there and the script runs
  // after the try block.
  bool storeFailed = false;
  try {
    stored = co_await readDatabaseSnapshot_();
  } catch (const NoteTemplateServiceError& error) {
    // Missing access goes to the caller, who can ask for it; falling back to the script would hide
    // it. An empty result from the reader is treated the same way further down.
    if (error.kind() == NoteTemplateServiceError::Case::notesDatabaseAccessRequired) throw;
    storeFailed = true;
    logger().error("Could not read Notes database for templates:",
                   {platform::Logger::priv(error.errorDescription())});
  } catch (const platform::CancellationError&) {
    throw;
  } catch (...) {
    storeFailed = true;
    logger().error("Could not read Notes database for templates:",
                   {platform::Logger::priv(platform::userMessage(
                       std::current_exception(), platform::localized("Unknown error")))});
  }
  if (storeFailed) {
    // Without a readable store the script is the only source; its failure is the result.
    auto parsed = parseAppleScriptTemplates(co_await executeScript_(templateFetchScript()));
    co_return Snapshot{std::move(parsed.templates), parsed.hasTemplatesFolder, std::nullopt};
  }
  if (!stored) throw NoteTemplateServiceError::notesDatabaseAccessRequired();
  if (!stored->templates.empty()) co_return *stored;
  // The store was readable but gave no templates, so the script gets a second look. If it fails,
  // the empty stored snapshot is still a valid answer and is returned; only cancellation gets
  // through.
  try {
    auto parsed = parseAppleScriptTemplates(co_await executeScript_(templateFetchScript()));
    std::optional<AsyncRefreshRevision> revision;
    // The store's revision is kept only if the store saw the folder too. Otherwise it would
    // describe a read without any folder rows, yet be attached to templates found by the script.
    if (stored->hasTemplatesFolder) revision = stored->sourceRevision;
    co_return Snapshot{std::move(parsed.templates), parsed.hasTemplatesFolder, std::move(revision)};
  } catch (const platform::CancellationError&) {
    throw;
  } catch (...) {
    logger().error("Could not read templates via AppleScript:",
                   {platform::Logger::priv(platform::userMessage(
                       std::current_exception(), platform::localized("Unknown error")))});
  }
  co_return *stored;
}

NoteTemplateSnapshot NoteTemplateService::readDatabaseTemplates(sqlite3* db) {
  Snapshot snapshot;
  NotesFolderRevisionBuilder revision;
  NoteTitleTaker taker;
  bool firstRow = true;
  try {
    readNotesFolderRows(
        db, templateFolderNames(), NotesFolderRead::withBodies, [&](const NotesFolderRow& row) {
          if (firstRow) snapshot.hasTemplatesFolder = true;
          firstRow = false;
          const auto noteID = platform::trimmed(row.noteID);
          const auto title = platform::trimmed(row.title);
          // Added before the filters below, so rows that give no template still count in the
          // revision.
          revision.add(row.folderID, row.folderName, row.accountName, noteID, title,
                       row.modifiedAt);
          // A row without a note still shows that the folder exists, which is why
          // hasTemplatesFolder is set first.
          if (platform::isBlank(row.notePK)) return;
          auto text = notesFolderNoteText(row).text;
          // The taker is asked last, so a note without an ID or text cannot use up a title that a
          // later, usable note needs.
          if (noteID.empty() || text.empty() || !taker.take(noteID, title)) return;
          snapshot.templates.push_back(NoteTemplate{noteID, title, std::move(text), std::nullopt,
                                                    row.folderID, row.folderName, row.accountName,
                                                    notesStoreDate(row.modifiedAt)});
        });
  } catch (const NotesDatabaseError& error) {
    // Converted so that loadSnapshot can tell it from missing access and go on to the script.
    throw NoteTemplateServiceError::databaseUnavailable(error.message());
  }
  sortTemplates(snapshot.templates);
  snapshot.sourceRevision = revision.revision();
  return snapshot;
}

AsyncRefreshRevision NoteTemplateService::readDatabaseRevision(sqlite3* db) {
  return readNotesFolderRevision(db, templateFolderNames());
}

Task<std::optional<AsyncRefreshRevision>> NoteTemplateService::readTemplateSourceRevision(
    BookmarkSource bookmark) {
  try {
    co_return co_await readNotesStore(standardNotesBookmark(std::move(bookmark)),
                                      [](sqlite3* db) { return readDatabaseRevision(db); });
  } catch (const platform::CancellationError&) {
    throw platform::CancellationError();
  } catch (...) {
    // Any other failure is logged and ends as nullopt, which means that the revision is unknown,
    // not that nothing changed.
    logger().error("Could not read Notes database revision for templates:",
                   {platform::Logger::priv(platform::userMessage(
                       std::current_exception(), platform::localized("Unknown error")))});
  }
  co_return std::nullopt;
}

const std::string& NoteTemplateService::templateFetchScript() {
  static const std::string script = notesFolderFetchScript(
      {templateFolderNames(), "templateRows", "templateText", "template", false});
  return script;
}

NoteTemplateService::ScriptTemplates NoteTemplateService::parseAppleScriptTemplates(
    const std::optional<std::string>& output) {
  ScriptTemplates parsed;
  if (!output || output->empty()) return parsed;
  NoteTitleTaker taker;
  for (const auto& row : splitScriptFields(*output, '\x1E')) {
    // Rows come in three shapes. A "folder" row only reports the folder. A "template" row has the
    // folder name at 2, the account at 3, the ID at 4, the title at 5 and the body from 7, hence
    // at least 8 fields. An untagged row has the same layout two places earlier, hence at least 6.
    const auto fields = splitScriptFields(row, '\x1F');
    std::size_t first = 0;  // the folder name's field
    if (fields[0] == "folder") {
      if (fields.size() >= 4) parsed.hasTemplatesFolder = true;
      continue;
    }
    if (fields[0] == "template") {
      if (fields.size() < 8) continue;
      first = 2;
    } else if (fields.size() < 6) {
      continue;
    }
    parsed.hasTemplatesFolder = true;
    const auto noteID = platform::trimmed(fields[first + 2]);
    const auto title = platform::trimmed(fields[first + 3]);
    // The body takes all remaining fields, so a separator inside it does not cut it short. It is
    // kept as HTML beside the parsed text, which gives expandTemplate its rich flavours.
    auto body = joinedScriptFields(fields, first + 5);
    auto text = platform::trimmed(NoteContentParser::parse(body, false).text);
    if (noteID.empty() || text.empty() || !taker.take(noteID, title)) continue;
    parsed.templates.push_back(NoteTemplate{noteID, title, std::move(text), std::move(body),
                                            std::nullopt, platform::trimmed(fields[first]),
                                            platform::trimmed(fields[first + 1]), std::nullopt});
  }
  sortTemplates(parsed.templates);
  return parsed;
}

std::vector<NoteTemplate> NoteTemplateService::filterTemplates(
    std::string_view query, const std::vector<NoteTemplate>& templates, std::size_t limit) {
  const auto needle = platform::trimmed(query);
  // Runs at every key typed after "/": each display title is made once, and only the templates
  // kept are copied.
  struct Candidate {
    // Points into the caller's vector, which must stay unchanged until the copies are made at the
    // end.
    const NoteTemplate* entry;
    std::string title;
  };
  std::vector<Candidate> matching;
  for (const auto& entry : templates) {
    auto title = entry.displayTitle();
    // An empty query keeps every template. The alias adds matches the title lacks: a title made of
    // symbols alone is found by "temp", through its alias "template".
    if (needle.empty() || unicode::containsIgnoringCaseAndDiacritics(title, needle) ||
        unicode::containsIgnoringCaseAndDiacritics(NoteTemplate::shortAlias(title), needle)) {
      matching.push_back({&entry, std::move(title)});
    }
  }
  // The order of `NoteTemplate::isOrderedBefore`. The cache's snapshots come in that order
  // already, and a subsequence of a sorted list is sorted: the check saves the sort.
  auto before = [](const Candidate& a, const Candidate& b) {
    const auto& x = a.entry->modifiedAt;
    const auto& y = b.entry->modifiedAt;
    if (x && y && *x != *y) return *x > *y;
    return unicode::localizedCaseInsensitiveCompare(a.title, b.title) < 0;
  };
  if (!std::is_sorted(matching.begin(), matching.end(), before)) {
    std::stable_sort(matching.begin(), matching.end(), before);
  }
  // Cut only after the order is settled, so the limit keeps the first entries of the sorted list.
  if (matching.size() > limit) matching.resize(limit);
  std::vector<NoteTemplate> kept;
  kept.reserve(matching.size());
  for (const auto& candidate : matching) kept.push_back(*candidate.entry);
  return kept;
}

}  // namespace ondrel
