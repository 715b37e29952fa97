/*
 * Answers what a message has to show, folds streamed tool-call reports into it and names its enum
 * values. applyToolCallUpdate() finds a call by its id, appends it when new and otherwise merges
 * into it, using mergedSourceURLs() and mergedNoteSources() for the two source lists. Those keep
 * what is held first, skip repeats and stop at a fixed limit.
 */
#include "ai/core/chat/ChatMessage.h"

#include <algorithm>
#include <unordered_set>

#include "ai/core/tools/AIToolCallUpdate.h"
#include "platform/TextTrimming.h"
#include "web/WebURLKey.h"

namespace ondrel {

// A long chat keeps every message in one array, a fifth of its heap: a field added here should
// be boxed unless nearly every message sets it.
static_assert(sizeof(ChatMessage) <= 152);

namespace {
constexpr std::size_t kSourceURLLimit = 50;
constexpr std::size_t kNoteSourceLimit = 20;

// Completed, failed and cancelled all count as finished, and so would a status added later.
bool isFinished(ChatMessage::ToolCall::Status status) {
  return status != ChatMessage::ToolCall::Status::running;
}
}  // namespace

bool ChatMessage::hasTextOrAttachments() const {
  return !platform::isBlank(text) || !attachments.empty() || !imageAttachments.empty();
}

// A blank reasoning summary does not count, but a single tool call or web source does, even
// without text.
bool ChatMessage::hasDisplayableContent() const {
  return hasTextOrAttachments() || (reasoningSummary && !platform::isBlank(*reasoningSummary)) ||
         !webSearchSources.empty() || !toolCalls.empty();
}

// New calls are appended, so the search from the back finds the one started last. The result is a
// copy; changing it does not change the message.
std::optional<ChatMessage::ToolCall> ChatMessage::latestRunningToolCall() const {
  for (auto it = toolCalls.rbegin(); it != toolCalls.rend(); ++it) {
    if (it->status == ToolCall::Status::running) return *it;
  }
  return std::nullopt;
}

bool ChatMessage::containsFetchedWebSource() const {
  return std::ranges::any_of(webSearchSources, [](const WebSearchSource& source) {
    return source.kind == WebSearchSource::Kind::fetch;
  });
}

void ChatMessage::applyToolCallUpdate(const AIToolCallUpdate& update) {
  auto found =
      std::ranges::find_if(toolCalls, [&](const ToolCall& call) { return call.id == update.id(); });
  if (found == toolCalls.end()) {
    toolCalls.push_back({update.id(), update.kind(), update.status(), update.query(),
                         update.failureReason(), update.urls(), update.sourceURLs(),
                         update.noteSources()});
    return;
  }
  const ToolCall& current = *found;
  // A running report that arrives after the end is dropped whole, its sources included.
  if (isFinished(current.status) && !isFinished(update.status())) return;
  ToolCall candidate = current;
  // A second finished report cannot change the outcome: a completed call stays completed when
  // "failed" follows, and only its sources grow.
  if (!isFinished(current.status)) {
    candidate.id = update.id();
    candidate.kind = update.kind();
    candidate.status = update.status();
    candidate.failureReason = update.failureReason();
    // An update without a query or urls keeps the earlier ones, whereas failureReason is always
    // replaced, even by nothing.
    if (update.query()) candidate.query = update.query();
    if (!update.urls().empty()) candidate.urls = update.urls();
  }
  // Reads from current, which still refers to the stored call; that is why the changes are
  // gathered in a separate candidate.
  candidate.sourceURLs = mergedSourceURLs(current.sourceURLs, update.sourceURLs());
  candidate.noteSources = mergedNoteSources(current.noteSources, update.noteSources());
  if (!(candidate == current)) *found = std::move(candidate);
}

void ChatMessage::discardToolCall(std::string_view id) {
  platform::erase_if(toolCalls, [&](const ToolCall& call) { return call.id == id; });
}

std::vector<std::string> ChatMessage::mergedSourceURLs(const std::vector<std::string>& existing,
                                                       const std::vector<std::string>& incoming) {
  // The smaller of size and limit keeps the end iterator inside the list. Repeats already in the
  // existing list are not removed.
  std::vector<std::string> result(existing.begin(),
                                  existing.begin() + std::min(existing.size(), kSourceURLLimit));
  std::unordered_set<std::string> keys;
  for (const auto& url : result) keys.insert(normalizedWebURLKey(url));
  for (const auto& url : incoming) {
    if (result.size() >= kSourceURLLimit) break;
    // The key serves only for comparing; the address is stored as reported. With 49 entries held
    // and 3 new ones, the first is added and the loop stops.
    if (keys.insert(normalizedWebURLKey(url)).second) result.push_back(url);
  }
  return result;
}

std::vector<NoteSource> ChatMessage::mergedNoteSources(const std::vector<NoteSource>& existing,
                                                       const std::vector<NoteSource>& incoming) {
  std::vector<NoteSource> result(existing.begin(),
                                 existing.begin() + std::min(existing.size(), kNoteSourceLimit));
  std::unordered_set<std::string> urls;
  for (const auto& source : result) urls.insert(source.openURL);
  for (const auto& source : incoming) {
    // Only incoming sources are filtered by their link; existing ones stay as they are.
    if (!source.hasAppleNotesOpenURL()) continue;
    if (result.size() >= kNoteSourceLimit) break;
    // Links are compared exactly here, not through normalizedWebURLKey().
    if (urls.insert(source.openURL).second) result.push_back(source);
  }
  return result;
}

// The switch has no default, so a compiler can warn about an enumerator without a name. The return
// after it serves values outside the enum and equals the default of the role field.
std::string_view rawValue(ChatMessage::Role role) {
  switch (role) {
    case ChatMessage::Role::context:
      return "context";
    case ChatMessage::Role::user:
      return "user";
    case ChatMessage::Role::assistant:
      return "assistant";
  }
  return "user";
}

// The fallback again equals the field's default, webSearch.
std::string_view rawValue(ChatMessage::ToolCall::Kind kind) {
  using Kind = ChatMessage::ToolCall::Kind;
  switch (kind) {
    case Kind::webSearch:
      return "webSearch";
    case Kind::webFetch:
      return "webFetch";
    case Kind::imageGeneration:
      return "imageGeneration";
    case Kind::noteSearch:
      return "noteSearch";
    case Kind::noteCount:
      return "noteCount";
  }
  return "webSearch";
}

// Here too a value outside the enum gets the name of the default, running.
std::string_view rawValue(ChatMessage::ToolCall::Status status) {
  using Status = ChatMessage::ToolCall::Status;
  switch (status) {
    case Status::running:
      return "running";
    case Status::completed:
      return "completed";
    case Status::failed:
      return "failed";
    case Status::cancelled:
      return "cancelled";
  }
  return "running";
}

}  // namespace ondrel
