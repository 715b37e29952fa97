/*
 * Turns a request for a user-configured server into chat-completions traffic and the reply into
 * stream events. stream hands the request to performStream, which settles configuration, key,
 * model and base URL before it builds the body, then either passes everything to the notes-tool
 * loop or sends the request itself and gives the response to readResponse. Failures on this path
 * are thrown, and completed is yielded only after an answer was found. fetchModels stands apart
 * from turns, but shares the base URL check and the key rule.
 */
#include "ai/providers/custom/CustomOpenAIService.h"

#include <algorithm>

#include "ai/core/AIReportedUsage.h"
#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/credentials/ProviderCredentials.h"
#include "ai/core/models/AIModelIdentifier.h"
#include "ai/core/models/ProviderSettings.h"
#include "ai/core/tools/NotesQueryToolOffer.h"
#include "ai/core/tools/NotesToolLoop.h"
#include "ai/core/transport/AITransport.h"
#include "ai/core/transport/APIProviderRequests.h"
#include "ai/core/transport/LocalHTTPURL.h"
#include "ai/core/wire/ChatCompletionMessage.h"
#include "ai/core/wire/ChatCompletionStreamReader.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/UserDefaults.h"

namespace ondrel {

namespace {

using Code = CustomOpenAIErrorCases::Code;
using Error = CustomOpenAIServiceError;

// A refused redirect comes back as a reply with its own 3xx status, which the status checks then
// report as a failure. A session passed in by a caller keeps whatever policy it was made with.
std::shared_ptr<platform::HttpClient> ownSession() {
  return platform::HttpClient::make({.redirectPolicy = platform::HttpClient::refuseRedirects()});
}

}  // namespace

// Only failed uses the status, and only failed and streamFailed use the payload; for the other
// codes both are ignored. The status goes in as text because the format arguments are strings.
std::string CustomOpenAIErrorCases::describe(Code code, int status, const std::string& payload) {
  switch (code) {
    case Code::failed:
      return platform::localizedFormat("OpenAI-compatible API returned status %lld: %@",
                                       {std::to_string(status), payload});
    case Code::streamFailed:
      return platform::localizedFormat("OpenAI-compatible API returned an error: %@", {payload});
    case Code::emptyPrompt:
      return platform::localized("Ask a question first.");
    case Code::missingConfiguration:
      return platform::localized("Configure the OpenAI-compatible API in Settings first.");
    case Code::invalidBaseURL:
      return platform::localized("Enter a valid HTTPS or local HTTP API base URL.");
    case Code::invalidModel:
      return platform::localized("Select an OpenAI-compatible model first.");
    case Code::emptyResponse:
      return platform::localized("OpenAI-compatible API finished without returning an answer.");
  }
  // Reached only by a value outside the enum.
  return {};
}

// A null notesQuery is allowed and means that no notes tool is offered. A null urlSession is
// replaced here, so the turns need no check for one.
CustomOpenAIService::CustomOpenAIService(std::shared_ptr<NotesQueryService> notesQuery,
                                         std::shared_ptr<const CredentialStoring> keychain,
                                         std::shared_ptr<platform::UserDefaults> userDefaults,
                                         std::shared_ptr<platform::HttpClient> urlSession)
    : notesQuery_(std::move(notesQuery)),
      keychain_(std::move(keychain)),
      userDefaults_(std::move(userDefaults)),
      urlSession_(urlSession ? std::move(urlSession) : ownSession()) {}

// Returns the text as typed apart from the outer blanks; it is not normalised, so a trailing slash
// is left for endpoint to remove.
std::string CustomOpenAIService::validatedBaseURL(std::string_view baseURL) {
  std::string text = platform::trimmed(baseURL);
  auto origin = urlOrigin(text);
  if (!origin) throw Error(Code::invalidBaseURL);
  if (origin->scheme == "https") return text;
  if (origin->scheme == "http" && isLocalHost(origin->host)) return text;
  throw Error(Code::invalidBaseURL);
}

// Turns only the service's own error into false; any other exception passes through.
bool CustomOpenAIService::isValidBaseURL(std::string_view baseURL) {
  try {
    validatedBaseURL(baseURL);
    return true;
  } catch (const CustomOpenAIServiceError&) {
    return false;
  }
}

std::string CustomOpenAIService::endpoint(std::string_view baseURL, std::string_view component) {
  std::string url(baseURL);
  while (url.ends_with('/')) url.pop_back();
  return url + "/" + std::string(component);
}

AIEventStream CustomOpenAIService::stream(AIStreamRequest request) {
  return providerTurnStream<Error>(*this, std::move(request), &performStream);
}

// The service is held by shared pointer and the rest by value, because the coroutine suspends and
// may outlive the caller's objects. The checks run in a fixed order and the first failure is the
// one reported: a blank model is named before a bad base URL.
platform::Task<void> CustomOpenAIService::performStream(std::shared_ptr<CustomOpenAIService> self,
                                                        AIStreamRequest request,
                                                        AIEventContinuation continuation) {
  // A bare "local-model" or a "custom-openai:cfg-1" without a model part has no configuration to
  // look up and ends here.
  auto configurationID = customProviderID(request.model);
  if (!configurationID) throw Error(Code::missingConfiguration);
  std::optional<CustomOpenAIProviderConfiguration> configuration;
  for (auto& candidate : loadCustomOpenAIProviders(*self->userDefaults_)) {
    // A disabled configuration is treated like an absent one, so the user gets the same message
    // for both.
    if (candidate.id == *configurationID && candidate.isEnabled) {
      configuration = std::move(candidate);
      break;
    }
  }
  if (!configuration) throw Error(Code::missingConfiguration);
  // The key is stored per configuration: the account is the prefix followed by the id, as in
  // "customOpenAIAPIKey.cfg-1".
  auto key = co_await readProviderCredential(
      self->keychain_,
      std::string(CredentialAccount::kCustomOpenAIAPIKeyPrefix) + configuration->id);
  std::string model = platform::trimmed(customModelName(request.model));
  if (model.empty()) throw Error(Code::invalidModel);
  // The stored text is checked at every use, so a saved remote HTTP address cannot receive the
  // key.
  std::string baseURL = validatedBaseURL(configuration->baseURL);

  platform::HttpRequest http{.url = endpoint(baseURL, "chat/completions"), .method = "POST"};
  // A blank key counts as none. The header is then left out, as servers without authentication
  // need no key.
  if (key && !platform::trimmed(*key).empty())
    http.headers.set("Authorization", "Bearer " + platform::trimmed(*key));
  http.headers.set("Content-Type", "application/json");
  http.headers.set("Accept", "text/event-stream");
  http.idleTimeoutSeconds = 60;
  JSONValue::Array messages;
  for (const auto& message : ChatCompletionMessage::buildMessages(request.input, request.history))
    messages.push_back(message.encoded());
  // No tools are listed here. The notes-tool loop starts from this same request and adds them
  // itself.
  http.body = JSONValue(JSONValue::Object{
                            {"model", model}, {"messages", std::move(messages)}, {"stream", true}})
                  .serialized();

  // Without a notes service there is nothing to offer, and a turn with web search on also goes out
  // without the tool.
  if (offersNotesQueryTool(request, {.hasNotesQuery = self->notesQuery_ != nullptr,
                                     .nativePageFetchExcludesNotesTool = true})) {
    // These hand the loop this provider's own errors, so a failure reads the same with and without
    // the tool.
    NotesToolLoopProvider provider{
        .provider = AIProvider::customOpenAI,
        .wireFormat = NotesToolWireFormat::chatCompletions,
        .failed = statusFailure<Error>(Code::failed),
        .emptyResponse = std::make_exception_ptr(Error(Code::emptyResponse))};
    co_await streamWithNotesTool(std::move(http), std::move(request), std::move(provider),
                                 self->notesQuery_, self->urlSession_, std::move(continuation));
    // Request, body and continuation have been moved into the loop, so nothing below may run.
    co_return;
  }
  auto budget = std::make_shared<AITransportRetryBudget>(
      AITransportRetryBudget{request.transportRetryPolicy});
  // A server error may be answered by sending again only within the request's retry policy, and
  // the last argument tells the transport whether the turn is free of tools.
  auto response = co_await AITransport::bytesWithRetry(std::move(http), self->urlSession_, budget,
                                                       request.usesNoTools());
  // Outside the retry on purpose: once reading starts, text may already have been yielded, and a
  // second attempt would repeat it.
  co_await readResponse(std::move(response), std::move(continuation));
}

// Tells three replies apart: a failure status, one whole JSON answer, and an event stream. When it
// throws, the continuation is left unfinished for the caller.
platform::Task<void> CustomOpenAIService::readResponse(platform::HttpStreamingResponse response,
                                                       AIEventContinuation continuation) {
  const int status = response.response.statusCode;
  // Status 0 counts as no failure here and also skips the JSON branch, so such a reply is read as
  // an event stream.
  if (status != 0 && !isSuccessStatus(status)) {
    std::string message =
        co_await ChatCompletionAPIErrorResponse::readMessage(std::move(response.body));
    throw Error(Code::failed, status, std::move(message));
  }
  const auto mime = response.response.mimeType();
  // Some servers answer in one piece although "stream" was asked for. Any type containing "json"
  // counts, whatever its case.
  if (status != 0 && mime && platform::lowercasedASCII(*mime).find("json") != std::string::npos) {
    std::string body;
    while (auto chunk = co_await response.body.next()) body += *chunk;
    auto object = parseJSONObject(body);
    if (!object) throw Error(Code::emptyResponse);
    // Comes before the look at the choices: an error inside a successful reply should show its own
    // message, not the one for an empty answer.
    if (object->contains("error"))
      throw Error(Code::streamFailed, ChatCompletionAPIErrorResponse::message(body));
    const auto* message = ChatCompletionChunk::firstChoiceMessage(*object);
    // The content may be a plain string or a list of parts; the parts "Hi " and "there" become "Hi
    // there".
    auto text = message ? ChatCompletionChunk::contentText(message->find("content")) : std::nullopt;
    if (!text || text->empty()) throw Error(Code::emptyResponse);
    // Usage is yielded only once there is a text, so an empty answer fails without any event.
    if (auto usage = AIReportedUsage::fromChatCompletionChunk(*object))
      continuation.yield(AIStreamEvent::usageReported(std::move(*usage)));
    continuation.yield(AIStreamEvent::assistantMessage(std::move(*text)));
    continuation.yield(AIStreamEvent::completed());
    continuation.finish();
    co_return;
  }
  // Reasoning is yielded as events of its own and does not count as an answer.
  ChatCompletionStreamReading reading{
      .reasoning = ChatCompletionStreamReading::Reasoning::besideText,
      .streamFailed = messageFailure<Error>(Code::streamFailed)};
  bool answered =
      co_await readChatCompletionEvents(std::move(response.body), continuation, reading);
  // False means that no answer text arrived, for instance after reasoning alone. What was already
  // yielded stays with the consumer.
  if (!answered) throw Error(Code::emptyResponse);
  continuation.yield(AIStreamEvent::completed());
  continuation.finish();
}

// Strict about the form: one entry without a string "id" fails the whole list. An empty "data"
// array is valid and gives an empty list.
platform::Task<std::vector<APIProviderModelOption>> CustomOpenAIService::fetchModels(
    std::string baseURL, std::optional<std::string> apiKey, std::string configurationID,
    std::shared_ptr<platform::HttpClient> session) {
  std::string base = validatedBaseURL(baseURL);
  platform::HttpRequest http{.url = endpoint(base, "models"), .method = "GET"};
  if (apiKey && !platform::trimmed(*apiKey).empty())
    http.headers.set("Authorization", "Bearer " + platform::trimmed(*apiKey));
  http.idleTimeoutSeconds = 60;
  if (!session) session = ownSession();
  auto reply =
      co_await sendCheckedRequest(std::move(http), session, statusFailure<Error>(Code::failed));
  auto object = parseJSONObject(reply.body);
  const JSONValue* data = object ? object->find("data") : nullptr;
  if (!data || !data->asArray()) throw ProviderReplyDecodingError("data");
  std::vector<APIProviderModelOption> options;
  for (const auto& entry : *data->asArray()) {
    const JSONValue* id = entry.member("id");
    if (!id || !id->asString()) throw ProviderReplyDecodingError("data.id");
    // With "cfg-1", the id "A-Model" becomes "custom-openai:cfg-1:A-Model". performStream later
    // finds the configuration through that middle part.
    std::string modelID = customOpenAIModelID(*id->asString(), configurationID);
    options.push_back({modelID, modelDisplayName(modelID)});
  }
  // The prefix is the same for all, so the server's names decide. Names that differ only in case
  // keep the server's order.
  std::ranges::stable_sort(options, [](const auto& a, const auto& b) {
    return platform::lowercasedASCII(a.modelID) < platform::lowercasedASCII(b.modelID);
  });
  co_return options;
}

void registerCustomOpenAIProvider() {
  AIStreamProviderFactory::registerConcreteProvider(
      AIProvider::customOpenAI, [](const AIStreamProviderFactory::ProviderInputs& inputs) {
        // No session is passed, so each provider made here gets its own one without redirects.
        return std::make_shared<CustomOpenAIService>(
            inputs.notesQuery, AIStreamProviderFactory::makeCredentialStore(), inputs.userDefaults);
      });
}

}  // namespace ondrel
