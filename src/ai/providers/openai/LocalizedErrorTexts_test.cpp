/*
 * Checks the texts of the sign-in and Responses errors, in English and with a registered German
 * table, and how values are put into them. The language has to be chosen before an error is built,
 * since ChatGPTResponsesAIServiceError forms its text in its constructor. Tables and language are
 * global state, which the fixture clears around each test.
 */
#include <gtest/gtest.h>

#include "ai/providers/openai/ChatGPTOAuthError.h"
#include "ai/providers/openai/ChatGPTOAuthLoopbackServer.h"
#include "ai/providers/openai/ChatGPTResponsesAIServiceError.h"
#include "platform/Localization.h"

namespace ondrel {
namespace {

using platform::Localization;

class LocalizedErrorTextsTest : public ::testing::Test {
 protected:
  // Cleared before as well as after, so a table left by a test outside this fixture cannot change
  // the expected texts, and the German one does not leak out.
  void SetUp() override { Localization::reset(); }
  void TearDown() override { Localization::reset(); }
};

TEST_F(LocalizedErrorTextsTest, EnglishTextsAreUsedWhenNoTranslationExists) {
  using Responses = ChatGPTResponsesAIServiceError;
  using Loopback = ChatGPTOAuthLoopbackServerError;
  // Each pair copies what() into a std::string while the temporary error still exists; a stored
  // const char* could dangle.
  const std::pair<std::string, std::string> cases[] = {
      {Responses::attachmentTooLarge("a.pdf").what(),
       "\"a.pdf\" is too large to send. Remove it or choose a smaller file."},
      {Responses::failed(429, "slow down").what(), "ChatGPT returned status 429: slow down"},
      {Responses::responseFailed("boom").what(), "ChatGPT response failed: boom"},
      {Responses::emptyResponse().what(), "ChatGPT finished without returning an answer."},
      {ChatGPTOAuthError::failed(500, "Oops").what(), "ChatGPT returned status 500: Oops"},
      {ChatGPTOAuthError::reauthenticationRequired().what(),
       "Sign in with ChatGPT again in Settings."},
      {Loopback(Loopback::Code::timedOut).what(), "ChatGPT sign-in timed out."},
  };
  for (const auto& [text, english] : cases) EXPECT_EQ(text, english);
}

TEST_F(LocalizedErrorTextsTest, TranslationsGetTheirPlaceholdersFilledInOrder) {
  // The left side must equal the English text in the code character for character, quotes and
  // placeholders included, since that text is the lookup key.
  Localization::registerTable(
      "de", {{"ChatGPT returned status %lld: %@", "ChatGPT antwortete mit Status %lld: %@"},
             {"\"%@\" is too large to send. Remove it or choose a smaller file.",
              "„%@“ ist zu groß zum Senden."},
             {"Sign in with ChatGPT in Settings first.", "Zuerst in den Einstellungen anmelden."},
             {"ChatGPT sign-in timed out.", "Zeitüberschreitung bei der Anmeldung."}});
  Localization::setPreferredLanguages({"de"});

  EXPECT_STREQ(ChatGPTResponsesAIServiceError::failed(401, "expired").what(),
               "ChatGPT antwortete mit Status 401: expired");
  // This is another error class with the same English text, so one table entry serves both.
  EXPECT_STREQ(ChatGPTOAuthError::failed(500, "Oops").what(),
               "ChatGPT antwortete mit Status 500: Oops");
  EXPECT_STREQ(ChatGPTResponsesAIServiceError::attachmentTooLarge("b.png").what(),
               "„b.png“ ist zu groß zum Senden.");
  EXPECT_STREQ(ChatGPTOAuthError::missingCredentials().what(),
               "Zuerst in den Einstellungen anmelden.");
  EXPECT_STREQ(ChatGPTResponsesAIServiceError::missingAccountID().what(),
               "Zuerst in den Einstellungen anmelden.");
  EXPECT_STREQ(
      ChatGPTOAuthLoopbackServerError(ChatGPTOAuthLoopbackServerError::Code::timedOut).what(),
      "Zeitüberschreitung bei der Anmeldung.");
}

TEST_F(LocalizedErrorTextsTest, ValuesAreInsertedUnchangedEvenWhenTheyHoldPlaceholders) {
  // The first value fills %lld and the second fills %@; the placeholders inside the second value
  // must come out as plain text and take no further value.
  EXPECT_EQ(platform::localizedFormat("ChatGPT returned status %lld: %@", {"7", "100%@ %lld"}),
            "ChatGPT returned status 7: 100%@ %lld");
  // A placeholder without a value stays as written rather than reading past the values.
  EXPECT_EQ(platform::localizedFormat("%@ and %@", {"one"}), "one and %@");
}

}  // namespace
}  // namespace ondrel
