/*
 * Converts the sign-in's values to and from text and makes the random values the authorization
 * flow needs. Each decoder goes through the same object parser and reports bad input by returning
 * none, so callers choose which error to raise. Decoding checks the shape of the data, not whether
 * strings are empty; the service makes that check before it uses a credential. Nothing here keeps
 * state between calls.
 */
#include "ai/providers/openai/ChatGPTOAuthRecords.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>

#include "ai/providers/openai/ChatGPTOAuthError.h"
#include "platform/Crypto.h"
#include "platform/Utf8.h"
#include "platform/async/TimeConversion.h"

namespace ondrel {
namespace {

using nlohmann::json;

// 2001-01-01T00:00:00Z in seconds since 1970.
constexpr double kReferenceDateOffset = 978'307'200.0;

// Turns a wall time into the number stored as "expiresAt". For example, 978307201.5 seconds since
// 1970 becomes 1.5.
double referenceSeconds(platform::WallTime time) {
  auto since1970 = std::chrono::duration<double>(time.time_since_epoch()).count();
  return since1970 - kReferenceDateOffset;
}

// Parsing runs with exceptions off, so malformed text comes back as a discarded value and gives
// none instead of a throw. Arrays, numbers and other non-object values also give none, which lets
// callers look up keys directly.
std::optional<json> parseObject(std::string_view text) {
  if (!platform::isValidUTF8(text)) return std::nullopt;
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// An empty string counts as present here. Callers for whom empty is useless must test for it
// themselves.
std::optional<std::string> requiredString(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Absent and null give none; another type makes the body undecodable.
bool optionalString(const json& object, const char* key, std::optional<std::string>& out) {
  auto found = object.find(key);
  // `out` is left untouched on this path, so it gives none only because the caller passes a fresh
  // optional.
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

// The nested "metadata" value can be of any JSON type, hence the object check before the lookups.
// The expiry may be a whole or fractional number, and one that has no wall time gives none.
std::optional<ChatGPTOAuthMetadata> metadataFrom(const json& object) {
  if (!object.is_object()) return std::nullopt;
  auto expiresAt = object.find("expiresAt");
  auto accountID = requiredString(object, "accountID");
  if (expiresAt == object.end() || !expiresAt->is_number() || !accountID) return std::nullopt;
  const auto expiry = platform::wallTimeFromReferenceSeconds(expiresAt->get<double>());
  if (!expiry) return std::nullopt;
  return ChatGPTOAuthMetadata{*expiry, *accountID};
}

json metadataJSON(const ChatGPTOAuthMetadata& metadata) {
  return json{{"expiresAt", referenceSeconds(metadata.expiresAt)},
              {"accountID", metadata.accountID}};
}

std::vector<std::uint8_t> randomBytes(std::size_t count) {
  try {
    return platform::secureRandomBytes(count);
  } catch (const platform::CryptoError&) {
    throw ChatGPTOAuthError::invalidPKCE();
  }
}

// Treats an empty string like a missing key, so the account lookup moves on to its next candidate
// instead of stopping at a blank identifier.
std::optional<std::string> nonEmptyString(const json& object, const std::string& key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  auto text = found->get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::string encodeCredential(const ChatGPTOAuthCredential& credential) {
  return json{{"accessToken", credential.accessToken},
              {"refreshToken", credential.refreshToken},
              {"metadata", metadataJSON(credential.metadata)}}
      .dump();
}

std::string encodeMetadata(const ChatGPTOAuthMetadata& metadata) {
  return metadataJSON(metadata).dump();
}

// Any missing or mistyped part rejects the whole text; a credential is never returned half filled.
std::optional<ChatGPTOAuthCredential> decodeCredential(std::string_view text) {
  auto object = parseObject(text);
  if (!object) return std::nullopt;
  auto accessToken = requiredString(*object, "accessToken");
  auto refreshToken = requiredString(*object, "refreshToken");
  auto metadata = object->find("metadata");
  if (!accessToken || !refreshToken || metadata == object->end()) return std::nullopt;
  auto decoded = metadataFrom(*metadata);
  if (!decoded) return std::nullopt;
  return ChatGPTOAuthCredential{*accessToken, *refreshToken, *decoded};
}

std::optional<ChatGPTOAuthMetadata> decodeMetadata(std::string_view text) {
  auto object = parseObject(text);
  if (!object) return std::nullopt;
  return metadataFrom(*object);
}

std::optional<ChatGPTOAuthTokenResponse> decodeTokenResponse(std::string_view body) {
  auto object = parseObject(body);
  if (!object) return std::nullopt;
  ChatGPTOAuthTokenResponse response;
  auto accessToken = requiredString(*object, "access_token");
  auto expiresIn = object->find("expires_in");
  // Only whole JSON numbers pass: 60 is accepted, while 60.5 and "60" are not. Zero and negative
  // lifetimes decode here and are refused later by commitCredential.
  if (!accessToken || expiresIn == object->end() || !expiresIn->is_number_integer()) {
    return std::nullopt;
  }
  response.accessToken = *accessToken;
  // The parser keeps non-negative integers as unsigned, so a value above INT64_MAX has to be
  // refused before the signed conversion below, which would otherwise change it.
  if (expiresIn->is_number_unsigned() &&
      expiresIn->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  response.expiresIn = expiresIn->get<std::int64_t>();
  if (!optionalString(*object, "refresh_token", response.refreshToken) ||
      !optionalString(*object, "id_token", response.idToken)) {
    return std::nullopt;
  }
  return response;
}

std::optional<ChatGPTOAuthErrorResponse> decodeErrorResponse(std::string_view body) {
  auto object = parseObject(body);
  if (!object) return std::nullopt;
  auto error = requiredString(*object, "error");
  if (!error) return std::nullopt;
  ChatGPTOAuthErrorResponse response{*error, std::nullopt};
  auto description = object->find("error_description");
  // Unlike the optional token fields, a description that is null makes the body undecodable.
  // tokenErrorMessage then shows the raw body instead.
  if (description != object->end()) {
    if (!description->is_string()) return std::nullopt;
    response.errorDescription = description->get<std::string>();
  }
  return response;
}

// Unpadded base64url yields 4 characters for 3 bytes, rounded up, so 32 bytes give 43 characters
// and 96 give 128, the two ends of the permitted range. 31 bytes give 42 and are refused.
std::string makeCodeVerifier(std::size_t byteCount) {
  auto verifier = platform::base64UrlEncode(randomBytes(byteCount));
  if (verifier.size() < 43 || verifier.size() > 128) throw ChatGPTOAuthError::invalidPKCE();
  return verifier;
}

// The hash covers the verifier's characters, not the random bytes behind them, because the token
// endpoint receives only the text and repeats this computation on it.
std::string codeChallenge(std::string_view verifier) {
  return platform::base64UrlEncode(platform::sha256(verifier));
}

std::string makeOAuthState(std::size_t byteCount) {
  return platform::base64UrlEncode(randomBytes(byteCount));
}

std::string tokenErrorMessage(std::string_view body) {
  constexpr std::size_t kShownLimit = 16'384;
  // A present description wins even when it is empty, so the result can be an empty string.
  if (auto response = decodeErrorResponse(body)) {
    return std::string(
        platform::utf8Prefix(response->errorDescription.value_or(response->error), kShownLimit));
  }
  if (platform::isValidUTF8(body)) return std::string(platform::utf8Prefix(body, kShownLimit));
  return "Unknown error";
}

std::optional<std::string> chatGPTAccountID(const std::optional<std::string>& token,
                                            std::string_view claimKey) {
  if (!token) return std::nullopt;
  std::vector<std::string> segments;
  std::size_t start = 0;
  // Splits at dots and skips empty segments. The end of the text acts as a final dot, after which
  // `start` passes the size and the loop ends.
  while (start <= token->size()) {
    auto dot = token->find('.', start);
    if (dot == std::string::npos) dot = token->size();
    if (dot > start) segments.push_back(token->substr(start, dot - start));
    start = dot + 1;
  }
  if (segments.size() < 2) return std::nullopt;
  std::string payload = segments[1];
  // Maps the URL-safe alphabet to the standard one and restores the padding that tokens omit. A
  // 28-byte payload arrives as 38 characters and gets two "=" to reach 40.
  std::replace(payload.begin(), payload.end(), '-', '+');
  std::replace(payload.begin(), payload.end(), '_', '/');
  while (payload.size() % 4 != 0) payload.push_back('=');
  auto bytes = platform::base64Decode(payload);
  if (!bytes) return std::nullopt;
  auto object =
      parseObject(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!object) return std::nullopt;
  // Three places are tried in order: the plain key, the claim joined to the key with a dot, then
  // the key inside an object stored under the claim. A value that is empty or not a string counts
  // as not found.
  if (auto id = nonEmptyString(*object, "chatgpt_account_id")) return id;
  if (claimKey.empty()) return std::nullopt;
  std::string claim(claimKey);
  if (auto id = nonEmptyString(*object, claim + ".chatgpt_account_id")) return id;
  auto nested = object->find(claim);
  if (nested == object->end() || !nested->is_object()) return std::nullopt;
  return nonEmptyString(*nested, "chatgpt_account_id");
}

}  // namespace ondrel
