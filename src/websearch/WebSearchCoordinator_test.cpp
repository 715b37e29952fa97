/*
 * Checks the web search coordinator on two levels. The first three tests pass hand-built results
 * to its helper functions and compare the text, order and counts that come back, with no stream
 * involved. The last two run whole streams inside a TestEnvironment, with a scripted model
 * provider behind the coordinator and small fakes for searching, fetching and page reading. The
 * fakes and the scripted provider keep records of what they were asked, so a test can tell which
 * steps ran from those records as well as from the events.
 */
#include "websearch/WebSearchCoordinator.h"

#include <gtest/gtest.h>

#include "ai/core/AIStreamTestSupport.h"
#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using platform::TestEnvironment;

// The title is built before url is moved from, because a braced list evaluates its elements from
// left to right.
WebSearchSnippet hit(std::string url, std::string text = "s") {
  return {"T " + url, std::move(url), std::move(text), std::nullopt};
}

// Twelve snippets go in but the block stops at [10]. The first two hold the special cases: an
// empty snippet gets a fixed sentence, and a page excerpt gets a line of its own. Without an
// excerpt that line stays empty, which is why three line breaks stand before [2] but two before
// [3].
TEST(WebSearchCoordinatorTest, ReferenceText) {
  WebSearchOutcome outcome;
  outcome.result.query = "q";
  for (int i = 0; i < 12; ++i)
    outcome.result.snippets.push_back(hit("https://e.example/" + std::to_string(i)));
  outcome.result.snippets[0].snippet = "";
  outcome.result.snippets[1].pageExcerpt = "Body";
  AIModelInput input;
  // Blank instructions count as none, so the answering paragraph must come back alone, without
  // these two spaces in front.
  input.appInstructions = "  ";
  auto result = WebSearchCoordinator::referencedInput(input, outcome);
  EXPECT_EQ(result.appInstructions, WebSearchCoordinator::answeringParagraph());
  // Pins the length in bytes: an edit that changes the size of the paragraph has to change this
  // number too.
  EXPECT_EQ(WebSearchCoordinator::answeringParagraph().size(), 287u);
  const auto& block = result.referenceContext.back();
  EXPECT_EQ(block.kind, ChatTurnInput::ReferenceBlock::Kind::webSearch);
  EXPECT_TRUE(block.content.starts_with(
      "Search query: q\n\nResults:\n[1] T https://e.example/0\nURL: https://e.example/0\nSnippet: "
      "No snippet returned.\n\n\n[2] T https://e.example/1\nURL: https://e.example/1\nSnippet: s\n"
      "Page excerpt: Body\n\n[3]"));
  EXPECT_NE(block.content.find("[10]"), std::string::npos);
  EXPECT_EQ(block.content.find("[11]"), std::string::npos);
  EXPECT_EQ(WebSearchCoordinator::referenceContent("", {}), "Search query: \n\nResults:\n");
}

// Each round takes the next snippet of each result, in the order a, c, b. Round one gives
// a.example/1, b.example/1 and A.example/2/. In round two a.example/2 is dropped, since it differs
// from A.example/2/ only in the case of the host and the final slash, and the spelling met first
// stays. Round three adds a.example/3.
TEST(WebSearchCoordinatorTest, MergingIsRoundRobinWithoutDuplicates) {
  WebSearchResult a{
      "a",
      {},
      {hit("https://a.example/1"), hit("https://a.example/2"), hit("https://a.example/3")}};
  WebSearchResult b{"b",
                    {},
                    {
                        hit("https://A.example/2/"),
                    }};
  WebSearchResult c{"c", {}, {hit("https://b.example/1", "published: 2024; ")}};
  auto merged = WebSearchCoordinator::mergedSearchResult({a, c, b}, "a | c | b");
  std::vector<std::string> urls;
  for (const auto& s : merged.snippets) urls.push_back(s.url);
  EXPECT_EQ(urls, (std::vector<std::string>{"https://a.example/1", "https://b.example/1",
                                            "https://A.example/2/", "https://a.example/3"}));
  // This source comes from result c, whose snippet text holds nothing but a date label, so it gets
  // no description.
  EXPECT_EQ(merged.sources[1].description, std::nullopt);
  EXPECT_EQ(merged.query, "a | c | b");
}

