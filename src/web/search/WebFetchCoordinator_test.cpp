#include "web/search/WebFetchCoordinator.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "ai/core/AIStreamTestSupport.h"
#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using Status = ChatMessage::ToolCall::Status;
using platform::TestEnvironment;

class FailingFetcher : public WebFetchProviding {
 public:
  platform::Task<WebFetchedPage> fetch(std::string) override {
    ++calls;
    throw std::runtime_error("unreachable");
  }
  int calls = 0;
};

std::vector<Status> statuses(const std::vector<AIStreamEvent>& events) {
  std::vector<Status> result;
  for (const auto& event : events) {
    if (auto call = event.as<AIStreamEvent::ToolCallUpdated>()) result.push_back(call->update.status());
  }
  return result;
}

TEST(WebFetchCoordinatorTest, UnreadablePagesLeadTheAnswerWithANotice) {
  TestEnvironment env;
  auto base = std::make_shared<testing::ScriptedAIStreamProvider>(
      std::vector<AIStreamEvent>{AIStreamEvent::assistantMessage("Answer")});
  auto fetcher = std::make_shared<FailingFetcher>();
  auto coordinator = std::make_shared<WebFetchCoordinator>(
      AIProvider::openAIAPI, base,
      "read https://a.example/1 https://b.example/2 https://c.example/3 https://d.example/4 "
      "https://e.example/x.pdf",
      ExternalWebFetchAdapter{ExternalWebFetchProvider::builtIn, fetcher, "none"}, false, false);
  AIStreamRequest request;
  auto consumed = env.wait(testing::consumeStream(coordinator->stream(request)));
  ASSERT_FALSE(consumed.failure);
  EXPECT_EQ(fetcher->calls, 3);
  EXPECT_EQ(statuses(consumed.events), (std::vector<Status>{Status::running, Status::failed}));
  EXPECT_EQ(consumed.events.back(),
            AIStreamEvent::assistantMessage(WebFetchCoordinator::webFetchFailureNotice() + "Answer"));
  EXPECT_TRUE(base->requests().at(0).input.referenceContext.empty());
}

TEST(WebFetchCoordinatorTest, NativeFetchLetsTheProviderReadTheLinks) {
  TestEnvironment env;
  ChatMessage::WebSearchSource source{"Page", "https://a.example/1", std::nullopt,
                                      ChatMessage::WebSearchSource::Kind::fetch};
  auto base = std::make_shared<testing::ScriptedAIStreamProvider>(std::vector<AIStreamEvent>{
      {AIStreamEvent::WebSourcesDiscovered{{source}}}, {AIStreamEvent::Completed{}}});
  auto fetcher = std::make_shared<FailingFetcher>();
  auto coordinator = std::make_shared<WebFetchCoordinator>(
      AIProvider::openRouter, base, "see https://a.example/1 and https://a.example/doc.pdf",
      ExternalWebFetchAdapter{ExternalWebFetchProvider::builtIn, fetcher, "none"}, true, false);
  auto consumed = env.wait(testing::consumeStream(coordinator->stream(AIStreamRequest{})));
  EXPECT_EQ(fetcher->calls, 0);
  const auto& sent = base->requests().at(0);
  EXPECT_EQ(sent.webFetchMode, AIWebFetchMode::providerNative);
  EXPECT_EQ(sent.nativeWebFetchURLs,
            (std::vector<std::string>{"https://a.example/1", "https://a.example/doc.pdf"}));
  ASSERT_EQ(consumed.events.size(), 4u);
  EXPECT_EQ(statuses(consumed.events), (std::vector<Status>{Status::running, Status::completed}));
  EXPECT_TRUE(consumed.events[2].is<AIStreamEvent::ToolCallUpdated>());
  EXPECT_TRUE(consumed.events[3].is<AIStreamEvent::Completed>());
  EXPECT_EQ(consumed.events[2].as<AIStreamEvent::ToolCallUpdated>()->update.sourceURLs().size(), 1u);
}

TEST(WebFetchCoordinatorTest, AQuestionWithoutLinksPassesThrough) {
  TestEnvironment env;
  auto base = std::make_shared<testing::ScriptedAIStreamProvider>(
      std::vector<AIStreamEvent>{AIStreamEvent::assistantMessage("A")});
  auto coordinator = std::make_shared<WebFetchCoordinator>(
      AIProvider::openAIAPI, base, "no links",
      ExternalWebFetchAdapter{ExternalWebFetchProvider::builtIn, std::make_shared<FailingFetcher>(),
                              "none"},
      false, false);
  AIStreamRequest request;
  request.input.request = "no links";
  auto consumed = env.wait(testing::consumeStream(coordinator->stream(request)));
  EXPECT_EQ(consumed.events.size(), 1u);
  EXPECT_EQ(base->requests().at(0), request);
}

}  // namespace
}  // namespace ondrel
