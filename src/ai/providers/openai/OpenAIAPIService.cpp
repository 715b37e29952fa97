/*
 * Turns a chat request into a streamed Responses call and feeds the reply back as events. stream()
 * refuses an empty prompt and otherwise starts run(), which fetches the key, has buildRequest()
 * make the HTTP request and then takes one of two paths: the notes-tool loop or a single call.
 * Both paths parse the reply with the ChatGPT service's event reader, whose errors translate()
 * rewords for this provider. verifyAPIKey() goes around the stream machinery but shares
 * buildRequest(), so a change to the body affects the key check too.
 */
#include "ai/providers/openai/OpenAIAPIService.h"

#include <algorithm>

#include "ai/core/models/AIModelIdentifier.h"
#include "ai/core/models/AIModelProfile.h"
#include "ai/core/models/ModelReasoningOptions.h"
#include "ai/core/tools/NotesQueryFunctionCall.h"
#include "ai/core/tools/NotesQueryToolOffer.h"
#include "ai/core/tools/NotesToolLoop.h"
#include "ai/core/transport/AITransport.h"
#include "ai/core/transport/APIProviderRequests.h"
#include "ai/core/wire/ResponsesProviderStream.h"
#include "ai/core/wire/SSEParser.h"
#include "ai/providers/openai/ChatGPTResponsesAIService.h"
#include "notes/NotesQueryService.h"
#include "platform/Files.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/Utf8.h"

