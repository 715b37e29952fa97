/*
 * Connects the OpenAI API and ChatGPT services to the provider core. Two maker lambdas go into the
 * factory, and each builds a new service per call from its own copy of a base URL and the inputs
 * it is handed. The ChatGPT account check is then put into the set of live checks that is already
 * registered, by reading the set, changing one member and writing it back.
 */
#include "ai/providers/openai/OpenAIProviders.h"

#include <memory>

#include "ai/core/AIProviderAvailability.h"
#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/chat/ChatImageFolder.h"
#include "ai/providers/openai/BrowserLauncher.h"
#include "ai/providers/openai/ChatGPTOAuthService.h"
#include "ai/providers/openai/ChatGPTResponsesAIService.h"
#include "ai/providers/openai/OpenAIAPIService.h"
#include "platform/Files.h"
#include "platform/HttpClient.h"

namespace ondrel {

OpenAIProviderEndpoints OpenAIProviderEndpoints::build() {
  std::string openAIAPI = ONDREL_OPENAI_API_BASE_URL;
  if (openAIAPI.empty()) openAIAPI = std::string(kPublicOpenAIAPIBaseURL);
  return {std::move(openAIAPI), ONDREL_CHATGPT_BACKEND_BASE_URL};
}

void registerOpenAIProviders(OpenAIProviderEndpoints endpoints) {
  // The base URL is captured by value because the maker runs long after `endpoints` has gone out
  // of scope.
  AIStreamProviderFactory::registerConcreteProvider(
      AIProvider::openAIAPI, [baseURL = endpoints.openAIAPIBaseURL](
                                 const AIStreamProviderFactory::ProviderInputs& inputs) {
        return std::make_shared<OpenAIAPIService>(
            AIStreamProviderFactory::makeCredentialStore(), platform::HttpClient::shared(),
            defaultChatImageFolder(), baseURL, inputs.notesQuery);
      });
  AIStreamProviderFactory::registerConcreteProvider(
      AIProvider::codex, [baseURL = endpoints.chatGPTBackendBaseURL](
                             const AIStreamProviderFactory::ProviderInputs& inputs) {
        return std::make_shared<ChatGPTResponsesAIService>(
            ChatGPTOAuthService::shared(), platform::HttpClient::shared(), defaultChatImageFolder(),
            baseURL, inputs.notesQuery);
      });

  // Start from the registered set, since registering a fresh one would drop the checks of other
  // providers.
  auto checks = AIProviderAvailability::registeredLiveChecks();
  checks.chatGPTStoredAccountID =
      [](std::shared_ptr<CredentialStoring> keychain) -> std::optional<std::string> {
    // Without a store the question goes to the shared service; with one, a short-lived service is
    // built around that store just to read its account ID.
    if (!keychain) return ChatGPTOAuthService::shared()->storedAccountID();
    // The store the caller asked about, under the process's one credential coordinator.
    return ChatGPTOAuthService::make(std::move(keychain), platform::HttpClient::shared(),
                                     ChatGPTOAuthConfiguration::build(),
                                     std::make_shared<XdgOpenBrowserLauncher>())
        ->storedAccountID();
  };
  AIProviderAvailability::registerLiveChecks(std::move(checks));
}

}  // namespace ondrel
