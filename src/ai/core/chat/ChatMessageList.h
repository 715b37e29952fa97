#pragma once
// The messages of one conversation, each with a revision: a number no other edit of any message in
// the process has, renewed whenever the message may have changed. Two elements with the same
// revision therefore hold equal messages, which lets what is derived from a message (a transcript
// row, the history file's record of it) be kept and reused without keeping a copy to compare with,
// and a long chat's turn cost what its new messages cost.
//
// Read like a `std::vector<ChatMessage>` (and converts to one's constant reference); changed only
// through the members below, so no change can keep an old revision. Equality compares the messages
// only. A copy keeps the revisions, since it holds the same messages, and shares them with the list
// it was made from until either is changed (which then copies them first): handing a long chat to
// the history, which only reads it, copies nothing. One list is not thread-safe, like a vector;
// lists that share messages may be read and changed on different threads, each on its own.
// Revisions are drawn from one atomic counter, so lists made on different threads never share one.
#include <cstdint>
#include <initializer_list>
#include <memory>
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

  // The list moved from is left empty.
  ChatMessageList() = default;
  // Every message gets a new revision.
  ChatMessageList(std::vector<ChatMessage> messages);  // NOLINT: a list is made from a vector
  ChatMessageList(std::initializer_list<ChatMessage> messages)
      : ChatMessageList(std::vector<ChatMessage>(messages)) {}

  const std::vector<ChatMessage>& items() const { return held().messages; }
  operator const std::vector<ChatMessage>&() const { return items(); }  // NOLINT

  std::size_t size() const { return items().size(); }
  bool empty() const { return items().empty(); }
  const ChatMessage& operator[](std::size_t index) const { return items()[index]; }
  const ChatMessage& front() const { return items().front(); }
  const ChatMessage& back() const { return items().back(); }
  const_iterator begin() const { return items().begin(); }
  const_iterator end() const { return items().end(); }
  const_reverse_iterator rbegin() const { return items().rbegin(); }
  const_reverse_iterator rend() const { return items().rend(); }
  const ChatMessage* data() const { return items().data(); }

  std::uint64_t revision(std::size_t index) const { return held().revisions[index]; }
  const std::vector<std::uint64_t>& revisions() const { return held().revisions; }
  // Renewed whenever the messages' identifiers and roles in order may have changed: a message
  // added, removed or replaced, or one whose id or role a `modify` changed. Two lists with the same
  // one hold the same identifiers and roles in the same order (0: none, as every empty list), so
  // what is made of those alone (the navigator's steps) is kept without looking at each message.
  std::uint64_t idsRevision() const { return held().idsRevision; }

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
  void shrinkText(std::size_t index) { own().messages[index].text.shrink_to_fit(); }
  // Calls `change` with the message at `index` and returns what it returns; the message counts as
  // changed whatever `change` did.
  template <typename Change>
  decltype(auto) modify(std::size_t index, Change&& change) {
    Messages& own = this->own();
    own.revisions[index] = nextRevision();
    const IdentityCheck check(own, own.messages[index]);
    return std::forward<Change>(change)(own.messages[index]);
  }

  // The messages for which `keep` holds, with their revisions (when it holds for all, a copy, which
  // shares them).
  template <typename Keep>
  ChatMessageList filtered(Keep&& keep) const {
    const auto& messages = items();
    std::vector<bool> keeps(messages.size());
    std::size_t count = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) count += (keeps[i] = keep(messages[i]));
    if (count == messages.size()) return *this;
    ChatMessageList kept;
    Messages& own = kept.own();
    own.idsRevision = count == 0 ? 0 : nextRevision();
    own.messages.reserve(count);
    own.revisions.reserve(count);
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (!keeps[i]) continue;
      own.messages.push_back(messages[i]);
      own.revisions.push_back(revisions()[i]);
    }
    return kept;
  }

  bool operator==(const ChatMessageList& other) const {
    return shared_ == other.shared_ || items() == other.items();
  }
  friend bool operator==(const ChatMessageList& list, const std::vector<ChatMessage>& messages) {
    return list.items() == messages;
  }

  // A revision no message has had yet.
  static std::uint64_t nextRevision();

 private:
  // Room for one more message: a long chat grows by an eighth at a time, since doubling would leave
  // up to as much room again unused for as long as the chat is open (a message moved is a few
  // pointers, so moving them eight times as often as the chat grows costs a turn next to nothing).
  struct Messages {
    std::vector<ChatMessage> messages;
    std::vector<std::uint64_t> revisions;
    std::uint64_t idsRevision = 0;
  };
  // Renews `idsRevision` when the message's id or role is not what it was when this was made.
  class IdentityCheck {
   public:
    IdentityCheck(Messages& messages, const ChatMessage& message)
        : messages_(messages), message_(message), id_(message.id), role_(message.role) {}
    ~IdentityCheck() {
      if (message_.role != role_ || message_.id != id_) messages_.idsRevision = nextRevision();
    }
    IdentityCheck(const IdentityCheck&) = delete;
    IdentityCheck& operator=(const IdentityCheck&) = delete;

   private:
    Messages& messages_;
    const ChatMessage& message_;
    std::string id_;
    ChatMessage::Role role_;
  };
  static void makeRoomForOneMore(Messages& own);
  // The messages, for a change: copied first when another list shares them.
  Messages& own();
  const Messages& held() const { return shared_ ? *shared_ : none(); }
  // What an empty list reads.
  static const Messages& none();

  // Shared by copies; none in a list that is empty and was never changed, so that the many lists
  // made and dropped empty (the header of a saved session, on the threads that read a history)
  // share no count.
  std::shared_ptr<const Messages> shared_;
};

}  // namespace ondrel
