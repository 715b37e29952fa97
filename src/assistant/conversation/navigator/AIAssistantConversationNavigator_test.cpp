#include "assistant/conversation/navigator/AIAssistantConversationNavigator.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using Role = ChatMessage::Role;
using ui::NodeQuery;

TEST(AIAssistantConversationNavigatorTest, MarksAndChevronsPickStepsAndHoverPreviewsAfterAMoment) {
  platform::TestEnvironment env;
  std::vector<AIAssistantConversationStep> steps{{"U1", Role::user, 0},
                                                 {"A1", Role::assistant, 1},
                                                 {"U2", Role::user, 2},
                                                 {"A2", Role::assistant, 3}};
  ui::Observable<std::optional<std::string>> active;
  std::vector<std::string> picked;
  auto host =
      std::make_shared<ui::HostingView>(std::make_shared<ui::FunctionView>([&](ui::ViewContext&) {
        return AIAssistantConversationNavigator(
                   {.steps = steps,
                    .activeStepID = active.get(),
                    .previewText =
                        [](const AIAssistantConversationStep& s) { return "Preview of " + s.id; },
                    .onSelect =
                        [&picked](const AIAssistantConversationStep& s) {
                          picked.push_back(s.id);
                        }})
            .frame(246, 400);
      }));
  ui::ViewTester tester(*host, env);
  // Without an active step the last one is active: next is disabled, previous leads to U2.
  EXPECT_TRUE(tester.require(NodeQuery::id("navigator.next")).resolvedDisabled);
  tester.tap(NodeQuery::id("navigator.previous"));
  tester.tap(NodeQuery::id("navigator.mark.A1"));
  EXPECT_EQ(picked, (std::vector<std::string>{"U2", "A1"}));
  EXPECT_EQ(tester.require(NodeQuery::label("User message 1 of 4")).axTraits &
                ui::AccessibilityTrait::kSelected,
            0u);

  tester.hover(NodeQuery::id("navigator.mark.U1"));
  EXPECT_FALSE(tester.exists(NodeQuery::id("navigator.preview")));
  tester.advance(std::chrono::milliseconds(70));
  EXPECT_TRUE(tester.exists(NodeQuery::text("Preview of U1")));
  tester.endHover();
  EXPECT_FALSE(tester.exists(NodeQuery::text("Preview of U1")));
}

}  // namespace
}  // namespace ondrel
