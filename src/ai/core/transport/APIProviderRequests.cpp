#include "ai/core/transport/APIProviderRequests.h"

#include <algorithm>
#include <cctype>

#include "ai/core/transport/AITransport.h"
#include "ai/core/wire/ChatCompletionMessage.h"
#include "platform/TextTrimming.h"

namespace ondrel {

AIEventStream failedProviderStream(std::exception_ptr error) {
  auto [stream, continuation] = platform::makeThrowingStream<AIStreamEvent>();
  continuation.finishWithException(std::move(error));
  return std::move(stream);
}

bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }

platform::Task<platform::HttpStreamingResponse> sendProviderRequest(
    platform::HttpRequest http, std::shared_ptr<platform::HttpClient> session,
    const AIStreamRequest& request, std::function<std::exception_ptr(int, std::string)> failed) {
  auto budget = std::make_shared<AITransportRetryBudget>(
      AITransportRetryBudget{request.transportRetryPolicy});
  auto response = co_await AITransport::bytesWithRetry(std::move(http), std::move(session), budget,
                                                       request.usesNoTools());
  const int status = response.response.statusCode;
  if (status != 0 && !isSuccessStatus(status)) {
    std::string message =
        co_await ChatCompletionAPIErrorResponse::readMessage(std::move(response.body));
    std::rethrow_exception(failed(status, std::move(message)));
  }
  co_return response;
}

platform::Task<platform::HttpDataResponse> sendCheckedRequest(
    platform::HttpRequest http, std::shared_ptr<platform::HttpClient> session,
    std::function<std::exception_ptr(int, std::string)> failed) {
  auto reply = co_await AITransport::data(std::move(http), std::move(session));
  const int status = reply.response.statusCode;
  if (status != 0 && !isSuccessStatus(status))
    std::rethrow_exception(failed(status, ChatCompletionAPIErrorResponse::message(reply.body)));
  co_return reply;
}

std::string lowercasedExtension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return platform::lowercasedASCII(extension);
}

std::string attachmentFileName(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  return name.empty() ? path.string() : name;
}

std::optional<std::int64_t> fileByteSize(const std::filesystem::path& path) {
  std::error_code error;
  auto size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  return static_cast<std::int64_t>(size);
}

}  // namespace ondrel
