#pragma once
// What the API providers do alike around one HTTP request of a turn: a stream that ended before
// it began (a refused prompt), the stream of a turn that a static member runs, sending a request
// through the shared transport under the turn's retry policy with the HTTP status checked, and the
// facts about attachment files they read.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ai/core/AIStreamProvider.h"
#include "platform/HttpClient.h"

namespace ondrel {

// A stream that has already ended with `error`.
AIEventStream failedProviderStream(std::exception_ptr error);

bool isSuccessStatus(int status);

// The stream of one turn that `turn(self, request, continuation)` runs, `self` being `service`
// shared: a request without prompt content ends at once with the provider's `emptyPrompt` (before
// `service` is asked for a shared pointer); an error the turn ends with passes through `translate`
// when one is given, so that its message names the provider.
template <typename Error, typename Service>
AIEventStream providerTurnStream(Service& service, AIStreamRequest request,
                                 platform::Task<void> (*turn)(std::shared_ptr<Service>,
                                                              AIStreamRequest, AIEventContinuation),
                                 std::exception_ptr (*translate)(std::exception_ptr) = nullptr) {
  if (!request.input.hasPromptContent())
    return failedProviderStream(std::make_exception_ptr(Error(Error::Code::emptyPrompt)));
  auto self = service.shared_from_this();
  if (!translate) {
    return makeProviderStream(
        [self, request = std::move(request), turn](AIEventContinuation continuation) {
          return turn(self, request, std::move(continuation));
        });
  }
  return makeProviderStream([self, request = std::move(request), turn,
                             translate](AIEventContinuation continuation) -> platform::Task<void> {
    std::exception_ptr failure;
    try {
      co_await turn(self, request, continuation);
    } catch (...) {
      failure = translate(std::current_exception());
    }
    if (failure) std::rethrow_exception(failure);
  });
}

// Sends with a fresh retry budget from the turn's policy (server errors retried only for a turn
// without tools). A status outside 200–299 throws `failed(status, the body's error message)`.
platform::Task<platform::HttpStreamingResponse> sendProviderRequest(
    platform::HttpRequest http, std::shared_ptr<platform::HttpClient> session,
    const AIStreamRequest& request, std::function<std::exception_ptr(int, std::string)> failed);
// Sends once, without retries and refusing a cross-origin redirect (see `AITransport::data`):
// a key check, a model list. A status outside 200–299 throws
// `failed(status, the body's error message)` as above.
platform::Task<platform::HttpDataResponse> sendCheckedRequest(
    platform::HttpRequest http, std::shared_ptr<platform::HttpClient> session,
    std::function<std::exception_ptr(int, std::string)> failed);

// The file's extension, lower-cased, without the dot.
std::string lowercasedExtension(const std::filesystem::path& path);
// The last path component, as the user's error messages name the file.
std::string attachmentFileName(const std::filesystem::path& path);
// The size in bytes; none when it cannot be read.
std::optional<std::int64_t> fileByteSize(const std::filesystem::path& path);

}  // namespace ondrel
