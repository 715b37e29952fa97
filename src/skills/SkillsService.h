#pragma once
// The skills library read out of Notes: every note in a top-level folder named "Skills" or
// "skills" of any account, from the Notes store first and through a script to Notes when the store
// cannot give a complete snapshot; a cheap revision of the same folders for the cache; and the two
// writes the skills settings make (the Skills folder and a built-in skill as a new note).
//
// The service has no state besides its two operations and may be shared by any tasks. Its reads
// continue on the background pool; store reads open and close their own read-only connection.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "notes/NotesDatabaseAccess.h"
#include "platform/Logger.h"
#include "platform/UserMessage.h"
#include "platform/async/AsyncRefreshCache.h"
#include "platform/async/Task.h"
#include "system/Skill.h"

struct sqlite3;

namespace ondrel {

struct SkillsSnapshot {
  std::vector<SyncedSkillsFolder> folders;  // in folder order
  std::vector<Skill> skills;                // in skill order
  bool isComplete = true;  // false when a store note was left out or read from its preview
  std::optional<AsyncRefreshRevision> sourceRevision;
  bool operator==(const SkillsSnapshot&) const = default;
};

class SkillsServiceError : public platform::UserFacingError {
 public:
  enum class Case { appleScriptError, databaseUnavailable, appleScriptUnavailable };
  static SkillsServiceError appleScriptError(std::string message) {
    return {Case::appleScriptError, std::move(message)};
  }
  static SkillsServiceError databaseUnavailable(std::string message) {
    return {Case::databaseUnavailable, std::move(message)};
  }
  static SkillsServiceError appleScriptUnavailable() { return {Case::appleScriptUnavailable, {}}; }

  Case kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // "Apple Notes returned an error: …", "Ondrel could not read the Apple Notes database: …" or
  // "Ondrel could not talk to Apple Notes via AppleScript."
  std::string errorDescription() const;
  bool operator==(const SkillsServiceError& other) const {
    return kind_ == other.kind_ && message_ == other.message_;
  }

 private:
  SkillsServiceError(Case kind, std::string message);
  Case kind_;
  std::string message_;
};

// Folders by display path; skills with a date before those without, newer first, then by display
// title. Titles compare locale-aware and case-insensitive; equal keys keep their order.
void sortSkillFolders(std::vector<SyncedSkillsFolder>& folders);
void sortSkills(std::vector<Skill>& skills);

class SkillsService {
 public:
  using Snapshot = SkillsSnapshot;
  using ExecuteScript = std::function<platform::Task<std::optional<std::string>>(std::string)>;
  using ReadDatabaseSnapshot = std::function<platform::Task<std::optional<Snapshot>>()>;
  // The saved folder grant of the Notes store (`settings::kNotesDatabaseAccessBookmark`).
  using BookmarkSource = std::function<std::optional<NotesBookmarkData>()>;

  // Left out, the operations are the defaults: scripts through the AppleScript runner, the store
  // through the grant of the standard settings.
  explicit SkillsService(ExecuteScript executeScript = {},
                         ReadDatabaseSnapshot readDatabaseSnapshot = {});

  static ExecuteScript defaultExecuteScript();
  static ReadDatabaseSnapshot defaultReadDatabaseSnapshot(BookmarkSource bookmark = {});

  // The store first; a script when the store has no skills folder or no complete snapshot.
  platform::Task<Snapshot> loadSnapshot() const;
  // The store only: a complete snapshot with at least one folder, or databaseUnavailable.
  platform::Task<Snapshot> loadDatabaseSnapshot() const;
  // The current revision of the skills folders; nothing when it cannot be read (logged). Throws
  // only CancellationError.
  static platform::Task<std::optional<AsyncRefreshRevision>> readDatabaseRevision(
      BookmarkSource bookmark = {});

  // --- Store reads (synchronous, on an open connection)
  // -------------------------------------------
  struct DatabaseSkillRow {
    SyncedSkillsFolder folder;
    std::optional<Skill> skill;  // none for the row of a folder without notes
    bool usesPreviewFallback = false;
  };
  struct DatabaseSkillRows {
    std::vector<DatabaseSkillRow> rows;
    bool isComplete = true;
    AsyncRefreshRevision revision;
  };
  // Throws NotesDatabaseError.databaseUnavailable.
  static AsyncRefreshRevision readRevisionEntries(sqlite3* db);
  // Throws SkillsServiceError.databaseUnavailable.
  static DatabaseSkillRows readDatabaseSkillRows(sqlite3* db);
  static std::vector<SyncedSkillsFolder> folders(const std::vector<DatabaseSkillRow>& rows);
  static std::vector<Skill> skills(const std::vector<DatabaseSkillRow>& rows);
  // Trimmed fields; a blank id becomes "account/folder" of the non-blank parts.
  static SyncedSkillsFolder makeFolder(std::string_view id, std::string_view name,
                                       std::string_view accountName);

  // --- Scripts ----------------------------------------------------------------------------------
  static const std::string& fetchScript();
  // The fetch script's output: always complete, never a revision.
  static Snapshot parseScriptSnapshot(const std::optional<std::string>& output);
  // Finds (or makes) the top-level Skills folder as `targetFolder`, then runs `body` in Notes.
  static std::string skillsFolderScript(std::string_view body);

  struct BuiltInSkill {
    std::string id;
    std::string title;         // English: the localization key and the front matter's name
    std::string displayTitle;  // in the user's language: the note's heading
    std::string summary;       // in the user's language
    std::string htmlBody;      // the note to create
    bool operator==(const BuiltInSkill&) const = default;
    // Improve Writing, Proofread, Explain, Reformat, in the language in effect at the first call.
    static const std::vector<BuiltInSkill>& all();
    static std::string frontMatterHTML(std::string_view name, std::string_view description,
                                       std::string_view presentation);
  };
  static std::string installSkillScript(std::string_view title, std::string_view htmlBody,
                                        const std::vector<std::string>& knownTitles);
  // True when Notes already had a note titled like the skill (in any shipped language); false when
  // the note was created. Any other answer throws appleScriptError, as the script's own errors do.
  platform::Task<bool> installBuiltInSkill(const BuiltInSkill& skill) const;

  static const platform::Logger& logger();

 private:
  ExecuteScript executeScript_;
  ReadDatabaseSnapshot readDatabaseSnapshot_;
};

// AppleScript source that evaluates to `text`: one quoted piece per line, joined with return.
std::string appleScriptStringLiteral(std::string_view text);

}  // namespace ondrel
