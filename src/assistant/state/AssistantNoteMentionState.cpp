/*
 * Turns the @-tokens in a question into attached notes with background reads, and hands a send a
 * fixed set of them. A token enters knownMentions through mentionToken and has to be there before
 * the text is scanned, or the mention goes unseen. Syncing with the text then attaches or detaches
 * notes, and each attach starts a read kept in readTasks under the note id. A submission copies
 * the attachments and shares their reads, so later edits do not disturb a send under way. The note
 * search runs beside this and publishes through results alone.
 */
#include "assistant/state/AssistantNoteMentionState.h"

#include <algorithm>

#include "assistant/state/AssistantStateError.h"
#include "notes/NotesUnicode.h"
#include "platform/Crypto.h"
#include "platform/TextTrimming.h"
#include "platform/async/Runtime.h"

namespace ondrel {
namespace {

// Thrown inside the read itself, so a missing reader ends up as a failed attachment with this
// message, like other read errors.
class NoteReaderMissingError : public std::exception {
 public:
  const char* what() const noexcept override { return "No note reader is installed."; }
};

// Counts and cuts by grapheme, so neither a UTF-8 sequence nor a combined character is split. A
// title of 50 graphemes keeps 0 to 25 and 32 to 49, which makes 45 with the ellipsis.
std::string shortenedTitle(const std::string& title) {
  std::string oneLine = title;
  std::ranges::replace(oneLine, '\n', ' ');
  const auto boundaries = unicode::graphemeBoundaries(oneLine);
  const std::size_t count = boundaries.empty() ? 0 : boundaries.size() - 1;
  if (count <= 46) return oneLine;
  return oneLine.substr(0, boundaries[26]) + "\u2026" + oneLine.substr(boundaries[count - 18]);
}

// nextScalar moves i forward. Scalars above 0xFFFF need a surrogate pair, so "a" followed by an
// emoji such as U+1F600 is 5 bytes but 3 units.
std::int64_t utf16Length(std::string_view text) {
  std::int64_t units = 0;
  for (std::size_t i = 0; i < text.size();) units += unicode::nextScalar(text, i) > 0xFFFF ? 2 : 1;
  return units;
}

bool hasEntry(const AssistantNoteMentionState::Submission& submission, const std::string& id) {
  return std::ranges::any_of(submission.entries,
                             [&](const auto& e) { return e.attachment.note.id == id; });
}

}  // namespace

// The constructor is private, which rules out make_shared. Shared ownership is required because
// updateSearch calls weak_from_this.
std::shared_ptr<AssistantNoteMentionState> AssistantNoteMentionState::create(
    platform::Duration searchTimeout) {
  return std::shared_ptr<AssistantNoteMentionState>(new AssistantNoteMentionState(searchTimeout));
}

AssistantNoteMentionState::AssistantNoteMentionState(platform::Duration searchTimeout)
    : searchTimeout_(searchTimeout) {}

// The task captures copies of the reader and the attachment, so it does not depend on this object.
// Its outcome is the task's value and is not written back to attachments.
void AssistantNoteMentionState::startRead(const Attachment& attachment) {
  auto reader = readNote;
  readTasks[attachment.note.id] = std::make_shared<ReadTask>(
      platform::spawn([reader, attachment]() -> platform::Task<Attachment> {
        Attachment read = attachment;
        try {
          if (!reader) throw NoteReaderMissingError();
          read.text = co_await reader(read.note.id);
        } catch (const platform::CancellationError&) {
          // Cancellation must stay an error; the handler below would otherwise record it as a
          // failed note.
          throw;
        } catch (const std::exception& error) {
          read.failed = true;
          read.failureMessage = error.what();
        }
        co_return read;
      }));
}

// Returns silently at the limit or for a note already attached, which keeps its revision and its
// running read.
void AssistantNoteMentionState::attach(const NoteSearchResult& note) {
  auto current = attachments.peek();
  if (current.size() >= kMaximumNotes) return;
  if (std::ranges::any_of(current, [&](const Attachment& a) { return a.note.id == note.id; })) {
    return;
  }
  Attachment attachment{note, platform::uuidV4String(), std::nullopt, false, std::nullopt};
  current.push_back(attachment);
  attachments.set(std::move(current));
  startRead(attachment);
}

// Drops this object's hold on the read; a submission that shares it keeps it going. The token
// stays in knownMentions, so mentioning the note again can attach it again.
void AssistantNoteMentionState::detach(const std::string& noteID) {
  readTasks.erase(noteID);
  auto current = attachments.peek();
  std::erase_if(current, [&](const Attachment& a) { return a.note.id == noteID; });
  attachments.set(std::move(current));
}

std::string AssistantNoteMentionState::mentionToken(const NoteSearchResult& note) {
  for (const auto& [token, known] : knownMentions) {
    if (known.id == note.id) return token;
  }
  auto takenByOther = [&](const std::string& token) {
    auto it = knownMentions.find(token);
    return it != knownMentions.end() && it->second.id != note.id;
  };
  // Three notes titled "Plan" in the folder "Work" get "@Plan", "@Plan · Work" and "@Plan · Work
  // (2)".
  std::string token = "@" + shortenedTitle(note.title);
  if (takenByOther(token)) {
    std::string withFolder = token + " \u00B7 " + note.folderName();
    token = withFolder;
    for (int n = 2; takenByOther(token); ++n) token = withFolder + " (" + std::to_string(n) + ")";
  }
  knownMentions[token] = note;
  return token;
}

std::vector<ChatNoteMention> AssistantNoteMentionState::mentions(const std::string& text) const {
  struct Found {
    std::size_t start;
    std::size_t end;
    const std::string* token;
    const NoteSearchResult* note;
  };
  std::vector<Found> candidates;
  for (const auto& [token, note] : knownMentions) {
    // An empty token would match at every position.
    if (token.empty()) continue;
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + 1)) {
      candidates.push_back({at, at + token.size(), &token, &note});
    }
  }
  // Longer tokens claim their ranges first ("@Plan B" before "@Plan").
  std::ranges::stable_sort(
      candidates, [](const Found& a, const Found& b) { return a.end - a.start > b.end - b.start; });
  std::vector<Found> claimed;
  for (const auto& c : candidates) {
    // Ranges are half-open, so one ending at byte 5 does not clash with one starting there. A
    // longer candidate that fails the boundary test claims nothing and leaves its range to shorter
    // ones.
    bool overlaps = std::ranges::any_of(
        claimed, [&](const Found& f) { return c.start < f.end && f.start < c.end; });
    if (!overlaps && ChatNoteMention::hasTokenBoundaries(c.start, c.end, text)) {
      claimed.push_back(c);
    }
  }
  std::ranges::sort(claimed, {}, &Found::start);
  std::vector<ChatNoteMention> out;
  for (const auto& f : claimed) {
    // Byte offsets become UTF-16 ones here: in "é @Plan", with a two-byte é, the token starts at
    // byte 3 but at unit 2.
    out.push_back(ChatNoteMention{utf16Length(std::string_view(text).substr(0, f.start)),
                                  utf16Length(*f.token), *f.token, f.note->id, f.note->title,
                                  std::nullopt});
  }
  return out;
}

