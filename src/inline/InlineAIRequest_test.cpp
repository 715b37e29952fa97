#include "inline/InlineAIRequest.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

namespace Follow = InlineAIStreamingScrollFollowBehavior;
using Phase = Follow::Phase;

InlineAIRequest request(std::optional<platform::Rect> anchor, std::string skillText = "Fix it") {
  Skill skill{"s", "Fix", std::move(skillText), std::nullopt};
  return {"  text ", AISourceContext::note(std::nullopt), anchor, skill,
          inlineSkillDocument(skill)};
}

TEST(InlineAIRequestTest, EqualityOfRequestsAndSources) {
  EXPECT_NE(request(std::nullopt), request(platform::Rect{1, 2, 3, 4}));
  EXPECT_EQ(request(platform::Rect{1, 2, 3, 4}), request(platform::Rect{1, 2, 3, 4}));
  // Two unterminated front matters fail alike; a parsed and a failed document differ.
  EXPECT_EQ(request(std::nullopt, "---\nname: a"), request(std::nullopt, "---\nname: a"));
  auto failed = request(std::nullopt, "---\nname: a");
  auto parsed = failed;
  parsed.skillDocument = SkillDocument{};
  EXPECT_NE(failed, parsed);
  EXPECT_EQ(AISourceContext::note(std::nullopt), AISourceContext::note(std::nullopt));
  EXPECT_NE(AISourceContext::note(std::nullopt), AISourceContext::note(std::string()));
  EXPECT_NE(AISourceContext::externalApp("Editor", std::nullopt),
            AISourceContext::externalApp("Editor", "com.x"));
  EXPECT_NE(AISourceContext::note(std::nullopt), AISourceContext::externalApp("", std::nullopt));
}

TEST(InlineAIRequestTest, TheCustomPromptIsNeverReadForFrontMatter) {
  const auto skill = customPromptSkill("---\npresentation: edit\n---\nShorter");
  EXPECT_EQ(skill.title, "Edit with AI");
  EXPECT_EQ(skill.analyticsIdentifier(), "customPrompt");
  const auto document = inlineSkillDocument(skill);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->metadata.presentation, InlineAIPresentationPolicy::automatic);
  EXPECT_EQ(document->instructions, "---\npresentation: edit\n---\nShorter");
}

TEST(InlineAIRequestTest, StreamingCardFollowsUntilTheUserScrollsAway) {
  const Follow::Geometry bottom{500, 500.5};
  const Follow::Geometry away{300, 500};
  const Follow::Geometry grown{500, 800};
  // Content grows while idle: still following.
  EXPECT_TRUE(Follow::followAfterGeometryChange(true, Phase::idle, bottom, grown));
  // Dragging up more than a point from the bottom turns it off...
  EXPECT_FALSE(Follow::followAfterPhaseChange(true, Phase::interacting, away));
  EXPECT_FALSE(Follow::followAfterGeometryChange(true, Phase::interacting, bottom, away));
  // ...and back within a point, or ending the scroll there, turns it on again.
  EXPECT_TRUE(Follow::followAfterGeometryChange(false, Phase::interacting, away, {499.5, 500}));
  EXPECT_TRUE(Follow::followAfterPhaseChange(false, Phase::idle, bottom));
  EXPECT_FALSE(Follow::followAfterPhaseChange(false, Phase::idle, away));
  EXPECT_FALSE(Follow::followAfterPhaseChange(false, Phase::tracking, bottom));
  // Only the content height changed while interacting: unchanged.
  EXPECT_FALSE(Follow::followAfterGeometryChange(false, Phase::interacting, away, {300, 900}));
  EXPECT_NE((Follow::Geometry{1, 2}), (Follow::Geometry{1, 2.0000001}));
}

}  // namespace
}  // namespace ondrel
