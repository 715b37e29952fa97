/*
 * Builds the form-encoded POST request for an OAuth token endpoint, without sending it. The
 * standard fields and the caller's parameters are merged into one map, which is then encoded as
 * the body.
 */
#include "ai/core/credentials/OAuthTokenRequest.h"

#include "platform/PercentEncoding.h"

namespace ondrel {

// The map yields its fields sorted by name, so equal fields give an equal body: b=2 and a=1 become
// "a=1&b=2". An empty map gives an empty body.
std::string formURLEncodedBody(const std::map<std::string, std::string>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body.push_back('&');
    body += platform::formURLEncoded(name) + "=" + platform::formURLEncoded(value);
  }
  return body;
}

platform::HttpRequest makeOAuthTokenRequest(std::string endpoint, const std::string& clientID,
                                            const std::string& grantType,
                                            const std::map<std::string, std::string>& parameters) {
  std::map<std::string, std::string> fields{{"grant_type", grantType}, {"client_id", clientID}};
  // Assignment lets a parameter named grant_type or client_id replace the value set above.
  for (const auto& [name, value] : parameters) fields[name] = value;
  platform::HttpRequest request{.url = std::move(endpoint), .method = "POST"};
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  request.body = formURLEncodedBody(fields);
  request.idleTimeoutSeconds = 60;
  // The body holds an authorization code, a device code or a refresh token: never follow it to
  // another origin.
  request.sameOriginRedirectsOnly = true;
  return request;
}

}  // namespace ondrel
