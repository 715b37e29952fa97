/*
 * Turns one chat turn into an HTTP request for DeepSeek and feeds the streamed reply into an event
 * stream. A turn starts in stream, which hands run to the shared turn helper; run picks the road,
 * reads the key, builds the request in the background and then either enters the notes-tool loop
 * or sends the request once. The road is chosen a single time and passed along as a flag, because
 * the URL, the body fields and the reply reader must all agree on it. Key verification goes
 * through the same request builder with streaming off. Most helpers are static and depend only on
 * their arguments.
 */
#include "ai/providers/deepseek/DeepSeekAIService.h"

#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/chat/ChatImageFolder.h"
#include "ai/core/credentials/ProviderCredentials.h"
#include "ai/core/models/AIModelIdentifier.h"
#include "ai/core/models/AIProviderCapabilities.h"
#include "ai/core/models/ModelReasoningOptions.h"
#include "ai/core/models/OutputTokenLimit.h"
#include "ai/core/models/ReasoningEffort.h"
#include "ai/core/tools/NotesQueryFunctionCall.h"
#include "ai/core/tools/NotesQueryToolOffer.h"
#include "ai/core/tools/NotesToolLoop.h"
#include "ai/core/transport/AITransport.h"
#include "ai/core/transport/APIProviderRequests.h"
#include "ai/core/wire/ChatCompletionMessage.h"
#include "ai/core/wire/ChatCompletionStreamReader.h"
#include "ai/core/wire/SSEParser.h"
#include "ai/providers/openai/ChatGPTResponsesAIService.h"
#include "ai/providers/openai/ChatGPTResponsesAIServiceError.h"
#include "platform/Files.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"

