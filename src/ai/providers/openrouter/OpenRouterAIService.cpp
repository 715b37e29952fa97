/*
 * Carries a turn to OpenRouter and its reply back as a stream of events, and serves provider setup
 * with a model catalogue and a key check. A turn enters at stream, which starts run; run reads the
 * key, has makeRequest build the body, then either hands the turn to the notes-tool loop or sends
 * the request and lets consumeStream read the reply. Both catalogue calls meet in
 * performModelsRequest, which decodes and filters the reply. Failures leave as exceptions: an
 * OpenRouterErrorCases code for the service's own cases, ProviderReplyDecodingError for a
 * malformed catalogue.
 */
#include "ai/providers/openrouter/OpenRouterAIService.h"

#include <algorithm>

#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/credentials/ProviderCredentials.h"
#include "ai/core/models/AIModelIdentifier.h"
#include "ai/core/models/OutputTokenLimit.h"
#include "ai/core/models/ProviderSettings.h"
#include "ai/core/tools/NotesQueryFunctionCall.h"
#include "ai/core/tools/NotesQueryToolOffer.h"
#include "ai/core/tools/NotesToolLoop.h"
#include "ai/core/transport/AITransport.h"
#include "ai/core/transport/APIProviderRequests.h"
#include "ai/core/wire/ChatCompletionChunkHandler.h"
#include "ai/core/wire/ChatCompletionMessage.h"
#include "ai/core/wire/SSEParser.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/UserDefaults.h"
#include "web/WebURLKey.h"

