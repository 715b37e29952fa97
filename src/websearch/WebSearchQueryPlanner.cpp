/*
 * Asks a model whether a question needs a live web search and turns the reply into a checked plan
 * of queries and pages to read. Control starts in plan, which builds the prompt with
 * planningInput, collects the streamed reply and hands it to parsePlan; that in turn checks each
 * query and URL. An empty optional means that no usable plan came back, which differs from a plan
 * that says no search is needed. No state is kept between calls apart from the logger.
 */
#include "websearch/WebSearchQueryPlanner.h"

#include <nlohmann/json.hpp>

#include <unordered_set>

#include "ai/core/transport/AIPerformanceTrace.h"
#include "platform/Logger.h"
#include "platform/TextTrimming.h"
#include "platform/Unicode.h"
#include "web/PublicAddressPolicy.h"
#include "web/WebText.h"
#include "web/WebURLKey.h"

namespace ondrel::WebSearchQueryPlanner {

namespace {

// Both limits are written into the prompt and enforced on the reply, so a change here reaches the
// two sides together.
constexpr int kMaximumQueries = 2;
constexpr int kMaximumURLs = 2;

const platform::Logger& webSearchQueryPlannerLog() {
  // Built on first use, which C++ makes thread-safe, and so independent of the order in which
  // other statics are set up.
  static const platform::Logger logger("WebSearchQueryPlanner");
  return logger;
}

// Only an absent, non-text or blank query rejects the entry. A freshness or language of the wrong
// type is left unset and the query is kept. The language code is lowercased but not checked
// against a list.
std::optional<WebSearchRequest> parseQuery(const nlohmann::json& object) {
  auto query = object.find("query");
  if (query == object.end() || !query->is_string()) return std::nullopt;
  std::string text = platform::trimmed(query->get<std::string>());
  if (text.empty()) return std::nullopt;
  std::optional<std::string> freshnessText;
  if (auto f = object.find("freshness"); f != object.end() && f->is_string())
    freshnessText = f->get<std::string>();
  std::optional<std::string> language;
  if (auto l = object.find("language"); l != object.end() && l->is_string()) {
    std::string code = platform::lowercasedASCII(platform::trimmed(l->get<std::string>()));
    if (!code.empty()) language = code;
  }
  return WebSearchRequest{text, 10, parseFreshness(freshnessText), language};
}

}  // namespace

// Case and outer blanks do not matter, so " Week " gives week. Any other word, including "null"
// written as text, gives no freshness and no error.
std::optional<WebSearchFreshness> parseFreshness(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string word = platform::lowercasedASCII(platform::trimmed(*text));
  if (word == "day") return WebSearchFreshness::day;
  if (word == "week") return WebSearchFreshness::week;
  if (word == "month") return WebSearchFreshness::month;
  if (word == "year") return WebSearchFreshness::year;
  return std::nullopt;
}

// Keeps the order of the input and returns the trimmed text; the normalized key serves only to
// compare. Rejected and repeated URLs use up no place: from a private address, page A, page A
// again and page B, both A and B are kept.
std::vector<std::string> validatedURLsToRead(const std::vector<std::string>& urls) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (const auto& url : urls) {
    if (static_cast<int>(kept.size()) >= kMaximumURLs) break;
    std::string text = platform::trimmed(url);
    // Runs before the key is stored, so only public URLs enter the set of those already seen.
    if (!isPublicWebURL(std::string_view(text))) continue;
    if (!seen.insert(normalizedWebURLKey(text)).second) continue;
    kept.push_back(text);
  }
  return kept;
}

