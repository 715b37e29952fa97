/*
 * Checks the tool test, the token estimate and the raw texts of a request. The estimate tests
 * measure the rendered instructions at run time and work out the expected number from that length,
 * so rewording the instructions does not break them as long as they stay ASCII. Lengths are chosen
 * around multiples of four, where rounding errors would show.
 */
#include "ai/core/AIStreamRequest.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

// Each case but the first changes a single field of a fresh request, so a condition missing from
// `usesNoTools` fails under its own name.
TEST(AIStreamRequestTest, OnlyARequestWithEveryToolOffUsesNoTools) {
  struct Case {
    const char* name;
    void (*change)(AIStreamRequest&);
    bool usesNoTools;
  } cases[] = {
      {"everything off", [](AIStreamRequest&) {}, true},
      {"web search auto", [](AIStreamRequest& r) { r.webSearchMode = AIWebSearchMode::autoMode; },
       false},
      {"web search on", [](AIStreamRequest& r) { r.webSearchMode = AIWebSearchMode::on; }, false},
      {"native fetch mode",
       [](AIStreamRequest& r) { r.webFetchMode = AIWebFetchMode::providerNative; }, false},
      {"one native fetch URL",
       [](AIStreamRequest& r) { r.nativeWebFetchURLs = {"https://a.example"}; }, false},
      {"generated images", [](AIStreamRequest& r) { r.allowsGeneratedImages = true; }, false},
      {"notes query", [](AIStreamRequest& r) { r.allowsLocalNotesQuery = true; }, false},
  };
  for (const auto& c : cases) {
    AIStreamRequest request;
    c.change(request);
    EXPECT_EQ(request.usesNoTools(), c.usesNoTools) << c.name;
  }
}

// The rendered instructions are ASCII, so the base of every estimate below is plain arithmetic.
class EstimateTest : public ::testing::Test {
 protected:
  // The byte count equals the number of scalars only while the instructions are pure ASCII.
  static std::int64_t instructionBytes(const AIStreamRequest& request) {
    return static_cast<std::int64_t>(request.input.renderedInstructions().size());
  }
};

TEST_F(EstimateTest, EmptyUserContentIsEstimatedFromInstructionsAndTheJoiningLineFeed) {
  AIStreamRequest request;
  ASSERT_EQ(request.input.renderedUserContent(), "");
  // The 1 is the line feed between the two texts, which is counted even though the second is
  // empty; the 3 rounds up to a whole group of four.
  EXPECT_EQ(request.estimatedInputTokens(AIProvider::codex),
            (instructionBytes(request) + 1 + 3) / 4);
}

TEST_F(EstimateTest, AsciiCountsPerStartedGroupOfFourAndOtherScalarsOneEach) {
  AIStreamRequest request;
  // Pad the request so that the ASCII count before the tested letters is a multiple of four.
  const std::int64_t base =
      instructionBytes(request) + 1 + std::string("Current Request:\n").size();
  // With a base of 10 this gives 2 letters and a total of 12. The outer remainder turns 4 into 0
  // when the base is already a multiple of four.
  const std::string padding(static_cast<std::size_t>((4 - base % 4) % 4), 'p');
  // Nine letters start a third group and so cost 3; four letters and two dashes cost 1 + 2.
  struct Case {
    std::string letters;
    std::int64_t extraTokens;
  } cases[] = {
      {"abcdefgh", 2},
      {"abcdefghi", 3},
      {"abcd\xC3\xA9", 2},          // four letters, then one two-byte scalar
      {"abcd\xF0\x9F\x98\x80", 2},  // an emoji is one scalar
      {"abcd\xE2\x80\x94\xE2\x80\x94", 3},
  };
  // Divides without a remainder thanks to the padding, so the extra tokens come from the tested
  // letters alone.
  const std::int64_t baseTokens = (base + static_cast<std::int64_t>(padding.size())) / 4;
  for (const auto& c : cases) {
    request.input.request = padding + c.letters;
    EXPECT_EQ(request.estimatedInputTokens(AIProvider::codex), baseTokens + c.extraTokens)
        << c.letters;
  }
}

TEST_F(EstimateTest, HistoryTextsAreTrimmedJoinedWithLineFeedsAndContextMessagesLeftOut) {
  AIStreamRequest request;
  // The 400 context letters would add 100 tokens if they were counted. The blank assistant message
  // must add neither text nor a line feed.
  request.history = {ChatMessage{ChatMessage::Role::context, std::string(400, 'c')},
                     ChatMessage{ChatMessage::Role::user, "  " + std::string(7, 'u') + "\n"},
                     ChatMessage{ChatMessage::Role::assistant, "   "}};
  // instructions, "\n", the empty user content, "\n", seven letters
  const std::int64_t ascii = instructionBytes(request) + 2 + 7;
  EXPECT_EQ(request.estimatedInputTokens(AIProvider::gemini), (ascii + 3) / 4);
}

TEST_F(EstimateTest, ResponsesProvidersGiveNoEstimateWhenAttachmentsOrOwnItemsAreInvolved) {
  // Each of the three requests has one single reason to withhold the estimate, so the three checks
  // are tested apart.
  AIStreamRequest attached;
  attached.attachments = {"/tmp/report.pdf"};
  EXPECT_EQ(attached.estimatedInputTokens(AIProvider::openAIAPI), std::nullopt);
  EXPECT_EQ(attached.estimatedInputTokens(AIProvider::xaiAccount), std::nullopt);
  // The same attachment does not stop the estimate for a provider outside the two that refuse it.
  EXPECT_TRUE(attached.estimatedInputTokens(AIProvider::gemini).has_value());

  AIStreamRequest withImageHistory;
  ChatMessage image{ChatMessage::Role::user, "look"};
  image.imageAttachments = {{"png", "a.png", 10}};
  withImageHistory.history = {image};
  EXPECT_EQ(withImageHistory.estimatedInputTokens(AIProvider::openAIAPI), std::nullopt);

  AIStreamRequest withItems;
  ChatMessage answer{ChatMessage::Role::assistant, "done"};
  answer.providerResponseItems = {AIProviderResponseItem{AIProvider::xaiAccount, JSONValue()}};
  withItems.history = {answer};
  EXPECT_EQ(withItems.estimatedInputTokens(AIProvider::xaiAccount), std::nullopt);
  // Items of another provider are never replayed to this one, so they do not matter.
  EXPECT_TRUE(withItems.estimatedInputTokens(AIProvider::openAIAPI).has_value());
}

TEST(AIStreamRequestTest, RawValuesRoundTripAndUnknownTextsGiveNoCase) {
  for (auto mode : {AIWebSearchMode::off, AIWebSearchMode::autoMode, AIWebSearchMode::on}) {
    EXPECT_EQ(aiWebSearchModeFromRawValue(rawValue(mode)), mode);
  }
  EXPECT_EQ(rawValue(AIPerformanceKind::inlineEdit), "inline");
  EXPECT_EQ(aiPerformanceKindFromRawValue("inline"), AIPerformanceKind::inlineEdit);
  // Matching is case-sensitive, and the name of an enumerator is not accepted in place of its raw
  // text.
  EXPECT_EQ(aiWebSearchModeFromRawValue("Auto"), std::nullopt);
  EXPECT_EQ(aiPerformanceKindFromRawValue("inlineEdit"), std::nullopt);
}

}  // namespace
}  // namespace ondrel
