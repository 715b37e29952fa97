#include "ai/providers/openai/ChatGPTResponsesAIService.h"

#include "ai/core/AITransport.h"
#include "platform/Logger.h"

namespace ondrel {

namespace {
bool isSuccess(int status) { return status >= 200 && status <= 299; }
}  // namespace

AIEventStream makeResponsesProviderStream(
    std::function<platform::Task<void>(AIEventContinuation)> turn,
    std::function<std::exception_ptr(std::exception_ptr)> translateError) {
  auto [stream, continuation] = platform::makeThrowingStream<AIStreamEvent>();
  auto task = platform::spawn([turn = std::move(turn), translateError = std::move(translateError),
                               continuation]() -> platform::Task<void> {
    try {
      co_await turn(continuation);
    } catch (const platform::CancellationError&) {
      continuation.finish();
    } catch (...) {
      auto error = std::current_exception();
      continuation.finishWithException(translateError ? translateError(error) : error);
    }
  });
  continuation.onTermination([task](platform::StreamTermination) { task.cancel(); });
  return std::move(stream);
}

ChatGPTResponsesAIService::ChatGPTResponsesAIService(
    std::shared_ptr<ChatGPTAccessTokenProviding> oauth,
    std::shared_ptr<platform::HttpClient> urlSession, FilePath imageRoot, std::string baseURL)
    : oauth_(std::move(oauth)),
      urlSession_(std::move(urlSession)),
      imageRoot_(std::move(imageRoot)),
      baseURL_(std::move(baseURL)) {}

AIEventStream ChatGPTResponsesAIService::stream(AIStreamRequest request) {
  if (!request.input.hasPromptContent()) {
    auto [stream, continuation] = platform::makeThrowingStream<AIStreamEvent>();
    continuation.finish(ChatGPTResponsesAIServiceError::emptyPrompt());
    return std::move(stream);
  }
  auto self = shared_from_this();
  return makeResponsesProviderStream(
      [self, request = std::move(request)](AIEventContinuation continuation) {
        return runTurn(self, request, std::move(continuation));
      });
}

platform::HttpRequest ChatGPTResponsesAIService::makeURLRequest(const std::string& token,
                                                                const std::string& accountID,
                                                                const std::string& body) const {
  platform::HttpRequest request{.url = baseURL_ + std::string(kResponsesPath), .method = "POST"};
  request.headers.set("Authorization", "Bearer " + token);
  request.headers.set("chatgpt-account-id", accountID);
  request.headers.set("OpenAI-Beta", "responses=experimental");
  request.headers.set("originator", "ondrel");
  request.headers.set("Content-Type", "application/json");
  request.headers.set("Accept", "text/event-stream");
  request.body = body;
  request.idleTimeoutSeconds = 60;
  return request;
}

platform::Task<void> ChatGPTResponsesAIService::runTurn(
    std::shared_ptr<ChatGPTResponsesAIService> self, AIStreamRequest request,
    AIEventContinuation continuation) {
  std::string token = co_await self->oauth_->validAccessToken();
  auto oauth = self->oauth_;
  auto accountID = co_await platform::onBackground([oauth] { return oauth->storedAccountID(); });
  if (!accountID) throw ChatGPTResponsesAIServiceError::missingAccountID();

  FilePath root = self->imageRoot_;
  auto body = makeResponsesRequestBody(
      request,
      [root](const ChatMessage::ImageAttachment& image) -> std::optional<FilePath> {
        return root / image.relativePath;
      },
      [root](const ChatMessage::Attachment& attachment) -> std::optional<FilePath> {
        return root / attachment.relativePath;
      },
      true, false,
      [](const FilePath& path, Budget& budget) { return attachmentContentPart(path, budget); });
  std::string encoded = body.encoded();
  auto budget = std::make_shared<AITransportRetryBudget>(
      AITransportRetryBudget{request.transportRetryPolicy});
  bool refreshedAfter401 = false;
  while (true) {
    auto response =
        co_await AITransport::bytesWithRetry(self->makeURLRequest(token, *accountID, encoded),
                                             self->urlSession_, budget, request.usesNoTools());
    int status = response.response.statusCode;
    if (status != 0 && !isSuccess(status)) {
      if (status == 401 && !refreshedAfter401) {
        { auto dropped = std::move(response.body); }  // ends the rejected transfer
        token = co_await self->oauth_->refreshedAccessToken(token);
        accountID = co_await platform::onBackground([oauth] { return oauth->storedAccountID(); });
        if (!accountID) throw ChatGPTResponsesAIServiceError::missingAccountID();
        refreshedAfter401 = true;
        continue;
      }
      std::string message = co_await errorMessageFromBytes(std::move(response.body));
      throw ChatGPTResponsesAIServiceError::failed(status, std::move(message));
    }
    co_await consumeResponsesEventStream(std::move(response.body), continuation, std::nullopt);
    co_return;
  }
}

}  // namespace ondrel
