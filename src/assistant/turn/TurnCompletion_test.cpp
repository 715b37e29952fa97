/*
 * Checks the decisions made at the end of a turn on short hand-built conversations: which message
 * to retry, whether there is a single answer, what a save keeps and whether stored images still
 * match. message() builds the chat messages, and a test that needs a transient one sets the flag
 * on it afterwards. The rule for saving is reached in two ways, through the filtered list and
 * through the prefix length, and the table test holds both to the same count.
 */
#include "assistant/turn/TurnCompletion.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

using Role = ChatMessage::Role;

// The default text is not blank, so an assistant message built without a text counts as answered.
ChatMessage message(Role role, std::string id, std::string text = "t") {
  ChatMessage m{role, std::move(text)};
  m.id = std::move(id);
  return m;
}

TEST(TurnCompletionTest, RetryOffersTheUserMessageBeforeTheAnswer) {
  std::vector<ChatMessage> messages{message(Role::user, "U"), message(Role::context, "C"),
                                    message(Role::assistant, "A"), message(Role::assistant, "B")};
  // The walk back from A passes over the context message C and ends at U.
  EXPECT_EQ(retryUserMessageID(messages, "A"), "U");
  EXPECT_EQ(retryUserMessageID(messages, "B"), std::nullopt);  // another answer comes first
  // U is the first message, so the backward walk has nothing to visit.
  EXPECT_EQ(retryUserMessageID(messages, "U"), std::nullopt);
  EXPECT_EQ(retryUserMessageID(messages, "missing"), std::nullopt);
}

TEST(TurnCompletionTest, OnlyTheFirstAnsweredTurnWantsATitle) {
  ChatMessage transient = message(Role::assistant, "T", "shown");
  transient.isTransient = true;
  // Only A counts here: T has text but is transient, and the text of E is just whitespace.
  EXPECT_TRUE(
      hasSingleAnsweredAssistantMessage({message(Role::user, "U"), message(Role::assistant, "A"),
                                         transient, message(Role::assistant, "E", "  \n")}));
  // The user message between A and B does not reset the count, which reaches two at B.
  EXPECT_FALSE(hasSingleAnsweredAssistantMessage(
      {message(Role::assistant, "A"), message(Role::user, "U"), message(Role::assistant, "B")}));
  EXPECT_FALSE(hasSingleAnsweredAssistantMessage({message(Role::user, "U")}));
}

TEST(TurnCompletionTest, SavesLeaveOutTransientMessagesAndTheEmptyStreamingAnswer) {
  ChatMessage transient = message(Role::user, "T");
  transient.isTransient = true;
  std::vector<ChatMessage> messages{transient, message(Role::user, "U"),
                                    message(Role::assistant, "A", "")};
  auto ids = [](const std::vector<ChatMessage>& kept) {
    std::vector<std::string> out;
    for (const auto& m : kept) out.push_back(m.id.str());
    return out;
  };
  // T is dropped as transient, A as the streaming answer with nothing to show yet.
  EXPECT_EQ(ids(messagesToSave(messages, "A")), (std::vector<std::string>{"U"}));
  // With no streaming identifier the empty A is an ordinary message and is kept.
  EXPECT_EQ(ids(messagesToSave(messages, std::nullopt)), (std::vector<std::string>{"U", "A"}));
  messages[2].text = "Hel";
  EXPECT_EQ(ids(messagesToSave(messages, "A")), (std::vector<std::string>{"U", "A"}));
  // The kept messages are the same edits of them, so the history reuses what it wrote of them.
  const ChatMessageList list = messages;
  // The transient message is at index 0, so indexes 1 and 2 are U and A.
  EXPECT_EQ(messagesToSave(list, "A").revisions(),
            (std::vector<std::uint64_t>{list.revision(1), list.revision(2)}));
}

// The messages a save keeps are those `messagesToSave` keeps, taken as the first ones of the list
// when all it leaves out come at the end.
TEST(TurnCompletionTest, ASaveTakesTheListAsItIsWhenWhatItLeavesOutComesLast) {
  ChatMessage transient = message(Role::user, "T");
  transient.isTransient = true;
  // Both answers share the identifier A, so only their text decides whether the streaming one is
  // kept.
  const ChatMessage user = message(Role::user, "U"), empty = message(Role::assistant, "A", ""),
                    shown = message(Role::assistant, "A", "Hel");
  struct Case {
    const char* name;
    std::vector<ChatMessage> messages;
    std::optional<std::string> streaming;
    // No value means that a kept message follows one left out, as U follows T in the fifth case.
    std::optional<std::size_t> prefix;
  };
  const Case cases[] = {
      {"nothing left out", {user, shown}, "A", 2},
      {"the empty streaming answer at the end", {user, empty}, "A", 1},
      {"an empty answer no longer streaming", {user, empty}, std::nullopt, 2},
      {"a transient message at the end", {user, shown, transient}, std::nullopt, 2},
      {"a transient message before", {transient, user, empty}, "A", std::nullopt},
      {"no messages", {}, "A", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(savedPrefixLength(c.messages, c.streaming), c.prefix);
    if (!c.prefix) continue;
    const ChatMessageList list = c.messages;
    EXPECT_EQ(messagesToSave(list, c.streaming).size(), *c.prefix);
  }
}

TEST(TurnCompletionTest, StoredNoteImagesMatchBySizeAndSubtypeForTheSameContext) {
  AINoteContext context;
  context.noteText = "n";
  ChatSession session;
  session.noteContext = context;
  // The stored count of 3 matches the three bytes of the image below; the path takes no part in
  // the comparison.
  session.noteImages = {{"png", "S/note-images/image-1.png", 3}};
  NoteImage image{"png", {1, 2, 3}};
  EXPECT_TRUE(storesSameNoteImages(session, context, {image}));
  EXPECT_FALSE(storesSameNoteImages(session, context, {NoteImage{"jpeg", {1, 2, 3}}}));
  EXPECT_FALSE(storesSameNoteImages(session, context, {NoteImage{"png", {1, 2}}}));
  // One stored image against two fails on the count, before any element is compared.
  EXPECT_FALSE(storesSameNoteImages(session, context, {image, image}));
  AINoteContext other = context;
  other.noteText = "changed";
  EXPECT_FALSE(storesSameNoteImages(session, other, {image}));
}

}  // namespace
}  // namespace ondrel