TEST(WebSearchCoordinatorTest, DeepReadingPrefersPlannerPagesThenBestRanked) {
  std::vector<WebSearchSnippet> snippets{hit("https://forum.example/r1"),
                                         hit("https://www.reddit.com/r2"),
                                         hit("https://data.gov/r3")};
  EXPECT_EQ(WebSearchCoordinator::sourceQualityRank("https://data.gov/x"), 0);
  EXPECT_EQ(WebSearchCoordinator::sourceQualityRank("https://www.reddit.com/x"), 2);
  // With two places to fill, the reddit.com result of rank 2 is passed over. The indices come back
  // in result order, so 0 stands first although data.gov at index 2 has rank 0.
  EXPECT_EQ(WebSearchCoordinator::excerptCandidateIndices(snippets, 2),
            (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(WebSearchCoordinator::deepFetchURLs(snippets,
                                                {"https://plan.example/p", "http://10.0.0.1/"}, 2),
            (std::vector<std::string>{"https://plan.example/p", "https://forum.example/r1"}));
  // Only the first of the two URLs equals that of a snippet, so the page has to be matched by it
  // and not by the second.
  WebFetchedPage page{"https://forum.example/r1", "https://www.forum.example/final", std::nullopt,
                      "Text"};
  WebFetchedPage extra{"https://plan.example/p", "https://plan.example/p", "Plan", "More"};
  // Three snippets become four. The planner page is not among them and goes to the front with a
  // fixed sentence as its snippet, while the forum page adds its text to the snippet already
  // there. Sources follow the same order, so index 1 turns to fetch and index 2 stays search.
  auto merged = WebSearchCoordinator::mergingFetchedPages({page, extra}, {"q", {}, snippets});
  ASSERT_EQ(merged.snippets.size(), 4u);
  EXPECT_EQ(merged.snippets[0].snippet, "Fetched full page selected by the search planner.");
  EXPECT_EQ(merged.snippets[1].pageExcerpt, "Text");
  EXPECT_EQ(merged.sources[1].kind, ChatMessage::WebSearchSource::Kind::fetch);
  EXPECT_EQ(merged.sources[2].kind, ChatMessage::WebSearchSource::Kind::search);
  EXPECT_EQ(fetchedPageTitle(page), "forum.example");
}

// Its search has no co_ keyword, so it is a plain function that throws at the call itself, before
// a task exists. The counter goes up first, so failed attempts count too.
class FailingSearch : public WebSearchProviding {
 public:
  WebSearchProviderCapabilities capabilities() const override { return {}; }
  platform::Task<WebSearchResult> search(WebSearchRequest) override {
    ++calls;
    throw std::runtime_error("backend down");
  }
  int calls = 0;
};

// The three runs share search and base, whose records add up, so the expected counts depend on the
// order of the runs.
TEST(WebSearchCoordinatorTest, UnavailableAndFailedSearches) {
  TestEnvironment env;
  AIStreamRequest request;
  request.input.request = "latest news";
  request.webSearchMode = AIWebSearchMode::on;
  auto base = std::make_shared<testing::ScriptedAIStreamProvider>(
      std::vector<AIStreamEvent>{AIStreamEvent::assistantMessage("A")});
  auto search = std::make_shared<FailingSearch>();

  // Mode on with nothing configured: the error alone, no planning call.
  auto unconfigured = std::make_shared<WebSearchCoordinator>(
      AIProvider::gemini, base, "latest news", false, search, nullptr, nullptr, false,
      AIWebSearchBackend::ondrelExtension, platform::WallTime{});
  auto failed = env.wait(testing::consumeStream(unconfigured->stream(request)));
  EXPECT_TRUE(failed.failureAs<WebSearchUnavailableError>());
  EXPECT_TRUE(failed.events.empty());
  EXPECT_TRUE(base->requests().empty());

  // Mode auto with a failing backend: the search call fails, the notice leads the answer.
  request.webSearchMode = AIWebSearchMode::autoMode;
  auto configured = std::make_shared<WebSearchCoordinator>(
      AIProvider::gemini, base, "latest news", false, search, nullptr, nullptr, true,
      AIWebSearchBackend::ondrelExtension, platform::WallTime{});
  auto consumed = env.wait(testing::consumeStream(configured->stream(request)));
  ASSERT_FALSE(consumed.failure);
  // One call in total, which also shows that the unconfigured run never reached the backend.
  EXPECT_EQ(search->calls, 1);
  ASSERT_EQ(consumed.events.size(), 4u);
  EXPECT_EQ(consumed.events[1].as<AIStreamEvent::ToolCallUpdated>()->update.status(),
            ChatMessage::ToolCall::Status::failed);
  EXPECT_EQ(consumed.events[2],
            AIStreamEvent::assistantMessageDelta(WebSearchCoordinator::unavailableNotice()));
  // The full message has to repeat the notice, since a consumer may let a full message replace the
  // deltas before it, as plan in the query planner does.
  EXPECT_EQ(consumed.events[3],
            AIStreamEvent::assistantMessage(WebSearchCoordinator::unavailableNotice() + "A"));
  EXPECT_EQ(base->requests().back().webSearchMode, AIWebSearchMode::off);

  // Mode off: passed through untouched.
  request.webSearchMode = AIWebSearchMode::off;
  auto passed = env.wait(testing::consumeStream(configured->stream(request)));
  EXPECT_EQ(passed.events.size(), 1u);
  EXPECT_EQ(search->calls, 1);
}

// One result, on a host that is a public address literal; no traffic is sent for it.
class OneResult final : public WebSearchProviding {
 public:
  WebSearchProviderCapabilities capabilities() const override { return {}; }
  platform::Task<WebSearchResult> search(WebSearchRequest request) override {
    co_return WebSearchResult{request.query, {}, {hit("http://93.184.215.14/guide")}};
  }
};

// A fetch provider that reads nothing, and a page reader that serves one page and notes the
// URLs it is asked for.
class ReadsNothing final : public WebFetchProviding {
 public:
  // The co_return is never reached, but it makes this function a coroutine, so the error arises
  // inside its body and not at the plain call as in FailingSearch.
  platform::Task<WebFetchedPage> fetch(std::string) override {
    throw std::runtime_error("unreadable");
    co_return WebFetchedPage{};
  }
};
class OnePageReader final : public WebPageContentFetching {
 public:
  platform::Task<std::optional<std::string>> fetchHTML(std::string url) override {
    asked.push_back(url);
    // The nav element is there so that the test can tell page text from navigation in what the
    // model receives.
    co_return "<html><head><title>Guide</title></head><body><nav>Menu</nav>"
              "<p>The guide explains every release of the program.</p></body></html>";
  }
  std::vector<std::string> asked;
};

// The fetch provider fails in both passes, so only the page reader can turn the fetch into a
// completed one.
TEST(WebSearchCoordinatorTest, APageTheFetchProviderCannotReadIsReadThroughThePageReader) {
  TestEnvironment env;
  AIStreamRequest request;
  request.input.request = "latest release";
  request.webSearchMode = AIWebSearchMode::on;
  for (bool withReader : {true, false}) {
    SCOPED_TRACE(withReader ? "with a page reader" : "without one");
    auto base = std::make_shared<testing::ScriptedAIStreamProvider>(
        std::vector<AIStreamEvent>{AIStreamEvent::assistantMessage("A")});
    auto reader = std::make_shared<OnePageReader>();
    auto coordinator = std::make_shared<WebSearchCoordinator>(
        AIProvider::gemini, base, "latest release", true, std::make_shared<OneResult>(),
        withReader ? reader : nullptr, std::make_shared<ReadsNothing>(), true,
        AIWebSearchBackend::ondrelExtension, platform::WallTime{});
    EXPECT_TRUE(coordinator->hasPrivateContext());
    auto consumed = env.wait(testing::consumeStream(coordinator->stream(request)));
    ASSERT_FALSE(consumed.failure);
    std::vector<ChatMessage::ToolCall::Status> fetchStatuses;
    for (const auto& event : consumed.events) {
      if (auto call = event.as<AIStreamEvent::ToolCallUpdated>();
          call && call->update.kind() == ChatMessage::ToolCall::Kind::webFetch)
        fetchStatuses.push_back(call->update.status());
    }
    // The single fetch reports twice, and only the second update, which holds the outcome, is
    // compared.
    ASSERT_EQ(fetchStatuses.size(), 2u);
    EXPECT_EQ(fetchStatuses[1], withReader ? ChatMessage::ToolCall::Status::completed
                                           : ChatMessage::ToolCall::Status::failed);
    // Only the request for the answer reaches the model here, with no planning call before it, so
    // index 0 below is that request.
    ASSERT_EQ(base->requests().size(), 1u);
    const std::string& content = base->requests()[0].input.referenceContext.back().content;
    EXPECT_EQ(content.find("Page excerpt: The guide explains every release of the program.") !=
                  std::string::npos,
              withReader);
    EXPECT_EQ(content.find("Menu"), std::string::npos);
    // The reader exists in both passes but is handed over in one, so its list must stay empty in
    // the other.
    EXPECT_EQ(reader->asked, withReader ? std::vector<std::string>{"http://93.184.215.14/guide"}
                                        : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace ondrel
