/*
 * Turns one chat turn into a single Gemini request and the whole reply into a short list of stream
 * events. stream() rejects an empty prompt, announces the search call if search is on and spawns a
 * task around responseEvents(), which reads the key, builds the request, sends it and passes a
 * successful body to readReply(). Events are collected first and relayed afterwards, so an error
 * in reading the reply leaves no partial answer behind. The tool call id made in stream() joins
 * the running call to its later completion or withdrawal. The key check shares the request builder
 * but judges only the status.
 */
#include "ai/providers/google/GoogleAIService.h"

#include <algorithm>
#include <set>

#include "ai/core/AIModelInput.h"
#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/credentials/ProviderCredentials.h"
#include "ai/core/models/ModelReasoningOptions.h"
#include "ai/core/models/OutputTokenLimit.h"
#include "ai/core/tools/AIToolCallUpdate.h"
#include "ai/core/transport/AITransport.h"
#include "ai/core/transport/APIProviderRequests.h"
#include "platform/Crypto.h"
#include "platform/Localization.h"
#include "platform/PercentEncoding.h"
#include "platform/TextTrimming.h"
#include "web/WebURLKey.h"

namespace ondrel {

namespace {

using Code = GoogleErrorCases::Code;
using Error = GoogleAIServiceError;
using ToolStatus = ChatMessage::ToolCall::Status;

// Trims on both sides of the prefix, so " google: gemini-2 " gives "gemini-2" and a bare "google:"
// gives an empty string, which callers treat as an invalid model. Names without the prefix pass
// through. The view points into the local text, which must live until the second trim.
std::string withoutNamespace(std::string_view model) {
  std::string text = platform::trimmed(model);
  std::string_view view = text;
  if (view.starts_with("google:")) view.remove_prefix(7);
  return platform::trimmed(view);
}

JSONValue textPart(std::string text) { return JSONValue::Object{{"text", std::move(text)}}; }

// Builds both states of the search call. Passing the same id again updates the call already shown,
// and the URLs are left empty while the search is running.
AIStreamEvent webSearchCall(const std::string& id, ToolStatus status,
                            std::vector<std::string> sourceURLs = {}) {
  return AIStreamEvent{AIStreamEvent::ToolCallUpdated{
      AIToolCallUpdate::make(id, ChatMessage::ToolCall::Kind::webSearch, status, std::nullopt,
                             std::nullopt, {}, std::move(sourceURLs), {}, {})}};
}

// Marked noreturn so that the readers below can use a value straight after its check. The path
// tells which field of the reply had the wrong shape.
[[noreturn]] void malformed(std::string path) { throw ProviderReplyDecodingError(std::move(path)); }

// A null value counts as missing. The result refers into the given object, so the parsed reply has
// to outlive it.
const JSONValue& required(const JSONValue& object, std::string_view key, const std::string& path) {
  const JSONValue* value = object.member(key);
  if (!value || value->isNull()) malformed(path);
  return *value;
}

const JSONValue::Array& requiredArray(const JSONValue& object, std::string_view key,
                                      const std::string& path) {
  const auto* array = required(object, key, path).asArray();
  if (!array) malformed(path);
  return *array;
}

// Fails if the count is missing or not an integer, but reads a negative one as 0, so -3 becomes 0
// instead of lowering the usage totals.
std::int64_t requiredCount(const JSONValue& object, std::string_view key) {
  auto value = required(object, key, "usageMetadata." + std::string(key)).integerValue();
  if (!value) malformed("usageMetadata." + std::string(key));
  return std::max<std::int64_t>(*value, 0);
}

// A missing or null count stays unset, which differs from a reported 0. A count that is present
// but not an integer still fails the reply.
std::optional<std::int64_t> optionalCount(const JSONValue& object, std::string_view key) {
  const JSONValue* value = object.member(key);
  if (!value || value->isNull()) return std::nullopt;
  auto count = value->integerValue();
  if (!count) malformed("usageMetadata." + std::string(key));
  return std::max<std::int64_t>(*count, 0);
}

}  // namespace

// Status and payload matter only for a failed reply; the other codes have fixed texts. The switch
// has no default, so a compiler can warn when a new code lacks a message, and the final return
// covers values outside the enum.
std::string GoogleErrorCases::describe(Code code, int status, const std::string& payload) {
  switch (code) {
    case Code::failed:
      return platform::localizedFormat("Google AI returned status %lld: %@",
                                       {std::to_string(status), payload});
    case Code::emptyPrompt:
      return platform::localized("Ask a question first.");
    case Code::missingAPIKey:
      return platform::localized("Add a Google API key in Settings first.");
    case Code::invalidModel:
      return platform::localized("Google AI model is invalid.");
    case Code::invalidURL:
      return platform::localized("Google AI URL is invalid.");
    case Code::emptyResponse:
      return platform::localized("Google AI finished without returning an answer.");
  }
  return {};
}

std::string GoogleAIService::defaultBaseURL() { return ONDREL_GEMINI_API_BASE_URL; }

GoogleAIService::GoogleAIService(std::shared_ptr<const CredentialStoring> keychain,
                                 std::shared_ptr<platform::HttpClient> urlSession,
                                 std::string baseURL)
    : keychain_(std::move(keychain)),
      urlSession_(std::move(urlSession)),
      baseURL_(std::move(baseURL)) {}

// Gives no URL if the model name is empty or the base has no http or https scheme. The base should
// have no trailing slash, as the path begins with one. The name is escaped, so "gemini 2" becomes
// "gemini%202" in the path.
std::optional<std::string> GoogleAIService::generateContentURL(std::string_view model,
                                                               const std::string& baseURL) {
  const std::string name = withoutNamespace(model);
  if (name.empty()) return std::nullopt;
  if (!baseURL.starts_with("https://") && !baseURL.starts_with("http://")) return std::nullopt;
  return baseURL + "/v1beta/models/" + platform::percentEncoded(name, platform::kURLPathAllowed) +
         ":generateContent";
}

platform::HttpRequest GoogleAIService::makeURLRequest(
    const AIStreamRequest& request, const std::string& apiKey, std::string_view model,
    std::int64_t maxOutputTokens, bool derivesOutputLimit, const std::string& baseURL) {
  // Stripping and adding the prefix again gives exactly one, whether or not the caller passed it.
  // The effort check below gets this form.
  const std::string namespaced = "google:" + withoutNamespace(model);
  auto url = generateContentURL(namespaced, baseURL);
  // An empty model name also ends up here. responseEvents() checks the name beforehand so that a
  // turn reports the more fitting invalidModel.
  if (!url) throw Error(Code::invalidURL);
  platform::HttpRequest http{.url = *url, .method = "POST"};
  http.idleTimeoutSeconds = 60;
  http.headers.set("x-goog-api-key", platform::trimmed(apiKey));
  http.headers.set("Content-Type", "application/json");

  JSONValue::Array contents;
  for (const auto& message : request.history) {
    // Context messages are not sent as history, and neither is a message without prompt text, such
    // as a blank one. What remains is either the assistant, which Gemini calls "model", or is sent
    // as the user.
    if (message.role == ChatMessage::Role::context) continue;
    auto text = historyPromptText(message);
    if (!text) continue;
    contents.push_back(
        JSONValue::Object{{"role", message.role == ChatMessage::Role::assistant ? "model" : "user"},
                          {"parts", JSONValue::Array{textPart(std::move(*text))}}});
  }
  // The current turn becomes one user entry at the end of the contents: the rendered sections
  // first, the request itself last. With one preference section and a request this makes two
  // parts.
  JSONValue::Array currentParts;
  for (auto& section : request.input.renderedUserSections())
    currentParts.push_back(textPart(section));
  if (auto current = request.input.renderedCurrentRequest())
    currentParts.push_back(textPart(*current));
  contents.push_back(JSONValue::Object{{"role", "user"}, {"parts", std::move(currentParts)}});

  JSONValue::Object document{
      {"systemInstruction",
       JSONValue::Object{
           {"parts", JSONValue::Array{textPart(request.input.renderedInstructions())}}}},
      {"contents", std::move(contents)}};
  // Every mode except off sends the same entry; its empty object is enough to offer the search.
  if (request.webSearchMode != AIWebSearchMode::off) {
    document.set("tools",
                 JSONValue::Array{JSONValue::Object{{"google_search", JSONValue::Object{}}}});
  }
  JSONValue::Object generation;
  // A derived limit ignores maxOutputTokens, which is why responseEvents() can pass 0. If no limit
  // is known for the model, the field is left out rather than sent as 0.
  if (!derivesOutputLimit) {
    generation.set("maxOutputTokens", maxOutputTokens);
  } else if (auto limit = outputTokenLimit(request, AIProvider::googleAPI)) {
    generation.set("maxOutputTokens", *limit);
  }
  // An effort the model does not support leaves thinkingConfig out instead of failing the request.
  // A supported one is sent trimmed and in lower case, so "HIGH" goes out as "high".
  if (supportsReasoningEffort(request.reasoningEffort, namespaced)) {
    std::string level = platform::trimmed(request.reasoningEffort);
    // Taking the character as unsigned matters because tolower is undefined for negative values
    // other than EOF, which a plain char can hold.
    std::ranges::transform(level, level.begin(), [](unsigned char c) { return std::tolower(c); });
    generation.set("thinkingConfig", JSONValue::Object{{"thinkingLevel", level}});
  }
  document.set("generationConfig", std::move(generation));
  http.body = JSONValue(std::move(document)).serialized();
  return http;
}

// Joins the text of all candidates in order, collects their grounding pages and reads the usage.
// The shape checks come before the check for an empty answer, so a malformed usage block is
// reported as a decoding error even if there was no text.
GoogleAIResult GoogleAIService::readReply(std::string_view body) {
  auto parsed = parseJSON(body);
  if (!parsed || !parsed->isObject()) malformed("body");
  const JSONValue& reply = *parsed;
  GoogleAIResult result;
  // These point into the parsed reply, which lives until the end of the function. Turning them
  // into sources waits until the answer is known not to be empty.
  std::vector<const JSONValue*> chunks;
  for (const auto& candidate : requiredArray(reply, "candidates", "candidates")) {
    const JSONValue& content = required(candidate, "content", "candidates.content");
    for (const auto& part : requiredArray(content, "parts", "candidates.content.parts")) {
      const JSONValue* text = part.member("text");
      // Parts of other kinds, such as inline data, have no text and are skipped. A text field that
      // is not a string is an error.
      if (!text || text->isNull()) continue;
      if (!text->asString()) malformed("candidates.content.parts.text");
      result.text += *text->asString();
    }
    const JSONValue* grounding = candidate.member("groundingMetadata");
    // Grounding is optional, and the candidate's text has been added by now, so moving on to the
    // next candidate loses nothing.
    if (!grounding || grounding->isNull()) continue;
    const JSONValue* list = grounding->member("groundingChunks");
    if (!list || list->isNull()) continue;
    if (!list->asArray()) malformed("groundingMetadata.groundingChunks");
    for (const auto& chunk : *list->asArray()) {
      const JSONValue* web = chunk.member("web");
      // Only web chunks can become sources. Once a chunk has a web entry, both its address and its
      // title must be strings, which the loop at the end relies on.
      if (!web || web->isNull()) continue;
      const JSONValue& uri = required(*web, "uri", "web.uri");
      const JSONValue& title = required(*web, "title", "web.title");
      if (!uri.asString() || !title.asString()) malformed("web");
      chunks.push_back(web);
    }
  }
  // The usage block may be missing as a whole, but if it is there the prompt, candidate and total
  // counts are all required.
  if (const JSONValue* usage = reply.member("usageMetadata"); usage && !usage->isNull()) {
    AIReportedUsage reported;
    reported.inputTokens = requiredCount(*usage, "promptTokenCount");
    reported.outputTokens = requiredCount(*usage, "candidatesTokenCount");
    reported.totalTokens = requiredCount(*usage, "totalTokenCount");
    reported.cachedInputTokens = optionalCount(*usage, "cachedContentTokenCount");
    reported.reasoningTokens = optionalCount(*usage, "thoughtsTokenCount");
    result.usage = reported;
  }
  // Trimmed after joining, not part by part: "Paris " and "is the capital. " must keep the blank
  // between them and lose only the one at the end.
  result.text = platform::trimmed(result.text);
  if (result.text.empty()) throw Error(Code::emptyResponse);
  std::set<std::string> seen;
  for (const JSONValue* web : chunks) {
    const std::string& uri = *web->member("uri")->asString();
    if (!ChatMessage::WebSearchSource::isHTTPURL(uri)) continue;
    // Pages are compared by normalized address, so a link with a utm_medium parameter and the same
    // link without it count as one. The first one wins and keeps its own title and address.
    if (!seen.insert(normalizedWebURLKey(uri)).second) continue;
    result.sources.push_back({*web->member("title")->asString(), uri, std::nullopt,
                              ChatMessage::WebSearchSource::Kind::search});
  }
  return result;
}

// Prefers the message inside the JSON error object, then the whole body if it is valid UTF-8. An
// empty body therefore gives an empty message, and only undecodable bytes give the fixed text.
std::string GoogleAIService::errorMessage(std::string_view body) {
  if (auto object = parseJSONObject(body)) {
    if (const JSONValue* error = object->find("error"); error && error->isObject()) {
      if (const JSONValue* message = error->member("message"); message && message->asString())
        return *message->asString();
    }
  }
  if (isValidUTF8(body)) return std::string(body);
  return "Unknown error";
}

AIEventStream GoogleAIService::stream(AIStreamRequest request) {
  auto [stream, continuation] = platform::makeThrowingStream<AIStreamEvent>();
  // Checked before the search call is announced, so an empty prompt leaves no running call to
  // withdraw.
  if (!request.input.hasPromptContent()) {
    continuation.finish(Error(Code::emptyPrompt));
    // The explicit move is needed because stream is a structured binding, and a return statement
    // does not move those by itself.
    return std::move(stream);
  }
  const bool webSearchEnabled = request.webSearchMode != AIWebSearchMode::off;
  const std::string toolCallID = platform::uuidV4String();
  // Sent before the task starts, so the running call is the first event a consumer sees. Even a
  // missing key is then followed by a withdrawal.
  if (webSearchEnabled) continuation.yield(webSearchCall(toolCallID, ToolStatus::running));
  // Keeps the service alive while the task runs, even if the caller drops it. It requires that the
  // service is owned by a shared_ptr; otherwise shared_from_this() throws.
  auto self = shared_from_this();
  auto task = platform::spawn([self, request = std::move(request), continuation, webSearchEnabled,
                               toolCallID]() -> platform::Task<void> {
    co_await relayCollectedEvents(
        [self, request, webSearchEnabled, toolCallID] {
          return responseEvents(self, request, webSearchEnabled, toolCallID);
        },
        continuation,
        [webSearchEnabled, toolCallID](std::exception_ptr) {
          std::vector<AIStreamEvent> events;
          if (webSearchEnabled)
            events.push_back(AIStreamEvent{AIStreamEvent::ToolCallDiscarded{toolCallID}});
          return events;
        });
  });
  // Stops the request when the consumer ends the stream early, so no work goes on for a reply
  // nobody reads.
  continuation.onTermination([task](platform::StreamTermination) { task.cancel(); });
  return std::move(stream);
}

// The parameters are taken by value because a coroutine can outlive the call that started it, and
// references could dangle after the first suspension.
platform::Task<std::vector<AIStreamEvent>> GoogleAIService::responseEvents(
    std::shared_ptr<GoogleAIService> self, AIStreamRequest request, bool webSearchEnabled,
    std::string toolCallID) {
  auto stored = co_await readProviderCredential(self->keychain_,
                                                std::string(CredentialAccount::kGoogleAIAPIKey));
  const std::string key = stored ? platform::trimmed(*stored) : std::string();
  // A blank stored key is treated like a missing one. This check comes before the model check, so
  // a turn with both faults reports the key.
  if (key.empty()) throw Error(Code::missingAPIKey);
  const std::string model = withoutNamespace(request.model);
  if (model.empty()) throw Error(Code::invalidModel);
  auto http = makeURLRequest(request, key, model, 0, true, self->baseURL_);
  // The last argument tells the transport whether the turn is free of tools, since that bears on
  // what may be repeated.
  auto reply = co_await AITransport::dataWithRetry(
      std::move(http), self->urlSession_, request.transportRetryPolicy, request.usesNoTools());
  const int status = reply.response.statusCode;
  // A status of 0 is not taken as a failure here; such a reply goes on to readReply(), which
  // judges its body.
  if (status != 0 && !isSuccessStatus(status))
    throw Error(Code::failed, status, errorMessage(reply.body));
  auto result = readReply(reply.body);

  std::vector<AIStreamEvent> events;
  if (result.usage) events.push_back(AIStreamEvent::usageReported(*result.usage));
  events.push_back(AIStreamEvent::assistantMessage(result.text));
  if (webSearchEnabled) {
    // A search that produced no usable page is withdrawn although the turn succeeds. Otherwise the
    // sources go out first and the call is then completed under the id it was announced with.
    if (result.sources.empty()) {
      events.push_back(AIStreamEvent{AIStreamEvent::ToolCallDiscarded{toolCallID}});
    } else {
      std::vector<std::string> urls;
      for (const auto& source : result.sources) urls.push_back(source.url);
      events.push_back(AIStreamEvent{AIStreamEvent::WebSourcesDiscovered{result.sources}});
      events.push_back(
          webSearchCall(toolCallID, ToolStatus::completed, uniqueNormalizedURLs(urls, 50)));
    }
  }
  co_return events;
}

// Sends the smallest useful request and looks only at the status; the body is read just for an
// error message. A success status with a body that is not JSON therefore accepts the key.
platform::Task<void> GoogleAIService::verifyAPIKey(std::string apiKey,
                                                   std::shared_ptr<platform::HttpClient> session,
                                                   std::string baseURL) {
  const std::string key = platform::trimmed(apiKey);
  if (key.empty()) throw Error(Code::missingAPIKey);
  AIStreamRequest probe;
  probe.input.request = "OK";
  probe.model = "gemini-3.1-flash-lite";
  probe.reasoningEffort = "none";
  probe.transportRetryPolicy = AITransportRetryPolicy{{}, 0};
  // A fixed limit of one output token keeps the probe cheap. It is sent through data() and not
  // dataWithRetry(), so a bad key is reported after one attempt.
  auto http = makeURLRequest(probe, key, "gemini-3.1-flash-lite", 1, false, baseURL);
  auto reply = co_await AITransport::data(std::move(http), session);
  const int status = reply.response.statusCode;
  if (status != 0 && !isSuccessStatus(status))
    throw Error(Code::failed, status, errorMessage(reply.body));
}

// Each call of the registered function makes a new service with its own credential store object,
// while the HTTP client is shared. The base URL is captured by value because the function outlives
// this call.
void registerGoogleProvider(std::string baseURL) {
  AIStreamProviderFactory::registerConcreteProvider(
      AIProvider::googleAPI,
      [baseURL = std::move(baseURL)](const AIStreamProviderFactory::ProviderInputs&) {
        return std::make_shared<GoogleAIService>(AIStreamProviderFactory::makeCredentialStore(),
                                                 platform::HttpClient::shared(), baseURL);
      });
}

}  // namespace ondrel
