#include "platform/CredentialMasking.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/Logger.h"
#include "platform/UserMessage.h"

namespace ondrel::platform {
namespace {

TEST(CredentialMaskingTest, ARememberedCredentialIsMaskedInUserMessagesAndLogLines) {
  const std::string key = "sk-remembered-by-the-masking-test-7731";
  const auto failure = std::make_exception_ptr(std::runtime_error("refused " + key));
  EXPECT_EQ(userMessage(failure, "fallback"), "refused " + key) << "not remembered yet";
  rememberCredential(key);
  EXPECT_EQ(userMessage(failure, "fallback"), "refused ****7731");

  std::vector<std::string> lines;
  Logger::setPrivateLoggingEnabled(true);
  Logger::setSink([&](const LogRecord& record) { lines.push_back(record.message); });
  Logger("CredentialMaskingTest").error("Failed", {Logger::priv(key), Logger::pub(key)});
  Logger::setSink(nullptr);
  Logger::setPrivateLoggingEnabled(false);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Failed ****7731 ****7731");
}

TEST(CredentialMaskingTest, TheRequestsCredentialsAreFoundAndShortWordsAreLeftAlone) {
  const HttpHeaders headers{{"Authorization", "Bearer sk-header-0123456789ab"},
                            {"X-Subscription-Token", " brave-token-xyz "},
                            {"Content-Type", "application/json"}};
  EXPECT_EQ(credentialsIn(headers),
            (std::vector<std::string>{"Bearer sk-header-0123456789ab", "sk-header-0123456789ab",
                                      "brave-token-xyz"}));
  const auto extra = credentialsIn(headers);
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"Bearer sk-header-0123456789ab refused", "****89ab refused"},
      {"token brave-token-xyz, twice: brave-token-xyz", "token ****, twice: ****"},
      {"Bearer application/json", "Bearer application/json"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskingCredentials(c.text, extra), c.expected) << c.text;
}

}  // namespace
}  // namespace ondrel::platform
