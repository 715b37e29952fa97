#pragma once
// Serialises the work of one sign-in service on its credential items and counts sign-in
// generations, so that a sign-in that was overtaken by a sign-out (or another sign-in) saves
// nothing.
//
// One process-wide coordinator per sign-in service. Its lock is taken before the credential
// store's own lock, never after. Safe from any thread; the store calls block.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai/core/credentials/CredentialStoring.h"

namespace ondrel {

class OAuthCredentialCoordinator {
 public:
  // `superseded`: the generation moved on since the caller remembered it; nothing was changed.
  // Callers end their sign-in with a cancellation error then.
  enum class Outcome { applied, superseded };

  OAuthCredentialCoordinator() = default;
  OAuthCredentialCoordinator(const OAuthCredentialCoordinator&) = delete;
  OAuthCredentialCoordinator& operator=(const OAuthCredentialCoordinator&) = delete;

  // Held around every load, save, migration and deletion of the service's items.
  std::recursive_mutex& lock() { return lock_; }
  std::int64_t generation();

  // Runs `save` when the generation is still `startedGeneration`, and counts a new generation
  // when it succeeded.
  std::expected<Outcome, CredentialStoreError> saveSignIn(
      std::int64_t startedGeneration, const std::function<CredentialStoring::Result()>& save);

  // Counts a new generation, then deletes `accounts` as one unit. With `boundGeneration` (the
  // cancellation of a running sign-in) nothing happens once the generation has moved on.
  std::expected<Outcome, CredentialStoreError> signOut(
      const CredentialStoring& store, std::vector<std::string> accounts,
      std::optional<std::int64_t> boundGeneration = std::nullopt);

 private:
  std::recursive_mutex lock_;  // guards generation_ and the service's items
  std::int64_t generation_ = 0;
};

}  // namespace ondrel