void AssistantNoteMentionState::syncAttachments(const std::string& text) {
  auto found = mentions(text);
  std::set<std::string> mentioned;
  for (const auto& m : found) mentioned.insert(m.noteID);
  // An attachment whose note has no token is left alone, since the text cannot speak for it.
  std::set<std::string> known;
  for (const auto& [token, note] : knownMentions) known.insert(note.id);
  for (const auto& attachment : attachments.peek()) {
    if (known.contains(attachment.note.id) && !mentioned.contains(attachment.note.id)) {
      detach(attachment.note.id);
    }
  }
  // Runs after the detaching, so that a replaced mention frees its slot before attach checks the
  // limit.
  for (const auto& m : found) {
    if (auto it = knownMentions.find(m.token); it != knownMentions.end()) attach(it->second);
  }
}

std::vector<std::string> AssistantNoteMentionState::attachedMentionTokens() const {
  std::vector<std::string> tokens;
  const auto& current = attachments.peek();
  for (const auto& [token, note] : knownMentions) {
    if (std::ranges::any_of(current, [&](const Attachment& a) { return a.note.id == note.id; })) {
      tokens.push_back(token);
    }
  }
  return tokens;
}

AssistantNoteMentionState::Submission AssistantNoteMentionState::submission(
    const std::string& question, bool refresh) {
  // Starts reads just for attachments that have none; an existing read is reused.
  if (refresh) {
    for (const auto& attachment : attachments.peek()) {
      if (!readTasks.contains(attachment.note.id)) startRead(attachment);
    }
  }
  Submission taken;
  taken.mentions = mentions(question);
  for (const auto& attachment : attachments.peek()) {
    auto it = readTasks.find(attachment.note.id);
    taken.entries.push_back({attachment, it == readTasks.end() ? nullptr : it->second});
  }
  return taken;
}

