#pragma once
// The sign-in attempts of an OAuth service (the ChatGPT and the xAI account). Every sign-in is an
// attempt with its own identifier; only the active one, which remembers the coordinator
// generation it began in, may commit a credential. Once committed, the attempt owns that
// credential until its caller accepts it; cancelling the attempt meanwhile deletes it, unless the
// credential changed since.
//
// The service's refresh lock guards every call; `cancel` takes the coordinator lock inside it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ai/core/credentials/OAuthCredentialCoordinator.h"

namespace ondrel {

class OAuthSignInAttempts {
 public:
  // `attemptID` becomes the active attempt, begun in `generation`; no attempt owns a credential
  // any more. The attempt it replaces, if any.
  std::optional<std::string> begin(std::string attemptID, std::int64_t generation);
  // Forgets every attempt (a sign-out). The active attempt, if any.
  std::optional<std::string> reset();

  bool isActive(const std::string& attemptID) const { return active_ == attemptID; }
  // The generation `attemptID` began in, while it is the active attempt.
  std::optional<std::int64_t> activeGeneration(const std::string& attemptID) const;
  // The active `attemptID` committed its credential, which it owns from `generation` on.
  void commit(const std::string& attemptID, std::int64_t generation);
  // `attemptID`, if active, ends without a commit.
  void endActive(const std::string& attemptID);
  // `attemptID`, if it owns the credential, gives it up (its caller accepted it).
  void releaseOwnership(const std::string& attemptID);

  // Retires `attemptID`; false when it was neither active nor an owner. While it owns a
  // credential of the coordinator's current generation, `deleteOwned(generation)` deletes it;
  // when that throws, the attempt keeps owning it at the generation the coordinator is at then,
  // so that a second cancellation retries, and the error is passed on. While it is the active
  // attempt of the current generation, `countChange` counts a new generation.
  bool cancel(const std::string& attemptID, OAuthCredentialCoordinator& coordinator,
              const std::function<void(std::int64_t generation)>& deleteOwned,
              const std::function<void()>& countChange);

 private:
  std::optional<std::string> active_;
  std::optional<std::int64_t> activeGeneration_;
  std::optional<std::string> owner_;
  std::optional<std::int64_t> ownerGeneration_;
};

}  // namespace ondrel