// Reads from the first opening to the last closing brace, so code fences or a sentence around the
// JSON do no harm. A stray brace in that sentence widens the range, and the parse then fails into
// an empty result.
std::optional<WebSearchQueryPlan> parsePlan(std::string_view reply) {
  auto open = reply.find('{');
  auto close = reply.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || open >= close)
    return std::nullopt;
  // With exceptions turned off, broken JSON comes back as a discarded value, which the next check
  // catches.
  nlohmann::json json = nlohmann::json::parse(reply.substr(open, close - open + 1), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  // An absent key or a value that is not a boolean, such as the text "true", counts as false.
  bool needsSearch = json.contains("needsSearch") && json["needsSearch"].is_boolean() &&
                     json["needsSearch"].get<bool>();
  std::vector<WebSearchRequest> queries;
  // One element that is not an object discards the whole list, whereas an object without a usable
  // query is merely skipped below.
  if (auto q = json.find("queries");
      q != json.end() && q->is_array() &&
      std::ranges::all_of(*q, [](const nlohmann::json& e) { return e.is_object(); })) {
    // The limit counts positions in the array, not accepted queries. With a blank query first and
    // two good ones after it, only the second entry is kept and the third is never looked at.
    for (std::size_t i = 0; i < q->size() && i < static_cast<std::size_t>(kMaximumQueries); ++i) {
      if (auto request = parseQuery((*q)[i])) queries.push_back(std::move(*request));
    }
  }
  std::vector<std::string> urls;
  // The check for strings has to come first, because the conversion to a vector of strings throws
  // on an element of another type.
  if (auto u = json.find("urlsToRead");
      u != json.end() && u->is_array() &&
      std::ranges::all_of(*u, [](const nlohmann::json& e) { return e.is_string(); })) {
    urls = validatedURLsToRead(u->get<std::vector<std::string>>());
  }
  // Queries are dropped here but URLs are kept, so a plan without a search can still name pages to
  // read.
  if (!needsSearch) return WebSearchQueryPlan{false, {}, std::move(urls)};
  // A reply that asks for a search but offers nothing to search or read counts as unusable, not as
  // an empty plan.
  if (queries.empty() && urls.empty()) return std::nullopt;
  return WebSearchQueryPlan{true, std::move(queries), std::move(urls)};
}

// The user's text goes into a reference block of its own, apart from the instructions, and the
// request is a fixed sentence, so the model is told to plan for the question and not to answer it.
AIModelInput planningInput(std::string_view question, AIWebSearchMode mode, platform::WallTime date,
                           std::string_view locale) {
  std::string instructions =
      "You are a web search query planner for a note-taking assistant. Decide whether answering "
      "the user's request benefits from a live web search (current events, prices, versions, "
      "release notes, documentation, facts that change over time, or anything you might be wrong "
      "or outdated about), and if so craft up to ";
  instructions += std::to_string(kMaximumQueries);
  instructions +=
      " precise search-engine queries. If a specific public page is clearly worth\n"
      "reading in full (for example an official release note, standards document, changelog, or "
      "primary source),\n"
      "include up to ";
  instructions += std::to_string(kMaximumURLs);
  instructions += " absolute HTTPS URLs in \"urlsToRead\".\n\nToday's date: ";
  // The rules below tell the model to turn words such as "this year" into a concrete year, which
  // it can only do with the current date at hand.
  instructions += formatPromptDate(date, locale);
  instructions += "\nA search will run regardless of your answer: ";
  // Only mode on announces a certain search; any other mode leaves the decision to the model.
  instructions += mode == AIWebSearchMode::on ? "true" : "false";
  // The key names and the four freshness words have to agree with what parsePlan, parseQuery and
  // parseFreshness look for, since an unknown key is ignored without an error. Adjacent literals
  // are joined with nothing between them, so each piece needs its own blank or line break at the
  // seam.
  instructions +=
      "\n"
      "\n"
      "Respond with ONLY a compact JSON object and nothing else (no markdown fences, no "
      "commentary), matching:\n"
      "{\"needsSearch\": boolean, \"queries\": [{\"query\": string, \"freshness\": \"day\" | "
      "\"week\" | \"month\" | \"year\" | null, \"language\": string}], \"urlsToRead\": [string]}\n"
      "\n"
      "Rules:\n"
      "- Each \"query\" must be a short, well-formed search-engine query, not a restatement of "
      "their whole message.\n"
      "- \"language\" is the ISO 639-1 code (e.g. \"en\", \"ja\", \"zh\", \"ko\", \"fr\") of the "
      "language you wrote that   query in. By default, write each query (and set \"language\") in "
      "the same language as the user's request.\n"
      "- Exception: if the topic is clearly tied to a specific country, organization, or "
      "franchise whose most   authoritative and detailed sources are published in a different "
      "language than the user's request   (e.g. a Japanese anime/tokusatsu franchise, a foreign "
      "government notice, a company's home-market   press release, official software release "
      "notes), plan the FIRST query in that authoritative   language and add a SECOND query in "
      "the user's request language as a supplementary/cross-check   search. Do not do this for "
      "general-knowledge, how-to, or purely local topics that have no distinct   authoritative "
      "language.\n"
      "- Search engines cannot resolve relative time expressions (this year, next year, this "
      "quarter,   second half of the year, recently, upcoming, latest, \"下半年\", \"今年\", "
      "\"最近\"). Resolve these   against today's date yourself and bake the concrete year/period "
      "into the query text itself   (e.g. write \"2026年下半年\" instead of \"下半年\"), otherwise "
      "the search will surface older,   heavily-indexed pages about a past period instead of the "
      "one the user actually means.\n"
      "- Use \"freshness\":\"day\" for breaking/live/today information, \"week\" or \"month\" for "
      "recent-but-not-urgent   topics, \"year\" for slower-moving current facts, or null when "
      "freshness does not matter. Freshness   controls the result recency window; it does not "
      "replace a concrete year/period in the query. Do not   choose freshness merely because you "
      "resolved a relative time expression.\n"
      "- Never include private, personal, or note-specific details (file paths, secrets, "
      "credentials, note text)   in a query; only include what a public search engine needs.\n"
      "- \"urlsToRead\" must contain only absolute public http/https URLs. Prefer official/source "
      "pages. Leave it\n"
      "  empty if you are not confident of the exact URL; do not invent plausible-looking URLs.\n"
      "- If no search or page read is needed, respond with {\"needsSearch\": false, \"queries\": "
      "[], \"urlsToRead\": []}.\n";
  AIModelInput input;
  input.appInstructions = std::move(instructions);
  ChatTurnInput::ReferenceBlock block;
  block.kind = ChatTurnInput::ReferenceBlock::Kind::transcript;
  block.title = "Raw User Request";
  block.content = std::string(question);
  input.referenceContext.push_back(std::move(block));
  input.request = "Create the web search plan for the referenced user request.";
  return input;
}

