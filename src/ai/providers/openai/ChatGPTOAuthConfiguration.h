#pragma once
// Where the ChatGPT sign-in talks to and as whom: build settings, not user settings. Tests make
// their own value pointing at loopback servers.
#include <cstdint>
#include <string>

namespace ondrel {

struct ChatGPTOAuthConfiguration {
  // Scheme and host of the vendor's authentication service, no trailing "/".
  std::string authBaseURL;
  // The public OAuth client identifier, sent as `client_id`.
  std::string clientID;
  // The namespaced claim that may carry the account identifier inside a token.
  std::string accountClaimKey;
  // 0 lets the system choose (tests); the redirect URI follows the listening port.
  std::uint16_t callbackPort = 1455;

  std::string authorizeEndpoint() const { return authBaseURL + "/oauth/authorize"; }
  std::string tokenEndpoint() const { return authBaseURL + "/oauth/token"; }

  // The values this build was configured with.
  static ChatGPTOAuthConfiguration build();

  bool operator==(const ChatGPTOAuthConfiguration&) const = default;
};

}  // namespace ondrel