void AssistantNoteMentionState::Submission::validate(const AINoteContext& context) const {
  std::set<std::string> ids;
  for (const auto& entry : entries) ids.insert(entry.attachment.note.id);
  for (const auto& mention : mentions) ids.insert(mention.noteID);
  // Ids are a set, so a note both attached and mentioned counts once. Checking the limit first
  // means a ninth mentioned note, which attach turned away, reports the limit rather than a
  // missing entry.
  auto [counted, extra] = countedNoteReferences(std::move(ids), context);
  if (counted.size() + extra > kMaximumNotes) {
    throw AssistantStateError(AssistantStateErrorCode::noteLimitExceeded);
  }
  for (const auto& mention : mentions) {
    if (!hasEntry(*this, mention.noteID)) {
      throw AssistantStateError(AssistantStateErrorCode::fileReadUnknown);
    }
  }
}

platform::Task<std::vector<AssistantNoteMentionState::Attachment>>
AssistantNoteMentionState::Submission::resolvedAttachments(AINoteContext context) const {
  // The copy lives in the coroutine frame and keeps the entries and their reads alive across the
  // waits below.
  auto taken = *this;
  taken.validate(context);
  std::vector<Attachment> loaded;
  for (const auto& entry : taken.entries) {
    co_await platform::checkCancellation();
    Attachment attachment = entry.attachment;
    // Without a task the attachment is taken as it stands, and fails below if it has no text.
    if (entry.readTask) attachment = co_await entry.readTask->value();
    if (attachment.failed || !attachment.text) {
      throw AssistantStateError(AssistantStateErrorCode::fileReadUnknown);
    }
    loaded.push_back(std::move(attachment));
  }
  co_await platform::checkCancellation();
  co_return loaded;
}

void AssistantNoteMentionState::updateSearch(std::optional<std::string> query, bool force) {
  if (!force && query == activeQuery_) return;
  activeQuery_ = query;
  searchTask_.cancel();
  // Cleared before the new search starts, so old hits do not show under a new query and a failed
  // search leaves the list empty.
  results.set({});
  if (!query || !searchNotes) return;
  std::weak_ptr<AssistantNoteMentionState> weak = weak_from_this();
  auto search = searchNotes;
  auto timeout = searchTimeout_;
  searchTask_ = platform::spawn([weak, search, query, timeout]() -> platform::Task<void> {
    auto found = co_await awaitWithin(search(*query), timeout, platform::CancellationError(), true);
    co_await platform::checkCancellation();
    auto self = weak.lock();
    // The query may have changed during the wait; late hits for an older one are dropped.
    if (self && self->activeQuery_ == query) self->results.set(std::move(found));
  });
}

// Clearing knownMentions means tokens still in the text are no longer recognized. The installed
// callbacks stay.
void AssistantNoteMentionState::reset() {
  updateSearch(std::nullopt, false);
  readTasks.clear();
  attachments.set({});
  knownMentions.clear();
}

std::pair<std::set<std::string>, std::size_t> countedNoteReferences(
    std::set<std::string> mentionedNoteIDs, const AINoteContext& context) {
  if (!context.isFromAppleNotes()) return {std::move(mentionedNoteIDs), 0};
  const bool carriesNote = context.hasContent() || context.hasNoteTitle() || context.noteID;
  if (!carriesNote) return {std::move(mentionedNoteIDs), 0};
  // With mentions a and b, a context id " a " trims to a and the count stays 2; a blank id falls
  // through and counts as one extra note.
  if (context.noteID && !platform::isBlank(*context.noteID)) {
    mentionedNoteIDs.insert(platform::trimmed(*context.noteID));
    return {std::move(mentionedNoteIDs), 0};
  }
  return {std::move(mentionedNoteIDs), 1};
}

}  // namespace ondrel
