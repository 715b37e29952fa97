#include "ai/providers/opencode/OpenCodeAIService.h"

#include <algorithm>

#include "ai/core/AIModelInput.h"
#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/chat/ChatImageFolder.h"
#include "ai/core/credentials/ProviderCredentials.h"
#include "ai/core/models/AIProviderCapabilities.h"
#include "ai/core/models/OutputTokenLimit.h"
#include "ai/core/models/ProviderSettings.h"
#include "ai/core/tools/NotesQueryToolOffer.h"
#include "ai/core/tools/NotesToolLoop.h"
#include "ai/core/transport/AITransport.h"
#include "ai/core/transport/APIProviderRequests.h"
#include "ai/core/wire/AnthropicMessagesPass.h"
#include "ai/core/wire/ChatCompletionStreamReader.h"
#include "ai/providers/openai/ChatGPTResponsesAIService.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/UserDefaults.h"

namespace ondrel {

namespace {

using Code = OpenCodeErrorCases::Code;
using Error = OpenCodeAIServiceError;
using Part = ChatCompletionMessage::Content::Part;

std::string normalizedModel(std::string_view model) {
  if (model.starts_with("opencode:")) model.remove_prefix(9);
  return platform::trimmed(model);
}

std::optional<std::string> imageMIMEType(const std::string& path) {
  if (!ChatGPTResponsesAIService::isImageAttachmentURL(path)) return std::nullopt;
  const std::string extension = lowercasedExtension(path);
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "png" || extension == "gif" || extension == "webp") return "image/" + extension;
  return std::nullopt;
}

std::exception_ptr translate(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const AnthropicMessagesStreamError& streamError) {
    if (streamError.code == AnthropicMessagesStreamError::Code::failed)
      return std::make_exception_ptr(Error(Code::streamFailed, streamError.message));
    return std::make_exception_ptr(Error(Code::incompleteResponse));
  } catch (...) {
    return error;
  }
}

}  // namespace

std::string OpenCodeErrorCases::describe(Code code, int status, const std::string& payload) {
  switch (code) {
    case Code::failed:
      return platform::localizedFormat("OpenCode returned status %lld: %@",
                                       {std::to_string(status), payload});
    case Code::streamFailed:
      return platform::localizedFormat("OpenCode returned an error: %@", {payload});
    case Code::unsupportedAttachment:
      return platform::localizedFormat(
          "OpenCode models accept image attachments only. Remove \"%@\" or choose a PNG, JPEG, "
          "GIF, or WebP image.",
          {payload});
    case Code::attachmentTooLarge:
      return platform::localizedFormat(
          "\"%@\" is too large to send. Remove it or choose a smaller file.", {payload});
    case Code::emptyPrompt:
      return platform::localized("Ask a question first.");
    case Code::missingAPIKey:
      return platform::localized("Add an OpenCode API key in Settings first.");
    case Code::invalidModel:
      return platform::localized("OpenCode model is invalid.");
    case Code::invalidURL:
      return platform::localized("OpenCode URL is invalid.");
    case Code::emptyResponse:
      return platform::localized("OpenCode finished without returning an answer.");
    case Code::incompleteResponse:
      return platform::localized("OpenCode stopped before finishing the response. Try again.");
  }
  return {};
}

std::string OpenCodeAIService::defaultBaseURL() { return ONDREL_OPENCODE_API_BASE_URL; }

std::string OpenCodeAIService::userAgent() {
  const std::string version = ONDREL_VERSION;
  return version.empty() ? "Ondrel" : "Ondrel/" + version;
}

OpenCodeAIService::OpenCodeAIService(std::shared_ptr<NotesQueryService> notesQuery,
                                     std::shared_ptr<const CredentialStoring> keychain,
                                     std::shared_ptr<platform::UserDefaults> userDefaults,
                                     std::shared_ptr<platform::HttpClient> urlSession,
                                     std::filesystem::path imageRoot, std::string baseURL)
    : notesQuery_(std::move(notesQuery)),
      keychain_(std::move(keychain)),
      userDefaults_(std::move(userDefaults)),
      urlSession_(std::move(urlSession)),
      imageRoot_(std::move(imageRoot)),
      baseURL_(std::move(baseURL)) {}

void OpenCodeAIService::validateAttachments(const std::vector<std::string>& paths,
                                            std::string_view model) {
  if (paths.empty()) return;
  if (!openCodeModelAcceptsImages(model))
    throw Error(Code::unsupportedAttachment, attachmentFileName(paths.front()));
  for (const auto& path : paths) {
    if (!imageMIMEType(path)) throw Error(Code::unsupportedAttachment, attachmentFileName(path));
  }
  for (const auto& path : paths) {
    auto size = fileByteSize(path);
    if (!size || *size > kMaximumImageBytes)
      throw Error(Code::attachmentTooLarge, attachmentFileName(path));
  }
}

