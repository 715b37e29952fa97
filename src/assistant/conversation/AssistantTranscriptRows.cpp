#include "assistant/conversation/internal/AssistantTranscriptRows.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace ondrel::transcript_rows {

using Role = ChatMessage::Role;

std::uint64_t keyFingerprint(const RowKey& key) {
  // Most rows far from the viewport show nothing but their message: no hashing for them.
  static const RowKey plainLight, plainDark{.dark = true};
  if (key == (key.dark ? plainDark : plainLight)) return plainKeyFingerprint(key.dark);
  std::uint64_t hash = 0;
  const auto add = [&hash](std::uint64_t value) {
    hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  };
  const auto text = [&add](std::string_view value) {
    add(std::hash<std::string_view>{}(value));
    add(value.size());
  };
  const auto optionalText = [&](const std::optional<std::string>& value) {
    add(value.has_value());
    if (value) text(*value);
  };
  add((std::uint64_t{key.dark} << 0) | (std::uint64_t{key.hovered} << 1) |
      (std::uint64_t{key.copied} << 2) | (std::uint64_t{key.moreHovered} << 3) |
      (std::uint64_t{key.sourcesHovered} << 4) | (std::uint64_t{key.sourcesOpen} << 5) |
      (std::uint64_t{key.reasoningExpanded} << 6) | (std::uint64_t{key.notesExpanded} << 7) |
      (std::uint64_t{key.retryPickerOpen} << 8) | (std::uint64_t{key.retryHovered} << 9) |
      (std::uint64_t{key.moreOpen} << 10) | (std::uint64_t{key.anchored} << 11) |
      (std::uint64_t{key.folded} << 12));
  for (const auto* value : {&key.hoveredCode, &key.copiedCode, &key.hoveredChip,
                            &key.hoveredNoteURL, &key.retryUserMessageID})
    optionalText(*value);
  add(key.modelsVersion);
  text(key.selectedModel);
  for (const auto& [name, excerpt] : key.excerpts) {
    text(name);
    text(excerpt);
  }
  for (const auto& card : key.precedingCards) {
    add(static_cast<std::uint64_t>(card.source));
    text(card.title);
    text(card.subtitle);
    optionalText(card.bundleIdentifier);
  }
  return hash;
}

RowCache::Row RowsOfLastPass::take(std::size_t index, std::string_view messageID,
                                   std::uint64_t revision) {
  const std::uint64_t id = rowID(messageID);
  if (index < rows_.size() && (rows_[index].revision == revision || rows_[index].id == id)) {
    inPlace_ += index == inPlace_;
    return std::move(rows_[index]);
  }
  // Past the end of rows all taken in place: a message new since the last pass.
  if (index >= rows_.size() && inPlace_ == rows_.size()) return {.id = id};
  if (byID_.empty()) {
    for (std::size_t i = 0; i < rows_.size(); ++i) byID_.emplace(rows_[i].id, i);
  }
  if (auto found = byID_.find(id); found != byID_.end() && rows_[found->second].id == id)
    return std::move(rows_[found->second]);
  return {.id = id};
}

bool keepRowsInPlace(std::vector<RowCache::Row>& rows, const ChatMessageList& messages,
                     std::size_t from) {
  const std::size_t kept = std::min(rows.size(), messages.size());
  for (std::size_t i = from; i < kept; ++i) {
    // A revision is never reused, so the same one is the same message.
    if (rows[i].revision != messages.revision(i) && rows[i].id != rowID(messages[i].id))
      return false;
  }
  rows.resize(kept);
  // Past 64 rows the list grows by an eighth, as the messages do: a row moved is a few words, and
  // a doubling would leave up to a long chat's whole list of rows unused.
  if (const std::size_t count = messages.size(); count > rows.capacity())
    rows.reserve(count < 64 ? std::max(count, 2 * rows.capacity()) : count + count / 8);
  for (std::size_t i = kept; i < messages.size(); ++i)
    rows.push_back({.id = rowID(messages[i].id)});
  return true;
}

void reportRowStack(const std::shared_ptr<RowCache>& cache,
                    const std::shared_ptr<AssistantConversationViewState>& view, ui::Rect frame) {
  cache->stackTop = frame.minY();
  cache->stackWidth = frame.width();
  cache->viewportHeight = view->anchorProgress.viewportHeight;
  if (cache->viewportHeight <= 0) return;
  double top = -frame.minY(), bottom = top + cache->viewportHeight;
  // A row that never gets laid out would ask for evaluations for ever: two in a row are enough.
  if (!cache->needsMeasuring) cache->measuringPasses = 0;
  bool measuring = cache->needsMeasuring && cache->measuringPasses < 2;
  if (measuring || top < cache->coveredTop || bottom > cache->coveredBottom) {
    if (measuring) ++cache->measuringPasses;
    view->transcriptWindowGeneration.set(view->transcriptWindowGeneration.peek() + 1);
  }
}

bool isPlainRow(const RowKeyInputs& inputs, std::size_t i, const ChatMessage& message,
                const std::optional<MessageIDs>& ids) {
  const std::string_view id = message.id;
  if (inputs.hovered == id || inputs.copied == id || inputs.anchored == id) return false;
  switch (message.role) {
    case Role::user:
      // Cards come from the context messages right before it.
      return i == 0 || inputs.messages[i - 1].role != Role::context;
    case Role::context:
      return false;
    case Role::assistant:
      break;
  }
  const auto startsOwnPart = [&id](const RowKeyInputs::ID& part) {
    return part && part->size() > id.size() && part->starts_with(id);
  };
  return inputs.moreHovered != id && inputs.moreOpen != id && !startsOwnPart(inputs.hoveredCode) &&
         !startsOwnPart(inputs.copiedCode) && !startsOwnPart(inputs.hoveredChip) &&
         inputs.sourcesHovered != id && inputs.sourcesOpen != id && !inputs.hoveredNoteURL &&
         (inputs.expandedReasoning.empty() ||
          !inputs.expandedReasoning.contains(std::string(id))) &&
         (inputs.expandedNotes.empty() || !inputs.expandedNotes.contains(std::string(id))) &&
         !(ids && ids->assistant == id) &&
         (inputs.excerpts.empty() || !inputs.excerpts.contains(std::string(id)));
}

}  // namespace ondrel::transcript_rows
