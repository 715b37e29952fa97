#pragma once
// The values and pure functions of the ChatGPT sign-in: the stored credential and its JSON text,
// the token endpoint's bodies, PKCE and state values, the form body, and the account identifier
// inside a token. Safe from any thread.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ai/core/credentials/OAuthTokenRequest.h"  // formURLEncodedBody
#include "platform/async/Clock.h"

namespace ondrel {

struct ChatGPTOAuthMetadata {
  platform::WallTime expiresAt;
  std::string accountID;
  bool operator==(const ChatGPTOAuthMetadata&) const = default;
};

struct ChatGPTOAuthCredential {
  std::string accessToken;
  std::string refreshToken;
  ChatGPTOAuthMetadata metadata;
  bool operator==(const ChatGPTOAuthCredential&) const = default;
};

struct ChatGPTOAuthTokenResponse {
  std::string accessToken;
  std::optional<std::string> refreshToken;
  std::optional<std::string> idToken;
  std::int64_t expiresIn = 0;
  bool operator==(const ChatGPTOAuthTokenResponse&) const = default;
};

struct ChatGPTOAuthErrorResponse {
  std::string error;
  std::optional<std::string> errorDescription;
  bool operator==(const ChatGPTOAuthErrorResponse&) const = default;
};

struct ChatGPTAccountInfo {
  std::string accountID;
  platform::WallTime expiresAt;
  bool operator==(const ChatGPTAccountInfo&) const = default;
};

// Compact JSON; "expiresAt" is seconds since 2001-01-01T00:00:00Z as a number.
std::string encodeCredential(const ChatGPTOAuthCredential& credential);
std::string encodeMetadata(const ChatGPTOAuthMetadata& metadata);
// nullopt when the text is not JSON of this shape (a key missing or of the wrong type).
std::optional<ChatGPTOAuthCredential> decodeCredential(std::string_view text);
std::optional<ChatGPTOAuthMetadata> decodeMetadata(std::string_view text);
std::optional<ChatGPTOAuthTokenResponse> decodeTokenResponse(std::string_view body);
std::optional<ChatGPTOAuthErrorResponse> decodeErrorResponse(std::string_view body);

// Throws ChatGPTOAuthError::invalidPKCE when the random source fails or the verifier would fall
// outside 43 to 128 characters.
std::string makeCodeVerifier(std::size_t byteCount);
// S256: base64url of the SHA-256 of the verifier.
std::string codeChallenge(std::string_view verifier);
// Throws ChatGPTOAuthError::invalidPKCE when the random source fails.
std::string makeOAuthState(std::size_t byteCount);

// The error description, else the error code; else the body as text; else "Unknown error".
std::string tokenErrorMessage(std::string_view body);
// The account identifier in a token's payload (the signature is not checked). `claimKey` is the
// namespaced claim; empty means the build has none.
std::optional<std::string> chatGPTAccountID(const std::optional<std::string>& token,
                                            std::string_view claimKey);

}  // namespace ondrel
