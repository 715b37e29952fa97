#include "ai/core/chat/ChatMessageList.h"

#include <algorithm>
#include <atomic>

namespace ondrel {

std::uint64_t ChatMessageList::nextRevision() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

ChatMessageList::ChatMessageList(std::vector<ChatMessage> messages)
    : messages_(std::move(messages)) {
  revisions_.reserve(messages_.size());
  for (std::size_t i = 0; i < messages_.size(); ++i) revisions_.push_back(nextRevision());
}

void ChatMessageList::makeRoomForOneMore() {
  const std::size_t size = messages_.size();
  if (size < messages_.capacity()) return;
  reserve(size < 64 ? std::max<std::size_t>(2, 2 * size) : size + size / 4);
}

void ChatMessageList::push_back(ChatMessage message) {
  makeRoomForOneMore();
  messages_.push_back(std::move(message));
  revisions_.push_back(nextRevision());
}

void ChatMessageList::pop_back() {
  messages_.pop_back();
  revisions_.pop_back();
}

void ChatMessageList::insert(const_iterator place, ChatMessage message) {
  const auto index = place - messages_.begin();
  makeRoomForOneMore();  // `place` is found again by its index
  messages_.insert(messages_.begin() + index, std::move(message));
  revisions_.insert(revisions_.begin() + index, nextRevision());
}

ChatMessageList::const_iterator ChatMessageList::erase(const_iterator place) {
  return erase(place, place + 1);
}

ChatMessageList::const_iterator ChatMessageList::erase(const_iterator first, const_iterator last) {
  const auto from = first - messages_.cbegin(), to = last - messages_.cbegin();
  revisions_.erase(revisions_.begin() + from, revisions_.begin() + to);
  return messages_.erase(first, last);
}

void ChatMessageList::clear() {
  messages_.clear();
  revisions_.clear();
}

void ChatMessageList::reserve(std::size_t count) {
  messages_.reserve(count);
  revisions_.reserve(count);
}

void ChatMessageList::shrink_to_fit() {
  messages_.shrink_to_fit();
  revisions_.shrink_to_fit();
}

void ChatMessageList::replace(std::size_t index, ChatMessage message) {
  messages_[index] = std::move(message);
  revisions_[index] = nextRevision();
}

}  // namespace ondrel
