/*
 * Turns picked notes into text tokens and keeps one attachment per mentioned note in step with the
 * prompt. A prompt edit goes through `syncAttachments`, which finds the tokens, detaches and
 * attaches notes, and lets `startRead` launch the background `read` that later writes its outcome
 * back into `attachments`. A send goes through `submission`, which copies the attachments with
 * their pending reads, and then `resolvedAttachments`, which checks the copy and waits for them.
 * The note search runs beside this as a pair of tasks, `search` and `timeout`, started together by
 * `updateSearch`. Attachment revisions and the search revision tie each task to the state it was
 * started for, so a task whose revision has been replaced leaves the shared state alone.
 */
#include "assistant/mentions/AssistantNoteMentionState.h"

#include <algorithm>
#include <chrono>

#include "notes/NotesQuickOpenError.h"
#include "notes/content/NoteContentParser.h"
#include "notes/content/NotesContentService.h"
#include "platform/Crypto.h"
#include "platform/Localization.h"
#include "platform/Unicode.h"

namespace ondrel {
namespace {

// Head and tail together are 44 characters, below the threshold of 47, so the two slices cannot
// overlap. The shortest title that is cut loses 3 characters and shows 26 + 1 + 18 = 45.
constexpr std::size_t kShortenedTitleAt = 47;
constexpr std::size_t kTitleHead = 26;
constexpr std::size_t kTitleTail = 18;

// Counts user-visible characters, not bytes, so a cut cannot split an accented letter or an emoji.
// The boundaries are byte offsets and include both ends, hence one more boundary than characters.
// With 47 characters the head ends at `bounds[26]` and the tail starts at `bounds[29]`.
std::string displayTitle(const std::string& title) {
  std::string oneLine = title;
  std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
  auto bounds = unicode::graphemeBoundaries(oneLine);
  std::size_t count = bounds.empty() ? 0 : bounds.size() - 1;
  if (count < kShortenedTitleAt) return oneLine;
  return oneLine.substr(0, bounds[kTitleHead]) + "\u2026" +
         oneLine.substr(bounds[count - kTitleTail]);
}

// Rethrows the stored exception to sort it by type. A known type with another kind matches no
// inner `if`, leaves its handler and ends at the general message, as does an unknown type or a
// cancellation.
std::string failureMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const NotesContentError& e) {
    if (e.kind() == NotesContentError::Case::lockedNote)
      return platform::localized("Note is locked");
  } catch (const AssistantStateError& e) {
    if (e.code() == AssistantStateErrorCode::fileNoSuchFile)
      return platform::localized("Note is unavailable");
  } catch (...) {
  }
  return platform::localized("Could not load");
}

// Picks out the one search failure that has its own flag, `needsDatabaseAccess`. Other errors,
// including a different kind of the same type, give false.
bool isDatabaseAccessError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const NotesQuickOpenError& e) {
    return e.kind() == NotesQuickOpenError::Case::notesDatabaseAccessRequired;
  } catch (...) {
    return false;
  }
}

// Builds an attachment with no text, no failure and a new revision. The new revision is what cuts
// off a read still running for the previous instance of the same note.
AssistantNoteMentionState::Attachment freshAttachment(const NoteSearchResult& note) {
  return {note, platform::uuidV4String(), std::nullopt, false, std::nullopt};
}

// Takes the submission and the context by value, so the coroutine owns them and the pending reads
// across its waits, whatever the caller does with its own copy.
platform::Task<std::vector<AssistantNoteMentionState::Attachment>> resolveSubmission(
    AssistantNoteMentionState::Submission submission, AINoteContext context) {
  submission.validate(context);
  std::vector<AssistantNoteMentionState::Attachment> resolved;
  for (const auto& entry : submission.entries) {
    co_await platform::checkCancellation();
    // An entry without a task had finished reading when the snapshot was taken, so its copied
    // attachment already holds the outcome.
    if (entry.readTask) {
      resolved.push_back(co_await entry.readTask->value());
    } else {
      resolved.push_back(entry.attachment);
    }
    co_await platform::checkCancellation();
  }
  // Checked after all the waits, because a failed read returns normally with `failed` set. Both
  // conditions are needed: a read cancelled just after its text arrived has text and is still
  // marked as failed.
  for (const auto& attachment : resolved) {
    if (!attachment.text || attachment.failed)
      throw AssistantStateError(AssistantStateErrorCode::fileReadUnknown);
  }
  co_return resolved;
}

}  // namespace

