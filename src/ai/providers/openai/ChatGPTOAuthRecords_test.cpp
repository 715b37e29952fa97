/*
 * Checks the record functions with fixed inputs, plus the shared form encoder and the equality and
 * text of the sign-in errors. The cases use no network or keychain, and only the verifier and
 * state tests draw random bytes, so those check length and alphabet instead of exact values.
 */
#include "ai/providers/openai/ChatGPTOAuthRecords.h"

#include <gtest/gtest.h>

#include "ai/providers/openai/ChatGPTOAuthError.h"
#include "platform/Crypto.h"

namespace ondrel {
namespace {

// Only the middle segment varies, because chatGPTAccountID reads the second segment and ignores
// the others. The payload is encoded without checking it, so a case can pass JSON that is not an
// object.
std::string jwtWithPayload(const std::string& json) {
  auto payload = platform::base64UrlEncode(
      std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
  return "eyJhbGciOiJub25lIn0." + payload + ".c2ln";
}

TEST(ChatGPTOAuthRecordsTest, VerifierStateAndChallengeHaveTheirSizesAndAlphabet) {
  auto verifier = makeCodeVerifier(32);
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(verifier.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(makeCodeVerifier(96).size(), 128u);
  // None of these sizes fits the 43 to 128 range: 0 bytes give 0 characters, 31 give 42 and 97
  // give 130.
  for (std::size_t count : {0u, 31u, 97u}) {
    EXPECT_THROW(makeCodeVerifier(count), ChatGPTOAuthError) << count;
  }
  // 24 bytes divide evenly into groups of three, giving exactly 32 characters.
  EXPECT_EQ(makeOAuthState(24).size(), 32u);
  // Computed independently: `openssl dgst -sha256 -binary | base64`, made URL-safe, unpadded.
  EXPECT_EQ(codeChallenge("dBjftJeZ4CVP-mJ92K1RlyCf8-x2lv6wMXvwhb5ZQFw"),
            "B62jL-eYcua2oOX1N-ggruAtgnoweFdoSqX0rttHUiA");
}

TEST(ChatGPTOAuthRecordsTest, FormBodySortsFieldsAndEncodesLikeAForm) {
  // The order follows whole keys, so "ab" falls between "a" and "b" whatever order the fields were
  // given in.
  EXPECT_EQ(formURLEncodedBody({{"b", "1"}, {"a", "2"}, {"ab", "3"}}), "a=2&ab=3&b=1");
  // A space is written as "+", so a literal plus sign has to be escaped or the two would read the
  // same.
  EXPECT_EQ(formURLEncodedBody({{"v", "a b+c/d"}}), "v=a+b%2Bc%2Fd");
  EXPECT_EQ(formURLEncodedBody({{"v", "x.y~z=&"}}), "v=x.y~z%3D%26");
  // One two-byte UTF-8 character becomes two escapes, since the encoding works on bytes.
  EXPECT_EQ(formURLEncodedBody({{"v", "\xC3\xA9"}}), "v=%C3%A9");
  EXPECT_EQ(formURLEncodedBody({}), "");
}

TEST(ChatGPTOAuthRecordsTest, TokenErrorMessagePrefersTheDescription) {
  EXPECT_EQ(tokenErrorMessage(R"({"error":"invalid_request"})"), "invalid_request");
  EXPECT_EQ(tokenErrorMessage(R"({"error":"x","error_description":"Bad code"})"), "Bad code");
  // An empty description still takes precedence over the code "x".
  EXPECT_EQ(tokenErrorMessage(R"({"error":"x","error_description":""})"), "");
  EXPECT_EQ(tokenErrorMessage("Service down"), "Service down");
  // These bytes are not valid UTF-8, so neither the JSON path nor the raw body can be shown.
  EXPECT_EQ(tokenErrorMessage("\xFF\xFE"), "Unknown error");
  EXPECT_EQ(tokenErrorMessage(std::string(50'000, 'e')), std::string(16'384, 'e'));
}

TEST(ChatGPTOAuthRecordsTest, TokenResponseDecodingRequiresTokenAndLifetime) {
  // Unknown keys such as "extra" are ignored, so new fields in the response do not break decoding.
  auto minimal = decodeTokenResponse(R"({"access_token":"a","expires_in":60,"extra":1})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, (ChatGPTOAuthTokenResponse{"a", std::nullopt, std::nullopt, 60}));
  // A null refresh token counts as absent, whereas the id token of type number further down
  // rejects the whole body.
  EXPECT_TRUE(decodeTokenResponse(R"({"access_token":"a","expires_in":1,"refresh_token":null})"));
  EXPECT_FALSE(decodeTokenResponse(R"({"access_token":"a"})"));
  EXPECT_FALSE(decodeTokenResponse(R"({"access_token":"a","expires_in":"60"})"));
  EXPECT_FALSE(decodeTokenResponse(R"({"access_token":"a","expires_in":1,"id_token":5})"));
}

TEST(ChatGPTOAuthRecordsTest, AccountIDIsFoundInTheTokenPayload) {
  // The payloads below spell this claim out, so the two must be changed together.
  const std::string claim = "https://api.example.test/auth";
  struct Case {
    std::string payload;
    std::optional<std::string> expected;
  };
  std::vector<Case> cases{
      {R"({"chatgpt_account_id":"top"})", "top"},
      {R"({"chatgpt_account_id":"","https://api.example.test/auth.chatgpt_account_id":"flat"})",
       "flat"},
      {R"({"https://api.example.test/auth":{"chatgpt_account_id":"nested"}})", "nested"},
      {R"({"https://api.example.test/auth":"not an object"})", std::nullopt},
      {R"({"chatgpt_account_id":7})", std::nullopt},
      {R"([1])", std::nullopt},
      // Payload lengths that need one and two "=" of padding.
      {R"({"chatgpt_account_id":"ab"})", "ab"},
      {R"({"chatgpt_account_id":"abc"})", "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chatGPTAccountID(jwtWithPayload(c.payload), claim), c.expected) << c.payload;
  }
  // The last three calls fail at different steps: too few segments, no token at all, and a payload
  // that does not decode as base64.
  EXPECT_EQ(chatGPTAccountID("onlyonesegment", claim), std::nullopt);
  EXPECT_EQ(chatGPTAccountID(std::nullopt, claim), std::nullopt);
  EXPECT_EQ(chatGPTAccountID("a.!!!.c", claim), std::nullopt);
}

TEST(ChatGPTOAuthRecordsTest, CredentialJSONRoundTripsWithReferenceDateSeconds) {
  // 2001-01-01T00:00:01.5Z.
  platform::WallTime expiry(std::chrono::milliseconds(978'307'201'500));
  // The expiry lies 1.5 seconds after the reference date. That fraction has an exact binary form,
  // so the text is predictable and the round trip can be compared for equality.
  ChatGPTOAuthCredential credential{"access", "refresh", {expiry, "acct"}};
  auto text = encodeCredential(credential);
  EXPECT_NE(text.find("\"expiresAt\":1.5"), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(decodeCredential(text), credential);
  // A date written as text is refused, because the expiry must be a number. The next check leaves
  // out the refresh token instead.
  EXPECT_FALSE(decodeCredential(
      R"({"accessToken":"a","refreshToken":"r","metadata":{"expiresAt":"2026-01-01T00:00:00Z","accountID":"x"}})"));
  EXPECT_FALSE(
      decodeCredential(R"({"accessToken":"a","metadata":{"expiresAt":1,"accountID":"x"}})"));
  EXPECT_EQ(decodeMetadata(encodeMetadata(credential.metadata)), credential.metadata);
}

TEST(ChatGPTOAuthRecordsTest, FailedErrorsCompareByStatusAndMessage) {
  EXPECT_EQ(ChatGPTOAuthError::failed(500, "x"), ChatGPTOAuthError::failed(500, "x"));
  EXPECT_NE(ChatGPTOAuthError::failed(500, "x"), ChatGPTOAuthError::failed(500, "y"));
  EXPECT_EQ(ChatGPTOAuthError::failed(500, "Oops").description(),
            "ChatGPT returned status 500: Oops");
  EXPECT_NE(ChatGPTOAuthError::invalidURL(), ChatGPTOAuthError::invalidPKCE());
}

}  // namespace
}  // namespace ondrel
