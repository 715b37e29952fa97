/*
 * Tests the stored JSON form of a chat turn together with its equality and its character count.
 * Inputs are encoded to text, parsed and decoded again, then compared with the original through
 * the turn's own `operator==`. Since that operator works under canonical equivalence, a round trip
 * would not reveal a change between composed and decomposed letters. Refusals are tested with
 * handwritten JSON instead.
 */
#include "ai/core/chat/ChatTurnInput.h"

#include <gtest/gtest.h>

#include "ai/core/chat/ChatMessageJSON.h"
#include "ai/core/wire/JSONValue.h"

namespace ondrel {
namespace {

using Kind = ChatTurnInput::ReferenceBlock::Kind;

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. JSON that parses
// but does not decode is reported with its text and yields an empty input.
ChatTurnInput decodeText(std::string_view text) {
  auto json = parseJSON(text);
  EXPECT_TRUE(json) << text;
  auto input = decodeChatTurnInput(*json);
  EXPECT_TRUE(input) << text;
  return input ? *input : ChatTurnInput{};
}

ChatTurnInput roundTripped(const ChatTurnInput& input) {
  return decodeText(encodedChatTurnInput(input).serialized());
}

TEST(ChatTurnInputTest, EveryFieldSurvivesTheStoredForm) {
  ChatTurnInput input;
  input.taskInstructions = {{"Summarize", "Be brief."}};
  ChatTurnInput::ReferenceBlock note{Kind::note,    "Plans",      "Body",
                                     "Work › 2026", std::nullopt, "N1"};
  note.noteSource =
      NoteSource{"N1", "Plans", "Work › 2026", std::nullopt, std::nullopt, "applenotes:note/N1"};
  note.sourceContext =
      ChatContextCard{ChatContextCard::Source::externalApp, "Mail", "Draft", "com.apple.mail"};
  input.referenceContext = {note};
  input.request = "What is @Plans about?";
  // The span matches the request above: "What is " takes 8 units and "@Plans" takes 6.
  input.noteMentions =
      std::vector<ChatNoteMention>{{8, 6, "@Plans", "N1", "Plans", note.noteSource}};
  EXPECT_EQ(roundTripped(input), input);
}

// Absent mentions leave the key out of the JSON, while an empty list is written as "[]". The exact
// string also pins the key order and shows that an absent title is left out.
TEST(ChatTurnInputTest, AbsentAndEmptyMentionsStayApart) {
  ChatTurnInput absent{{}, {{Kind::selection, std::nullopt, "abc"}}, "Hi"};
  ChatTurnInput empty = absent;
  empty.noteMentions = std::vector<ChatNoteMention>{};
  EXPECT_NE(absent, empty);

  const auto absentJSON = encodedChatTurnInput(absent);
  EXPECT_EQ(
      absentJSON.serialized(),
      R"({"taskInstructions":[],"referenceContext":[{"kind":"selection","content":"abc"}],"request":"Hi"})");
  EXPECT_EQ(encodedChatTurnInput(empty)["noteMentions"]->serialized(), "[]");
  EXPECT_EQ(roundTripped(absent), absent);
  EXPECT_EQ(roundTripped(empty), empty);
  EXPECT_FALSE(roundTripped(absent).noteMentions);
}

// One bad element refuses the whole input: a kind in the wrong case, an unknown kind, or a mention
// without a title. Null is accepted for the mentions and for a mention's source but not for the
// request, and unknown keys are ignored.
TEST(ChatTurnInputTest, DecodingRefusesWrongKindsAndMissingRequest) {
  struct Case {
    const char* json;
    bool decodes;
  };
  const Case cases[] = {
      {R"({"taskInstructions":[],"referenceContext":[],"request":"x","noteMentions":null})", true},
      {R"({"taskInstructions":[],"referenceContext":[{"kind":"Note","content":"a"}],"request":"x"})",
       false},
      {R"({"taskInstructions":[],"referenceContext":[{"kind":"email","content":"a"}],"request":"x"})",
       false},
      {R"({"taskInstructions":[],"referenceContext":[],"request":null})", false},
      {R"({"taskInstructions":[],"referenceContext":[],"request":"x","noteMentions":[{"location":0,"length":2,"token":"@a","noteID":"N"}]})",
       false},
      {R"({"taskInstructions":[],"referenceContext":[],"request":"x","noteMentions":[{"location":0,"length":2,"token":"@a","noteID":"N","title":"a","source":null}]})",
       true},
      {R"({"taskInstructions":[],"referenceContext":[],"request":"x","unknown":1})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto json = parseJSON(c.json);
    // Stops the test before the dereference, and makes sure that a refusal below comes from the
    // decoder and not from broken JSON.
    ASSERT_TRUE(json);
    EXPECT_EQ(decodeChatTurnInput(*json).has_value(), c.decodes);
  }
}

TEST(ChatTurnInputTest, CharactersAreUserPerceivedAndMentionsDoNotCount) {
  ChatTurnInput input{{{"Name", "Contents"}}, {{Kind::note, std::nullopt, "abc"}}, "hi"};
  input.noteMentions = std::vector<ChatNoteMention>{{0, 2, "@a", "N", "a", std::nullopt}};
  // 4 for "Name", 8 for "Contents", 3 for "abc" and 2 for "hi"; the mention's "@a" is not added.
  EXPECT_EQ(input.characterCount(), 17u);
  // The joined family is one character and "e" with its accent another. `\U` takes exactly eight
  // digits, so the "e" after 1F467 is a letter of the text.
  ChatTurnInput family{{}, {}, "\U0001F468\u200D\U0001F469\u200D\U0001F467e\u0301"};
  EXPECT_EQ(family.characterCount(), 2u);
}

TEST(ChatTurnInputTest, TextsCompareUnderCanonicalEquivalence) {
  ChatTurnInput composed{{}, {}, "caf\u00E9"};
  ChatTurnInput decomposed{{}, {}, "cafe\u0301"};
  EXPECT_EQ(composed, decomposed);
}

}  // namespace
}  // namespace ondrel
