#pragma once
// Start-up registration of this library's providers with the provider core: the makers of the
// `openAIAPI` and `codex` entries and the ChatGPT live check of the availability test. Other
// registered live checks are kept. Calling it again replaces the earlier registration.
#include <string>
#include <string_view>

namespace ondrel {

// The vendor's documented public API host: the OpenAI API's host unless the build names another.
inline constexpr std::string_view kPublicOpenAIAPIBaseURL = "https://api.openai.com";

struct OpenAIProviderEndpoints {
  // Scheme and host of the OpenAI API and of the ChatGPT backend.
  std::string openAIAPIBaseURL;
  std::string chatGPTBackendBaseURL;

  // The values this build was configured with (the public API host for an empty OpenAI API
  // setting; the ChatGPT backend has no public value and stays empty without a setting).
  static OpenAIProviderEndpoints build();
};

void registerOpenAIProviders(OpenAIProviderEndpoints endpoints = OpenAIProviderEndpoints::build());

}  // namespace ondrel
