/*
 * Bounds and cleans the lists of a tool call once, on the way in through `make`, so the getters
 * can hand them out as they stand. URL lists become unique normalised keys, note sources are cut
 * by count, and an excerpt survives only beside a source that survived. `toolCall()` later narrows
 * the sources again for the stored form.
 */
#include "ai/core/tools/AIToolCallUpdate.h"

#include <set>

#include "platform/TextTrimming.h"
#include "platform/Unicode.h"
#include "web/WebURLKey.h"

namespace ondrel {

namespace {
constexpr std::size_t kMaximumNoteSources = 20;
constexpr std::size_t kMaximumURLCharacters = 2048;

// The first `count` user-perceived characters of `text`.
std::string prefixCharacters(const std::string& text, std::size_t count) {
  // A character takes at least one byte, so a text of no more than `count` bytes fits without a
  // boundary search.
  if (text.size() <= count) return text;
  auto boundaries = unicode::graphemeBoundaries(text);
  // boundaries holds the byte offsets where characters start, plus the end.
  if (boundaries.size() <= count + 1) return text;
  // With n characters there are n + 1 offsets, so offset `count` is where the first dropped
  // character starts and no character is split.
  return text.substr(0, boundaries[count]);
}
}  // namespace

std::vector<std::string> uniqueNormalizedURLs(const std::vector<std::string>& urls, int limit) {
  std::vector<std::string> result;
  if (limit <= 0) return result;
  std::set<std::string> seen;
  for (const auto& url : urls) {
    if (result.size() >= static_cast<std::size_t>(limit)) break;
    std::string text = prefixCharacters(platform::trimmed(url), kMaximumURLCharacters);
    if (text.empty()) continue;
    std::string key = normalizedWebURLKey(text);
    // Duplicates are judged by key, not by spelling, and a text that gives no key takes up no
    // place in the limit.
    if (key.empty() || !seen.insert(key).second) continue;
    result.push_back(std::move(key));
  }
  return result;
}

AIToolCallUpdate AIToolCallUpdate::make(
    std::string id, ChatMessage::ToolCall::Kind kind, ChatMessage::ToolCall::Status status,
    std::optional<std::string> query, std::optional<std::string> failureReason,
    std::vector<std::string> urls, std::vector<std::string> sourceURLs,
    std::vector<NoteSource> noteSources, std::map<std::string, std::string> noteExcerpts) {
  AIToolCallUpdate update;
  update.id_ = std::move(id);
  update.kind_ = kind;
  update.status_ = status;
  update.query_ = std::move(query);
  update.failureReason_ = std::move(failureReason);
  update.urls_ = uniqueNormalizedURLs(urls, 20);
  update.sourceURLs_ = uniqueNormalizedURLs(sourceURLs, 50);
  // Must come before the excerpt loop, which matches against the sources that remain.
  if (noteSources.size() > kMaximumNoteSources) noteSources.resize(kMaximumNoteSources);
  update.noteSources_ = std::move(noteSources);
  for (auto& [noteID, excerpt] : noteExcerpts) {
    if (excerpt.empty()) continue;
    bool kept = false;
    for (const auto& source : update.noteSources_) kept = kept || source.id == noteID;
    if (kept) update.noteExcerpts_.emplace(noteID, std::move(excerpt));
  }
  return update;
}

ChatMessage::ToolCall AIToolCallUpdate::toolCall() const {
  ChatMessage::ToolCall call{id_, kind_, status_, query_, failureReason_, urls_, sourceURLs_, {}};
  for (const auto& source : noteSources_) {
    // Counts sources kept, not looked at, so a filtered one uses up no place.
    if (call.noteSources.size() >= kMaximumNoteSources) break;
    if (source.hasAppleNotesOpenURL()) call.noteSources.push_back(source);
  }
  return call;
}

}  // namespace ondrel
