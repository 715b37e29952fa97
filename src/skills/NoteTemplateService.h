#pragma once
// Note templates: the notes of a top-level folder named "Templates" or "templates" of any Notes
// account, read from the Notes store (through the folder grant) and through a script to Notes when
// the store has none, with a revision for the template cache, the order they are listed in and the
// filter of the slash-command panel.
//
// The service keeps only its two operations and may be shared by any tasks.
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

struct sqlite3;

namespace ondrel {

struct NoteTemplate {
  std::string id;
  std::string title;                    // trimmed
  std::string plainText;                // trimmed, never empty
  std::optional<std::string> html;      // only from the script
  std::optional<std::string> folderID;  // only from the store
  std::string folderName;
  std::string accountName;
  std::optional<platform::WallTime> modifiedAt;  // only from the store
  bool operator==(const NoteTemplate&) const = default;

  // The trimmed title, else the first non-empty line of the text, else "Untitled Template".
  std::string displayTitle() const;
  // The first run of letters and digits of `text`, lower-cased; "template" when there is none.
  static std::string shortAlias(std::string_view text);
  // Newer first when both have different dates; else by display title, localized, ignoring case.
  static bool isOrderedBefore(const NoteTemplate& a, const NoteTemplate& b);
};

struct NoteTemplateSnapshot {
  std::vector<NoteTemplate> templates;
  bool hasTemplatesFolder = false;
  std::optional<AsyncRefreshRevision>
      sourceRevision;  // none when the templates came from the script alone
  bool operator==(const NoteTemplateSnapshot&) const = default;
};

class NoteTemplateServiceError : public platform::UserFacingError {
 public:
  enum class Case { databaseUnavailable, notesDatabaseAccessRequired };
  static NoteTemplateServiceError databaseUnavailable(std::string message) {
    return {Case::databaseUnavailable, std::move(message)};
  }
  static NoteTemplateServiceError notesDatabaseAccessRequired() {
    return {Case::notesDatabaseAccessRequired, {}};
  }
  Case kind() const { return kind_; }
  const std::string& message() const { return message_; }
  std::string errorDescription() const;
  bool operator==(const NoteTemplateServiceError& other) const {
    return kind_ == other.kind_ && message_ == other.message_;
  }

 private:
  NoteTemplateServiceError(Case kind, std::string message);
  Case kind_;
  std::string message_;
};

class NoteTemplateService {
 public:
  using Snapshot = NoteTemplateSnapshot;
  using ExecuteScript = std::function<platform::Task<std::optional<std::string>>(std::string)>;
  using ReadDatabaseSnapshot = std::function<platform::Task<std::optional<Snapshot>>()>;
  using BookmarkSource = std::function<std::optional<NotesBookmarkData>()>;

  // Left out, the operations are the defaults (the AppleScript runner; the store through the grant
  // of the standard settings).
  explicit NoteTemplateService(ExecuteScript executeScript = {},
                               ReadDatabaseSnapshot readDatabaseSnapshot = {});
  static ExecuteScript runTemplateScript();
  static ReadDatabaseSnapshot readDefaultDatabaseSnapshot(BookmarkSource bookmark = {});

  static const std::vector<std::string>& templateFolderNames();

  // The store's templates; the script's when the store has none; notesDatabaseAccessRequired when
  // there is no store file.
  platform::Task<Snapshot> loadSnapshot() const;
  platform::Task<std::optional<std::string>> executeScript(std::string script) const {
    return executeScript_(std::move(script));
  }
  // Throws NoteTemplateServiceError.databaseUnavailable.
  static Snapshot readDatabaseTemplates(sqlite3* db);
  // Throws NotesDatabaseError.databaseUnavailable.
  static AsyncRefreshRevision readDatabaseRevision(sqlite3* db);
  // Nothing when the revision cannot be read (logged); throws only CancellationError.
  static platform::Task<std::optional<AsyncRefreshRevision>> readTemplateSourceRevision(
      BookmarkSource bookmark = {});

  static const std::string& templateFetchScript();
  struct ScriptTemplates {
    std::vector<NoteTemplate> templates;
    bool hasTemplatesFolder = false;
  };
  static ScriptTemplates parseAppleScriptTemplates(const std::optional<std::string>& output);
  // At most `limit` templates whose display title or short alias contains the trimmed query,
  // ignoring case and diacritics; every template for a blank query.
  static std::vector<NoteTemplate> filterTemplates(std::string_view query,
                                                   const std::vector<NoteTemplate>& templates,
                                                   std::size_t limit);

  // The two ready-made templates the templates settings offer; made once, in the language of the
  // first use.
  struct BuiltInTemplate {
    std::string id;
    std::string title;         // English; the localization key of the display title
    std::string displayTitle;  // localized
    std::string summary;       // localized
    std::string htmlBody;      // its first heading carries the display title
    bool operator==(const BuiltInTemplate&) const = default;
  };
  static const std::vector<BuiltInTemplate>& builtInTemplates();
  // The script that finds the first top-level template folder (in account order) or makes
  // "Templates" in the "iCloud" account, else the first, and then runs `segment` there.
  static std::string ensureTemplatesFolderScript(std::string_view segment);
  // Creates the note unless one with a known title is in the folder: "existing" or "created".
  static std::string installTemplateScriptSegment(std::string_view displayTitle,
                                                  std::string_view htmlBody,
                                                  const std::vector<std::string>& knownTitles);
  // True when a note of the template's titles was there already (nothing created), false when it
  // was created. Any other answer throws databaseUnavailable: saying the template was added would
  // hide that nothing was.
  platform::Task<bool> installBuiltInTemplate(BuiltInTemplate builtIn) const;
  // Makes sure the folder exists; throws databaseUnavailable unless Notes answers "ready".
  platform::Task<void> ensureTemplatesFolder() const;

  static const platform::Logger& logger();

 private:
  ExecuteScript executeScript_;
  ReadDatabaseSnapshot readDatabaseSnapshot_;
};

}  // namespace ondrel