// `NoteSource` needs the open URL, so a note without one gives no source, and its mentions and
// reference blocks go without.
std::optional<NoteSource> noteSource(const NoteSearchResult& note) {
  if (!note.openURL) return std::nullopt;
  return NoteSource{note.id,        note.title,      note.folderPath,
                    note.createdAt, note.modifiedAt, *note.openURL};
}

std::optional<std::pair<std::size_t, std::size_t>> validatedMentionRange(
    const ChatNoteMention& mention, std::u16string_view text) {
  // The range check works on UTF-8 text, while the mention's own location and length stay in
  // UTF-16 units. Those are the values returned, once the check has passed.
  if (!mention.range(unicode::toUtf8(text))) return std::nullopt;
  return std::pair{static_cast<std::size_t>(mention.location),
                   static_cast<std::size_t>(mention.length)};
}

// Returns the ids and a separate count for a note that cannot be named. Eight ids with a context
// id already among them stay 8, since the set drops the duplicate; a new id makes 9; a missing or
// blank id leaves 8 and adds 1 extra.
std::pair<std::set<std::string>, std::size_t> appleNotesNoteID(std::set<std::string> noteIDs,
                                                               const AINoteContext& context) {
  if (!context.isFromAppleNotes()) return {std::move(noteIDs), 0};
  // A Notes context that carries nothing at all refers to no note and must not use up a place.
  if (!context.hasContent() && !context.hasNoteTitle() && !context.noteID) {
    return {std::move(noteIDs), 0};
  }
  // Without a usable id the note cannot be matched against the mentioned ones, so it is counted as
  // a further note even if it is one of them.
  if (!context.noteID || platform::isBlank(*context.noteID)) return {std::move(noteIDs), 1};
  noteIDs.insert(*context.noteID);
  return {std::move(noteIDs), 0};
}

bool exceedsNoteLimit(const std::set<std::string>& noteIDs, const AINoteContext& context) {
  auto [ids, extra] = appleNotesNoteID(noteIDs, context);
  return ids.size() + extra > AssistantNoteMentionState::kMaximumNotes;
}

std::vector<ChatNoteMention> refreshedMentions(
    const std::vector<AssistantNoteMentionState::Attachment>& attachments,
    const std::vector<ChatNoteMention>& mentions) {
  std::vector<ChatNoteMention> refreshed;
  refreshed.reserve(mentions.size());
  for (const auto& mention : mentions) {
    auto found = std::find_if(attachments.begin(), attachments.end(),
                              [&](const auto& a) { return a.note.id == mention.noteID; });
    // A mention whose note was not attached keeps its recorded title and source, so the result has
    // the same length and order as the input.
    if (found == attachments.end()) {
      refreshed.push_back(mention);
      continue;
    }
    // Token, location and length stay untouched because they describe the prompt as it was typed.
    // Only the title follows a rename, and the source is replaced only when the newer note still
    // has an open URL.
    ChatNoteMention updated = mention;
    updated.title = found->note.title;
    if (auto source = noteSource(found->note)) updated.source = std::move(source);
    refreshed.push_back(std::move(updated));
  }
  return refreshed;
}

std::vector<ChatTurnInput::ReferenceBlock> referenceBlocks(
    const std::vector<AssistantNoteMentionState::Attachment>& attachments) {
  std::vector<ChatTurnInput::ReferenceBlock> blocks;
  for (const auto& attachment : attachments) {
    if (!attachment.text || attachment.failed) continue;
    ChatTurnInput::ReferenceBlock block;
    block.kind = ChatTurnInput::ReferenceBlock::Kind::note;
    block.title = attachment.note.title;
    block.content = *attachment.text;
    block.noteFolderPath = attachment.note.folderPath;
    block.noteSource = noteSource(attachment.note);
    block.noteID = attachment.note.id;
    blocks.push_back(std::move(block));
  }
  return blocks;
}

