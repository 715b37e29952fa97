/*
 * Checks which messages and files accompany a turn, and the notes that number the files.
 * Conversations are built from short messages with readable identifiers, and most results are
 * compared as lists of identifiers, which covers both the selection and its order. The note test
 * runs the numbering first on single groups and then over a whole history with an offset.
 */
#include "assistant/turn/TurnHistory.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

using Role = ChatMessage::Role;

ChatMessage historyMessage(Role role, std::string id, std::string text) {
  ChatMessage m{role, std::move(text)};
  m.id = std::move(id);
  return m;
}

std::vector<std::string> ids(const std::vector<ChatMessage>& messages) {
  std::vector<std::string> result;
  for (const auto& m : messages) result.push_back(m.id.str());
  return result;
}

// Works on a copy and leaves the text alone, so a message with blank text gains content through
// its file.
ChatMessage withAttachment(ChatMessage m, std::string relativePath = "S/a.pdf") {
  m.attachments.push_back({"x", ChatMessage::Attachment::Kind::file, "a.pdf", {}, relativePath, 3});
  return m;
}

TEST(TurnHistoryTest, TrailingUserMessagesStopAtTheLastAnswerAndSkipBlankOnes) {
  // Going back from the end, D is skipped as context, C counts through its file alone, and the
  // answer B stops the walk before A.
  std::vector<ChatMessage> a{historyMessage(Role::user, "A", "a"),
                             historyMessage(Role::assistant, "B", "b"),
                             withAttachment(historyMessage(Role::user, "C", "")),
                             historyMessage(Role::context, "D", "ctx")};
  EXPECT_EQ(ids(trailingUserMessages(a)), (std::vector<std::string>{"C"}));
  // B is blank and is dropped, but the walk goes on to A because no answer lies between.
  std::vector<ChatMessage> b{historyMessage(Role::user, "A", "a"),
                             historyMessage(Role::user, "B", "  "),
                             historyMessage(Role::user, "C", "c")};
  EXPECT_EQ(ids(trailingUserMessages(b)), (std::vector<std::string>{"A", "C"}));
  EXPECT_TRUE(trailingUserMessagesHaveAttachments(a, "none"));
  // Without C the walk passes D and meets the answer B at once, so no pending message is left.
  EXPECT_FALSE(trailingUserMessagesHaveAttachments(a, "C"));
}

TEST(TurnHistoryTest, HistoryLimitsKeepUnansweredUserMessages) {
  std::vector<ChatMessage> twelve;
  // Even numbers are user messages and odd ones answers, so M9 is an answer and the pending run
  // holds just U1 and U2.
  for (int i = 0; i < 10; ++i)
    twelve.push_back(
        historyMessage(i % 2 ? Role::assistant : Role::user, "M" + std::to_string(i), "t"));
  twelve.push_back(historyMessage(Role::user, "U1", "one"));
  twelve.push_back(historyMessage(Role::user, "U2", "two"));
  EXPECT_EQ(ids(historyMessages(twelve, 2)), (std::vector<std::string>{"U1", "U2"}));
  // A limit of 0 empties the recent history, yet both unanswered messages remain.
  EXPECT_EQ(ids(historyMessages(twelve, 0)), (std::vector<std::string>{"U1", "U2"}));
  EXPECT_TRUE(recentHistoryMessages(twelve, 0).empty());
  // Three messages counted from the end, returned oldest first.
  EXPECT_EQ(ids(recentHistoryMessages(twelve, 3)), (std::vector<std::string>{"M9", "U1", "U2"}));

  std::vector<ChatMessage> many;
  for (int i = 0; i < 60; ++i) many.push_back(historyMessage(Role::user, std::to_string(i), "t"));
  // The requested 100 is cut to the maximum of 40, although 60 messages qualify.
  EXPECT_EQ(recentHistoryMessages(many, 100).size(), 40u);
}

TEST(TurnHistoryTest, CombinedRequestJoinsPendingTextsWithABlankLine) {
  // C is pending because of its file but has no text, so only B and the request are joined.
  std::vector<ChatMessage> messages{historyMessage(Role::assistant, "A", "answer"),
                                    historyMessage(Role::user, "B", " first "),
                                    withAttachment(historyMessage(Role::user, "C", "   "))};
  EXPECT_EQ(combinedRequestText(" and now ", messages, true), "first\n\nand now");
  // Without the flag even the surrounding spaces of the request survive.
  EXPECT_EQ(combinedRequestText(" and now ", messages, false), " and now ");
  std::vector<ChatMessage> answered{historyMessage(Role::user, "A", "q"),
                                    historyMessage(Role::assistant, "B", "a")};
  // The last message is an answer, so nothing is pending and the trimmed request stands alone.
  EXPECT_EQ(combinedRequestText(" next ", answered, true), "next");
}

