/*
 * Checks how stored chat sessions are read and written, and how the source of a message's note
 * images is chosen. The JSON tests pass literal text through `parseJSON` and `decodeChatSession`,
 * mostly by way of one shared helper, then compare fields or encode the result again with
 * `encodedChatSession`. A fixed clock stands in for the current time, so defaulted dates can be
 * compared exactly. The last test uses no JSON: it builds messages and a session directly and asks
 * `ChatSession::noteImageSource` about them.
 */
#include "chat/ChatSessionJSON.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

const platform::WallTime kNow{std::chrono::seconds(1767225600)};

// Uses EXPECT rather than ASSERT because gtest's fatal assertions need a function that returns
// void. A session that fails to decode is reported with its error message, and the caller goes on
// with an empty one.
ChatSession decoded(std::string_view json) {
  auto value = parseJSON(json);
  EXPECT_TRUE(value.has_value());
  auto session = decodeChatSession(*value, [] { return kNow; });
  EXPECT_TRUE(session.has_value()) << (session ? "" : session.error().message);
  return session ? *session : ChatSession{};
}

constexpr std::string_view kID = "0B7A3A6E-8F55-4E0C-9C2B-5B1B3C4D5E6F";

TEST(ChatSessionJSON, OnlyTheIdentifierGivesTheDefaults) {
  ChatSession session = decoded(R"({"id":"0b7a3a6e-8f55-4e0c-9c2b-5b1b3c4d5e6f"})");
  // The input has the identifier in lower case, so this also pins that decoding gives it in upper
  // case.
  EXPECT_EQ(session.id, kID);
  EXPECT_TRUE(session.messages.empty());
  EXPECT_EQ(session.noteContext.appName, "Apple Notes");
  EXPECT_TRUE(session.noteContext.isAppleNotesActive);
  EXPECT_EQ(session.noteContext.capturedAt, kNow);
  EXPECT_EQ(session.provider, AIProvider::codex);
  EXPECT_EQ(session.createdAt, kNow);
  EXPECT_FALSE(session.generatedTitle);
  EXPECT_FALSE(session.codexThreadID);
  EXPECT_TRUE(session.noteImages.empty());
}

TEST(ChatSessionJSON, TheOldQuestionAndAnswerFormIsConvertedAndWrittenInTheNewForm) {
  ChatSession session = decoded(
      R"({"id":"0B7A3A6E-8F55-4E0C-9C2B-5B1B3C4D5E6F","question":"Why?","response":"Because.",)"
      R"("noteContextSnapshot":"Old note","createdAt":"2025-03-01T09:30:00Z"})");
  ASSERT_EQ(session.messages.size(), 2u);
  EXPECT_EQ(session.messages[0].role, ChatMessage::Role::user);
  EXPECT_EQ(session.messages[0].text, "Why?");
  // The two converted messages differ here: how many images went with the question is unknown,
  // while the answer is known to have had none.
  EXPECT_TRUE(session.messages[0].noteImageAttachmentState.isLegacyUnknown());
  EXPECT_EQ(session.messages[1].text, "Because.");
  EXPECT_EQ(session.messages[1].noteImageAttachmentState,
            ChatMessage::NoteImageAttachmentState::known(0));
  EXPECT_EQ(session.messages[1].createdAt, session.createdAt);
  EXPECT_EQ(session.noteContext.noteText, "Old note");

  // `written` is looked up by key and gives a pointer, null for a key that was left out. The old
  // keys must be gone, and the two optional ones have no value in this session.
  const JSONValue written = encodedChatSession(session);
  EXPECT_TRUE(written["messages"]->isArray());
  EXPECT_TRUE(written["noteContext"]->isObject());
  for (auto key :
       {"question", "response", "noteContextSnapshot", "generatedTitle", "codexThreadID"})
    EXPECT_EQ(written[key], nullptr) << key;
  // Reading the new form back must give an equal session, so converting an old record once is
  // enough.
  EXPECT_EQ(decoded(written.serialized()), session);
}

TEST(ChatSessionJSON, LegacyTableAndMessagesPrecedence) {
  struct Case {
    std::string_view extra;
    std::size_t messages;
  };
  // An empty question or response makes no message, so the first case gives 1 and the second 0. A
  // "messages" array wins over the old keys even when empty (0), but a null one counts as missing,
  // so the question is converted (1).
  for (const Case& c :
       {Case{R"("question":"","response":"Only")", 1}, Case{R"("question":"","response":"")", 0},
        Case{R"("messages":[],"question":"Q","response":"A")", 0},
        Case{R"("messages":null,"question":"Q")", 1}}) {
    ChatSession session =
        decoded("{\"id\":\"" + std::string(kID) + "\"," + std::string(c.extra) + "}");
    EXPECT_EQ(session.messages.size(), c.messages) << c.extra;
  }
}