// Counts the union of attached and mentioned notes, so an attachment without a mention takes up a
// place too, and a note mentioned twice counts once.
void AssistantNoteMentionState::Submission::validate(const AINoteContext& context) const {
  std::set<std::string> entryIDs;
  for (const auto& entry : entries) entryIDs.insert(entry.attachment.note.id);
  std::set<std::string> all = entryIDs;
  std::set<std::string> mentionIDs;
  for (const auto& mention : mentions) mentionIDs.insert(mention.noteID);
  all.insert(mentionIDs.begin(), mentionIDs.end());
  // This has to come before the entry check. A ninth mentioned note is never attached, so it would
  // otherwise be reported as a read failure instead of as too many notes.
  if (exceedsNoteLimit(all, context))
    throw AssistantStateError(AssistantStateErrorCode::noteLimitExceeded);
  for (const auto& id : mentionIDs) {
    if (!entryIDs.contains(id)) throw AssistantStateError(AssistantStateErrorCode::fileReadUnknown);
  }
}

platform::Task<std::vector<AssistantNoteMentionState::Attachment>>
AssistantNoteMentionState::Submission::resolvedAttachments(AINoteContext context) const {
  // Copies the whole submission into the coroutine, so the task does not depend on this object
  // staying alive.
  return resolveSubmission(*this, std::move(context));
}

std::shared_ptr<AssistantNoteMentionState> AssistantNoteMentionState::create(
    platform::Duration searchTimeout) {
  // The constructor is private, so `std::make_shared` cannot reach it. The object must be owned by
  // a `shared_ptr`, because the tasks get their weak reference from `weak_from_this`.
  return std::shared_ptr<AssistantNoteMentionState>(new AssistantNoteMentionState(searchTimeout));
}

AssistantNoteMentionState::AssistantNoteMentionState(platform::Duration searchTimeout)
    : searchTimeout_(searchTimeout), searchRevision_(platform::uuidV4String()) {}

std::string AssistantNoteMentionState::mentionToken(const NoteSearchResult& note) {
  // A note can own several tokens, for example one from before and one from after a rename, so
  // every entry with its id is brought up to date.
  for (auto& [token, known] : knownMentions) {
    if (known.id == note.id) known = note;
  }
  auto current = attachments.peek();
  auto found = std::find_if(current.begin(), current.end(),
                            [&](const Attachment& a) { return a.note.id == note.id; });
  // Any difference in the note's data makes the attachment stale. It is replaced under a new
  // revision and read again.
  if (found != current.end() && !(found->note == note)) {
    *found = freshAttachment(note);
    // Must be stored before `startRead`, which looks the attachment up in `attachments` and hands
    // its revision to the read.
    attachments.set(current);
    startRead(note.id, false);
  }

  std::string base = "@" + displayTitle(note.title);
  // A token already recorded for this same note counts as free, which is how picking a note again
  // leads back to its earlier token.
  auto takenByOther = [&](const std::string& token) {
    auto it = knownMentions.find(token);
    return it != knownMentions.end() && it->second.id != note.id;
  };
  std::string candidate = base;
  if (takenByOther(base)) {
    std::string withFolder = base + " \u00B7 " + note.folderName();
    candidate = withFolder;
    // Starts at 2 because the form without a number stands for the first note with that title and
    // folder. The loop ends at the first number not held by another note.
    for (int n = 2; takenByOther(candidate); ++n) {
      candidate = withFolder + " (" + std::to_string(n) + ")";
    }
  }
  knownMentions[candidate] = note;
  return candidate;
}

// Tries the tokens from longest to shortest and lets each accepted hit claim its range. In "@Plan
// B" the token "@Plan B" claims 0 to 7 first, so "@Plan" at 0 to 5 overlaps and is dropped.
std::vector<ChatNoteMention> AssistantNoteMentionState::mentions(const std::string& text) const {
  std::vector<ChatNoteMention> found;
  if (text.empty() || knownMentions.empty()) return found;
  std::u16string utf16 = unicode::toUtf16(text);
  struct Candidate {
    std::size_t characters;
    std::u16string token;
    // Points into `knownMentions`, which does not change while this const method runs.
    const std::string* tokenText;
    const NoteSearchResult* note;
  };
  std::vector<Candidate> tokens;
  for (const auto& [token, note] : knownMentions) {
    tokens.push_back({unicode::graphemeCount(token), unicode::toUtf16(token), &token, &note});
  }
  // Stable, so tokens of equal length keep the map's order and the result does not vary between
  // calls.
  std::stable_sort(tokens.begin(), tokens.end(), [](const Candidate& a, const Candidate& b) {
    return a.characters > b.characters;
  });
  std::vector<std::pair<std::size_t, std::size_t>> claimed;  // start, end
  for (const auto& candidate : tokens) {
    // An empty token would be found at every position without moving `position` forward, and the
    // loop below would not end.
    if (candidate.token.empty()) continue;
    std::size_t position = 0;
    while (position < utf16.size()) {
      std::size_t start = utf16.find(candidate.token, position);
      if (start == std::u16string::npos) break;
      std::size_t end = start + candidate.token.size();
      // Ranges are half-open, so two tokens that merely touch do not overlap.
      bool overlaps = std::any_of(claimed.begin(), claimed.end(), [&](const auto& range) {
        return start < range.second && range.first < end;
      });
      if (!overlaps && ChatNoteMention::hasTokenBoundaries(start, end, utf16)) {
        claimed.emplace_back(start, end);
        found.push_back({static_cast<std::int64_t>(start),
                         static_cast<std::int64_t>(candidate.token.size()), *candidate.tokenText,
                         candidate.note->id, candidate.note->title, noteSource(*candidate.note)});
      }
      // Moves past the hit even when it was rejected, so the search makes progress each time.
      position = end;
    }
  }
  // The hits were gathered by token length; callers get them in the order of the text.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.location < b.location; });
  return found;
}

