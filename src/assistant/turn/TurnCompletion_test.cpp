#include "assistant/turn/TurnCompletion.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

using Role = ChatMessage::Role;

ChatMessage message(Role role, std::string id, std::string text = "t") {
  ChatMessage m{role, std::move(text)};
  m.id = std::move(id);
  return m;
}

TEST(TurnCompletionTest, RetryOffersTheUserMessageBeforeTheAnswer) {
  std::vector<ChatMessage> messages{message(Role::user, "U"), message(Role::context, "C"),
                                    message(Role::assistant, "A"), message(Role::assistant, "B")};
  EXPECT_EQ(retryUserMessageID(messages, "A"), "U");
  EXPECT_EQ(retryUserMessageID(messages, "B"), std::nullopt);  // another answer comes first
  EXPECT_EQ(retryUserMessageID(messages, "U"), std::nullopt);
  EXPECT_EQ(retryUserMessageID(messages, "missing"), std::nullopt);
}

TEST(TurnCompletionTest, OnlyTheFirstAnsweredTurnWantsATitle) {
  ChatMessage transient = message(Role::assistant, "T", "shown");
  transient.isTransient = true;
  EXPECT_TRUE(
      hasSingleAnsweredAssistantMessage({message(Role::user, "U"), message(Role::assistant, "A"),
                                         transient, message(Role::assistant, "E", "  \n")}));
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
    for (const auto& m : kept) out.push_back(m.id);
    return out;
  };
  EXPECT_EQ(ids(messagesToSave(messages, "A")), (std::vector<std::string>{"U"}));
  EXPECT_EQ(ids(messagesToSave(messages, std::nullopt)), (std::vector<std::string>{"U", "A"}));
  messages[2].text = "Hel";
  EXPECT_EQ(ids(messagesToSave(messages, "A")), (std::vector<std::string>{"U", "A"}));
  // The kept messages are the same edits of them, so the history reuses what it wrote of them.
  const ChatMessageList list = messages;
  EXPECT_EQ(messagesToSave(list, "A").revisions(),
            (std::vector<std::uint64_t>{list.revision(1), list.revision(2)}));
}

TEST(TurnCompletionTest, StoredNoteImagesMatchBySizeAndSubtypeForTheSameContext) {
  AINoteContext context;
  context.noteText = "n";
  ChatSession session;
  session.noteContext = context;
  session.noteImages = {{"png", "S/note-images/image-1.png", 3}};
  NoteImage image{"png", {1, 2, 3}};
  EXPECT_TRUE(storesSameNoteImages(session, context, {image}));
  EXPECT_FALSE(storesSameNoteImages(session, context, {NoteImage{"jpeg", {1, 2, 3}}}));
  EXPECT_FALSE(storesSameNoteImages(session, context, {NoteImage{"png", {1, 2}}}));
  EXPECT_FALSE(storesSameNoteImages(session, context, {image, image}));
  AINoteContext other = context;
  other.noteText = "changed";
  EXPECT_FALSE(storesSameNoteImages(session, other, {image}));
}

}  // namespace
}  // namespace ondrel
