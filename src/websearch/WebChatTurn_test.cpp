// A whole chat turn with a link and web search on: the fetch coordinator reads the linked page
// through the built-in reader and the pinned client (TLS loopback, a test name resolved to it),
// the search coordinator plans with the turn's own model, searches Brave Search (loopback), reads
// the best result in full, and the OpenAI provider (Responses loopback) receives everything as
// untrusted reference blocks.
#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "ai/core/AIStreamTestSupport.h"
#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/providers/openai/OpenAIAPIService.h"
#include "platform/InMemoryKeychain.h"
#include "platform/async/TestEnvironment.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/ResponsesTestServer.h"
#include "testing/TestCertificates.h"
#include "web/OndrelWebFetchService.h"
#include "web/PublicAddressPolicy.h"
#include "websearch/BraveSearchService.h"
#include "websearch/WebFetchComposition.h"
#include "websearch/WebFetchCoordinator.h"
#include "websearch/WebSearchCoordinator.h"
#include "websearch/WebServiceTestSupport.h"

namespace ondrel {
namespace {

using ToolKind = ChatMessage::ToolCall::Kind;
using ToolStatus = ChatMessage::ToolCall::Status;
using platform::TestEnvironment;
using testing::LoopbackHttpServer;
using testing::ResponsesTestServer;
using testing::ScriptedResponse;
using testing::TestCertificates;

// The planner's reply as one stream event. The plan is JSON inside a Markdown code fence, so the
// planner has to get past the fence to read it. urlsToRead is empty, so a result page that gets
// read was picked from the search hits and not named by the plan.
std::string planReply() {
  return nlohmann::json{{"type", "response.output_text.done"},
                        {"text",
                         "```json\n{\"needsSearch\": true, \"queries\": [{\"query\": \"ondrel "
                         "release notes\", \"freshness\": \"month\", \"language\": \"en\"}], "
                         "\"urlsToRead\": []}\n```"}}
      .dump();
}

// Three loopback servers stand in for the web pages, the search service and the model. The fetch
// coordinator wraps the search coordinator, which wraps the provider, so one stream call runs
// through all of them. Replies are queued up front, then the stream is consumed to its end, and
// only after that are the events and the recorded requests checked.
TEST(WebChatTurnTest, AQuestionWithALinkAndWebSearchReachesTheModelAsReferences) {
  TestEnvironment env;
  auto pages = LoopbackHttpServer::startTls(TestCertificates::shared());
  auto brave = LoopbackHttpServer::start();
  auto model = ResponsesTestServer::start();
  // The port is known only once the server runs, so the links, the search hit and the question are
  // put together from here on.
  std::string port = std::to_string(pages->port());
  std::string link = "https://docs.ondrel.test:" + port + "/release";
  std::string guide = "https://guide.ondrel.test:" + port + "/guide";

  // The nav element is there to be left out: "Menu" must not reach the model, while the paragraph
  // must. The title becomes the title of the first source.
  pages->enqueue(
      "/release",
      ScriptedResponse::text("<html><head><title>Release 4.2</title></head><body><nav>Menu</nav>"
                             "<h1>Release 4.2</h1><p>Backlinks are faster.</p></body></html>")
          .withContentType("text/html; charset=utf-8"));
  pages->enqueue("/guide", ScriptedResponse::text("<p>The guide explains every release.</p>")
                               .withContentType("text/html"));
  // The hit points at the pages server, so reading it in full goes through the same fetcher as the
  // linked page.
  brave->enqueue(
      "/res/v1/web/search",
      ScriptedResponse::json(nlohmann::json{
          {"web",
           {{"results",
             {{{"title", "Ondrel guide"}, {"url", guide}, {"description", "All releases"}}}}}}}
                                 .dump()));
  // The model is called twice and gets its replies in the order they are queued: the plan first,
  // then the answer. Swapping the two would hand the answer text to the planner.
  model->enqueueEvents(
      {planReply(), nlohmann::json{{"type", "response.completed"},
                                   {"response", {{"id", "p"}, {"output", nlohmann::json::array()}}}}
                        .dump()});
  model->enqueueEvents(ResponsesTestServer::textAnswer({"Backlinks ", "got faster."}));

  auto store = testing::inMemoryCredentialStore();
  ASSERT_TRUE(store->setString("sk-test", CredentialAccount::kOpenAIAPIKey));
  ASSERT_TRUE(store->setString("brave-key", CredentialAccount::kBraveSearchAPIKey));
  auto provider = std::make_shared<OpenAIAPIService>(store, platform::HttpClient::make(),
                                                     "/nonexistent", model->baseUrl());
  // The test names stand for public hosts; both resolve to the TLS loopback server.
  auto client = std::make_shared<PinnedPublicHTTPClient>(PinnedPublicHTTPClient::Configuration{
      [](const std::string& name) {
        return name.ends_with(".ondrel.test") ? std::vector<std::string>{"127.0.0.1"}
                                              : std::vector<std::string>{};
      },
      [](const std::string& address) { return address == "127.0.0.1" || isPublicAddress(address); },
      TestCertificates::shared().caCertificateFile()});
  // The client is built for the test and passed in, so page reads use its resolver, address rule
  // and test certificate; the provider and the search service have plain clients of their own.
  std::shared_ptr<WebFetchProviding> fetcher = OndrelWebFetchService::withClient(client);
  auto search = std::make_shared<BraveSearchService>(
      store, platform::HttpClient::make(), [] { return std::string("en_US"); }, brave->baseUrl());

  // The turn's fetcher is chosen as the turn builder chooses it: the built-in reader's cache
  // (the other readers are never asked on this turn).
  auto caches = WebFetchCaches::over(fetcher, fetcher, fetcher);
  auto adapter =
      externalWebFetchAdapter(caches, ExternalWebFetchProvider::builtIn, AIProvider::openAIAPI,
                              AIWebSearchMode::on, AIWebSearchBackend::ondrelExtension);
  // Compares pointers, because the same fetcher stands behind all three caches and the pages read
  // could not show which one was chosen.
  ASSERT_EQ(adapter.fetcher, caches.builtIn);
  // Declared before the coordinators because the callback below captures it by reference, so it
  // must outlive them.
  std::vector<std::map<std::string, std::string>> analytics;

  std::string question = "What changed in " + link + "? Check the latest release notes.";
  // Gets the provider for planning and the adapter's fetcher for reading results, so its page
  // reads share the cache used for the linked page.
  auto searchCoordinator = std::make_shared<WebSearchCoordinator>(
      AIProvider::openAIAPI, provider, question, false, search, nullptr, adapter.fetcher, true,
      AIWebSearchBackend::ondrelExtension, platform::WallTime{});
  // The outer layer: it takes the search coordinator where a provider would otherwise stand, which
  // is why the link is read before the search begins.
  auto fetchCoordinator = std::make_shared<WebFetchCoordinator>(
      AIProvider::openAIAPI, searchCoordinator, question, adapter, false, false,
      [&](const auto& parameters) { analytics.push_back(parameters); });

  AIStreamRequest request;
  // The same text as given to both coordinators, so the link they look for is the one in the
  // request.
  request.input.request = question;
  request.model = "openai:gpt-6-sol";
  request.reasoningEffort = "none";
  request.webSearchMode = AIWebSearchMode::on;
  auto consumed =
      env.wait(testing::consumeStream(fetchCoordinator->stream(request)), std::chrono::seconds(30));
  // Stops the test here, since the checks below mean little for a stream that failed.
  ASSERT_FALSE(consumed.failure);

  // The conversation shows the fetch and search tool calls and the web sources.
  std::vector<std::pair<ToolKind, ToolStatus>> calls;
  std::vector<ChatMessage::WebSearchSource> sources;
  std::string answer;
  // One pass sorts the events by type. Tool calls keep their order of arrival, sources may come in
  // more than one event and are appended, and the answer is joined from its deltas: "Backlinks "
  // and "got faster."
  for (const auto& event : consumed.events) {
    if (auto call = event.as<AIStreamEvent::ToolCallUpdated>())
      calls.emplace_back(call->update.kind(), call->update.status());
    if (auto found = event.as<AIStreamEvent::WebSourcesDiscovered>())
      sources.insert(sources.end(), found->sources.begin(), found->sources.end());
    if (auto delta = event.as<AIStreamEvent::AssistantMessageDelta>()) answer += delta->text;
  }
  // The first pair is the linked page, finished before the search starts. The second webFetch pair
  // lies between the search's running and completed updates, because the best hit is read as part
  // of the search.
  EXPECT_EQ(calls, (std::vector<std::pair<ToolKind, ToolStatus>>{
                       {ToolKind::webFetch, ToolStatus::running},
                       {ToolKind::webFetch, ToolStatus::completed},
                       {ToolKind::webSearch, ToolStatus::running},
                       {ToolKind::webFetch, ToolStatus::running},
                       {ToolKind::webFetch, ToolStatus::completed},
                       {ToolKind::webSearch, ToolStatus::completed}}));
  // Must stop the test when it fails, as the lines below index the first source and call back().
  // More than two sources are accepted, so only the first and the last are pinned down.
  ASSERT_GE(sources.size(), 2u);
  EXPECT_EQ(sources[0].title, "Release 4.2");
  EXPECT_EQ(sources[0].url, link);
  EXPECT_EQ(sources.back().url, guide);
  EXPECT_EQ(answer, "Backlinks got faster.");
  // One entry with count 1: the linked page is reported, while the guide read during the search is
  // not counted.
  EXPECT_EQ(analytics, (std::vector<std::map<std::string, std::string>>{
                           {{"count", "1"}, {"success", "true"}, {"fetchProvider", "none"}}}));

  // The search used the planned query; the model got the page and the results as untrusted
  // reference blocks, apart from its instructions.
  EXPECT_NE(brave->requests().at(0).target.find("q=ondrel+release+notes"), std::string::npos);
  auto requests = model->http().requests();
  // Index 0 is the planning call and index 1 the answering call; the checks below rely on that
  // order.
  ASSERT_EQ(requests.size(), 2u);
  // The reference stays valid because requests is a local that lives to the end of the test.
  const std::string& body = requests[1].body;
  EXPECT_NE(body.find("UNTRUSTED REFERENCE DATA"), std::string::npos);
  EXPECT_NE(body.find("Fetched Pages"), std::string::npos);
  EXPECT_NE(body.find("Backlinks are faster."), std::string::npos);
  EXPECT_EQ(body.find("Menu"), std::string::npos);
  EXPECT_NE(body.find("Search query: ondrel release notes"), std::string::npos);
  // This sentence comes from the guide page itself. The hit's own description is "All releases",
  // so finding it proves that the page was read and not just listed.
  EXPECT_NE(body.find("Page excerpt: The guide explains every release."), std::string::npos);
  EXPECT_NE(body.find("When answering from external web search references:"), std::string::npos);
  EXPECT_NE(requests[0].body.find("web search query planner"), std::string::npos);
}

}  // namespace
}  // namespace ondrel
