/*
 * Implements a copy-on-write list in which a vector of messages and a vector of revisions run in
 * parallel, index for index. A member that edits in place first calls `own()`, which makes the
 * storage exclusive to this list, then changes both vectors together. Positions given as iterators
 * must be turned into indexes before `own()`, since it may move the list to a new copy.
 */
#include "ai/core/chat/ChatMessageList.h"

#include <algorithm>
#include <atomic>

namespace ondrel {
std::uint64_t ChatMessageList::nextRevision() {
  static std::atomic<std::uint64_t> last{0};
  // `fetch_add` returns the value before the addition, so the first revision is 1 and 0 stays free
  // to mean "no identifiers". Relaxed order is enough because only the uniqueness of the number
  // matters.
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

const ChatMessageList::Messages& ChatMessageList::none() {
  static const Messages empty;
  return empty;
}

ChatMessageList::ChatMessageList(std::vector<ChatMessage> messages) {
  // An empty vector leaves `shared_` null, so `held()` reads the static empty value.
  if (messages.empty()) return;
  auto made = std::make_shared<Messages>();
  made->revisions.reserve(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) made->revisions.push_back(nextRevision());
  made->messages = std::move(messages);
  made->idsRevision = made->messages.empty() ? 0 : nextRevision();
  shared_ = std::move(made);
}

// Yields storage only this list holds: new when there was none, the present one when unshared,
// otherwise a copy. The copy carries the revisions over, so untouched messages keep theirs.
ChatMessageList::Messages& ChatMessageList::own() {
  if (!shared_) {
    auto made = std::make_shared<Messages>();
    Messages& own = *made;
    shared_ = std::move(made);
    return own;
  }
  // Only this list holds them when no other does: the others only ever let go of theirs, each
  // after its last read, which the acquire below orders before the change that follows.
  if (shared_.use_count() == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
    // Casting const away is allowed because the object was made as a non-const `Messages`.
    return const_cast<Messages&>(*shared_);
  }
  auto copy = std::make_shared<Messages>(*shared_);
  Messages& own = *copy;
  shared_ = std::move(copy);
  return own;
}

void ChatMessageList::makeRoomForOneMore(Messages& own) {
  const std::size_t size = own.messages.size();
  if (size < own.messages.capacity()) return;
  // Size 0 gets room for 2 and 40 for 80, but 64 gets 72 and 800 gets 900.
  const std::size_t room = size < 64 ? std::max<std::size_t>(2, 2 * size) : size + size / 8;
  own.messages.reserve(room);
  own.revisions.reserve(room);
}

void ChatMessageList::push_back(ChatMessage message) {
  Messages& own = this->own();
  own.idsRevision = nextRevision();
  makeRoomForOneMore(own);
  own.messages.push_back(std::move(message));
  own.revisions.push_back(nextRevision());
}

void ChatMessageList::pop_back() {
  Messages& own = this->own();
  // Removing the last remaining message returns the identifiers' revision to 0. The list must not
  // be empty.
  own.idsRevision = own.messages.size() == 1 ? 0 : nextRevision();
  own.messages.pop_back();
  own.revisions.pop_back();
}

void ChatMessageList::insert(const_iterator place, ChatMessage message) {
  const auto index = place - begin();  // `place` may be in the messages shared before
  Messages& own = this->own();
  own.idsRevision = nextRevision();
  makeRoomForOneMore(own);
  own.messages.insert(own.messages.begin() + index, std::move(message));
  own.revisions.insert(own.revisions.begin() + index, nextRevision());
}

ChatMessageList::const_iterator ChatMessageList::erase(const_iterator place) {
  return erase(place, place + 1);
}

ChatMessageList::const_iterator ChatMessageList::erase(const_iterator first, const_iterator last) {
  const auto from = first - begin(), to = last - begin();
  Messages& own = this->own();
  // An empty range leaves the identifiers as they were, so their revision stays.
  if (from != to)
    own.idsRevision =
        own.messages.size() == static_cast<std::size_t>(to - from) ? 0 : nextRevision();
  own.revisions.erase(own.revisions.begin() + from, own.revisions.begin() + to);
  return own.messages.erase(own.messages.begin() + from, own.messages.begin() + to);
}

void ChatMessageList::clear() { shared_.reset(); }

void ChatMessageList::reserve(std::size_t count) {
  // Returning before `own()` keeps a list that already has the room sharing its messages.
  if (count <= items().capacity()) return;
  Messages& own = this->own();
  own.messages.reserve(count);
  own.revisions.reserve(count);
}

void ChatMessageList::shrink_to_fit() {
  Messages& own = this->own();
  own.messages.shrink_to_fit();
  own.revisions.shrink_to_fit();
}

void ChatMessageList::replace(std::size_t index, ChatMessage message) {
  Messages& own = this->own();
  // Renewed even if the new message has the same id and role, unlike `modify`, which compares
  // them.
  own.idsRevision = nextRevision();
  own.messages[index] = std::move(message);
  own.revisions[index] = nextRevision();
}

}  // namespace ondrel
