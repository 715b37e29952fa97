#include "assistant/state/AssistantNoteMentionState.h"

#include <algorithm>

#include "assistant/state/AssistantStateError.h"
#include "notes/NotesUnicode.h"
#include "platform/Crypto.h"
#include "platform/TextTrimming.h"

namespace ondrel {
namespace {

class NoteReaderMissingError : public std::exception {
 public:
  const char* what() const noexcept override { return "No note reader is installed."; }
};

std::string shortenedTitle(const std::string& title) {
  std::string oneLine = title;
  std::ranges::replace(oneLine, '\n', ' ');
  const auto boundaries = unicode::graphemeBoundaries(oneLine);
  const std::size_t count = boundaries.empty() ? 0 : boundaries.size() - 1;
  if (count <= 46) return oneLine;
  return oneLine.substr(0, boundaries[26]) + "\u2026" + oneLine.substr(boundaries[count - 18]);
}

std::int64_t utf16Length(std::string_view text) {
  std::int64_t units = 0;
  for (std::size_t i = 0; i < text.size();) units += unicode::nextScalar(text, i) > 0xFFFF ? 2 : 1;
  return units;
}

}  // namespace

AssistantNoteMentionState::AssistantNoteMentionState(platform::Duration searchTimeout)
    : searchTimeout_(searchTimeout) {}

AssistantReadTask<std::string> AssistantNoteMentionState::readFor(const NoteSearchResult& note) {
  if (auto it = readTasks.find(note.id); it != readTasks.end()) return it->second;
  auto reader = readNoteText;
  AssistantReadTask<std::string> read(
      platform::spawn([reader, note]() -> platform::Task<std::string> {
        if (!reader) throw NoteReaderMissingError();
        co_return co_await reader(note);
      }));
  readTasks.emplace(note.id, read);
  return read;
}

void AssistantNoteMentionState::attach(const NoteSearchResult& note) {
  const auto& current = attachments.peek();
  if (std::ranges::any_of(current, [&](const Attachment& a) { return a.note.id == note.id; })) {
    return;
  }
  auto next = current;
  next.push_back(Attachment{note, platform::uuidV4String(), std::nullopt, false, std::nullopt});
  attachments.set(std::move(next));
  readFor(note);
}

std::string AssistantNoteMentionState::addMention(const NoteSearchResult& note) {
  const auto& known = knownMentions.peek();
  for (const auto& [token, mentioned] : known) {
    if (mentioned.id == note.id) {
      attach(note);
      return token;
    }
  }
  auto takenByOther = [&](const std::string& token) {
    auto it = known.find(token);
    return it != known.end() && it->second.id != note.id;
  };
  std::string base = "@" + shortenedTitle(note.title);
  std::string token = base;
  if (takenByOther(token)) {
    base += " \u00B7 " + note.folderName();
    token = base;
    for (int counter = 2; takenByOther(token); ++counter) {
      token = base + " (" + std::to_string(counter) + ")";
    }
  }
  auto next = known;
  next[token] = note;
  knownMentions.set(std::move(next));
  attach(note);
  return token;
}

std::vector<ChatNoteMention> AssistantNoteMentionState::mentions(const std::string& text) const {
  struct Found {
    std::size_t start;
    std::size_t end;
    const std::string* token;
    const NoteSearchResult* note;
  };
  std::vector<Found> found;
  for (const auto& [token, note] : knownMentions.peek()) {
    if (token.empty()) continue;
    for (std::size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + 1)) {
      if (ChatNoteMention::hasTokenBoundaries(at, at + token.size(), text)) {
        found.push_back({at, at + token.size(), &token, &note});
      }
    }
  }
  // Longer tokens win where one token is the start of another ("@Plan" inside "@Plan B").
  std::ranges::sort(found, [](const Found& a, const Found& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  std::vector<ChatNoteMention> out;
  std::size_t coveredUntil = 0;
  for (const auto& f : found) {
    if (!out.empty() && f.start < coveredUntil) continue;
    coveredUntil = f.end;
    out.push_back(ChatNoteMention{utf16Length(std::string_view(text).substr(0, f.start)),
                                  utf16Length(*f.token), *f.token, f.note->id, f.note->title,
                                  std::nullopt});
  }
  return out;
}

std::vector<std::string> AssistantNoteMentionState::attachedMentionTokens() const {
  std::vector<std::string> tokens;
  const auto& current = attachments.peek();
  for (const auto& [token, note] : knownMentions.peek()) {
    if (std::ranges::any_of(current, [&](const Attachment& a) { return a.note.id == note.id; })) {
      tokens.push_back(token);
    }
  }
  return tokens;
}

void AssistantNoteMentionState::synchronize(const std::string& text) {
  auto found = mentions(text);
  std::set<std::string> mentionedIDs;
  for (const auto& m : found) mentionedIDs.insert(m.noteID);
  std::set<std::string> knownIDs;
  for (const auto& [token, note] : knownMentions.peek()) knownIDs.insert(note.id);
  for (const auto& id : knownIDs) {
    if (!mentionedIDs.contains(id)) removeAttachment(id);
  }
  for (const auto& m : found) {
    auto it = knownMentions.peek().find(m.token);
    if (it != knownMentions.peek().end()) attach(it->second);
  }
}

void AssistantNoteMentionState::removeAttachment(const std::string& noteID) {
  readTasks.erase(noteID);
  auto next = attachments.peek();
  std::erase_if(next, [&](const Attachment& a) { return a.note.id == noteID; });
  attachments.set(std::move(next));
}

void AssistantNoteMentionState::removeSubmittedAttachments(const std::set<std::string>& revisions) {
  auto next = attachments.peek();
  std::erase_if(next, [&](const Attachment& a) { return revisions.contains(a.revision); });
  attachments.set(std::move(next));
}

AssistantNoteMentionState::Submission AssistantNoteMentionState::makeSubmission(
    const std::string& question, bool startingReads) {
  Submission submission;
  submission.mentions = mentions(question);
  for (const auto& attachment : attachments.peek()) {
    AssistantReadTask<std::string> read;
    if (startingReads) {
      read = readFor(attachment.note);
    } else if (auto it = readTasks.find(attachment.note.id); it != readTasks.end()) {
      read = it->second;
    }
    submission.entries.push_back(Entry{attachment, read});
  }
  return submission;
}

void AssistantNoteMentionState::validateSubmission(const Submission& submission,
                                                   const AINoteContext& context) const {
  std::set<std::string> ids;
  for (const auto& entry : submission.entries) ids.insert(entry.attachment.note.id);
  for (const auto& mention : submission.mentions) ids.insert(mention.noteID);
  auto [counted, extra] = countedNoteReferences(std::move(ids), context);
  if (counted.size() + extra > kMaximumNotesPerMessage) {
    throw AssistantStateError(AssistantStateErrorCode::noteLimitExceeded);
  }
  for (const auto& mention : submission.mentions) {
    if (std::ranges::none_of(submission.entries, [&](const Entry& e) {
          return e.attachment.note.id == mention.noteID;
        })) {
      throw AssistantStateError(AssistantStateErrorCode::fileReadUnknown);
    }
  }
}

platform::Task<std::vector<AssistantNoteMentionState::Attachment>>
AssistantNoteMentionState::loadedAttachments(Submission submission) {
  std::vector<Attachment> loaded;
  for (const auto& mention : submission.mentions) {
    if (std::ranges::none_of(submission.entries, [&](const Entry& e) {
          return e.attachment.note.id == mention.noteID;
        })) {
      throw AssistantStateError(AssistantStateErrorCode::fileReadUnknown);
    }
  }
  for (auto& entry : submission.entries) {
    co_await platform::checkCancellation();
    if (!entry.read.isValid()) throw AssistantStateError(AssistantStateErrorCode::fileReadUnknown);
    Attachment attachment = entry.attachment;
    attachment.text = co_await entry.read.value();
    loaded.push_back(std::move(attachment));
  }
  co_await platform::checkCancellation();
  co_return loaded;
}

std::pair<std::set<std::string>, std::size_t> countedNoteReferences(
    std::set<std::string> mentionedNoteIDs, const AINoteContext& context) {
  if (!context.isFromAppleNotes()) return {std::move(mentionedNoteIDs), 0};
  const bool carriesNote = context.hasContent() || context.hasNoteTitle() || context.noteID;
  if (!carriesNote) return {std::move(mentionedNoteIDs), 0};
  if (context.noteID && !platform::isBlank(*context.noteID)) {
    mentionedNoteIDs.insert(platform::trimmed(*context.noteID));
    return {std::move(mentionedNoteIDs), 0};
  }
  return {std::move(mentionedNoteIDs), 1};
}

}  // namespace ondrel