std::set<std::string> AssistantNoteMentionState::knownNoteIDs() const {
  std::set<std::string> ids;
  for (const auto& [token, note] : knownMentions) ids.insert(note.id);
  return ids;
}

// Detaches before attaching, so that swapping one mention for another at the limit finds a free
// place. Notes attached without any known token are left alone, since the text says nothing about
// them.
void AssistantNoteMentionState::syncAttachments(const std::string& text) {
  auto found = mentions(text);
  std::set<std::string> mentioned;
  for (const auto& mention : found) mentioned.insert(mention.noteID);
  auto known = knownNoteIDs();
  // A copy, because `detach` replaces the stored list while this loop runs.
  auto current = attachments.peek();
  for (const auto& attachment : current) {
    if (known.contains(attachment.note.id) && !mentioned.contains(attachment.note.id))
      detach(attachment.note.id);
  }
  for (const auto& mention : found) {
    // Notes that are attached already are skipped by `attach`, so editing the text around a token
    // does not read the note again.
    auto it = knownMentions.find(mention.token);
    if (it != knownMentions.end()) attach(it->second);
  }
}

void AssistantNoteMentionState::attach(const NoteSearchResult& note) {
  auto current = attachments.peek();
  // Further notes are left out silently here. The excess shows up at send time, when `validate`
  // counts the mentions.
  if (current.size() >= kMaximumNotes) return;
  if (std::any_of(current.begin(), current.end(),
                  [&](const Attachment& a) { return a.note.id == note.id; }))
    return;
  current.push_back(freshAttachment(note));
  // The list must hold the new attachment before `startRead` searches it.
  attachments.set(std::move(current));
  startRead(note.id, false);
}

void AssistantNoteMentionState::detach(const std::string& noteID) {
  // Gives up this object's hold on the read. A submission that shares it keeps its own, and since
  // the attachment is gone the read finds no matching revision and writes nothing here.
  readTasks.erase(noteID);
  auto current = attachments.peek();
  std::erase_if(current, [&](const Attachment& a) { return a.note.id == noteID; });
  attachments.set(std::move(current));
}

// Replaces the attachment with an empty one under a new revision, so its text is absent until the
// new read ends. Does nothing for a note that is not attached.
void AssistantNoteMentionState::reloadAttachment(const std::string& noteID) {
  auto current = attachments.peek();
  auto found = std::find_if(current.begin(), current.end(),
                            [&](const Attachment& a) { return a.note.id == noteID; });
  if (found == current.end()) return;
  *found = freshAttachment(found->note);
  attachments.set(std::move(current));
  startRead(noteID, true);
}

void AssistantNoteMentionState::startRead(const std::string& noteID, bool refresh) {
  const auto& current = attachments.peek();
  auto found = std::find_if(current.begin(), current.end(),
                            [&](const Attachment& a) { return a.note.id == noteID; });
  if (found == current.end()) return;
  // The callbacks and the attachment are passed by value, so the read works on what was installed
  // at its start and needs this object only to store its outcome.
  auto task = read(weak_from_this(), *found, refresh, resolveNote, readNote, noteID);
  readTasks[noteID] = std::make_shared<ReadTask>(std::move(task));
}

