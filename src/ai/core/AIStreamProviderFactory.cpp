#include "ai/core/AIStreamProviderFactory.h"

#include <map>
#include <mutex>

#include "ai/core/AIUsageStore.h"
#include "ai/core/BudgetedAIStreamProvider.h"
#include "ai/core/UsageRecordingAIStreamProvider.h"
#include "ai/core/credentials/KeychainCredentialStore.h"
#include "platform/Localization.h"

namespace ondrel {
namespace {

struct Registry {
  std::mutex mutex;  // guards makers
  std::map<AIProvider, AIStreamProviderFactory::ConcreteProviderMaker> makers;
};

// A function-local static is built on first use, so a library may register its maker during static
// initialisation in any order.
Registry& registry() {
  static Registry instance;
  return instance;
}

// Stands in for an entry whose provider is not part of this build.
class UnavailableAIStreamProvider final : public AIStreamProvider {
 public:
  explicit UnavailableAIStreamProvider(AIProvider provider) : provider_(provider) {}
  AIEventStream stream(AIStreamRequest) override {
    return makeProviderStream([provider = provider_](AIEventContinuation) -> platform::Task<void> {
      // The `co_return` below is never reached but makes this lambda a coroutine, so the error
      // travels through the task into the stream.
      throw AIStreamProviderFactoryError(provider);
      co_return;
    });
  }

 private:
  AIProvider provider_;
};

}  // namespace

AIStreamProviderFactoryError::AIStreamProviderFactoryError(AIProvider provider)
    : provider_(provider) {
  // Formatted once here so that `what()` can return a pointer without allocating or throwing.
  message_ = platform::localizedFormat("%@ is not available in this version of Ondrel.",
                                       {fullTitle(provider)});
}

std::shared_ptr<AIStreamProvider> AIStreamProviderFactory::makeProvider(
    AIProvider provider, std::shared_ptr<platform::UserDefaults> userDefaults,
    std::shared_ptr<NotesQueryService> notesQuery, bool recordUsage) {
  // The shared store is asked for only when recording, because its first use reads the statistics
  // file.
  return makeProvider(provider, std::move(userDefaults), std::move(notesQuery), recordUsage,
                      recordUsage ? AIUsageStore::shared() : nullptr);
}

std::shared_ptr<AIStreamProvider> AIStreamProviderFactory::makeProvider(
    AIProvider provider, std::shared_ptr<platform::UserDefaults> userDefaults,
    std::shared_ptr<NotesQueryService> notesQuery, bool recordUsage,
    std::shared_ptr<AIUsageStore> usageStore) {
  ConcreteProviderMaker maker;
  {
    auto& table = registry();
    std::lock_guard guard(table.mutex);
    if (auto found = table.makers.find(provider); found != table.makers.end()) {
      // Copied under the lock and called after it is released: a maker that used the registry
      // itself would otherwise deadlock on the non-recursive mutex.
      maker = found->second;
    }
  }
  std::shared_ptr<AIStreamProvider> concrete;
  if (maker) concrete = maker({provider, std::move(userDefaults), std::move(notesQuery)});
  if (!concrete) concrete = std::make_shared<UnavailableAIStreamProvider>(provider);

  // The budget sits inside the recorder, so a request it refuses is still counted as a request.
  auto budgeted = std::make_shared<BudgetedAIStreamProvider>(std::move(concrete));
  if (!recordUsage) return budgeted;
  return UsageRecordingAIStreamProvider::make(provider, std::move(budgeted), std::move(usageStore));
}

std::shared_ptr<CredentialStoring> AIStreamProviderFactory::makeCredentialStore() {
  return makeAppCredentialStore();
}

void AIStreamProviderFactory::registerConcreteProvider(AIProvider provider,
                                                       ConcreteProviderMaker maker) {
  auto& table = registry();
  std::lock_guard guard(table.mutex);
  if (maker) {
    table.makers[provider] = std::move(maker);
  } else {
    table.makers.erase(provider);
  }
}

bool AIStreamProviderFactory::hasConcreteProvider(AIProvider provider) {
  auto& table = registry();
  std::lock_guard guard(table.mutex);
  return table.makers.contains(provider);
}

}  // namespace ondrel