std::optional<std::string> OpenCodeAIService::imageDataURL(const std::string& path) {
  auto mime = imageMIMEType(path);
  auto size = fileByteSize(path);
  if (!mime || !size || *size > kMaximumImageBytes) return std::nullopt;
  auto bytes = platform::Files::readAll(path);
  if (!bytes || static_cast<std::int64_t>(bytes->size()) > kMaximumImageBytes) return std::nullopt;
  return "data:" + *mime + ";base64," + platform::base64Encode(std::string_view(*bytes));
}

std::vector<ChatCompletionMessage> OpenCodeAIService::requestMessages(
    const AIStreamRequest& request) const {
  validateAttachments(request.attachments, request.model);
  if (!openCodeModelAcceptsImages(request.model))
    return ChatCompletionMessage::buildMessages(request.input, request.history);

  std::int64_t budget = kRequestImageBudget;
  for (const auto& path : request.attachments) {
    budget -= fileByteSize(path).value_or(0);
    if (budget < 0) throw Error(Code::attachmentTooLarge, attachmentFileName(path));
  }
  // Earlier images, newest first, while they fit what the turn's own files left; one that is
  // gone, unsuitable or too big is skipped and the walk goes on.
  std::vector<std::vector<std::string>> selected(request.history.size());
  for (std::size_t index = request.history.size(); index-- > 0;) {
    const auto& message = request.history[index];
    std::vector<std::string_view> candidates;
    for (const auto& image : message.imageAttachments) candidates.push_back(image.relativePath);
    for (const auto& attachment : message.attachments)
      if (attachment.kind == ChatMessage::Attachment::Kind::image)
        candidates.push_back(attachment.relativePath);
    for (auto relativePath : candidates) {
      auto file = platform::Files::pathInside(imageRoot_, relativePath);
      if (!file) continue;
      const std::string path = file->string();
      if (lowercasedExtension(path) == "svg" || !imageMIMEType(path)) continue;
      auto size = fileByteSize(path);
      if (!size || *size > kMaximumImageBytes || *size > budget) continue;
      budget -= *size;
      selected[index].push_back(path);
    }
  }

  std::vector<ChatCompletionMessage> messages;
  messages.push_back({"system", {request.input.renderedInstructions()}});
  for (std::size_t index = 0; index < request.history.size(); ++index) {
    auto images = ChatCompletionMessage::imageParts(selected[index], imageDataURL);
    if (auto entry =
            ChatCompletionMessage::historyMessage(request.history[index], std::move(images)))
      messages.push_back(std::move(*entry));
  }
  messages.push_back(
      ChatCompletionMessage::userMessage(request.input, request.attachments, imageDataURL));
  return messages;
}