// Looks the note up if needed, reads its text, then stores the outcome if its attachment is still
// the current one. Exceptions are turned into `failed` and a message, so a waiter has to check the
// returned attachment.
platform::Task<AssistantNoteMentionState::Attachment> AssistantNoteMentionState::read(
    std::weak_ptr<AssistantNoteMentionState> weakSelf, Attachment attachment, bool refresh,
    ResolveNote resolve, ReadNote readNote, std::string noteID) {
  Attachment result = attachment;
  std::optional<NoteSearchResult> lookedUp;
  std::exception_ptr failure;
  try {
    if (co_await platform::isCancelled()) throw platform::CancellationError();
    // A look-up is worth its time only when fresh data was asked for or the open URL is missing.
    if (resolve && (refresh || !attachment.note.openURL)) {
      try {
        lookedUp = co_await resolve(noteID);
      } catch (...) {
        lookedUp.reset();  // a failed look-up never fails the read
      }
    }
    // The look-up's handler also swallows a cancellation, so it is checked again here before the
    // text is read.
    if (co_await platform::isCancelled()) throw platform::CancellationError();
    result.text = co_await readNote(noteID);
    if (co_await platform::isCancelled()) throw platform::CancellationError();
    // Accepted only under the same id, since attachments, tokens and read tasks are all matched by
    // it.
    if (lookedUp && lookedUp->id == noteID) result.note = *lookedUp;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    result.failed = true;
    result.failureMessage = failureMessage(failure);
    result.note = attachment.note;
  }
  if (auto self = weakSelf.lock()) {
    auto current = self->attachments.peek();
    // Matched by revision, not by note id: after a reload the same id belongs to a newer
    // attachment that an older read must not overwrite.
    auto found = std::find_if(current.begin(), current.end(), [&](const Attachment& a) {
      return a.revision == attachment.revision;
    });
    if (found != current.end()) {
      *found = result;
      self->attachments.set(std::move(current));
      // Passes a looked-up title or URL on to the tokens, so mentions found later carry it while
      // the token text in the prompt stays as it is.
      for (auto& [token, known] : self->knownMentions) {
        if (known.id == noteID) known = result.note;
      }
      // Done only for the current revision. Otherwise a superseded read would remove the entry of
      // the newer one, stored under the same id.
      self->readTasks.erase(noteID);
    }
  }
  // Returned even when nothing was stored, so a submission still gets the text of a note detached
  // in the meantime.
  co_return result;
}

// Compares revisions because the user may have reloaded a note after the snapshot, and that newer
// attachment belongs to the next message.
void AssistantNoteMentionState::detachSubmitted(const std::vector<Attachment>& sent) {
  std::set<std::string> revisions;
  for (const auto& attachment : sent) revisions.insert(attachment.revision);
  auto current = attachments.peek();
  for (const auto& attachment : current) {
    if (revisions.contains(attachment.revision)) detach(attachment.note.id);
  }
}

// Follows the order of the token map, not of the prompt. A note with several tokens contributes
// each of them.
std::vector<std::string> AssistantNoteMentionState::attachedMentionTokens() const {
  std::set<std::string> attached;
  for (const auto& attachment : attachments.peek()) attached.insert(attachment.note.id);
  std::vector<std::string> tokens;
  for (const auto& [token, note] : knownMentions) {
    if (attached.contains(note.id)) tokens.push_back(token);
  }
  return tokens;
}

AssistantNoteMentionState::Submission AssistantNoteMentionState::submission(
    const std::string& question, bool refresh) {
  if (refresh) {
    // The ids are collected first because `reloadAttachment` replaces the list that would
    // otherwise be iterated.
    std::vector<std::string> ids;
    for (const auto& attachment : attachments.peek()) ids.push_back(attachment.note.id);
    for (const auto& id : ids) reloadAttachment(id);
  }
  Submission taken;
  taken.mentions = mentions(question);
  // Runs after the reloads, so the entries carry the new revisions and the new reads.
  for (const auto& attachment : attachments.peek()) {
    auto it = readTasks.find(attachment.note.id);
    taken.entries.push_back({attachment, it == readTasks.end() ? nullptr : it->second});
  }
  return taken;
}