TEST(TurnHistoryTest, OnlyTheAgentProviderGetsEarlierFilesAgain) {
  // E has an upload and a note image, F a note image only; both come before the answer G. H comes
  // after it with a note image.
  ChatMessage earlier = withAttachment(historyMessage(Role::user, "E", "e"));
  earlier.imageAttachments = {{"png", "S/i.png", 1}};
  ChatMessage earlierImageOnly = historyMessage(Role::user, "F", "f");
  earlierImageOnly.imageAttachments = {{"png", "S/j.png", 1}};
  ChatMessage answer = historyMessage(Role::assistant, "G", "g");
  ChatMessage trailing = historyMessage(Role::user, "H", "h");
  trailing.imageAttachments = {{"png", "S/k.png", 1}};
  std::vector<ChatMessage> messages{earlier, earlierImageOnly, answer, trailing};

  EXPECT_TRUE(steeringHistoryAttachmentGroups(messages, AIProvider::openAIAPI).empty());
  EXPECT_TRUE(historyUploadedAttachments(messages, AIProvider::codex).empty());
  // E holds the only upload; the images of E, F and H are not counted.
  EXPECT_EQ(historyUploadedAttachments(messages, AIProvider::gemini).size(), 1u);
  auto groups = steeringHistoryAttachmentGroups(messages, AIProvider::gemini);
  // F forms no group: it has no upload, and its image is not sent again once answered.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].messageID, "E");
  EXPECT_TRUE(groups[0].noteImages.empty());  // not trailing: its note images stay behind
  EXPECT_EQ(groups[1].messageID, "H");
  EXPECT_EQ(groups[1].noteImages, trailing.imageAttachments);
}

TEST(TurnHistoryTest, AttachmentOrderNotesNumberFilesAcrossGroups) {
  // Two note images and one upload make a group of three files, followed by a group of one.
  SteeringHistoryAttachmentGroup first{"A", {{"png", "1", 1}, {"png", "2", 1}}, {}};
  first.uploadedAttachments.push_back({"u", ChatMessage::Attachment::Kind::file, "f", {}, "3", 1});
  SteeringHistoryAttachmentGroup second{"B", {}, first.uploadedAttachments};
  // The counter is shared between the calls: 1-3 go to the first group, 4 to the second, and 5 is
  // left as the next number.
  std::int64_t next = 1;
  EXPECT_EQ(attachmentOrderNote(first, next).second,
            "Local Files attachments 1-3 belong to this user turn. The first 2 in this range are "
            "Apple Notes images in document order.");
  EXPECT_EQ(attachmentOrderNote(second, next).second,
            "Local Files attachments 4 belong to this user turn.");
  EXPECT_EQ(next, 5);

  ChatMessage withBlocks = historyMessage(Role::user, "A", "text");
  withBlocks.turnInput =
      ChatTurnInput{{}, {{ChatTurnInput::ReferenceBlock::Kind::note, "N", "n"}}, "q"};
  ChatMessage legacy = historyMessage(Role::user, "B", "legacy text");
  // With an offset of 2 the first group takes 3-5 and the second 6; C has no group and no note.
  auto annotated = annotatedHistoryMessages(
      {withBlocks, legacy, historyMessage(Role::user, "C", "c")}, {first, second}, 2);
  ASSERT_EQ(annotated[0].turnInput->referenceContext.size(), 2u);
  EXPECT_EQ(annotated[0].turnInput->referenceContext[0].title, "N");
  EXPECT_EQ(annotated[0].turnInput->referenceContext[1].title, "Attachment order");
  EXPECT_NE(annotated[0].turnInput->referenceContext[1].content.find("3-5"), std::string::npos);
  // This message had no structured input, so its text became the request of the new one.
  EXPECT_EQ(annotated[1].turnInput->request, "legacy text");
  EXPECT_NE(annotated[1].turnInput->referenceContext[0].content.find("attachments 6 "),
            std::string::npos);
  EXPECT_FALSE(annotated[2].turnInput.has_value());
}

TEST(TurnHistoryTest, ReferenceFilterDropsOnlyTheCurrentNoteAgain) {
  using Kind = ChatTurnInput::ReferenceBlock::Kind;
  // The last field is the note identifier, the value the filter compares.
  ChatTurnInput::ReferenceBlock current{Kind::note, "Open", "text", {}, {}, "note-1"};
  ChatTurnInput::ReferenceBlock same{Kind::note, "Same", "text", {}, {}, "note-1"};
  ChatTurnInput::ReferenceBlock other{Kind::note, "Other", "text", {}, {}, "note-2"};
  // Shares the identifier of the current note but is a selection, so it stays.
  ChatTurnInput::ReferenceBlock selection{Kind::selection, "Sel", "text", {}, {}, "note-1"};
  ChatTurnInput::ReferenceBlock noID{Kind::note, "X", "text"};
  EXPECT_FALSE(keepsReferenceBlock(same, current));
  EXPECT_TRUE(keepsReferenceBlock(other, current));
  EXPECT_TRUE(keepsReferenceBlock(selection, current));
  EXPECT_TRUE(keepsReferenceBlock(same, std::nullopt));
  EXPECT_TRUE(keepsReferenceBlock(noID, current));
  // Two blocks without an identifier count as the same note, whereas the line above compares a
  // missing one with "note-1".
  EXPECT_FALSE(keepsReferenceBlock(noID, noID));
}

}  // namespace
}  // namespace ondrel
