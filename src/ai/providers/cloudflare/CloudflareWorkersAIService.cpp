/*
 * Asks Cloudflare Workers AI for answers over HTTP, checks an API token and lists the models an
 * account can use. stream reads the account ID and token, then complete posts the prompt and
 * decodes the reply with answerText, and the result is relayed as finished events rather than
 * piece by piece. Model names starting with "@cf/" go to a run address with a single prompt,
 * others to a chat-completions address with messages; endpointURL and complete must make that
 * choice alike. Failed checks are thrown as CloudflareWorkersAIServiceError, a body of unexpected
 * shape as ProviderReplyDecodingError.
 */
#include "ai/providers/cloudflare/CloudflareWorkersAIService.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "ai/core/AIModelInput.h"
#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/credentials/ProviderCredentials.h"
#include "ai/core/models/ProviderSettings.h"
#include "ai/core/transport/AITransport.h"
#include "ai/core/transport/APIProviderRequests.h"
#include "ai/core/wire/ChatCompletionMessage.h"
#include "platform/Localization.h"
#include "platform/PercentEncoding.h"
#include "platform/TextTrimming.h"
#include "platform/UserDefaults.h"

namespace ondrel {

namespace {

using Code = CloudflareErrorCases::Code;
using Error = CloudflareWorkersAIServiceError;

// The prefix is matched before trimming, so it is removed only at the very start; 11 is the length
// of "cloudflare:".
std::string withoutNamespace(std::string_view model) {
  if (model.starts_with("cloudflare:")) model.remove_prefix(11);
  return platform::trimmed(model);
}

// Yields nothing for a blank account ID or a base without an http or https scheme; callers report
// that as invalidURL. The path is appended directly, so the base must not end in a slash. The ID
// is encoded as one path segment.
std::optional<std::string> accountBase(std::string_view accountID, const std::string& baseURL) {
  const std::string account = platform::trimmed(accountID);
  if (account.empty()) return std::nullopt;
  if (!baseURL.starts_with("https://") && !baseURL.starts_with("http://")) return std::nullopt;
  return baseURL + "/client/v4/accounts/" +
         platform::percentEncoded(account, platform::kURLPathSegmentAllowed);
}

// Marked noreturn so that callers can dereference a value right after the check that calls it. The
// path names the JSON part that did not fit.
[[noreturn]] void malformed(std::string path) { throw ProviderReplyDecodingError(std::move(path)); }

// Takes the first of the four keys whose string looks like a model path: no space, no URL scheme,
// and either an "@cf/" start or at least two non-empty parts between slashes. "meta/llama" has two
// parts and passes; "/llama/" has one and the next key is tried. The string is returned as sent,
// not the trimmed copy that was checked.
std::optional<std::string> qualifiedModelName(const JSONValue::Object& entry) {
  for (auto key : {"name", "id", "model", "model_name"}) {
    const JSONValue* value = entry.find(key);
    if (!value || !value->asString()) continue;
    const std::string text = platform::trimmed(*value->asString());
    if (text.empty() || text.find(' ') != std::string::npos ||
        text.find("://") != std::string::npos)
      continue;
    int parts = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
      auto slash = text.find('/', start);
      std::size_t end = slash == std::string::npos ? text.size() : slash;
      if (end > start) ++parts;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    if (text.starts_with("@cf/") || parts > 1) return *value->asString();
  }
  return std::nullopt;
}

// Returns the entry's own model if it has a qualified name, otherwise the first one found by
// descending depth-first into its nested objects. Arrays are not searched, because anything but an
// object yields nothing.
std::optional<CloudflareWorkersAIModelOption> modelOption(const JSONValue& value) {
  const auto* entry = value.asObject();
  if (!entry) return std::nullopt;
  if (auto name = qualifiedModelName(*entry)) {
    CloudflareWorkersAIModelOption option{cloudflareModelName(*name), {}};
    for (auto key : {"display_name", "displayName", "title", "label"}) {
      const JSONValue* display = entry->find(key);
      if (display && display->asString() && !platform::trimmed(*display->asString()).empty()) {
        option.displayName = platform::trimmed(*display->asString());
        break;
      }
    }
    if (option.displayName.empty())
      option.displayName = CloudflareWorkersAIService::displayName(*name);
    return option;
  }
  for (const auto& [key, nested] : *entry) {
    if (auto option = modelOption(nested)) return option;
  }
  return std::nullopt;
}

struct ModelSearchPage {
  std::vector<CloudflareWorkersAIModelOption> models;
  bool hasResultInfo = false;
  std::optional<std::int64_t> totalPages;
};

// Only a body that is neither a JSON object nor an array throws. One without a "result" array
// gives an empty page, which makes fetchModels stop. Entries that name no model are skipped, and
// of repeated IDs the first stays.
ModelSearchPage parseModelSearchPage(std::string_view body) {
  auto parsed = parseJSON(body);
  if (!parsed || (!parsed->isObject() && !parsed->isArray())) malformed("body");
  ModelSearchPage page;
  const JSONValue* result = parsed->member("result");
  if (!parsed->isObject() || !result || !result->asArray()) return page;
  std::set<std::string> seen;
  for (const auto& value : *result->asArray()) {
    auto option = modelOption(value);
    if (option && seen.insert(option->modelID).second) page.models.push_back(std::move(*option));
  }
  if (const JSONValue* info = parsed->member("result_info"); info && info->isObject()) {
    page.hasResultInfo = true;
    if (const JSONValue* total = info->member("total_pages"))
      page.totalPages = total->integerValue();
  }
  return page;
}

}  // namespace

// Status and payload matter only for failed. Leaving out a default label lets compilers warn when
// a new code has no text; the final return covers values outside the enumeration.
std::string CloudflareErrorCases::describe(Code code, int status, const std::string& payload) {
  switch (code) {
    case Code::failed:
      return platform::localizedFormat("Cloudflare Workers AI returned status %lld: %@",
                                       {std::to_string(status), payload});
    case Code::emptyPrompt:
      return platform::localized("Ask a question first.");
    case Code::missingAccountID:
      return platform::localized("Add a Cloudflare Account ID in Settings first.");
    case Code::missingAPIToken:
      return platform::localized("Add a Cloudflare API token in Settings first.");
    case Code::invalidModel:
      return platform::localized("Choose a Cloudflare Workers AI model first.");
    case Code::invalidURL:
      return platform::localized("Cloudflare Workers AI URL is invalid.");
    case Code::emptyResponse:
      return platform::localized("Cloudflare Workers AI finished without returning an answer.");
    case Code::noModelsFound:
      return platform::localized("Cloudflare did not return any Workers AI models.");
  }
  return {};
}

std::string CloudflareWorkersAIService::defaultBaseURL() { return ONDREL_CLOUDFLARE_API_BASE_URL; }

CloudflareWorkersAIService::CloudflareWorkersAIService(
    std::shared_ptr<platform::UserDefaults> userDefaults,
    std::shared_ptr<const CredentialStoring> keychain,
    std::shared_ptr<platform::HttpClient> urlSession, std::string baseURL)
    : userDefaults_(std::move(userDefaults)),
      keychain_(std::move(keychain)),
      urlSession_(std::move(urlSession)),
      baseURL_(std::move(baseURL)) {}

// Gives nothing for a blank model or an unusable base. The "@cf/" form carries the model in the
// address, encoded with the whole-path set since the name has slashes of its own; the other form
// leaves it to complete to put the model in the body.
std::optional<std::string> CloudflareWorkersAIService::endpointURL(std::string_view accountID,
                                                                   std::string_view model,
                                                                   const std::string& baseURL) {
  const std::string name = platform::trimmed(model);
  if (name.empty()) return std::nullopt;
  auto base = accountBase(accountID, baseURL);
  if (!base) return std::nullopt;
  if (name.starts_with("@cf/"))
    return *base + "/ai/run/" + platform::percentEncoded(name, platform::kURLPathAllowed);
  return *base + "/ai/v1/chat/completions";
}

// Accepts two reply shapes. A run envelope yields "response", else "text", else an empty string;
// anything else must be a chat completion, so {"result": null, "errors": []} fails at "choices".
// An empty result is no error here: complete turns it into emptyResponse.
std::string CloudflareWorkersAIService::answerText(std::string_view body) {
  auto parsed = parseJSON(body);
  if (parsed && parsed->isObject()) {
    const JSONValue* result = parsed->member("result");
    const JSONValue* errors = parsed->member("errors");
    // The run envelope: "result" and "errors" both present.
    if (result && result->isObject() && errors && errors->isArray()) {
      const JSONValue* response = result->member("response");
      const JSONValue* text = result->member("text");
      if (response && response->asString()) return platform::trimmed(*response->asString());
      if (text && text->asString()) return platform::trimmed(*text->asString());
      return {};
    }
  }
  if (!parsed || !parsed->isObject()) malformed("body");
  const JSONValue* choices = parsed->member("choices");
  if (!choices || !choices->asArray()) malformed("choices");
  if (choices->asArray()->empty()) return {};
  // Each choice is checked although only the first is used, so one with null content rejects the
  // whole reply. The unguarded lookups in the return below rely on this loop.
  for (const auto& choice : *choices->asArray()) {
    const JSONValue* message = choice.member("message");
    const JSONValue* content = message ? message->member("content") : nullptr;
    if (!content || !content->asString()) malformed("choices.message.content");
  }
  return platform::trimmed(
      *choices->asArray()->front().member("message")->member("content")->asString());
}

// Prefers the first error's message, then the body as it came, and falls back to a fixed text when
// the body is not valid UTF-8 and could not be shown.
std::string CloudflareWorkersAIService::errorMessage(std::string_view body) {
  if (auto object = parseJSONObject(body)) {
    const JSONValue* errors = object->find("errors");
    if (errors && errors->asArray() && !errors->asArray()->empty()) {
      const JSONValue* message = errors->asArray()->front().member("message");
      if (message && message->asString()) return *message->asString();
    }
  }
  if (isValidUTF8(body)) return std::string(body);
  return "Unknown error";
}

// Trims its own copies of the settings and rejects blank ones in a fixed order before anything is
// sent. Parameters are taken by value because a coroutine may outlive its caller's arguments
// across co_await.
platform::Task<CloudflareWorkersAIService::Answer> CloudflareWorkersAIService::complete(
    AIStreamRequest request, std::string accountID, std::string apiToken, std::string model,
    std::optional<std::int64_t> maxTokens, std::shared_ptr<platform::HttpClient> session,
    std::string baseURL) {
  accountID = platform::trimmed(accountID);
  apiToken = platform::trimmed(apiToken);
  model = platform::trimmed(model);
  if (accountID.empty()) throw Error(Code::missingAccountID);
  if (apiToken.empty()) throw Error(Code::missingAPIToken);
  if (model.empty()) throw Error(Code::invalidModel);
  auto url = endpointURL(accountID, model, baseURL);
  if (!url) throw Error(Code::invalidURL);
  platform::HttpRequest http{.url = *url, .method = "POST"};
  http.idleTimeoutSeconds = 60;
  http.headers.set("Authorization", "Bearer " + apiToken);
  http.headers.set("Content-Type", "application/json");
  JSONValue::Object body;
  // Must test the same prefix on the same trimmed name as endpointURL, or the body would not suit
  // the address.
  if (model.starts_with("@cf/")) {
    body.set("prompt", request.input.renderedPrompt(request.history));
  } else {
    JSONValue::Array messages;
    for (const auto& message : ChatCompletionMessage::buildMessages(request.input, request.history))
      messages.push_back(message.encoded());
    body.set("model", model);
    body.set("messages", std::move(messages));
  }
  if (maxTokens) body.set("max_tokens", *maxTokens);
  http.body = JSONValue(std::move(body)).serialized();

  auto reply = co_await AITransport::dataWithRetry(
      std::move(http), std::move(session), request.transportRetryPolicy, request.usesNoTools());
  const int status = reply.response.statusCode;
  if (status != 0 && !isSuccessStatus(status))
    throw Error(Code::failed, status, errorMessage(reply.body));
  Answer answer{answerText(reply.body), std::nullopt};
  if (answer.text.empty()) throw Error(Code::emptyResponse);
  // Usage is looked for in chat-completion form first, then in Responses form. With neither, it
  // stays empty and stream sends no usage event.
  if (auto object = parseJSONObject(reply.body))
    answer.usage = AIReportedUsage::fromChatCompletionChunk(*object);
  if (!answer.usage) answer.usage = AIReportedUsage::fromResponsesEvent(reply.body);
  co_return answer;
}

AIEventStream CloudflareWorkersAIService::stream(AIStreamRequest request) {
  if (!request.input.hasPromptContent())
    return failedProviderStream(std::make_exception_ptr(Error(Code::emptyPrompt)));
  // The lambdas hold self, keeping the service alive until the work is done. shared_from_this
  // needs a shared_ptr owner, such as the one made at registration; on a bare object it throws.
  auto self = shared_from_this();
  return makeProviderStream([self, request = std::move(request)](AIEventContinuation continuation) {
    return relayCollectedEvents(
        [self, request]() -> platform::Task<std::vector<AIStreamEvent>> {
          // Settings and token are read when the stream runs, not when the service is built, so a
          // change applies from the next request.
          const std::string accountID = loadCloudflareWorkersAIAccountID(*self->userDefaults_);
          if (accountID.empty()) throw Error(Code::missingAccountID);
          auto token = co_await readProviderCredential(
              self->keychain_, std::string(CredentialAccount::kCloudflareWorkersAIAPIToken));
          if (!token || token->empty()) throw Error(Code::missingAPIToken);
          const std::string model = withoutNamespace(request.model);
          if (model.empty()) throw Error(Code::invalidModel);
          auto answer = co_await complete(request, accountID, *token, model, std::nullopt,
                                          self->urlSession_, self->baseURL_);
          std::vector<AIStreamEvent> events;
          if (answer.usage) events.push_back(AIStreamEvent::usageReported(*answer.usage));
          events.push_back(AIStreamEvent::assistantMessage(std::move(answer.text)));
          co_return events;
        },
        std::move(continuation), [](std::exception_ptr) { return std::vector<AIStreamEvent>{}; });
  });
}

// Returning without an exception is the positive result; the answer itself is not decoded. The
// body has the prompt form, so kTestModelName has to begin with "@cf/" for endpointURL to pick the
// matching address. One output token keeps the probe small.
platform::Task<void> CloudflareWorkersAIService::verifyAPIToken(
    std::string accountID, std::string apiToken, std::shared_ptr<platform::HttpClient> session,
    std::string baseURL) {
  accountID = platform::trimmed(accountID);
  apiToken = platform::trimmed(apiToken);
  if (accountID.empty()) throw Error(Code::missingAccountID);
  if (apiToken.empty()) throw Error(Code::missingAPIToken);
  auto url = endpointURL(accountID, kTestModelName, baseURL);
  if (!url) throw Error(Code::invalidURL);
  AIModelInput probe;
  probe.request = "OK";
  platform::HttpRequest http{.url = *url, .method = "POST"};
  http.idleTimeoutSeconds = 60;
  http.headers.set("Authorization", "Bearer " + apiToken);
  http.headers.set("Content-Type", "application/json");
  http.body = JSONValue(JSONValue::Object{{"prompt", probe.renderedPrompt({})}, {"max_tokens", 1}})
                  .serialized();
  auto reply = co_await AITransport::data(std::move(http), session);
  const int status = reply.response.statusCode;
  if (status != 0 && !isSuccessStatus(status))
    throw Error(Code::failed, status, errorMessage(reply.body));
}

platform::Task<std::vector<CloudflareWorkersAIModelOption>> CloudflareWorkersAIService::fetchModels(
    std::string accountID, std::string apiToken, std::shared_ptr<platform::HttpClient> session,
    std::string baseURL) {
  accountID = platform::trimmed(accountID);
  apiToken = platform::trimmed(apiToken);
  if (accountID.empty()) throw Error(Code::missingAccountID);
  if (apiToken.empty()) throw Error(Code::missingAPIToken);
  auto base = accountBase(accountID, baseURL);
  if (!base) throw Error(Code::invalidURL);
  std::set<std::string> seen;
  std::vector<CloudflareWorkersAIModelOption> models;
  for (int page = 1; page <= kMaximumPages; ++page) {
    platform::HttpRequest http{.url = *base + "/ai/models/search?page=" + std::to_string(page) +
                                      "&per_page=" + std::to_string(kPageSize),
                               .method = "GET"};
    http.idleTimeoutSeconds = 60;
    http.headers.set("Authorization", "Bearer " + apiToken);
    auto reply = co_await AITransport::data(std::move(http), session);
    const int status = reply.response.statusCode;
    if (status != 0 && !isSuccessStatus(status))
      throw Error(Code::failed, status, errorMessage(reply.body));
    auto parsed = parseModelSearchPage(reply.body);
    bool addedNew = false;
    for (auto& option : parsed.models) {
      if (seen.insert(option.modelID).second) {
        models.push_back(std::move(option));
        addedNew = true;
      }
    }
    // With total_pages 3, page 2 gives 3 < 3 and goes on, page 3 gives 3 < 4 and stops. Without a
    // usable total, a page that yields fewer than kPageSize options is the last.
    const bool lastPage = parsed.hasResultInfo && parsed.totalPages
                              ? *parsed.totalPages < page + 1
                              : static_cast<int>(parsed.models.size()) < kPageSize;
    // A page that repeats what came before means the service is not paging: stop.
    if (lastPage || !addedNew) break;
  }
  if (models.empty()) throw Error(Code::noModelsFound);
  co_return models;
}

// Turns "@cf/meta/llama-3.1-8b-instruct" into "Llama 3.1 8b Instruct": the last path part, hyphens
// as spaces, each word with a capital first letter and the rest in lower case. "GPT" therefore
// becomes "Gpt".
std::string CloudflareWorkersAIService::displayName(std::string_view modelID) {
  if (modelID.starts_with("cloudflare:")) modelID.remove_prefix(11);
  std::string_view last = modelID;
  if (auto slash = modelID.find_last_of('/'); slash != std::string_view::npos) {
    std::string_view rest = modelID;
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    auto cut = rest.find_last_of('/');
    // Trailing slashes are ignored, so "a/b/" gives "b"; an ID of slashes alone is kept whole.
    last = rest.empty() ? modelID : rest.substr(cut == std::string_view::npos ? 0 : cut + 1);
  }
  std::string spaced(last);
  for (char& c : spaced)
    if (c == '-') c = ' ';
  std::string out;
  std::size_t start = 0;
  while (start < spaced.size()) {
    auto end = spaced.find(' ', start);
    if (end == std::string::npos) end = spaced.size();
    std::string word = spaced.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    bool numeric = std::ranges::all_of(word, [](unsigned char c) { return std::isdigit(c); });
    if (!numeric) {
      for (std::size_t i = 0; i < word.size(); ++i) {
        auto c = static_cast<unsigned char>(word[i]);
        word[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
      }
    }
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// Each call of the factory lambda builds a new service with its own copy of the base URL.
void registerCloudflareWorkersAIProvider(std::string baseURL) {
  AIStreamProviderFactory::registerConcreteProvider(
      AIProvider::cloudflareWorkersAI,
      [baseURL = std::move(baseURL)](const AIStreamProviderFactory::ProviderInputs& inputs) {
        return std::make_shared<CloudflareWorkersAIService>(
            inputs.userDefaults, AIStreamProviderFactory::makeCredentialStore(),
            platform::HttpClient::shared(), baseURL);
      });
}

}  // namespace ondrel
