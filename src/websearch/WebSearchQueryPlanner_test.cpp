/*
 * Pins the query planner's local text work against literal input: cleaning a query, building the
 * fallback request, deciding on a live search, reading a model's JSON reply and wording the
 * planning instructions. Each test calls plain functions and compares what they return, so no
 * model or network takes part and no state passes between tests. Table cases print their input on
 * a mismatch, which identifies the failing row.
 */
#include "websearch/WebSearchQueryPlanner.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

namespace P = WebSearchQueryPlanner;

TEST(WebSearchQueryPlannerTest, SanitizingRedactsPrivateDataAndFiller) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The rows also fix the finer rules: the separator after a key name becomes a colon, an http
  // address turns into https and loses its query and fragment, and path matching is
  // case-sensitive, so "/users/x" stays while "/Users/jane/notes.txt" goes. Text made up of filler
  // alone ends as an empty string.
  const Case cases[] = {
      {"fix api_key=sk123 error", "fix api_key: [redacted] error"},
      {"mail Jane.Doe@Example.COM about it", "mail [email] about it"},
      {"token abcdefghijklmnopqrstuvwxyz123456 leaked", "token [redacted] leaked"},
      {"read http://example.com/a/b?q=1#frag now", "read https://example.com/a/b now"},
      {"a path at end /tmp/x", "a path at end [local path"},
      {"open /Users/jane/notes.txt and /users/x", "open [local path] and /users/x"},
      {"open /home/jane/notes.txt or /root/.ssh/id now", "open [local path] or [local path] now"},
      {"Please search the latest macOS release notes", "latest macOS release notes"},
      {"请帮我查一下最新的价格", "最新的价格"},
      {"please, search the!", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(P::sanitizedSearchText(c.in), c.out) << c.in;
  // Sixty short words come to about 230 characters, below the 280 limit, so the 50-word limit must
  // do the cutting: w49 is the last allowed and w50 the first to go. The outer limit of 100
  // removes nothing.
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "w" + std::to_string(i) + " ";
  EXPECT_EQ(P::limitingWords(P::sanitizedSearchText(sixty), 100).find("w50"), std::string::npos);
  // Forty words stay under the word limit but take 440 characters, so here the character limit
  // applies. Exactly 280 means the cut may fall inside a word: 25 words with their spaces fill
  // 275, leaving five letters of the next.
  std::string longWords;
  for (int i = 0; i < 40; ++i) longWords += "abcdefghij ";
  EXPECT_EQ(P::sanitizedSearchText(longWords).size(), 280u);
}

TEST(WebSearchQueryPlannerTest, FallbackFreshness) {
  using F = WebSearchFreshness;
  struct Case {
    const char* text;
    std::optional<F> freshness;
  };
  // An explicit year and month suppresses the window even beside "latest", which by itself means a
  // month. Text without a time hint gets no window.
  const Case cases[] = {{"latest release notes 2025-03", std::nullopt},
                        {"what happened today", F::day},
                        {"this week in tech news", F::week},
                        {"this year budget", F::year},
                        {"latest phone models", F::month},
                        {"history of Rome", std::nullopt}};
  for (const auto& c : cases) {
    auto requests = P::fallbackRequests(c.text);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].freshness, c.freshness) << c.text;
    EXPECT_EQ(requests[0].limit, 10);
  }
}

TEST(WebSearchQueryPlannerTest, LiveSearchDecision) {
  struct Case {
    const char* text;
    bool live;
  };
  // "know" contains "now" yet must not match, whereas the Chinese row has to match without spaces
  // around its words. A summarizing request stays local for "pricing" but goes live for "latest
  // news", and a bare domain name is enough to trigger a search.
  const Case cases[] = {{"what is the weather now", true},
                        {"know your tools", false},
                        {"summarize this note", false},
                        {"summarize the latest news", true},
                        {"summarize the pricing page", false},
                        {"translate the intro of example.com", true},
                        {"plans for 2027", true},
                        {"plans for 2025", false},
                        {"今天的新闻", true},
                        {"   ", false}};
  for (const auto& c : cases) EXPECT_EQ(P::questionNeedsLiveSearch(c.text), c.live) << c.text;
}

TEST(WebSearchQueryPlannerTest, ParsingThePlan) {
  // The reply wraps its JSON in prose and a code fence. Query "c" is missing from the result
  // because the limit of two counts entries before the blank one is dropped. URLs work the other
  // way round: the loopback address, the repeat of a.example and the ftp link go first, then the
  // limit cuts c.example.
  auto plan = P::parsePlan(
      "Sure:\n```json\n{\"needsSearch\": true, \"queries\": [{\"query\": \" \"}, {\"query\": \"b\","
      " \"freshness\": \" Week \", \"language\": \" EN \"}, {\"query\": \"c\"}], \"urlsToRead\": "
      "[\"http://127.0.0.1/\", \"https://a.example/x?utm_source=1\", \"https://a.example/x#f\", "
      "\"ftp://a.example/\", \"https://b.example/\", \"https://c.example/\"]}\n```");
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->queries.size(), 1u);
  EXPECT_EQ(plan->queries[0], (WebSearchRequest{"b", 10, WebSearchFreshness::week, "en"}));
  EXPECT_EQ(plan->urlsToRead,
            (std::vector<std::string>{"https://a.example/x?utm_source=1", "https://b.example/"}));
  // Queries are discarded when no search is needed, but the URLs survive, so a plan can read pages
  // without searching.
  auto noSearch = P::parsePlan(
      R"({"needsSearch": false, "queries": [{"query": "x"}], "urlsToRead": ["https://a.example/"]})");
  ASSERT_TRUE(noSearch);
  EXPECT_TRUE(noSearch->queries.empty());
  EXPECT_EQ(noSearch->urlsToRead.size(), 1u);
  // Asking for a search while giving neither a query nor a URL counts as no plan.
  EXPECT_FALSE(P::parsePlan(R"({"needsSearch": true, "queries": [], "urlsToRead": []})"));
  EXPECT_FALSE(P::parsePlan("no json"));
  EXPECT_EQ(P::parseFreshness(std::string("hour")), std::nullopt);
}

TEST(WebSearchQueryPlannerTest, PlanningInstructions) {
  // The searched text includes line breaks, so the spacing between prompt sections is fixed too.
  // Mode `on` must put "true" in the sentence, automatic mode "false".
  auto input = P::planningInput("q", AIWebSearchMode::on, platform::WallTime{}, "en_US");
  EXPECT_NE(
      input.appInstructions.find("A search will run regardless of your answer: true\n\nRespond"),
      std::string::npos);
  EXPECT_TRUE(input.appInstructions.starts_with(
      "You are a web search query planner for a note-taking assistant."));
  EXPECT_TRUE(input.appInstructions.ends_with("\"urlsToRead\": []}.\n"));
  EXPECT_NE(input.appInstructions.find("craft up to 2 precise"), std::string::npos);
  EXPECT_EQ(input.referenceContext.at(0).title, "Raw User Request");
  EXPECT_EQ(input.request, "Create the web search plan for the referenced user request.");
  EXPECT_NE(P::planningInput("q", AIWebSearchMode::autoMode, {}, "en_US")
                .appInstructions.find("answer: false\n"),
            std::string::npos);
}

}  // namespace
}  // namespace ondrel
