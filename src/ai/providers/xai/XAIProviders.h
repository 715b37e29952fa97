#pragma once
// Start-up registration of the xAI account's provider with the provider core: the maker of the
// `xaiAccount` entry (the Responses provider on the shared sign-in service, the shared HTTP
// client, the chat image folder and the image service) and the availability test's check for a
// stored xAI credential. Calling it again replaces the earlier registration.
#include "ai/providers/xai/XAIResponsesAIService.h"

namespace ondrel {

// `analytics` receives the image-generation events (may be null: none are sent).
void registerXAIProviders(XAIImageAnalytics analytics = nullptr);

}  // namespace ondrel