TEST(ChatSessionJSON, TitlesAreTrimmedAndTransientMessagesNeitherReadNorWritten) {
  // The `\n` in the raw string is a JSON escape, so the decoder sees a real newline. A title with
  // nothing left after trimming becomes no title, not an empty one.
  EXPECT_FALSE(decoded(R"({"id":"0B7A3A6E-8F55-4E0C-9C2B-5B1B3C4D5E6F","generatedTitle":" \n "})")
                   .generatedTitle);
  EXPECT_EQ(decoded(R"({"id":"0B7A3A6E-8F55-4E0C-9C2B-5B1B3C4D5E6F","generatedTitle":"  Plans "})")
                .generatedTitle,
            "Plans");

  ChatSession session;
  session.id = std::string(kID);
  session.messages = {
      ChatMessage{.role = ChatMessage::Role::user, .text = "kept", .id = "A"},
      ChatMessage{
          .role = ChatMessage::Role::assistant, .text = "tmp", .id = "B", .isTransient = true}};
  // Two messages go in and one comes out: the transient one is dropped while encoding.
  const JSONValue written = encodedChatSession(session);
  EXPECT_EQ(written["messages"]->asArray()->size(), 1u);
}

TEST(ChatSessionJSON, WrongShapesFailTheSession) {
  // Each text is valid JSON with one thing wrong: no identifier, one that is no UUID, an unknown
  // provider, a number as model, a date with fractional seconds, an incomplete image, an
  // incomplete message.
  for (std::string_view json :
       {R"({"messages":[]})", R"({"id":"not-a-uuid"})",
        R"({"id":"0B7A3A6E-8F55-4E0C-9C2B-5B1B3C4D5E6F","provider":"nobody"})",
        R"({"id":"0B7A3A6E-8F55-4E0C-9C2B-5B1B3C4D5E6F","model":3})",
        R"({"id":"0B7A3A6E-8F55-4E0C-9C2B-5B1B3C4D5E6F","createdAt":"2025-03-01T09:30:00.5Z"})",
        R"({"id":"0B7A3A6E-8F55-4E0C-9C2B-5B1B3C4D5E6F","noteImages":[{"mimeSubtype":"png"}]})",
        R"({"id":"0B7A3A6E-8F55-4E0C-9C2B-5B1B3C4D5E6F","messages":[{"role":"user"}]})"}) {
    auto value = parseJSON(json);
    // Stops on text that does not parse, so that a typo in a case cannot pass for a decoding
    // failure.
    ASSERT_TRUE(value) << json;
    EXPECT_FALSE(decodeChatSession(*value, [] { return kNow; })) << json;
  }
}

TEST(ChatSession, NoteImageSource) {
  ChatMessage user{.role = ChatMessage::Role::user, .text = "q", .id = "U1"};
  user.noteImageAttachmentState = ChatMessage::NoteImageAttachmentState::known(2);
  user.imageAttachments = {{"png", "S/x.png", 3}};
  // The message states 2 note images but holds 1 attachment, so there is no source; with the
  // second added there is one, and no session is needed for it.
  EXPECT_FALSE(ChatSession::noteImageSource(user, nullptr));
  user.imageAttachments.push_back({"png", "S/y.png", 3});
  EXPECT_TRUE(ChatSession::noteImageSource(user, nullptr));

  ChatMessage legacy{.role = ChatMessage::Role::user, .text = "q", .id = "U1"};
  legacy.noteImageAttachmentState = ChatMessage::NoteImageAttachmentState::legacyUnknown();
  ChatSession session;
  session.messages = {legacy, ChatMessage{.role = ChatMessage::Role::assistant, .id = "A1"}};
  session.noteImages = {{"png", "S/note-images/image-1.png", 1},
                        {"png", "S/note-images/image-2.png", 1}};
  // With an unknown count the session's own images are used, both of them. The assistant's reply
  // does not prevent this.
  auto source = ChatSession::noteImageSource(legacy, &session);
  ASSERT_TRUE(source);
  EXPECT_EQ(std::get<std::vector<ChatSessionImage>>(*source).size(), 2u);
  // A second user message removes the source: the session's images are no longer taken as those of
  // the first question.
  session.messages.push_back(ChatMessage{.role = ChatMessage::Role::user, .id = "U2"});
  EXPECT_FALSE(ChatSession::noteImageSource(legacy, &session));
}

}  // namespace
}  // namespace ondrel
