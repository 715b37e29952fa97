#pragma once
// The composer's note mentions: the note search behind the @-picker, the notes the user attached
// by mentioning them (each note's text read once in the background, the read shared by every
// waiter), and what a send takes of them. Observable; main executor only. The panel controller
// installs the operations that reach the notes (`resolveNote`, `refreshSearch`, `searchNotes`,
// `readNoteText`); until then searches find nothing and reads fail.
#include <cstddef>
#include <functional>
#include <map>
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

class AssistantNoteMentionState {
 public:
  struct Attachment {
    NoteSearchResult note;  // `note.id` is the note id
    std::string revision;   // UUID of this attachment
    std::optional<std::string> text;
    bool failed = false;
    std::optional<std::string> failureMessage;
    bool operator==(const Attachment&) const = default;
  };

  struct Entry {
    Attachment attachment;
    AssistantReadTask<std::string> read;
  };

  struct Submission {
    std::vector<ChatNoteMention> mentions;
    std::vector<Entry> entries;
  };

  explicit AssistantNoteMentionState(platform::Duration searchTimeout);
  AssistantNoteMentionState(const AssistantNoteMentionState&) = delete;
  AssistantNoteMentionState& operator=(const AssistantNoteMentionState&) = delete;

  platform::Duration searchTimeout() const { return searchTimeout_; }

  ui::Observable<std::vector<NoteSearchResult>> results;
  // Token ("@Title") to the note it names.
  ui::Observable<std::map<std::string, NoteSearchResult>> knownMentions;
  ui::Observable<std::vector<Attachment>> attachments;
  // The shared text read of each attached note, by note id.
  std::map<std::string, AssistantReadTask<std::string>> readTasks;

  std::function<platform::Task<std::optional<NoteSearchResult>>(std::string noteID)> resolveNote;
  std::function<platform::Task<void>()> refreshSearch;
  std::function<platform::Task<std::vector<NoteSearchResult>>(std::string query)> searchNotes;
  std::function<platform::Task<std::string>(NoteSearchResult note)> readNoteText;

  // Attaches the note (its read starts now, one per note id), records its token and returns it:
  // "@" and the title on one line, a title of more than 46 characters shortened to its first 26,
  // "…" and its last 18; a token taken by another note gets " · " and the folder name, then
  // " (2)", " (3)"…; the token already recorded for the same note is reused.
  std::string addMention(const NoteSearchResult& note);

  // The known tokens that stand alone in `text`, in text order (UTF-16 offsets).
  std::vector<ChatNoteMention> mentions(const std::string& text) const;
  // Tokens of the notes that are attached.
  std::vector<std::string> attachedMentionTokens() const;
  // Detaches known notes whose tokens left the text; attaches every mentioned note.
  void synchronize(const std::string& text);
  // Drops the shared read and every attachment of the note.
  void removeAttachment(const std::string& noteID);
  // Drops the attachments whose revisions were sent.
  void removeSubmittedAttachments(const std::set<std::string>& revisions);

  // The mentions of the question and one entry per attached note with its shared read (started
  // first when `startingReads`).
  Submission makeSubmission(const std::string& question, bool startingReads);
  // Throws AssistantStateError: noteLimitExceeded when the notes of the submission and the
  // context reach nine, fileReadUnknown when a mention has no entry.
  void validateSubmission(const Submission& submission, const AINoteContext& context) const;
  // Waits for every entry's read (cancellation checked between reads) and returns the loaded
  // attachments in entry order. Throws the read's error, or fileReadUnknown for a mention without
  // an entry.
  platform::Task<std::vector<Attachment>> loadedAttachments(Submission submission);

 private:
  AssistantReadTask<std::string> readFor(const NoteSearchResult& note);
  void attach(const NoteSearchResult& note);

  platform::Duration searchTimeout_;
};

// The note ids plus the extra count a note context adds: an Apple Notes context with content, a
// title or a note id counts its trimmed note id when it has one (into the set), else one extra.
std::pair<std::set<std::string>, std::size_t> countedNoteReferences(
    std::set<std::string> mentionedNoteIDs, const AINoteContext& context);

}  // namespace ondrel
