#pragma once
// The messages of one conversation, each with a revision: a number no other edit of any message in
// the process has, renewed whenever the message may have changed. Two elements with the same
// revision therefore hold equal messages, which lets what is derived from a message (a transcript
// row, the history file's record of it) be kept and reused without keeping a copy to compare with,
// and a long chat's turn cost what its new messages cost.
//
// Read like a `std::vector<ChatMessage>` (and converts to one's constant reference); changed only
// through the members below, so no change can keep an old revision. Equality compares the messages
// only. A copy keeps the revisions, since it holds the same messages. Not thread-safe, like a
// vector; revisions are drawn from one atomic counter, so lists made on different threads never
// share one.
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "ai/core/chat/ChatMessage.h"

namespace ondrel {

class ChatMessageList {
 public:
  using value_type = ChatMessage;
  using size_type = std::size_t;
  using const_iterator = std::vector<ChatMessage>::const_iterator;
  using iterator = const_iterator;
  using const_reverse_iterator = std::vector<ChatMessage>::const_reverse_iterator;
  using const_reference = const ChatMessage&;
  using reference = const_reference;

  ChatMessageList() = default;
  // Every message gets a new revision.
  ChatMessageList(std::vector<ChatMessage> messages);  // NOLINT: a list is made from a vector
  ChatMessageList(std::initializer_list<ChatMessage> messages)
      : ChatMessageList(std::vector<ChatMessage>(messages)) {}

  const std::vector<ChatMessage>& items() const { return messages_; }
  operator const std::vector<ChatMessage>&() const { return messages_; }  // NOLINT

  std::size_t size() const { return messages_.size(); }
  bool empty() const { return messages_.empty(); }
  const ChatMessage& operator[](std::size_t index) const { return messages_[index]; }
  const ChatMessage& front() const { return messages_.front(); }
  const ChatMessage& back() const { return messages_.back(); }
  const_iterator begin() const { return messages_.begin(); }
  const_iterator end() const { return messages_.end(); }
  const_reverse_iterator rbegin() const { return messages_.rbegin(); }
  const_reverse_iterator rend() const { return messages_.rend(); }
  const ChatMessage* data() const { return messages_.data(); }

  std::uint64_t revision(std::size_t index) const { return revisions_[index]; }
  const std::vector<std::uint64_t>& revisions() const { return revisions_; }

  void push_back(ChatMessage message);
  void pop_back();
  void insert(const_iterator place, ChatMessage message);
  const_iterator erase(const_iterator place);
  const_iterator erase(const_iterator first, const_iterator last);
  void clear();
  void reserve(std::size_t count);
  void shrink_to_fit();
  // Replaces the message at `index`.
  void replace(std::size_t index, ChatMessage message);
  // Gives back the room the text of the message at `index` grew beyond its length (an answer
  // streamed in pieces). The message stays equal, so it keeps its revision.
  void shrinkText(std::size_t index) { messages_[index].text.shrink_to_fit(); }
  // Calls `change` with the message at `index` and returns what it returns; the message counts as
  // changed whatever `change` did.
  template <typename Change>
  decltype(auto) modify(std::size_t index, Change&& change) {
    revisions_[index] = nextRevision();
    return std::forward<Change>(change)(messages_[index]);
  }

  // The messages for which `keep` holds, with their revisions.
  template <typename Keep>
  ChatMessageList filtered(Keep&& keep) const {
    std::vector<bool> keeps(messages_.size());
    std::size_t count = 0;
    for (std::size_t i = 0; i < messages_.size(); ++i) count += (keeps[i] = keep(messages_[i]));
    ChatMessageList kept;
    kept.reserve(count);
    for (std::size_t i = 0; i < messages_.size(); ++i) {
      if (!keeps[i]) continue;
      kept.messages_.push_back(messages_[i]);
      kept.revisions_.push_back(revisions_[i]);
    }
    return kept;
  }

  bool operator==(const ChatMessageList& other) const { return messages_ == other.messages_; }
  friend bool operator==(const ChatMessageList& list, const std::vector<ChatMessage>& messages) {
    return list.messages_ == messages;
  }

  // A revision no message has had yet.
  static std::uint64_t nextRevision();

 private:
  // Room for one more message: a long chat grows by a quarter at a time, since doubling would leave
  // up to as much room again unused for as long as the chat is open.
  void makeRoomForOneMore();

  std::vector<ChatMessage> messages_;
  std::vector<std::uint64_t> revisions_;
};

}  // namespace ondrel
