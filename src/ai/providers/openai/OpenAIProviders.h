#pragma once
// Start-up registration of this library's providers with the provider core: the makers of the
// `openAIAPI` and `codex` entries and the ChatGPT live check of the availability test. Other
// registered live checks are kept. Calling it again replaces the earlier registration.
#include <string>

namespace ondrel {

struct OpenAIProviderEndpoints {
  // Scheme and host of the OpenAI API and of the ChatGPT backend.
  std::string openAIAPIBaseURL;
  std::string chatGPTBackendBaseURL;

  // The values this build was configured with.
  static OpenAIProviderEndpoints build();
};

void registerOpenAIProviders(OpenAIProviderEndpoints endpoints = OpenAIProviderEndpoints::build());

}  // namespace ondrel
