/*
 * Computes the output limit for a request from its model's profile and an estimate of the prompt
 * size.
 */
#include "ai/core/models/OutputTokenLimit.h"

#include <algorithm>

#include "ai/core/models/AIModelIdentifier.h"
#include "ai/core/models/AIModelProfile.h"

namespace ondrel {

std::optional<std::int64_t> outputTokenLimit(const AIStreamRequest& request,
                                             AIProvider estimateProvider) {
  auto profile = AIModelProfile::forModelID(request.model, providerForModelID(request.model));
  if (!profile.maxOutputTokens) return std::nullopt;
  auto estimate = request.estimatedInputTokens(estimateProvider);
  if (!estimate || !profile.contextLimitTokens) return profile.maxOutputTokens;
  // A negative estimate counts as zero. With a context of 1000 and an estimate of 1200, -200
  // remains and becomes 1.
  std::int64_t remaining = *profile.contextLimitTokens - std::max<std::int64_t>(*estimate, 0);
  return std::min(*profile.maxOutputTokens, std::max<std::int64_t>(remaining, 1));
}

}  // namespace ondrel
