/*
 * Keeps two slots, the active attempt and the owner of a committed credential, each paired with a
 * generation. An attempt enters the first with begin and moves to the second with commit; the
 * other methods empty one or both. Apart from the coordinator lock that cancel takes, nothing here
 * locks, so callers must serialize their calls.
 */
#include "ai/core/credentials/OAuthSignInAttempts.h"

#include <mutex>
#include <utility>

namespace ondrel {

std::optional<std::string> OAuthSignInAttempts::begin(std::string attemptID,
                                                      std::int64_t generation) {
  auto previous = std::exchange(active_, std::move(attemptID));
  activeGeneration_ = generation;
  owner_.reset();
  ownerGeneration_.reset();
  return previous;
}

std::optional<std::string> OAuthSignInAttempts::reset() {
  auto active = std::exchange(active_, std::nullopt);
  activeGeneration_.reset();
  owner_.reset();
  ownerGeneration_.reset();
  return active;
}

std::optional<std::int64_t> OAuthSignInAttempts::activeGeneration(
    const std::string& attemptID) const {
  if (active_ != attemptID) return std::nullopt;
  return activeGeneration_;
}

// Does not compare attemptID with the active attempt, so the caller has to check that first, under
// the same lock.
void OAuthSignInAttempts::commit(const std::string& attemptID, std::int64_t generation) {
  active_.reset();
  activeGeneration_.reset();
  owner_ = attemptID;
  ownerGeneration_ = generation;
}

void OAuthSignInAttempts::endActive(const std::string& attemptID) {
  if (active_ == attemptID) {
    active_.reset();
    activeGeneration_.reset();
  }
}

void OAuthSignInAttempts::releaseOwnership(const std::string& attemptID) {
  if (owner_ == attemptID) {
    owner_.reset();
    ownerGeneration_.reset();
  }
}

bool OAuthSignInAttempts::cancel(const std::string& attemptID,
                                 OAuthCredentialCoordinator& coordinator,
                                 const std::function<void(std::int64_t generation)>& deleteOwned,
                                 const std::function<void()>& countChange) {
  if (active_ != attemptID && owner_ != attemptID) return false;
  std::lock_guard guard(coordinator.lock());
  if (owner_ == attemptID) {
    if (ownerGeneration_ && *ownerGeneration_ == coordinator.generation()) {
      try {
        deleteOwned(*ownerGeneration_);
      } catch (...) {
        // deleteOwned may have moved the generation on before it threw. With the old number kept,
        // the comparison above would fail on a retry and skip the deletion.
        ownerGeneration_ = coordinator.generation();
        throw;
      }
    }
    // Also reached when the generation has moved on: ownership then ends without a deletion.
    owner_.reset();
    ownerGeneration_.reset();
  }
  if (active_ == attemptID) {
    if (activeGeneration_ && *activeGeneration_ == coordinator.generation()) countChange();
    active_.reset();
    activeGeneration_.reset();
  }
  return true;
}

}  // namespace ondrel
