/*
 * Hooks the xAI account into two registries of the provider core: a maker that builds a new chat
 * service around the shared sign-in and HTTP objects, and a credential check added to the live
 * checks already registered.
 */
#include "ai/providers/xai/XAIProviders.h"

#include "ai/core/AIProviderAvailability.h"
#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/chat/ChatImageFolder.h"
#include "ai/providers/xai/XAIOAuthService.h"
#include "platform/Files.h"

namespace ondrel {

void registerXAIProviders(XAIImageAnalytics analytics) {
  AIStreamProviderFactory::registerConcreteProvider(
      AIProvider::xaiAccount, [analytics](const AIStreamProviderFactory::ProviderInputs& inputs) {
        auto oauth = XAIOAuthService::shared();
        auto session = platform::HttpClient::shared();
        return std::make_shared<XAIResponsesAIService>(
            oauth, session, defaultChatImageFolder(),
            std::make_shared<XAIImagineService>(oauth, session), inputs.notesQuery, std::string(),
            analytics);
      });

  // Takes the registered checks, changes one member and registers the whole set again; starting
  // from an empty set would drop the members set elsewhere.
  auto checks = AIProviderAvailability::registeredLiveChecks();
  checks.xaiHasStoredCredential = [](std::shared_ptr<CredentialStoring> keychain) {
    // With no store given, the shared sign-in service answers for its own.
    if (!keychain) return XAIOAuthService::shared()->hasStoredCredential();
    // The store the caller asked about, under the process's one credential coordinator.
    return XAIOAuthService::make(std::move(keychain), platform::HttpClient::shared(),
                                 XAIOAuthConfiguration::build())
        ->hasStoredCredential();
  };
  AIProviderAvailability::registerLiveChecks(std::move(checks));
}

}  // namespace ondrel
