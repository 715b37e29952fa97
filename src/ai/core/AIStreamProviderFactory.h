#pragma once
// Builds the provider of one request: the concrete provider of the catalogue entry, wrapped in the
// request budget and, when asked, in usage recording (from the caller inwards: usage recording,
// request budget, concrete provider). Never fails and does no input or output itself: missing
// keys, signed-out accounts and oversized requests surface when the stream runs.
//
// The concrete providers live in libraries above this one; each registers its maker here at
// start-up. An entry without a registered maker gets a provider whose stream ends with
// `AIStreamProviderFactoryError`. May be called from any thread.
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "ai/core/AIStreamProvider.h"
#include "ai/core/credentials/CredentialStoring.h"
#include "ai/core/models/AIProvider.h"

namespace ondrel {

namespace platform {
class UserDefaults;
}
class AIUsageStore;
class NotesQueryService;

class AIStreamProviderFactoryError : public std::exception {
 public:
  enum class Kind { providerUnavailable };
  explicit AIStreamProviderFactoryError(AIProvider provider);
  Kind kind() const { return Kind::providerUnavailable; }
  AIProvider provider() const { return provider_; }
  const char* what() const noexcept override { return message_.c_str(); }
  bool operator==(const AIStreamProviderFactoryError& other) const {
    return provider_ == other.provider_;
  }

 private:
  AIProvider provider_;
  std::string message_;
};

class AIStreamProviderFactory {
 public:
  // What a concrete provider is built from; each maker takes the parts its provider needs.
  struct ProviderInputs {
    AIProvider provider = AIProvider::codex;
    std::shared_ptr<platform::UserDefaults> userDefaults;
    std::shared_ptr<NotesQueryService> notesQuery;  // may be null
  };
  using ConcreteProviderMaker =
      std::function<std::shared_ptr<AIStreamProvider>(const ProviderInputs&)>;

  static std::shared_ptr<AIStreamProvider> makeProvider(
      AIProvider provider, std::shared_ptr<platform::UserDefaults> userDefaults,
      std::shared_ptr<NotesQueryService> notesQuery, bool recordUsage);
  // The same with an explicit usage store in place of `AIUsageStore::shared()`.
  static std::shared_ptr<AIStreamProvider> makeProvider(
      AIProvider provider, std::shared_ptr<platform::UserDefaults> userDefaults,
      std::shared_ptr<NotesQueryService> notesQuery, bool recordUsage,
      std::shared_ptr<AIUsageStore> usageStore);

  // A fresh store of the running application (the same as `makeAppCredentialStore`).
  static std::shared_ptr<CredentialStoring> makeCredentialStore();

  // Registers (or, with an empty maker, removes) the concrete provider of `provider`.
  static void registerConcreteProvider(AIProvider provider, ConcreteProviderMaker maker);
  static bool hasConcreteProvider(AIProvider provider);
};

}  // namespace ondrel
