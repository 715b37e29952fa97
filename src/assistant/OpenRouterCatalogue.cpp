/*
 * Adapts the OpenRouter service's model list to the form the limit refresher takes: a callable
 * that fetches the models and returns pairs of model id and metadata.
 */
#include "assistant/OpenRouterCatalogue.h"

#include "ai/providers/openrouter/OpenRouterAIService.h"

namespace ondrel {
namespace {

platform::Task<OpenRouterLimitRefresher::Catalogue> fetchCatalogue(
    std::shared_ptr<platform::HttpClient> session, std::string origin) {
  auto options = co_await OpenRouterAIService::fetchModels(std::move(session), std::move(origin));
  OpenRouterLimitRefresher::Catalogue catalogue;
  catalogue.reserve(options.size());
  for (auto& option : options) catalogue.emplace_back(std::move(option.modelID), option.metadata);
  co_return catalogue;
}

}  // namespace

OpenRouterLimitRefresher::FetchCatalogue openRouterCatalogue(
    std::shared_ptr<platform::HttpClient> session, std::string origin) {
  if (origin.empty()) origin = OpenRouterEndpoints::build().apiBaseURL;
  // Each call starts a new fetch with copies of both values, so the callable can be used
  // repeatedly.
  return [session = std::move(session), origin = std::move(origin)] {
    return fetchCatalogue(session, origin);
  };
}

}  // namespace ondrel
