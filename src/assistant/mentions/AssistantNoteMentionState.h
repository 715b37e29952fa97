#pragma once
// The composer's @-mentions of notes: the token that stands for each picked note, the mentions
// found in the prompt, one attachment per mentioned note (at most 8) whose text is read once in the
// background and shared by every waiter, the note search behind the picker (200 ms debounce, a
// timeout, stale results dropped) and the snapshot a send takes and checks.
//
// Main executor only. The panel state owns one for its whole life (`create` with an 8-second
// timeout); the panel controller installs `resolveNote`, `refreshSearch` and `searchNotes` and
// calls `reset` for each new or reopened conversation. Every task it starts holds it weakly and,
// after each wait, checks its own cancellation and a revision before it writes, so superseded work
// changes nothing. Reads never throw to their waiters: a failure is recorded in the attachment.
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ai/core/chat/AINoteContext.h"
#include "ai/core/chat/ChatNoteMention.h"
#include "ai/core/chat/ChatTurnInput.h"
#include "assistant/mentions/AssistantReadTask.h"
#include "assistant/mentions/AssistantStateError.h"
#include "notes/NoteSearchResult.h"
#include "platform/async/Clock.h"
#include "platform/async/Task.h"
#include "ui/Observable.h"

namespace ondrel {

class AssistantNoteMentionState final
    : public std::enable_shared_from_this<AssistantNoteMentionState> {
 public:
  static constexpr std::size_t kMaximumNotes = kMaximumNotesPerMessage;

  struct Attachment {
    NoteSearchResult note;  // its `id` is the attachment's identity
    std::string revision;   // names this instance; a reload makes a new one
    std::optional<std::string> text;
    bool failed = false;
    std::optional<std::string> failureMessage;
    const std::string& id() const { return note.id; }
    bool operator==(const Attachment&) const = default;
  };
  using ReadTask = AssistantReadTask<Attachment>;

  // What a send takes: the question's mentions and, per attachment, the read still pending (held
  // here, so it goes on even when the note is detached meanwhile).
  struct Submission {
    struct Entry {
      Attachment attachment;
      std::shared_ptr<ReadTask> readTask;  // none when the read had finished
    };
    std::vector<ChatNoteMention> mentions;
    std::vector<Entry> entries;

    // Throws AssistantStateError: noteLimitExceeded when the message, with `context`, would refer
    // to 9 or more notes (checked first), fileReadUnknown when a mention has no entry.
    void validate(const AINoteContext& context) const;
    // Validates, then waits for each entry's read in order; throws fileReadUnknown when a note has
    // no text or its read failed, CancellationError when the caller is cancelled.
    platform::Task<std::vector<Attachment>> resolvedAttachments(AINoteContext context) const;
  };

  using ResolveNote =
      std::function<platform::Task<std::optional<NoteSearchResult>>(std::string noteID)>;
  using RefreshSearch = std::function<platform::Task<void>()>;
  using SearchNotes =
      std::function<platform::Task<std::vector<NoteSearchResult>>(std::string query)>;
  using ReadNote = std::function<platform::Task<std::string>(std::string noteID)>;

  static std::shared_ptr<AssistantNoteMentionState> create(platform::Duration searchTimeout);
  AssistantNoteMentionState(const AssistantNoteMentionState&) = delete;
  AssistantNoteMentionState& operator=(const AssistantNoteMentionState&) = delete;

  // Installed by the panel controller; absent ones are skipped (a search then finds nothing).
  ResolveNote resolveNote;
  RefreshSearch refreshSearch;
  SearchNotes searchNotes;
  ReadNote readNote = defaultReadNote;

  ui::Observable<std::vector<Attachment>> attachments;
  ui::Observable<std::vector<NoteSearchResult>> results;
  ui::Observable<bool> isSearching{false};
  ui::Observable<bool> searchFailed{false};
  ui::Observable<bool> needsDatabaseAccess{false};

  // Every token ever made, with the note it stands for; only grows until `reset`.
  std::map<std::string, NoteSearchResult> knownMentions;
  // The read in flight of each attached note.
  std::map<std::string, std::shared_ptr<ReadTask>> readTasks;

  platform::Duration searchTimeout() const { return searchTimeout_; }
  const std::optional<std::string>& activeQuery() const { return activeQuery_; }
  bool needsSearchRefresh() const { return needsSearchRefresh_; }

  // "@" and the note's title (one line; 47 or more characters become the first 26, "…" and the
  // last 18), made unique with " · " and the folder name, then " (2)", " (3)"…; the same note gets
  // its token back. Records it; restarts the read of an attachment whose note changed.
  std::string mentionToken(const NoteSearchResult& note);
  // The known tokens that stand alone in `text` (longer tokens first claim their ranges), by
  // location; locations and lengths in UTF-16 units.
  std::vector<ChatNoteMention> mentions(const std::string& text) const;
  // Detaches the known notes no longer mentioned and attaches the mentioned ones (first 8).
  void syncAttachments(const std::string& text);
  void attach(const NoteSearchResult& note);
  void detach(const std::string& noteID);
  void reloadAttachment(const std::string& noteID);
  void startRead(const std::string& noteID, bool refresh);
  // Detaches the attachments of a sent message; one reloaded since (new revision) stays.
  void detachSubmitted(const std::vector<Attachment>& sent);
  std::vector<std::string> attachedMentionTokens() const;
  Submission submission(const std::string& question, bool refresh);

  // Starts, restarts (`force`) or, with no query, stops the note search.
  void updateSearch(std::optional<std::string> query, bool force);

  // For a new or replaced conversation: stops the search, drops the reads, the attachments and the
  // tokens, in that order.
  void reset();

  // Reads a note's text through the Notes scripting (off the main thread), images dropped.
  static platform::Task<std::string> defaultReadNote(std::string noteID);

 private:
  explicit AssistantNoteMentionState(platform::Duration searchTimeout);
  std::set<std::string> knownNoteIDs() const;
  static platform::Task<Attachment> read(std::weak_ptr<AssistantNoteMentionState> weakSelf,
                                         Attachment attachment, bool refresh, ResolveNote resolve,
                                         ReadNote readNote, std::string noteID);
  static platform::Task<void> search(std::weak_ptr<AssistantNoteMentionState> weakSelf,
                                     std::string revision, std::string query);
  static platform::Task<void> timeout(std::weak_ptr<AssistantNoteMentionState> weakSelf,
                                      std::string revision, platform::Duration duration);

  platform::Duration searchTimeout_;
  platform::Task<void> searchTask_;
  platform::Task<void> searchTimeoutTask_;
  bool needsSearchRefresh_ = true;
  std::optional<std::string> activeQuery_;
  std::string searchRevision_;
};

// The note ids a message refers to once `context` counts: an Apple Notes context with content, a
// title or an id adds its id (when not blank) to `noteIDs`, or else counts as one extra note.
std::pair<std::set<std::string>, std::size_t> appleNotesNoteID(std::set<std::string> noteIDs,
                                                               const AINoteContext& context);
// Whether a message of `noteIDs` with `context` refers to more than 8 notes.
bool exceedsNoteLimit(const std::set<std::string>& noteIDs, const AINoteContext& context);

// The mentions kept with a turn: titles and open URLs of the resolved notes replace the recorded
// ones; mentions without an attachment stay as they were.
std::vector<ChatNoteMention> refreshedMentions(
    const std::vector<AssistantNoteMentionState::Attachment>& attachments,
    const std::vector<ChatNoteMention>& mentions);
// One note reference block per attachment with text and no failure, in attachment order.
std::vector<ChatTurnInput::ReferenceBlock> referenceBlocks(
    const std::vector<AssistantNoteMentionState::Attachment>& attachments);

// The note source of a search result, when it has an open URL.
std::optional<NoteSource> noteSource(const NoteSearchResult& note);

// The mention's range (UTF-16 offset and length) when it still stands in `text` as its token, by
// the rule of `ChatNoteMention::range`; none otherwise.
std::optional<std::pair<std::size_t, std::size_t>> validatedMentionRange(
    const ChatNoteMention& mention, std::u16string_view text);

}  // namespace ondrel