void AssistantNoteMentionState::updateSearch(std::optional<std::string> query, bool force) {
  // A failed or timed-out search keeps its query, so trying the same one again needs `force`.
  if (!force && query == activeQuery_) return;
  activeQuery_ = query;
  searchTask_.cancel();
  searchTimeoutTask_.cancel();
  // Cancelling may come too late for a task that is already past its wait; the new revision makes
  // that task drop its outcome.
  searchRevision_ = platform::uuidV4String();
  results.set({});
  searchFailed.set(false);
  needsDatabaseAccess.set(false);
  isSearching.set(query.has_value());
  // Ending the search asks for a refresh of the note list the next time one starts, while changes
  // from one query to another reuse the list.
  if (!query) {
    needsSearchRefresh_ = true;
    return;
  }
  // The time limit starts with the debounce, so it covers the 200 ms wait, a refresh and the
  // search together.
  searchTimeoutTask_ = timeout(weak_from_this(), searchRevision_, searchTimeout_);
  searchTask_ = search(weak_from_this(), searchRevision_, *query);
}

platform::Task<void> AssistantNoteMentionState::timeout(
    std::weak_ptr<AssistantNoteMentionState> weakSelf, std::string revision,
    platform::Duration duration) {
  try {
    co_await platform::sleepFor(duration);
  } catch (const platform::CancellationError&) {
    co_return;
  }
  auto self = weakSelf.lock();
  // Nothing to do when a newer search has taken over or this one has already ended.
  if (!self || self->searchRevision_ != revision || !self->isSearching.peek()) co_return;
  self->searchRevision_ = platform::uuidV4String();  // a late result of this search is dropped
  self->searchTask_.cancel();
  self->needsSearchRefresh_ = true;
  self->searchFailed.set(true);
  self->isSearching.set(false);
}

platform::Task<void> AssistantNoteMentionState::search(
    std::weak_ptr<AssistantNoteMentionState> weakSelf, std::string revision, std::string query) {
  std::exception_ptr failure;
  std::vector<NoteSearchResult> found;
  try {
    // A cancellation during this wait lands in the handler below as a failure, and the check after
    // it then ends the task without reporting anything.
    co_await platform::sleepFor(std::chrono::milliseconds(200));
    RefreshSearch refresh;
    SearchNotes searchNotes;
    bool needsRefresh = false;
    {
      // The strong reference lives only in this block, so a slow refresh or search does not keep
      // the object alive. The callback is copied out for the same reason.
      auto self = weakSelf.lock();
      if (!self) co_return;
      needsRefresh = self->needsSearchRefresh_;
      refresh = self->refreshSearch;
    }
    if (needsRefresh) {
      if (refresh) co_await refresh();
      bool cancelled = co_await platform::isCancelled();
      auto self = weakSelf.lock();
      if (!self || cancelled || self->searchRevision_ != revision) co_return;
      // Reached only when the refresh succeeded. If it threw, the flag stays set and the next
      // search refreshes again.
      self->needsSearchRefresh_ = false;
    }
    {
      auto self = weakSelf.lock();
      if (!self) co_return;
      searchNotes = self->searchNotes;
    }
    if (searchNotes) found = co_await searchNotes(query);
  } catch (...) {
    failure = std::current_exception();
  }
  bool cancelled = co_await platform::isCancelled();
  auto self = weakSelf.lock();
  // The single gate before any write: an ended object, a cancellation or a newer revision leaves
  // the state to whoever owns it now.
  if (!self || cancelled || self->searchRevision_ != revision) co_return;
  // Stopped first, so the time limit cannot act on a search that has been answered.
  self->searchTimeoutTask_.cancel();
  if (failure) {
    self->searchFailed.set(true);
    self->needsDatabaseAccess.set(isDatabaseAccessError(failure));
  } else {
    self->results.set(std::move(found));
  }
  self->isSearching.set(false);
}

// A read still running when this is called finds no attachment with its revision and stores
// nothing. With the tokens gone, old prompt text no longer matches any note.
void AssistantNoteMentionState::reset() {
  updateSearch(std::nullopt, false);
  readTasks.clear();
  attachments.set({});
  knownMentions.clear();
}

platform::Task<std::string> AssistantNoteMentionState::defaultReadNote(std::string noteID) {
  // Cancelling the waiting task cancels the read it started.
  co_return co_await platform::spawnOnBackground([noteID]() -> platform::Task<std::string> {
    NotesContentService service;
    auto body = co_await service.noteBody(noteID);
    // Becomes the "Note is unavailable" message once `read` has caught it.
    if (!body) throw AssistantStateError(AssistantStateErrorCode::fileNoSuchFile);
    co_return NoteContentParser::parse(body->html, false).text;
  });
}

}  // namespace ondrel