namespace ondrel {

namespace {

using Code = DeepSeekErrorCases::Code;
using Error = DeepSeekAIServiceError;
using Service = ChatGPTResponsesAIService;

// Removes at most one prefix (9 characters) and trims afterwards, so a prefix behind leading
// blanks survives the first call: " deepseek:x" gives "deepseek:x", and only a second call gives
// "x". Callers that need the bare name in that case apply it twice.
std::string withoutNamespace(std::string_view model) {
  if (model.starts_with("deepseek:")) model.remove_prefix(9);
  return platform::trimmed(model);
}

// Maps each error of the shared Responses pipeline to a DeepSeek one. Size and account errors have
// no code of their own here, so they become responseFailed with the explanation in the payload.
// Only failed carries an HTTP status along.
Error translated(const ChatGPTResponsesAIServiceError& error) {
  using From = ChatGPTResponsesAIServiceError::Code;
  switch (error.code()) {
    case From::attachmentTooLarge:
      return {Code::responseFailed, "Attachment " + error.payload() + " was rejected."};
    case From::failed:
      return {Code::failed, error.status(), error.payload()};
    case From::responseFailed:
      return {Code::responseFailed, error.payload()};
    case From::emptyPrompt:
      return {Code::emptyPrompt};
    case From::missingAccountID:
      return {Code::responseFailed, "ChatGPT account session was not available."};
    case From::invalidURL:
      return {Code::invalidURL};
    case From::emptyResponse:
      return {Code::emptyResponse};
  }
  // Reached only when the code matches none of the enumerators above. With no default label,
  // compilers can warn when a new enumerator is left out of the switch.
  return {Code::emptyResponse};
}

std::exception_ptr translate(std::exception_ptr error) {
  return providerResponsesFailure<Error>(error, translated);
}

// Support is checked against one fixed model, not the model of the turn, so both chat-road fields
// accept the same set of efforts for every model. Text that doesn't parse and an unsupported
// effort both give nullopt, which callers turn into a missing field.
std::optional<ReasoningEffort> supportedReasoningEffort(std::string_view effort) {
  auto parsed = parseReasoningEffortText(effort);
  if (!parsed || !supportsReasoningEffort(rawValue(*parsed), "deepseek:deepseek-flash"))
    return std::nullopt;
  return parsed;
}

}  // namespace

// The payload means something different per code: the reply's text for the failures, a model name
// for unsupportedSearchModel, a file name for unsupportedAttachment. The status is used by failed
// alone.
std::string DeepSeekErrorCases::describe(Code code, int status, const std::string& payload) {
  switch (code) {
    case Code::failed:
      // The arguments fill the placeholders in order, so the status must stay first: 429 with
      // "busy" reads "DeepSeek returned status 429: busy".
      return platform::localizedFormat("DeepSeek returned status %lld: %@",
                                       {std::to_string(status), payload});
    case Code::responseFailed:
      return platform::localizedFormat("DeepSeek response failed: %@", {payload});
    case Code::unsupportedSearchModel:
      return platform::localizedFormat("DeepSeek web search is not available for \"%@\".",
                                       {payload});
    case Code::unsupportedAttachment:
      return platform::localizedFormat(
          "DeepSeek Vision supports image attachments only. Remove \"%@\" or choose an image.",
          {payload});
    case Code::emptyPrompt:
      return platform::localized("Ask a question first.");
    case Code::missingAPIKey:
      return platform::localized("Add a DeepSeek API key in Settings first.");
    case Code::invalidModel:
      return platform::localized("DeepSeek model is invalid.");
    case Code::invalidURL:
      return platform::localized("DeepSeek URL is invalid.");
    case Code::emptyResponse:
      return platform::localized("DeepSeek finished without returning an answer.");
  }
  return {};
}

std::string DeepSeekAIService::defaultBaseURL() { return ONDREL_DEEPSEEK_API_BASE_URL; }

DeepSeekAIService::DeepSeekAIService(std::shared_ptr<NotesQueryService> notesQuery,
                                     std::shared_ptr<const CredentialStoring> keychain,
                                     std::shared_ptr<platform::HttpClient> urlSession,
                                     std::filesystem::path imageRoot, std::string baseURL)
    : notesQuery_(std::move(notesQuery)),
      keychain_(std::move(keychain)),
      urlSession_(std::move(urlSession)),
      imageRoot_(std::move(imageRoot)),
      baseURL_(std::move(baseURL)) {}

// With search off the model family alone decides. Any other search mode admits just
// deepseek-v4-pro and throws for the rest, so a search request never falls back silently to the
// chat road. The payload is the name without its prefix, ready for the message.
bool DeepSeekAIService::usesResponsesAPI(std::string_view model, AIWebSearchMode webSearchMode) {
  const std::string bare = withoutNamespace(model);
  if (webSearchMode != AIWebSearchMode::off) {
    if (withoutNamespace(bare) != "deepseek-v4-pro")
      throw Error(Code::unsupportedSearchModel, bare);
    return true;
  }
  return isDeepSeekV4FamilyModel(bare);
}

// Has three outcomes: "disabled" for none, "enabled" for any other supported effort, and nullopt,
// which leaves the field out and the choice to the service.
std::optional<std::string> DeepSeekAIService::chatThinking(std::string_view effort) {
  auto supported = supportedReasoningEffort(effort);
  if (!supported) return std::nullopt;
  return *supported == ReasoningEffort::none ? "disabled" : "enabled";
}

// The effort none yields no value here because chatThinking already expresses it: "none" sends
// thinking "disabled" and no reasoning_effort, while a supported "high" sends "enabled" together
// with "high".
std::optional<std::string> DeepSeekAIService::chatReasoningEffort(std::string_view effort) {
  auto supported = supportedReasoningEffort(effort);
  if (!supported || *supported == ReasoningEffort::none) return std::nullopt;
  return std::string(rawValue(*supported));
}

// Unlike the chat road, this only parses the effort and does not ask whether a model supports it.
// Medium is left out of the body, xhigh is lowered to "high", and the rest, none included, go out
// under their own raw value.
std::optional<std::string> DeepSeekAIService::responsesReasoningEffort(std::string_view effort) {
  auto parsed = parseReasoningEffortText(effort);
  if (!parsed || *parsed == ReasoningEffort::medium) return std::nullopt;
  if (*parsed == ReasoningEffort::xhigh) return "high";
  return std::string(rawValue(*parsed));
}

// Expects the model without its prefix, since the prefix is added again for the capability lookup.
void DeepSeekAIService::validateAttachments(const std::vector<std::string>& paths,
                                            std::string_view model) {
  // Must come before the model check, otherwise a plain text turn would fail on each model without
  // image input.
  if (paths.empty()) return;
  if (!supportsImageInput("deepseek:" + std::string(model)))
    throw Error(Code::unsupportedAttachment, attachmentFileName(paths.front()));
  for (const auto& path : paths) {
    // The shared rule: an image type by content or extension, never SVG.
    if (!Service::isImageAttachmentURL(path))
      throw Error(Code::unsupportedAttachment, attachmentFileName(path));
  }
  // Sizes come last, after every path is known to be an image. This check throws the shared
  // pipeline's error type, which translate turns into a DeepSeek error for a streamed turn.
  Service::validateAttachmentSizes(paths);
}

// run takes a shared_ptr to the service, which keeps it alive while the turn is suspended. The
// service therefore has to be owned by a shared_ptr, as registerDeepSeekProvider arranges with
// make_shared.
AIEventStream DeepSeekAIService::stream(AIStreamRequest request) {
  return providerTurnStream<Error>(*this, std::move(request), &run, translate);
}

platform::HttpRequest DeepSeekAIService::makeRequest(const AIStreamRequest& request,
                                                     const std::string& apiKey,
                                                     bool responsesRoad) const {
  return buildRequest(request, apiKey, responsesRoad, true, &imageRoot_, baseURL_);
}

// Builds the body for both roads. A null imageRoot means that no images from the history are
// looked up, which is what the verification probe uses.
platform::HttpRequest DeepSeekAIService::buildRequest(const AIStreamRequest& request,
                                                      const std::string& apiKey, bool responsesRoad,
                                                      bool streams,
                                                      const std::filesystem::path* imageRoot,
                                                      const std::string& baseURL) {
  auto limit = outputTokenLimit(request, AIProvider::deepseek);
  if (!baseURL.starts_with("https://") && !baseURL.starts_with("http://"))
    throw Error(Code::invalidURL);
  std::string url = baseURL + (responsesRoad ? "/responses" : "/chat/completions");
  // Stripped twice, so "deepseek:deepseek:x" also ends as "x". A name that is nothing but the
  // prefix becomes empty and is refused below.
  const std::string model = withoutNamespace(withoutNamespace(request.model));
  if (model.empty()) throw Error(Code::invalidModel);

  platform::HttpRequest http{.url = std::move(url), .method = "POST"};
  http.headers.set("Authorization", "Bearer " + platform::trimmed(apiKey));
  http.headers.set("Content-Type", "application/json");
  if (streams) http.headers.set("Accept", "text/event-stream");
  http.idleTimeoutSeconds = 60;

  JSONValue::Object body{{"model", model}};
  if (!responsesRoad) {
    JSONValue::Array messages;
    for (const auto& message : ChatCompletionMessage::buildMessages(request.input, request.history))
      messages.push_back(message.encoded());
    body.set("messages", std::move(messages));
    if (limit) body.set("max_tokens", *limit);
    body.set("stream", streams);
    if (auto thinking = chatThinking(request.reasoningEffort))
      body.set("thinking", JSONValue::Object{{"type", *thinking}});
    if (auto effort = chatReasoningEffort(request.reasoningEffort))
      body.set("reasoning_effort", *effort);
    http.body = JSONValue(std::move(body)).serialized();
    return http;
  }

  // Checks the new turn's files before anything is encoded, so a bad one stops the turn without
  // that work.
  validateAttachments(request.attachments, model);
  // Both locators start out finding nothing. They stay that way without an image root or when the
  // model takes no images, and earlier pictures are then dropped from the input.
  Service::ImageLocator images = [](const ChatMessage::ImageAttachment&) {
    return std::optional<std::filesystem::path>();
  };
  Service::AttachmentLocator attachments = [](const ChatMessage::Attachment&) {
    return std::optional<std::filesystem::path>();
  };
  if (imageRoot && supportsImageInput("deepseek:" + model)) {
    std::filesystem::path root = *imageRoot;
    // An earlier image that is gone (or lies outside the store) is left out, not an error.
    auto existing = [](std::optional<std::filesystem::path> file) {
      // The error_code overload makes a failing file system query count as a missing file instead
      // of throwing.
      std::error_code error;
      if (file && !std::filesystem::is_regular_file(*file, error)) file.reset();
      return file;
    };
    images = [root, existing](const ChatMessage::ImageAttachment& image) {
      return existing(platform::Files::pathInside(root, image.relativePath));
    };
    attachments = [root, existing](const ChatMessage::Attachment& attachment) {
      if (attachment.kind != ChatMessage::Attachment::Kind::image)
        return std::optional<std::filesystem::path>();
      return existing(platform::Files::pathInside(root, attachment.relativePath));
    };
    // Earlier images that still exist pass the same type and size checks as new ones, but as a
    // separate set. A missing file is skipped, whereas an existing one that breaks a rule fails
    // the whole turn.
    std::vector<std::string> historyFiles;
    for (const auto& message : request.history) {
      for (const auto& image : message.imageAttachments)
        if (auto file = images(image)) historyFiles.push_back(file->string());
      for (const auto& attachment : message.attachments)
        if (auto file = attachments(attachment)) historyFiles.push_back(file->string());
    }
    validateAttachments(historyFiles, model);
  }
  // The shared body builder works on a copy with these features switched off, so it doesn't act on
  // them. The notes tool is added later by run, which still needs the original request's settings.
  // The search mode is kept, so the builder can still supply tools for it.
  AIStreamRequest derived = request;
  derived.conversationID.reset();
  derived.webFetchMode = AIWebFetchMode::off;
  derived.nativeWebFetchURLs.clear();
  derived.allowsGeneratedImages = false;
  derived.allowsLocalNotesQuery = false;
  derived.transportRetryPolicy = AITransportRetryPolicy{{}, 0};
  auto built = Service::makeResponsesRequestBody(
      derived, images, attachments, true, false,
      [](const std::filesystem::path& path, Service::Budget& budget) {
        return Service::attachmentContentPart(path, budget);
      });
  body.set("instructions", built.instructions);
  body.set("input", toJSON(built.input));
  body.set("stream", streams);
  // A request that doesn't stream is only the key probe, so one output token is enough and the
  // computed limit is ignored.
  if (!streams) {
    body.set("max_output_tokens", 1);
  } else if (limit) {
    body.set("max_output_tokens", *limit);
  }
  if (built.tools) body.set("tools", toJSON(*built.tools));
  // Search off sets no tool_choice at all; "required" makes the model call a tool, "auto" leaves
  // that to the model.
  if (request.webSearchMode == AIWebSearchMode::autoMode) body.set("tool_choice", "auto");
  if (request.webSearchMode == AIWebSearchMode::on) body.set("tool_choice", "required");
  if (auto effort = responsesReasoningEffort(request.reasoningEffort))
    body.set("reasoning", JSONValue::Object{{"effort", *effort}});
  http.body = JSONValue(std::move(body)).serialized();
  return http;
}

platform::Task<void> DeepSeekAIService::run(std::shared_ptr<DeepSeekAIService> self,
                                            AIStreamRequest request,
                                            AIEventContinuation continuation) {
  // Runs before the key is read, so an unsupported search model is reported even when no key is
  // stored.
  const bool responsesRoad = usesResponsesAPI(request.model, request.webSearchMode);
  auto key = co_await readProviderCredential(self->keychain_,
                                             std::string(CredentialAccount::kDeepSeekAIAPIKey));
  if (!key || key->empty()) throw Error(Code::missingAPIKey);
  // Attachments are read, encoded and re-encoded here: never on the main executor.
  auto http = co_await platform::onBackground([self, &request, &key, responsesRoad] {
    // The lambda refers to request and key inside this coroutine's frame; the co_await keeps run
    // suspended, and both alive, until it returns.
    return self->makeRequest(request, *key, responsesRoad);
  });

  if (offersNotesQueryTool(
          request, {.hasNotesQuery = self->notesQuery_ != nullptr,
                    .modelCallsTools = isDeepSeekV4FamilyModel(request.model) ||
                                       withoutNamespace(request.model) == "deepseek-chat" ||
                                       withoutNamespace(request.model) == "deepseek-reasoner",
                    .nativePageFetchExcludesNotesTool = true})) {
    NotesToolLoopProvider provider{
        .provider = AIProvider::deepseek,
        .wireFormat =
            responsesRoad ? NotesToolWireFormat::responses : NotesToolWireFormat::chatCompletions,
        .readReply =
            [](platform::AsyncThrowingStream<std::string> bytes, AIEventContinuation inner,
               AIProvider provider, std::shared_ptr<ResponsesOutputItemCollector> collector) {
              // The collector records each event while the reader streams the answer, which gives
              // the loop the output items of the reply.
              return Service::consumeResponsesEventStream(
                  std::move(bytes), std::move(inner), provider,
                  [collector](const SSEEvent& event) { collector->record(event); });
            },
        .failed = statusFailure<Error>(Code::failed),
        .emptyResponse = std::make_exception_ptr(Error(Code::emptyResponse))};
    // The request and continuation are moved away here, so this branch must return and not fall
    // through to the single send below.
    co_await streamWithNotesTool(std::move(http), std::move(request), std::move(provider),
                                 self->notesQuery_, self->urlSession_, std::move(continuation));
    co_return;
  }

  auto response = co_await sendProviderRequest(std::move(http), self->urlSession_, request,
                                               statusFailure<Error>(Code::failed));
  if (responsesRoad) {
    co_await Service::consumeResponsesEventStream(std::move(response.body), continuation,
                                                  AIProvider::deepseek);
    co_return;
  }
  ChatCompletionStreamReading reading{
      .reasoning = ChatCompletionStreamReading::Reasoning::insteadOfText,
      .streamFailed = messageFailure<Error>(Code::responseFailed)};
  // A false result means the stream brought no answer. It must throw before completed is yielded,
  // or an empty reply would look like a successful turn.
  if (!co_await readChatCompletionEvents(std::move(response.body), continuation, reading))
    throw Error(Code::emptyResponse);
  continuation.yield(AIStreamEvent::completed());
  continuation.finish();
}

// The road comes from the same rule as for real turns. The probe has no history, attachments or
// search, so the attachment check returns at once and no image is read.
platform::HttpRequest DeepSeekAIService::makeVerificationRequest(const std::string& apiKey,
                                                                 const std::string& baseURL) {
  AIStreamRequest probe;
  probe.input.request = "OK";
  probe.model = "deepseek:deepseek-flash";
  probe.reasoningEffort = "none";
  probe.transportRetryPolicy = AITransportRetryPolicy{{}, 0};
  return buildRequest(probe, apiKey, usesResponsesAPI(probe.model, AIWebSearchMode::off), false,
                      nullptr, baseURL);
}

// The reply's content is not looked at: finishing without an exception means the key was accepted.
// The arguments are taken by value so that they live in the coroutine's frame across the wait.
platform::Task<void> DeepSeekAIService::verifyAPIKey(std::string apiKey,
                                                     std::shared_ptr<platform::HttpClient> session,
                                                     std::string baseURL) {
  co_await sendCheckedRequest(makeVerificationRequest(apiKey, baseURL), session,
                              statusFailure<Error>(Code::failed));
}

// The factory stores its own copy of the base URL and creates a new service on each call.
// Registration has to happen before a DeepSeek provider is requested.
void registerDeepSeekProvider(std::string baseURL) {
  AIStreamProviderFactory::registerConcreteProvider(
      AIProvider::deepseek,
      [baseURL = std::move(baseURL)](const AIStreamProviderFactory::ProviderInputs& inputs) {
        return std::make_shared<DeepSeekAIService>(
            inputs.notesQuery, AIStreamProviderFactory::makeCredentialStore(),
            platform::HttpClient::shared(), defaultChatImageFolder(), baseURL);
      });
}

}  // namespace ondrel