namespace ondrel {

namespace {

using Code = OpenRouterErrorCases::Code;
using Error = OpenRouterAIServiceError;

std::string chatURL(const std::string& baseURL) {
  if (!baseURL.starts_with("https://") && !baseURL.starts_with("http://"))
    throw Error(Code::invalidURL);
  return baseURL + "/api/v1/chat/completions";
}

// Addresses are compared by their normalized key, so two spellings with the same key become one
// entry.
std::set<std::string> nativeFetchKeys(const AIStreamRequest& request) {
  std::set<std::string> keys;
  for (const auto& url : request.nativeWebFetchURLs) keys.insert(normalizedWebURLKey(url));
  return keys;
}

platform::Task<std::vector<OpenRouterAIModelOption>> performModelsRequest(
    platform::HttpRequest http, std::shared_ptr<platform::HttpClient> session) {
  auto reply =
      co_await sendCheckedRequest(std::move(http), session, statusFailure<Error>(Code::failed));
  auto options = OpenRouterAIService::decodeModelOptions(reply.body);
  // The check comes after filtering, so a catalogue of image models alone fails like an empty one,
  // and callers never receive an empty list.
  if (options.empty()) throw Error(Code::noModelsFound);
  co_return options;
}

// The pointer looks into the given object and is valid only while that object lives. Null covers
// both a missing member and one that is not a string.
const std::string* stringAt(const JSONValue& object, std::string_view key) {
  const JSONValue* value = object.member(key);
  return value ? value->asString() : nullptr;
}

// A member that must be of one type when present (null counts as absent).
template <typename Read>
auto optionalMember(const JSONValue& object, std::string_view key, Read read, std::string_view path)
    -> decltype(read(object)) {
  const JSONValue* value = object.member(key);
  if (!value || value->isNull()) return std::nullopt;
  auto result = read(*value);
  // "supported_parameters": null ends above as absent, but "supported_parameters": "tools" makes
  // stringList return nullopt for a value that is there, and that throws. A reader must therefore
  // keep nullopt for values of the wrong type.
  if (!result) throw ProviderReplyDecodingError(std::string(path));
  return result;
}

// One item that is not a string rejects the whole list. An empty array is a valid, empty list, and
// decodeModelOptions tells it from an absent one: an empty output_modalities drops the model, an
// absent one keeps it.
std::optional<std::vector<std::string>> stringList(const JSONValue& value) {
  if (!value.asArray()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *value.asArray()) {
    if (!item.asString()) return std::nullopt;
    out.push_back(*item.asString());
  }
  return out;
}

}  // namespace

std::string OpenRouterErrorCases::describe(Code code, int status, const std::string& payload) {
  switch (code) {
    case Code::failed:
      return platform::localizedFormat("OpenRouter returned status %lld: %@",
                                       {std::to_string(status), payload});
    case Code::emptyPrompt:
      return platform::localized("Ask a question first.");
    case Code::missingAPIKey:
      return platform::localized("Add an OpenRouter API key in Settings first.");
    case Code::invalidURL:
      return platform::localized("OpenRouter URL is invalid.");
    case Code::emptyResponse:
      return platform::localized("OpenRouter finished without returning an answer.");
    case Code::noModelsFound:
      return platform::localized("OpenRouter did not return any text models.");
    case Code::streamFailed:
      return platform::localizedFormat("OpenRouter returned an error: %@", {payload});
  }
  // Reached only for a value outside the enumerators. With no default label above, compilers can
  // warn when a new code has no text.
  return {};
}

OpenRouterEndpoints OpenRouterEndpoints::build() {
  return {ONDREL_OPENROUTER_API_BASE_URL, ONDREL_PRODUCT_WEB_ADDRESS};
}

// notesQuery may be null, and run then sends direct turns. userDefaults may not, even then,
// because run dereferences it while building the arguments of the notes-tool check.
OpenRouterAIService::OpenRouterAIService(std::shared_ptr<platform::UserDefaults> userDefaults,
                                         std::shared_ptr<NotesQueryService> notesQuery,
                                         std::shared_ptr<const CredentialStoring> keychain,
                                         std::shared_ptr<platform::HttpClient> urlSession,
                                         std::string baseURL)
    : userDefaults_(std::move(userDefaults)),
      notesQuery_(std::move(notesQuery)),
      keychain_(std::move(keychain)),
      urlSession_(std::move(urlSession)),
      baseURL_(std::move(baseURL)) {}

// run receives a shared pointer to the service, which keeps it alive while the turn is suspended,
// so the service itself must be owned by a shared_ptr.
AIEventStream OpenRouterAIService::stream(AIStreamRequest request) {
  return providerTurnStream<Error>(*this, std::move(request), &run);
}

platform::HttpRequest OpenRouterAIService::makeRequest(const AIStreamRequest& request,
                                                       const std::string& apiKey) const {
  std::string_view modelID = request.model;
  // The prefix is 11 characters long and is tested before trimming: "openrouter:openrouter/auto"
  // becomes "openrouter/auto", but with a leading space the prefix stays and only the space is
  // removed.
  if (modelID.starts_with("openrouter:")) modelID.remove_prefix(11);
  const std::string model = platform::trimmed(modelID);
  auto limit = outputTokenLimit(request, AIProvider::openRouter);
  platform::HttpRequest http{.url = chatURL(baseURL_), .method = "POST"};
  http.headers.set("Authorization", "Bearer " + platform::trimmed(apiKey));
  http.headers.set("Content-Type", "application/json");
  http.headers.set("Accept", "text/event-stream");
  http.idleTimeoutSeconds = 60;

  JSONValue::Array messages;
  for (const auto& message : ChatCompletionMessage::buildMessages(request.input, request.history))
    messages.push_back(message.encoded());
  JSONValue::Object body{{"model", model}, {"messages", std::move(messages)}};
  if (limit) body.set("max_tokens", *limit);
  body.set("stream", true);
  JSONValue::Array tools;
  if (request.webSearchMode != AIWebSearchMode::off) {
    tools.push_back(JSONValue::Object{
        {"type", "openrouter:web_search"},
        {"parameters",
         JSONValue::Object{{"engine", "native"}, {"max_results", 5}, {"max_total_results", 10}}}});
  }
  if (request.webFetchMode == AIWebFetchMode::providerNative) {
    tools.push_back(JSONValue::Object{
        {"type", "openrouter:web_fetch"},
        {"parameters",
         JSONValue::Object{
             {"engine", "openrouter"}, {"max_uses", 3}, {"max_content_tokens", 5000}}}});
  }
  if (!tools.empty()) body.set("tools", std::move(tools));
  // "required" makes the model call a tool instead of answering at once. Each of these conditions
  // has also added a tool above, so tool_choice is never sent without tools. Search in auto mode
  // leaves the choice to the model, unless native page reading is on as well.
  if (request.webSearchMode == AIWebSearchMode::on ||
      request.webFetchMode == AIWebFetchMode::providerNative)
    body.set("tool_choice", "required");
  http.body = JSONValue(std::move(body)).serialized();
  return http;
}

platform::Task<void> OpenRouterAIService::run(std::shared_ptr<OpenRouterAIService> self,
                                              AIStreamRequest request,
                                              AIEventContinuation continuation) {
  auto key = co_await readProviderCredential(self->keychain_,
                                             std::string(CredentialAccount::kOpenRouterAIAPIKey));
  if (!key || key->empty()) throw Error(Code::missingAPIKey);
  auto http = self->makeRequest(request, *key);

  // Tool support can be yes, no or unknown. value_or(false) treats an unknown model as one that
  // cannot call tools, so its turn goes out as a direct request.
  if (offersNotesQueryTool(
          request,
          {.hasNotesQuery = self->notesQuery_ != nullptr,
           .modelCallsTools =
               openRouterToolCallingSupport(request.model, *self->userDefaults_).value_or(false),
           .nativePageFetchExcludesNotesTool = true})) {
    NotesToolLoopProvider provider{
        .provider = AIProvider::openRouter,
        .wireFormat = NotesToolWireFormat::chatCompletions,
        .failed = statusFailure<Error>(Code::failed),
        .emptyResponse = std::make_exception_ptr(Error(Code::emptyResponse))};
    // The continuation moves into the loop, which from here on owns the turn and its ending. The
    // co_return keeps the direct path below from using the moved-from request.
    co_await streamWithNotesTool(std::move(http), std::move(request), std::move(provider),
                                 self->notesQuery_, self->urlSession_, std::move(continuation));
    co_return;
  }
  auto response = co_await sendProviderRequest(std::move(http), self->urlSession_, request,
                                               statusFailure<Error>(Code::failed));
  co_await consumeStream(std::move(response.body), std::move(continuation), request.webSearchMode,
                         request.webFetchMode, nativeFetchKeys(request));
}

platform::Task<void> OpenRouterAIService::consumeStream(
    platform::AsyncThrowingStream<std::string> bytes, AIEventContinuation continuation,
    AIWebSearchMode webSearchMode, AIWebFetchMode webFetchMode,
    std::set<std::string> nativeFetchKeys) {
  // Kept across all chunks, because whether the reply held an answer can only be judged at its
  // end.
  ChatCompletionChunkState state;
  auto events = SSEParser::events(std::move(bytes));
  while (auto event = co_await events.next()) {
    // Must come before the handler: a reply that reaches [DONE] without text is a failure, not an
    // empty answer.
    if (event->data == "[DONE]" && !state.textEmitted) throw Error(Code::emptyResponse);
    // A provider error mid-answer: the text so far is not a complete answer.
    if (auto chunk = parseJSONObject(event->data); chunk && chunk->contains("error"))
      throw Error(Code::streamFailed, ChatCompletionAPIErrorResponse::message(event->data));
    // True means that the turn is over. Nothing is yielded or finished here in that case, so the
    // handler must have done it. The error check stands above this call because an error chunk can
    // also carry choices with a finish_reason, which the handler would otherwise act on.
    if (handleChatCompletionChunk(event->data, continuation, state, webSearchMode, webFetchMode,
                                  nativeFetchKeys))
      co_return;
  }
  if (!state.textEmitted) throw Error(Code::emptyResponse);
  continuation.yield(AIStreamEvent::completed());
  continuation.finish();
}

// A wrong shape is fatal, while an unwanted entry is just skipped. The typed members of an entry
// are checked before the first continue, so a malformed context_length in an image-only model
// still fails the whole catalogue.
std::vector<OpenRouterAIModelOption> OpenRouterAIService::decodeModelOptions(
    std::string_view body) {
  auto parsed = parseJSON(body);
  if (!parsed) throw ProviderReplyDecodingError("body");
  const JSONValue* data = parsed->member("data");
  if (!data || !data->asArray()) throw ProviderReplyDecodingError("data");
  std::vector<OpenRouterAIModelOption> options;
  // Holds identifiers in the form openRouterModelName gives them, so "a/one" and
  // "openrouter:a/one" count as one model.
  std::set<std::string> seen;
  for (const auto& model : *data->asArray()) {
    const std::string* id = stringAt(model, "id");
    const std::string* name = stringAt(model, "name");
    if (!id || !name) throw ProviderReplyDecodingError("data.id/name");
    auto readInteger = [](const JSONValue& v) { return v.integerValue(); };
    std::optional<std::vector<std::string>> modalities;
    if (const JSONValue* architecture = model.member("architecture");
        architecture && !architecture->isNull()) {
      if (!architecture->isObject()) throw ProviderReplyDecodingError("architecture");
      modalities = optionalMember(*architecture, "output_modalities", stringList,
                                  "architecture.output_modalities");
    }
    auto parameters =
        optionalMember(model, "supported_parameters", stringList, "supported_parameters");
    auto contextLength = optionalMember(model, "context_length", readInteger, "context_length");
    std::optional<std::int64_t> maxCompletion;
    if (const JSONValue* top = model.member("top_provider"); top && !top->isNull()) {
      if (!top->isObject()) throw ProviderReplyDecodingError("top_provider");
      maxCompletion = optionalMember(*top, "max_completion_tokens", readInteger,
                                     "top_provider.max_completion_tokens");
    }

    // Unset modalities pass, since nothing rules text out; ["text","image"] passes and ["image"]
    // is skipped. Skipping happens before the insert below, so a skipped entry does not claim its
    // identifier.
    if (modalities && std::ranges::find(*modalities, "text") == modalities->end()) continue;
    if (platform::trimmed(*id).empty()) continue;
    std::string modelID = openRouterModelName(*id);
    if (!seen.insert(modelID).second) continue;
    OpenRouterAIModelOption option;
    option.modelID = modelID;
    option.displayName = platform::trimmed(*name);
    if (option.displayName.empty()) option.displayName = modelDisplayName(modelID);
    // Three outcomes: unset when the list is absent, true when it has both "tools" and
    // "tool_choice", otherwise false. ["tools"] alone gives false.
    if (parameters) {
      option.supportsToolCalling =
          std::ranges::find(*parameters, "tools") != parameters->end() &&
          std::ranges::find(*parameters, "tool_choice") != parameters->end();
    }
    option.metadata = {contextLength, maxCompletion};
    options.push_back(std::move(option));
  }
  return options;
}

platform::Task<std::vector<OpenRouterAIModelOption>> OpenRouterAIService::fetchModels(
    std::shared_ptr<platform::HttpClient> session, std::string baseURL) {
  if (!baseURL.starts_with("https://") && !baseURL.starts_with("http://"))
    throw Error(Code::invalidURL);
  platform::HttpRequest http{.url = baseURL + "/api/v1/models", .method = "GET"};
  http.idleTimeoutSeconds = 60;
  co_return co_await performModelsRequest(std::move(http), std::move(session));
}

platform::Task<std::vector<OpenRouterAIModelOption>> OpenRouterAIService::fetchModels(
    std::string apiKey, std::shared_ptr<platform::HttpClient> session, std::string baseURL) {
  const std::string key = platform::trimmed(apiKey);
  // Tested before the base URL, so a blank key is reported as missing even when the URL is bad
  // too.
  if (key.empty()) throw Error(Code::missingAPIKey);
  if (!baseURL.starts_with("https://") && !baseURL.starts_with("http://"))
    throw Error(Code::invalidURL);
  platform::HttpRequest http{.url = baseURL + "/api/v1/models", .method = "GET"};
  http.headers.set("Authorization", "Bearer " + key);
  http.idleTimeoutSeconds = 60;
  co_return co_await performModelsRequest(std::move(http), std::move(session));
}

platform::Task<void> OpenRouterAIService::verifyAPIKey(
    std::string apiKey, std::shared_ptr<platform::HttpClient> session,
    OpenRouterEndpoints endpoints) {
  const std::string key = platform::trimmed(apiKey);
  if (key.empty()) throw Error(Code::missingAPIKey);
  // Refers to the coroutine's own copy of endpoints, so it stays valid across the co_await below.
  const std::string& baseURL = endpoints.apiBaseURL;
  if (!baseURL.starts_with("https://") && !baseURL.starts_with("http://"))
    throw Error(Code::invalidURL);
  platform::HttpRequest http{.url = baseURL + "/api/v1/key", .method = "GET"};
  http.headers.set("X-Api-Key", key);
  http.headers.set("HTTP-Referer", endpoints.productAddress);
  http.headers.set("X-OpenRouter-Title", "Ondrel");
  http.headers.set("Accept", "application/json");
  http.idleTimeoutSeconds = 60;
  // A session of its own that keeps no cookies and never carries the key to a redirect target.
  platform::HttpClientConfiguration configuration{.redirectPolicy =
                                                      platform::HttpClient::refuseRedirects()};
  // The session may be null; the check then runs without additional certificates.
  if (session)
    configuration.additionalTrustedCertificatesFile =
        session->configuration().additionalTrustedCertificatesFile;
  auto checkSession = platform::HttpClient::make(std::move(configuration));
  // The status alone decides: a normal return means that the key was accepted, and the reply body
  // is dropped.
  co_await sendCheckedRequest(std::move(http), checkSession, statusFailure<Error>(Code::failed));
}

void registerOpenRouterProvider(OpenRouterEndpoints endpoints) {
  // The base URL is copied into the factory function, which can be called long after endpoints is
  // gone. The product address is left behind because turns do not send it. Services made here
  // share one HttpClient.
  AIStreamProviderFactory::registerConcreteProvider(
      AIProvider::openRouter,
      [baseURL = endpoints.apiBaseURL](const AIStreamProviderFactory::ProviderInputs& inputs) {
        return std::make_shared<OpenRouterAIService>(inputs.userDefaults, inputs.notesQuery,
                                                     AIStreamProviderFactory::makeCredentialStore(),
                                                     platform::HttpClient::shared(), baseURL);
      });
}

}  // namespace ondrel
