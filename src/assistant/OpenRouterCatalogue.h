#pragma once
// The public OpenRouter models catalogue as the model details read it: an unauthenticated GET of
// "<origin>/api/v1/models", each text model with its context and output limits. Errors are the
// OpenRouter service's (transport, status, decoding); the limit refresher ignores them.
#include <memory>
#include <string>

#include "aiviews/pickers/ModelPickerDetails.h"
#include "platform/HttpClient.h"

namespace ondrel {

// `origin`: scheme and host of the OpenRouter API (the built-in one when empty).
OpenRouterLimitRefresher::FetchCatalogue openRouterCatalogue(
    std::shared_ptr<platform::HttpClient> session, std::string origin = {});

}  // namespace ondrel
