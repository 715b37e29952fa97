#pragma once
// A conversation's steps as one list that its copies share: a copy costs a count, two copies
// compare without looking at their steps, and a step appended to the latest list is added in
// place, so a long chat's new step costs that step, not a copy of all the others. A list never
// changes the steps it holds: it sees only the first `size()` steps of its store. Appending the
// step that already follows them there shares it, appending at the store's end adds it in place,
// and appending another one makes a store of its own. Main executor only: copies share a store
// without a lock.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "ai/core/chat/ChatMessageList.h"
#include "assistant/conversation/navigator/AIAssistantConversationStep.h"

namespace ondrel {

class AIAssistantConversationStepList {
 public:
  // Walks a list by index, so that steps appended in place by a later list never invalidate it.
  class Iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = AIAssistantConversationStep;
    using difference_type = std::ptrdiff_t;
    using pointer = const AIAssistantConversationStep*;
    using reference = const AIAssistantConversationStep&;

    Iterator() = default;
    reference operator*() const { return (*store_)[index_]; }
    pointer operator->() const { return &(*store_)[index_]; }
    reference operator[](difference_type n) const { return *(*this + n); }
    Iterator& operator++() { return *this += 1; }
    Iterator operator++(int) { return std::exchange(*this, *this + 1); }
    Iterator& operator--() { return *this -= 1; }
    Iterator operator--(int) { return std::exchange(*this, *this - 1); }
    Iterator& operator+=(difference_type n) {
      index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + n);
      return *this;
    }
    Iterator& operator-=(difference_type n) { return *this += -n; }
    friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
    friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
    friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const Iterator& a, const Iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }
    friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.index_ <=> b.index_; }

   private:
    friend class AIAssistantConversationStepList;
    Iterator(const std::deque<AIAssistantConversationStep>* store, std::size_t index)
        : store_(store), index_(index) {}
    const std::deque<AIAssistantConversationStep>* store_ = nullptr;
    std::size_t index_ = 0;
  };

  AIAssistantConversationStepList() = default;
  explicit AIAssistantConversationStepList(std::vector<AIAssistantConversationStep> steps);

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const AIAssistantConversationStep& operator[](std::size_t index) const {
    return (*store_)[index];
  }
  const AIAssistantConversationStep& back() const { return (*store_)[count_ - 1]; }
  Iterator begin() const { return {store_.get(), 0}; }
  Iterator end() const { return {store_.get(), count_}; }

  // These steps and then `step`.
  AIAssistantConversationStepList appending(AIAssistantConversationStep step) const;
  // Whether both are one list: the same steps, known without looking at them.
  bool isSameList(const AIAssistantConversationStepList& other) const {
    return count_ == other.count_ && (store_ == other.store_ || count_ == 0);
  }
  bool operator==(const AIAssistantConversationStepList& other) const;

 private:
  std::shared_ptr<std::deque<AIAssistantConversationStep>> store_;
  std::size_t count_ = 0;
};

// The steps of a conversation and whether the rail shows (two or more user messages).
struct AIAssistantConversationSteps {
  AIAssistantConversationStepList steps;
  bool showsNavigator = false;
};

// The steps of `messages`, sharing those of `kept` (the steps last made): `kept` itself while the
// messages make the same steps, `kept` with the new ones appended when the messages only add steps
// after its own, else a list of their own. One pass over the messages.
AIAssistantConversationSteps conversationSteps(const std::vector<ChatMessage>& messages,
                                               const AIAssistantConversationStepList& kept = {});
// The same, with the revisions of the messages `kept` was made from (`ChatMessageList::revisions`):
// a message of the same revision at the same place is the one a kept step was made from, so it is
// passed over without its identifier compared, and a long chat's new steps cost about what the new
// messages do.
AIAssistantConversationSteps conversationSteps(const ChatMessageList& messages,
                                               const AIAssistantConversationStepList& kept,
                                               const std::vector<std::uint64_t>& keptRevisions);

}  // namespace ondrel