namespace ondrel {

namespace {

using Code = OpenAIAPIServiceError::Code;
using Service = ChatGPTResponsesAIService;

}  // namespace

// Only failed uses the status. With failed, 401 and "Incorrect API key" the result is "OpenAI API
// returned status 401: Incorrect API key"; the cases without a placeholder ignore the payload as
// well.
std::string OpenAIAPIErrorCases::describe(Code code, int status, const std::string& payload) {
  switch (code) {
    case Code::attachmentTooLarge:
      return platform::localizedFormat(
          "\"%@\" is too large to send. Remove it or choose a smaller file.", {payload});
    case Code::failed:
      return platform::localizedFormat("OpenAI API returned status %lld: %@",
                                       {std::to_string(status), payload});
    case Code::responseFailed:
      return platform::localizedFormat("OpenAI API response failed: %@", {payload});
    case Code::emptyPrompt:
      return platform::localized("Ask a question first.");
    case Code::missingAPIKey:
      return platform::localized("Add an OpenAI API key in Settings first.");
    case Code::invalidModel:
      return platform::localized("OpenAI API model is invalid.");
    case Code::invalidURL:
      return platform::localized("OpenAI API URL is invalid.");
    case Code::emptyResponse:
      return platform::localized("OpenAI API finished without returning an answer.");
  }
  // Reached only if code holds a value outside the enum, since each enumerator returns above.
  return {};
}

namespace {

OpenAIAPIServiceError translated(const ChatGPTResponsesAIServiceError& error) {
  return sameNamedProviderError<OpenAIAPIServiceError>(error, Code::missingAPIKey);
}

// Takes an exception_ptr, so it can be handed a failure of whatever type leaves run().
std::exception_ptr translate(std::exception_ptr error) {
  return providerResponsesFailure<OpenAIAPIServiceError>(error, translated);
}

}  // namespace

// The base URL is not checked here: a bad one surfaces as invalidURL when a request is built. A
// null notesQuery is allowed and keeps turns off the notes-tool loop.
OpenAIAPIService::OpenAIAPIService(std::shared_ptr<const CredentialStoring> keychain,
                                   std::shared_ptr<platform::HttpClient> urlSession,
                                   std::filesystem::path imageRoot, std::string baseURL,
                                   std::shared_ptr<NotesQueryService> notesQuery)
    : keychain_(std::move(keychain)),
      urlSession_(std::move(urlSession)),
      imageRoot_(std::move(imageRoot)),
      baseURL_(std::move(baseURL)),
      notesQuery_(std::move(notesQuery)) {}

AIEventStream OpenAIAPIService::stream(AIStreamRequest request) {
  if (!request.input.hasPromptContent()) {
    // The error is delivered through the stream instead of being thrown, so callers meet it where
    // they meet network failures: when they read.
    auto [stream, continuation] = platform::makeThrowingStream<AIStreamEvent>();
    continuation.finish(OpenAIAPIServiceError(Code::emptyPrompt));
    return std::move(stream);
  }
  // The closure shares ownership, so the service survives until the turn ends even if its owner
  // lets go. This needs the service to be held by a shared_ptr already; otherwise
  // shared_from_this() throws.
  auto self = shared_from_this();
  return makeResponsesProviderStream(
      [self, request = std::move(request)](AIEventContinuation continuation) {
        return run(self, request, std::move(continuation));
      },
      translate);
}

platform::HttpRequest OpenAIAPIService::makeURLRequest(const AIStreamRequest& request,
                                                       const std::string& apiKey) const {
  return buildRequest(request, apiKey, baseURL_, &imageRoot_);
}

// Static, so that the key check can use it without a service or a keychain. The URL and the model
// are checked before any attachment is looked at.
platform::HttpRequest OpenAIAPIService::buildRequest(const AIStreamRequest& request,
                                                     const std::string& apiKey,
                                                     const std::string& baseURL,
                                                     const std::filesystem::path* imageRoot) {
  // Only the scheme is checked. The path is appended as it is further down, so the base URL has to
  // come without a trailing slash.
  if (!baseURL.starts_with("https://") && !baseURL.starts_with("http://"))
    throw OpenAIAPIServiceError(Code::invalidURL);
  std::string_view modelID = request.model;
  // Seven is the length of "openai:". The prefix goes first and the spaces after it, so
  // "openai:gpt-6-sol" becomes "gpt-6-sol" and "openai:   " becomes empty and is refused.
  if (modelID.starts_with("openai:")) modelID.remove_prefix(7);
  std::string model = platform::trimmed(modelID);
  if (model.empty()) throw OpenAIAPIServiceError(Code::invalidModel);

  // The shared body builder gets a copy with these features switched off. The original must stay
  // untouched: the profile lookup and token estimate below read it, and run() decides on the notes
  // tool and the retries from it.
  AIStreamRequest derived = request;
  derived.model = model;
  derived.conversationID.reset();
  derived.webFetchMode = AIWebFetchMode::off;
  derived.nativeWebFetchURLs.clear();
  derived.allowsGeneratedImages = false;
  derived.allowsLocalNotesQuery = false;
  derived.transportRetryPolicy = AITransportRetryPolicy{{}, 0};

  Service::ImageLocator images;
  Service::AttachmentLocator attachments;
  // Without a root both locators stay unset, as in the key check, which has no attachments. The
  // lambdas copy the root, so they do not depend on the caller's pointer.
  if (imageRoot) {
    std::filesystem::path root = *imageRoot;
    images =
        [root](const ChatMessage::ImageAttachment& image) -> std::optional<std::filesystem::path> {
      return platform::Files::pathInside(root, image.relativePath);
    };
    attachments = [root](const ChatMessage::Attachment& a) -> std::optional<std::filesystem::path> {
      return platform::Files::pathInside(root, a.relativePath);
    };
  }
  auto built = Service::makeResponsesRequestBody(
      derived, images, attachments, true, false,
      [](const std::filesystem::path& path, Service::Budget& budget) {
        return Service::attachmentContentPart(path, budget);
      });

  JSONValue::Object body{{"model", model}, {"store", false}, {"stream", true}};
  // Looked up with the model ID as the caller gave it, prefix included, not with the stripped
  // name.
  auto profile = AIModelProfile::forModelID(request.model, providerForModelID(request.model));
  if (profile.maxOutputTokens) {
    std::int64_t limit = *profile.maxOutputTokens;
    auto estimate = request.estimatedInputTokens(AIProvider::openAIAPI);
    if (profile.contextLimitTokens && estimate) {
      // Caps the output to what the context still has room for. With a limit of 8000, a context of
      // 100000 and an estimate of 95000, 5000 remain and become the limit. With an estimate of
      // 120000 nothing remains, the limit drops to 1, and the floor below raises it to 16. A
      // negative estimate counts as 0.
      std::int64_t remaining = *profile.contextLimitTokens - std::max<std::int64_t>(*estimate, 0);
      limit = remaining < 1 ? std::min<std::int64_t>(limit, 1) : std::min(remaining, limit);
    }
    body.set("max_output_tokens", std::max<std::int64_t>(limit, 16));
  }
  body.set("instructions", built.instructions);
  body.set("input", toJSON(built.input));
  body.set("include", toJSON(built.include));
  // Tools and reasoning are left out of the body when the builder returns none, rather than sent
  // as null.
  if (built.tools) body.set("tools", toJSON(*built.tools));
  body.set("tool_choice", built.toolChoice);
  body.set("parallel_tool_calls", built.parallelToolCalls);
  if (built.reasoning) body.set("reasoning", built.reasoning->toJSON());

  platform::HttpRequest http{.url = baseURL + "/v1/responses", .method = "POST"};
  // A pasted key may end in a newline, which must not get into a header line.
  http.headers.set("Authorization", "Bearer " + platform::trimmed(apiKey));
  http.headers.set("Content-Type", "application/json");
  http.headers.set("Accept", "text/event-stream");
  http.body = JSONValue(std::move(body)).serialized();
  http.idleTimeoutSeconds = 60;
  return http;
}

// A static coroutine that takes its arguments by value: they live in the coroutine frame, so the
// service, the request and the continuation stay valid across each suspension.
platform::Task<void> OpenAIAPIService::run(std::shared_ptr<OpenAIAPIService> self,
                                           AIStreamRequest request,
                                           AIEventContinuation continuation) {
  auto keychain = self->keychain_;
  auto key = co_await platform::onBackground(
      [keychain] { return keychain->readString(CredentialAccount::kOpenAIAPIKey); });
  // A failed keychain read passes on the store's own error; a missing or empty entry becomes
  // missingAPIKey.
  if (!key) throw key.error();
  if (!*key || (*key)->empty()) throw OpenAIAPIServiceError(Code::missingAPIKey);
  // Attachments are read, encoded and re-encoded here: never on the main executor.
  auto http = co_await platform::onBackground(
      [self, request, apiKey = **key] { return self->makeURLRequest(request, apiKey); });
  // Decided on the caller's request, since the copy inside buildRequest() has the notes query
  // switched off.
  if (offersNotesQueryTool(request, {.hasNotesQuery = self->notesQuery_ != nullptr,
                                     .nativePageFetchExcludesNotesTool = true})) {
    // Supplies what the shared loop needs from this provider: how to read a reply and which errors
    // to raise. The collector sees the raw events alongside the parser, because the follow-up
    // request has to replay the model's call.
    NotesToolLoopProvider provider{
        .provider = AIProvider::openAIAPI,
        .readReply =
            [](platform::AsyncThrowingStream<std::string> bytes, AIEventContinuation inner,
               AIProvider provider, std::shared_ptr<ResponsesOutputItemCollector> collector) {
              return Service::consumeResponsesEventStream(
                  std::move(bytes), std::move(inner), provider,
                  [collector](const SSEEvent& event) { collector->record(event); });
            },
        .failed =
            [](int status, std::string message) {
              return std::make_exception_ptr(
                  OpenAIAPIServiceError(Code::failed, status, std::move(message)));
            },
        .emptyResponse = std::make_exception_ptr(OpenAIAPIServiceError(Code::emptyResponse))};
    co_await streamWithNotesTool(std::move(http), std::move(request), std::move(provider),
                                 self->notesQuery_, self->urlSession_, std::move(continuation));
    // The request, the HTTP message and the continuation have been moved away, so nothing below
    // may run after the loop.
    co_return;
  }
  auto budget = std::make_shared<AITransportRetryBudget>(
      AITransportRetryBudget{request.transportRetryPolicy});
  auto response = co_await AITransport::bytesWithRetry(std::move(http), self->urlSession_, budget,
                                                       request.usesNoTools());
  int status = response.response.statusCode;
  // Status 0 is not treated as a failure. For a real error status the body is still unread bytes,
  // so the message has to be awaited before throwing.
  if (status != 0 && !isSuccessStatus(status)) {
    std::string message = co_await Service::errorMessageFromBytes(std::move(response.body));
    throw OpenAIAPIServiceError(Code::failed, status, std::move(message));
  }
  co_await Service::consumeResponsesEventStream(std::move(response.body), continuation,
                                                std::nullopt);
}

// Tries the JSON error message first, then the raw body if it is valid UTF-8. The limit is in
// bytes and cuts between characters: a two-byte character followed by 16383 letters makes 16385
// bytes, so the last letter is dropped.
std::string OpenAIAPIService::errorMessage(std::string_view body) {
  constexpr std::size_t kShownLimit = 16'384;
  if (auto object = parseJSONObject(body)) {
    if (const auto* error = object->find("error"); error && error->isObject()) {
      if (const auto* message = error->member("message"); message && message->isString())
        return std::string(platform::utf8Prefix(*message->asString(), kShownLimit));
    }
  }
  if (isValidUTF8(body)) return std::string(platform::utf8Prefix(body, kShownLimit));
  return "Unknown error";
}

// Sends a real, minimal request; returning without an exception means the key was accepted. Only
// the status is judged, and the body is read just to explain a failure. The errors do not pass
// through translate().
platform::Task<void> OpenAIAPIService::verifyAPIKey(std::string apiKey,
                                                    std::shared_ptr<platform::HttpClient> session,
                                                    std::string baseURL) {
  AIStreamRequest request;
  request.input.request = "OK";
  request.model = "openai:gpt-6-sol";
  request.reasoningEffort = defaultReasoningEffort(request.model).value_or("none");
  request.transportRetryPolicy = AITransportRetryPolicy{{}, 0};
  // The null root means no file is read, so building the request here needs no background hop.
  auto http = buildRequest(request, apiKey, baseURL, nullptr);
  auto reply = co_await AITransport::data(std::move(http), session);
  int status = reply.response.statusCode;
  if (status != 0 && !isSuccessStatus(status))
    throw OpenAIAPIServiceError(Code::failed, status, errorMessage(reply.body));
}

}  // namespace ondrel
