/*
 * Checks a remembered generation and changes the credential items under one hold of the lock, so
 * no other saveSignIn or signOut on this coordinator can come between check and change.
 */
#include "ai/core/credentials/OAuthCredentialCoordinator.h"

namespace ondrel {

std::int64_t OAuthCredentialCoordinator::generation() {
  std::lock_guard guard(lock_);
  return generation_;
}

std::expected<OAuthCredentialCoordinator::Outcome, CredentialStoreError>
OAuthCredentialCoordinator::saveSignIn(std::int64_t startedGeneration,
                                       const std::function<CredentialStoring::Result()>& save) {
  std::lock_guard guard(lock_);
  if (generation_ != startedGeneration) return Outcome::superseded;
  // A failed save leaves the generation as it was, so the same startedGeneration stays valid for
  // another try.
  if (auto saved = save(); !saved) return std::unexpected(saved.error());
  ++generation_;
  return Outcome::applied;
}

std::expected<OAuthCredentialCoordinator::Outcome, CredentialStoreError>
OAuthCredentialCoordinator::signOut(const CredentialStoring& store,
                                    std::vector<std::string> accounts,
                                    std::optional<std::int64_t> boundGeneration) {
  std::lock_guard guard(lock_);
  if (boundGeneration && *boundGeneration != generation_) return Outcome::superseded;
  // Counted before deleting, so a sign-in started earlier is superseded even when deleteAll fails.
  ++generation_;
  if (auto deleted = store.deleteAll(std::move(accounts)); !deleted) {
    return std::unexpected(deleted.error());
  }
  return Outcome::applied;
}

}  // namespace ondrel