platform::HttpRequest OpenCodeAIService::makeRequest(const AIStreamRequest& request,
                                                     const std::string& apiKey, OpenCodePlan plan,
                                                     bool forKeyCheck) const {
  const std::string model = normalizedModel(request.model);
  const bool anthropic = openCodeUsesAnthropicMessages(plan, model);
  auto limit = outputTokenLimit(request, AIProvider::opencode);
  if (!baseURL_.starts_with("https://") && !baseURL_.starts_with("http://"))
    throw Error(Code::invalidURL);
  const std::string planPath = plan == OpenCodePlan::zen ? "/inference" : "/inference/go";
  const std::string url =
      baseURL_ + planPath + (anthropic ? "/anthropic/v1/messages" : "/openai/v1/chat/completions");
  if (model.empty()) throw Error(Code::invalidModel);
  auto messages = requestMessages(request);

  platform::HttpRequest http{.url = url, .method = "POST"};
  http.idleTimeoutSeconds = 60;
  http.headers.set("Content-Type", "application/json");
  http.headers.set("x-opencode-session", request.conversationID.value_or(platform::uuidV4String()));
  http.headers.set("User-Agent", userAgent());
  if (!forKeyCheck) http.headers.set("Accept", "text/event-stream");
  if (anthropic) {
    http.headers.set("x-api-key", apiKey);
    http.headers.set("anthropic-version", "2023-06-01");
    http.body = JSONValue(anthropicMessagesRequestBody(model, messages, limit.value_or(64'000),
                                                       !forKeyCheck))
                    .serialized();
    return http;
  }
  http.headers.set("Authorization", "Bearer " + apiKey);
  JSONValue::Array encoded;
  for (const auto& message : messages) encoded.push_back(message.encoded());
  JSONValue::Object body{{"model", model}, {"messages", std::move(encoded)}};
  if (forKeyCheck) {
    body.set("max_tokens", 1);
  } else if (limit) {
    body.set("max_tokens", *limit);
  }
  body.set("stream", !forKeyCheck);
  http.body = JSONValue(std::move(body)).serialized();
  return http;
}

AIEventStream OpenCodeAIService::stream(AIStreamRequest request) {
  return providerTurnStream<Error>(*this, std::move(request), &performStream, translate);
}

platform::Task<void> OpenCodeAIService::performStream(std::shared_ptr<OpenCodeAIService> self,
                                                      AIStreamRequest request,
                                                      AIEventContinuation continuation) {
  auto stored = co_await readProviderCredential(self->keychain_,
                                                std::string(CredentialAccount::kOpenCodeAPIKey));
  const std::string key = stored ? platform::trimmed(*stored) : std::string();
  if (key.empty()) throw Error(Code::missingAPIKey);
  const OpenCodePlan plan = loadOpenCodePlan(*self->userDefaults_);
  const bool anthropic = openCodeUsesAnthropicMessages(plan, request.model);
  // Attachments are read and encoded here: never on the main executor.
  auto http = co_await platform::onBackground(
      [self, &request, &key, plan] { return self->makeRequest(request, key, plan, false); });

  if (offersNotesQueryTool(request, {.hasNotesQuery = self->notesQuery_ != nullptr,
                                     .nativePageFetchExcludesNotesTool = true})) {
    NotesToolLoopProvider provider{
        .provider = AIProvider::opencode,
        .wireFormat = anthropic ? NotesToolWireFormat::anthropicMessages
                                : NotesToolWireFormat::chatCompletions,
        .failed = statusFailure<Error>(Code::failed),
        .emptyResponse = std::make_exception_ptr(Error(Code::emptyResponse)),
        .retriesWithoutStreaming = true};
    co_await streamWithNotesTool(std::move(http), std::move(request), std::move(provider),
                                 self->notesQuery_, self->urlSession_, std::move(continuation));
    co_return;
  }

  auto response = co_await sendProviderRequest(std::move(http), self->urlSession_, request,
                                               statusFailure<Error>(Code::failed));
  if (!anthropic) {
    co_await readChatCompletionStream(std::move(response.body), std::move(continuation));
    co_return;
  }
  const auto mime = response.response.mimeType();
  const bool isJSONBody = mime && mime->find("json") != std::string::npos;
  auto pass =
      co_await AnthropicMessagesPass::read(std::move(response.body), isJSONBody, continuation);
  if (!pass.hasText) throw Error(Code::emptyResponse);
  continuation.yield(AIStreamEvent::completed());
  continuation.finish();
}

platform::Task<void> OpenCodeAIService::readChatCompletionStream(
    platform::AsyncThrowingStream<std::string> bytes, AIEventContinuation continuation) {
  ChatCompletionStreamReading reading{
      .reasoning = ChatCompletionStreamReading::Reasoning::besideText,
      .streamFailed = messageFailure<Error>(Code::streamFailed)};
  if (!co_await readChatCompletionEvents(std::move(bytes), continuation, reading))
    throw Error(Code::emptyResponse);
  continuation.yield(AIStreamEvent::completed());
  continuation.finish();
}

platform::Task<void> OpenCodeAIService::verifyAPIKey(std::string apiKey, OpenCodePlan plan,
                                                     std::shared_ptr<platform::HttpClient> session,
                                                     std::string baseURL) {
  AIStreamRequest probe;
  probe.input.request = "OK";
  probe.model = "opencode:glm-5.3";
  probe.transportRetryPolicy = AITransportRetryPolicy{{}, 0};
  OpenCodeAIService builder(nullptr, nullptr, nullptr, nullptr, {}, std::move(baseURL));
  auto http = builder.makeRequest(probe, platform::trimmed(apiKey), plan, true);
  co_await sendCheckedRequest(std::move(http), session, statusFailure<Error>(Code::failed));
}

void registerOpenCodeProvider(std::string baseURL) {
  AIStreamProviderFactory::registerConcreteProvider(
      AIProvider::opencode,
      [baseURL = std::move(baseURL)](const AIStreamProviderFactory::ProviderInputs& inputs) {
        return std::make_shared<OpenCodeAIService>(
            inputs.notesQuery, AIStreamProviderFactory::makeCredentialStore(), inputs.userDefaults,
            platform::HttpClient::shared(), defaultChatImageFolder(), baseURL);
      });
}

}  // namespace ondrel
