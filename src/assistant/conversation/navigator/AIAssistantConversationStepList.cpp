#include "assistant/conversation/navigator/AIAssistantConversationStepList.h"

#include <algorithm>

namespace ondrel {

AIAssistantConversationStepList::AIAssistantConversationStepList(
    std::vector<AIAssistantConversationStep> steps)
    : count_(steps.size()) {
  if (steps.empty()) return;
  store_ = std::make_shared<std::deque<AIAssistantConversationStep>>(
      std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()));
}

AIAssistantConversationStepList AIAssistantConversationStepList::appending(
    AIAssistantConversationStep step) const {
  AIAssistantConversationStepList list;
  list.count_ = count_ + 1;
  // The step that follows in the store is shared: the same messages made into steps twice from one
  // list share one store.
  if (store_ && store_->size() > count_ && (*store_)[count_] == step) {
    list.store_ = store_;
    return list;
  }
  // In place only at the end of the store: steps past this list's count belong to another list.
  if (store_ && store_->size() == count_) {
    list.store_ = store_;
  } else {
    list.store_ = std::make_shared<std::deque<AIAssistantConversationStep>>(begin(), end());
  }
  list.store_->push_back(std::move(step));
  return list;
}

bool AIAssistantConversationStepList::operator==(
    const AIAssistantConversationStepList& other) const {
  return isSameList(other) || (count_ == other.count_ && std::equal(begin(), end(), other.begin()));
}

namespace {

// `revisions` and `keptRevisions`, when given, are those of `messages` and of the messages `kept`
// was made from.
AIAssistantConversationSteps makeSteps(const std::vector<ChatMessage>& messages,
                                       const AIAssistantConversationStepList& kept,
                                       const std::vector<std::uint64_t>* revisions,
                                       const std::vector<std::uint64_t>* keptRevisions) {
  AIAssistantConversationSteps result;
  int users = 0;
  std::size_t next = 0;  // the steps found so far
  // While the messages' steps are those of `kept`, nothing is made; the first that is not ends
  // the shared part, and the steps from there on are added to it.
  std::size_t shared = 0;
  // Messages before it stand where the messages of `kept` stood with the same revisions.
  const std::size_t sameUpTo =
      revisions && keptRevisions
          ? static_cast<std::size_t>(
                std::mismatch(revisions->begin(),
                              revisions->begin() + static_cast<std::ptrdiff_t>(std::min(
                                                       revisions->size(), keptRevisions->size())),
                              keptRevisions->begin())
                    .first -
                revisions->begin())
          : 0;
  std::vector<AIAssistantConversationStep> added;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const ChatMessage& message = messages[i];
    if (!isConversationStepRole(message.role)) continue;
    if (message.role == ChatMessage::Role::user) ++users;
    const auto index = static_cast<std::int32_t>(next++);
    if (shared + 1 == next && shared < kept.size()) {
      // The very message the kept step was made from, every one before it also kept.
      if (i < sameUpTo) {
        ++shared;
        continue;
      }
      const auto& step = kept[shared];
      if (step.id == message.id && step.role == message.role && step.index == index) {
        ++shared;
        continue;
      }
    }
    added.push_back({message.id, message.role, index});
  }
  result.showsNavigator = users >= 2;
  if (shared == kept.size()) {
    result.steps = kept;
    for (auto& step : added) result.steps = result.steps.appending(std::move(step));
    return result;
  }
  // Some of `kept` is gone or changed: a list of their own, the shared part copied.
  std::vector<AIAssistantConversationStep> steps(kept.begin(), kept.begin() + shared);
  steps.reserve(next);
  std::move(added.begin(), added.end(), std::back_inserter(steps));
  result.steps = AIAssistantConversationStepList(std::move(steps));
  return result;
}

}  // namespace

AIAssistantConversationSteps conversationSteps(const std::vector<ChatMessage>& messages,
                                               const AIAssistantConversationStepList& kept) {
  return makeSteps(messages, kept, nullptr, nullptr);
}

AIAssistantConversationSteps conversationSteps(const ChatMessageList& messages,
                                               const AIAssistantConversationStepList& kept,
                                               const std::vector<std::uint64_t>& keptRevisions) {
  return makeSteps(messages.items(), kept, &messages.revisions(), &keptRevisions);
}

}  // namespace ondrel
