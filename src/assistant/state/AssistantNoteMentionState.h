#pragma once
// The composer's note mentions, in the least form the panel state needs: the token of each picked
// note, the mentions found in the question, the attached notes with their shared text reads, the
// note search behind the @-picker, and what a send takes of them. Observable; main executor only.
// The panel controller installs `searchNotes` and `readNote`; without them searches find nothing
// and reads fail.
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

#include "ai/core/AINoteContext.h"
#include "ai/core/ChatNoteMention.h"
#include "assistant/state/AssistantReadTask.h"
#include "notes/NoteSearchResult.h"
#include "platform/async/Clock.h"
#include "platform/async/Task.h"
#include "ui/Observable.h"

namespace ondrel {

class AssistantNoteMentionState final
    : public std::enable_shared_from_this<AssistantNoteMentionState> {
 public:
  static constexpr std::size_t kMaximumNotes = 8;

  struct Attachment {
    NoteSearchResult note;  // `note.id` is the note id
    std::string revision;   // UUID of this attachment
    std::optional<std::string> text;
    bool failed = false;
    std::optional<std::string> failureMessage;
    bool operator==(const Attachment&) const = default;
  };
  using ReadTask = AssistantReadTask<Attachment>;

  struct Submission {
    struct Entry {
      Attachment attachment;
      std::shared_ptr<ReadTask> readTask;  // none when there is no read
    };
    std::vector<ChatNoteMention> mentions;
    std::vector<Entry> entries;

    // Throws AssistantStateError: noteLimitExceeded when the notes with `context` reach nine,
    // fileReadUnknown when a mention has no entry.
    void validate(const AINoteContext& context) const;
    // Validates, then waits for each read in order; fileReadUnknown for a note without text.
    platform::Task<std::vector<Attachment>> resolvedAttachments(AINoteContext context) const;
  };

  using SearchNotes = std::function<platform::Task<std::vector<NoteSearchResult>>(std::string)>;
  using ReadNote = std::function<platform::Task<std::string>(std::string noteID)>;

  static std::shared_ptr<AssistantNoteMentionState> create(platform::Duration searchTimeout);
  AssistantNoteMentionState(const AssistantNoteMentionState&) = delete;
  AssistantNoteMentionState& operator=(const AssistantNoteMentionState&) = delete;

  SearchNotes searchNotes;
  ReadNote readNote;

  ui::Observable<std::vector<Attachment>> attachments;
  ui::Observable<std::vector<NoteSearchResult>> results;
  std::map<std::string, NoteSearchResult> knownMentions;  // token → note
  std::map<std::string, std::shared_ptr<ReadTask>> readTasks;

  platform::Duration searchTimeout() const { return searchTimeout_; }
  const std::optional<std::string>& activeQuery() const { return activeQuery_; }

  // "@" and the title on one line (more than 46 characters: the first 26, "…", the last 18);
  // taken by another note: " · " and the folder name, then " (2)"…; the same note keeps its token.
  std::string mentionToken(const NoteSearchResult& note);
  // The known tokens that stand alone in `text`, by location (UTF-16 units).
  std::vector<ChatNoteMention> mentions(const std::string& text) const;
  // Detaches known notes no longer mentioned and attaches the mentioned ones.
  void syncAttachments(const std::string& text);
  void attach(const NoteSearchResult& note);
  void detach(const std::string& noteID);
  std::vector<std::string> attachedMentionTokens() const;
  Submission submission(const std::string& question, bool refresh);
  // Starts, restarts (`force`) or, with no query, stops the note search.
  void updateSearch(std::optional<std::string> query, bool force);
  void reset();

 private:
  explicit AssistantNoteMentionState(platform::Duration searchTimeout);
  void startRead(const Attachment& attachment);

  platform::Duration searchTimeout_;
  std::optional<std::string> activeQuery_;
  platform::Task<void> searchTask_;
};

// The note ids a message refers to once `context` counts: an Apple Notes context with content, a
// title or an id adds its trimmed id when it has one, else one extra note.
std::pair<std::set<std::string>, std::size_t> countedNoteReferences(
    std::set<std::string> mentionedNoteIDs, const AINoteContext& context);

}  // namespace ondrel