// The strings are taken by value because a coroutine can outlive the arguments of its caller, and
// a view or reference could dangle after a suspension.
platform::Task<std::optional<WebSearchQueryPlan>> plan(std::string rawQuestion, std::string model,
                                                       AIWebSearchMode mode,
                                                       std::shared_ptr<AIStreamProvider> provider,
                                                       platform::WallTime date,
                                                       std::string locale) {
  std::string question = platform::trimmed(rawQuestion);
  // A blank question ends here, before a model call is spent on it.
  if (question.empty()) co_return std::nullopt;
  AIStreamRequest request;
  request.input = planningInput(question, mode, date, locale);
  request.model = model;
  request.reasoningEffort = "none";
  // A failed planning call is not repeated; it ends in the handler below as an empty result.
  request.transportRetryPolicy = AITransportRetryPolicy::disabled();
  std::string text;
  try {
    auto stream = provider->stream(std::move(request));
    // A full message replaces what the deltas have built up. Appending it would leave the JSON in
    // the text twice, and parsePlan would then read from the first object to the end of the second
    // and fail.
    while (auto event = co_await stream.next()) {
      if (auto message = event->as<AIStreamEvent::AssistantMessage>())
        text = message->text;
      else if (auto delta = event->as<AIStreamEvent::AssistantMessageDelta>())
        text += delta->text;
    }
  } catch (const platform::CancellationError&) {
    // Stands ahead of the general handler so that a cancelled call ends as cancelled and is not
    // reported as a question without a plan.
    throw;
  } catch (const std::exception& error) {
    // Logged at debug level only, because the caller still gets a valid answer, namely that there
    // is no plan.
    webSearchQueryPlannerLog().debug("Web search query planning failed: ",
                                     {platform::Logger::pub(error.what())});
    co_return std::nullopt;
  }
  // A stream that ended without text also arrives here: it holds no brace, so it parses to nothing
  // and is logged like any other unusable reply.
  auto parsed = parsePlan(text);
  if (!parsed)
    webSearchQueryPlannerLog().debug("Web search query planning returned an unparsable response");
  co_return parsed;
}

}  // namespace ondrel::WebSearchQueryPlanner
