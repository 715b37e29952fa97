#pragma once
// The decorator around every concrete provider: checks the request against its model's limits
// before the base provider is asked for anything, then passes the base's events on unchanged.
// Errors end the stream mapped by `AIRequestBudget::mapProviderError`, so a provider's own
// context-overflow report reads like the budget's. Stopping the consumer cancels the task.
#include <memory>

#include "ai/core/AIRequestBudget.h"
#include "ai/core/AIStreamProvider.h"

namespace ondrel {

class BudgetedAIStreamProvider final : public AIStreamProvider {
 public:
  // `defaults`: where stored OpenRouter limits are read; the standard user defaults when null.
  explicit BudgetedAIStreamProvider(std::shared_ptr<AIStreamProvider> base,
                                    std::shared_ptr<platform::UserDefaults> defaults = nullptr)
      : base_(std::move(base)), defaults_(std::move(defaults)) {}
  BudgetedAIStreamProvider(const BudgetedAIStreamProvider&) = delete;
  BudgetedAIStreamProvider& operator=(const BudgetedAIStreamProvider&) = delete;

  AIEventStream stream(AIStreamRequest request) override;

  const std::shared_ptr<AIStreamProvider>& base() const { return base_; }

 private:
  std::shared_ptr<AIStreamProvider> base_;
  std::shared_ptr<platform::UserDefaults> defaults_;
};

}  // namespace ondrel
