#pragma once
// The token endpoint's side of an OAuth sign-in service (the ChatGPT and the xAI account): the
// form-encoded request and how its answer reads. The service gives its own endpoint, decoding,
// texts and error type; `Error` has the factories failed(status, message),
// reauthenticationRequired() and invalidTokenResponse().
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ai/core/transport/APIProviderRequests.h"
#include "platform/HttpClient.h"
#include "platform/Logger.h"
#include "platform/async/Task.h"

namespace ondrel {

// Fields sorted by name, percent-encoded except letters, digits and "-._~", a space as "+".
std::string formURLEncodedBody(const std::map<std::string, std::string>& fields);

// A form-encoded POST to `endpoint` of `grant_type` and `client_id`, then `parameters`, which win
// over those two.
platform::HttpRequest makeOAuthTokenRequest(std::string endpoint, const std::string& clientID,
                                            const std::string& grantType,
                                            const std::map<std::string, std::string>& parameters);

// Sends `request` and reads the answer. A 2xx answer is what `decode` makes of its body, else
// Error::invalidTokenResponse. Any other is logged as an error, `refusal` with the status, and
// thrown: as
// Error::reauthenticationRequired when `decodeError` reads the OAuth error "invalid_grant" (the
// code or refresh token is spent: the user has to sign in again), else as Error::failed with the
// status and `message(body)`.
template <typename Error, typename Decode, typename DecodeError, typename Message>
auto requestOAuthToken(std::shared_ptr<platform::HttpClient> client, platform::HttpRequest request,
                       Decode decode, DecodeError decodeError, Message message,
                       platform::Logger log, std::string refusal)
    -> platform::Task<typename decltype(decode(std::string_view()))::value_type> {
  auto reply = co_await client->data(std::move(request));
  int status = reply.response.statusCode;
  if (!isSuccessStatus(status)) {
    log.error(refusal, {platform::Logger::pub(status)});
    auto error = decodeError(reply.body);
    if (error && error->error == "invalid_grant") throw Error::reauthenticationRequired();
    throw Error::failed(status, message(reply.body));
  }
  auto response = decode(reply.body);
  if (!response) throw Error::invalidTokenResponse();
  co_return std::move(*response);
}

}  // namespace ondrel
