// The Providers tab's accounts and agent: sign-ins and sign-outs through the account connection,
// the agent's installation check, installation or update, and Google sign-in.
#include "ai/providers/openai/AIAccountConnection.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "preferences/AppSettings.h"
#include "settings/AIProviderSettingsModel.h"

namespace ondrel {

// Blocking reads of the agent's files go to the background pool, and their results are applied
// only after a hop back to the main executor. Sign-in and sign-out await the account connection,
// then copy its outcome into the snapshot, the provider switch and the default models, in that
// order. Credential loads and agent checks are dropped by counter: raising it makes a task that
// captured the older value deliver nothing. Abandoning raises both counters, then cancels the
// sign-ins in a detached task that holds the connection rather than the model, so it can finish
// after the model is gone.
void AIProviderSettingsModel::abandonLoads() {
  ++providerLoadID_;
  ++antigravityCheckID_;
  if (auto connection = accountConnection) {
    platform::spawnOnMain([connection]() -> platform::Task<void> {
      co_await connection->cancelChatGPTSignIn();
      co_await connection->cancelXAISignIn();
    }).detach();
  }
}

bool AIProviderSettingsModel::isChatGPTSignedIn() const {
  if (!accountConnection) return false;
  (void)accountConnection->chatGPTAccountID.get();
  return accountConnection->isChatGPTSignedIn();
}

bool AIProviderSettingsModel::isXAISignedIn() const {
  return accountConnection && accountConnection->isXAISignedIn.get();
}

// After a load the connection shows what the keychain holds; an account that is neither signed in
// nor unreadable is switched off (a failed read leaves its switch alone).
void AIProviderSettingsModel::applyAccountsOf(const AIProviderCredentialSnapshot& value) {
  // Returns an empty text when the provider's read did not fail, so the sets below also clear a
  // message left by an earlier attempt.
  auto errorOf = [&](AIProvider provider) {
    auto found = value.errors.find(provider);
    return found == value.errors.end() ? std::string() : found->second;
  };
  if (auto connection = accountConnection) {
    connection->chatGPTAccountID.set(value.chatGPTAccountID);
    connection->isXAISignedIn.set(value.isXAISignedIn);
    connection->chatGPTError.set(errorOf(AIProvider::codex));
    connection->xaiError.set(errorOf(AIProvider::xaiAccount));
  }
  // An ID of only white space counts as signed out. With an entry under codex the first test
  // fails, so an unreadable account keeps its switch even though its ID is missing.
  if (!value.errors.contains(AIProvider::codex) &&
      platform::trimmed(value.chatGPTAccountID.value_or("")).empty())
    storeEnabled(AIProvider::codex, false);
  if (!value.errors.contains(AIProvider::xaiAccount) && !value.isXAISignedIn)
    storeEnabled(AIProvider::xaiAccount, false);
}

// `account` is `codex` (ChatGPT) or `xaiAccount` (Grok).
platform::Task<void> AIProviderSettingsModel::signIn(AIProvider account) {
  // Holds the model across the awaits, since its members are used after each resumption.
  auto self = shared_from_this();
  auto connection = accountConnection;
  if (!connection) co_return;
  const bool chatGPT = account == AIProvider::codex;
  if (chatGPT ? co_await connection->signInWithChatGPT() : co_await connection->signInWithXAI()) {
    // Copied after the await, not before, so a load applied while the sign-in ran is not
    // overwritten with older values.
    auto value = snapshot.peek();
    if (chatGPT) {
      value.chatGPTAccountID = connection->chatGPTAccountID.peek();
    } else {
      value.isXAISignedIn = true;
    }
    // A leftover entry would also keep the agent check from normalising, because that requires the
    // error maps to be empty.
    value.errors.erase(account);
    snapshot.set(std::move(value));
    storeEnabled(account, true);
  }
  normaliseDefaultModelsIfReady();
}

platform::Task<void> AIProviderSettingsModel::signOut(AIProvider account) {
  auto self = shared_from_this();
  auto connection = accountConnection;
  if (!connection) co_return;
  const bool chatGPT = account == AIProvider::codex;
  const bool signedOut =
      chatGPT ? co_await connection->signOutChatGPT() : co_await connection->signOutXAI();
  auto value = snapshot.peek();
  if (signedOut) {
    value.errors.erase(account);
  } else {
    // The row turns into the keychain's error block until the next load.
    value.errors[account] = chatGPT ? connection->chatGPTError.peek() : connection->xaiError.peek();
  }
  if (chatGPT) {
    value.chatGPTAccountID = signedOut ? std::nullopt : connection->chatGPTAccountID.peek();
  } else {
    // A failed sign-out keeps whatever the connection still reports: signed out gives false, a
    // failure with the connection still signed in gives true.
    value.isXAISignedIn = !signedOut && connection->isXAISignedIn.peek();
  }
  snapshot.set(std::move(value));
  if (signedOut) storeEnabled(account, false);
  normaliseDefaultModelsIfReady();
}

platform::Task<void> AIProviderSettingsModel::dismissXAISignInSheet() {
  auto self = shared_from_this();
  auto connection = accountConnection;
  if (!connection) co_return;
  if (co_await connection->cancelXAISignIn()) connection->isPresentingXAISignInSheet.set(false);
}

// --- The agent ---------------------------------------------------------------------------------

void AIProviderSettingsModel::startAntigravityCheck() {
  // With the counter at 4, this check takes 5, and one still running with 4 finds the mismatch and
  // stops.
  const std::uint64_t checkID = ++antigravityCheckID_;
  isAntigravityInstalled.set(false);
  isAntigravitySignedIn.set(false);
  isCheckingAntigravityInstallation.set(true);
  // Copied out so that the background closure does not touch the model, which may be gone by then.
  auto installedVersion = agent.installedVersion;
  auto signedIn = agent.isSignedIn;
  std::weak_ptr<AIProviderSettingsModel> weak = weak_from_this();
  auto task =
      platform::spawnOnMain([weak, checkID, installedVersion, signedIn]() -> platform::Task<void> {
        auto found = co_await platform::onBackground([installedVersion, signedIn] {
          const bool installed = installedVersion && installedVersion().has_value();
          return std::pair{installed, signedIn && signedIn()};
        });
        co_await platform::onMain();
        auto self = weak.lock();
        // A dropped check leaves the checking flag alone, because a newer check may have set it.
        if (!self || self->antigravityCheckID_ != checkID) co_return;
        self->isAntigravityInstalled.set(found.first);
        self->isAntigravitySignedIn.set(found.second);
        // Cleared before normalising, which does nothing while a check is marked as running.
        self->isCheckingAntigravityInstallation.set(false);
        const auto& value = self->snapshot.peek();
        if (value.errors.empty() && value.customErrors.empty())
          self->normaliseDefaultModelsIfReady();
      });
  runningCheck_ = task;
  task.detach();
}

platform::Task<void> AIProviderSettingsModel::waitForAntigravityCheck() {
  if (auto check = runningCheck_) co_await *check;
}

platform::Task<void> AIProviderSettingsModel::installOrUpdateAntigravity() {
  if (isInstallingAntigravity.peek() || !agent.install) co_return;
  auto self = shared_from_this();
  isInstallingAntigravity.set(true);
  antigravityError.set("");
  antigravityStatus.set("");
  auto installedVersion = agent.installedVersion;
  // Read before installing, since afterwards the old version can no longer be told from the new
  // one.
  const auto previous =
      co_await platform::onBackground([installedVersion]() -> std::optional<std::string> {
        return installedVersion ? installedVersion() : std::nullopt;
      });
  co_await platform::onMain();
  std::string version;
  // The failure is carried out of the handler because C++ does not allow co_await inside a catch
  // block, and the hop to the main executor must come first.
  std::exception_ptr failure;
  try {
    version = co_await agent.install();
  } catch (...) {
    failure = std::current_exception();
  }
  co_await platform::onMain();
  if (failure) {
    antigravityError.set(failureMessage(failure));
    isInstallingAntigravity.set(false);
    co_return;
  }
  // No previous version leaves the status empty, 1.0 over 1.0 is up to date, and 1.0 to 1.1 drops
  // the running agent.
  if (previous && *previous == version) {
    antigravityStatus.set(platform::localized("Antigravity is up to date."));
  } else if (previous) {
    if (agent.dropRunningAgent) agent.dropRunningAgent();
    antigravityStatus.set(platform::localized("Antigravity updated."));
  }
  isAntigravityInstalled.set(true);
  ++antigravityCheckID_;  // a check still running reads the folder as it was
  // The check just outdated returns without clearing this flag, so it is cleared here; otherwise
  // the normalisation below would be skipped.
  isCheckingAntigravityInstallation.set(false);
  auto signedIn = agent.isSignedIn;
  const bool isSignedIn =
      co_await platform::onBackground([signedIn] { return signedIn && signedIn(); });
  co_await platform::onMain();
  isAntigravitySignedIn.set(isSignedIn);
  normaliseDefaultModelsIfReady();
  isInstallingAntigravity.set(false);
}

platform::Task<void> AIProviderSettingsModel::signInAntigravity() {
  if (isSigningInAntigravity.peek() || !agent.signIn) co_return;
  auto self = shared_from_this();
  isSigningInAntigravity.set(true);
  antigravityError.set("");
  std::exception_ptr failure;
  try {
    co_await agent.signIn();
  } catch (...) {
    failure = std::current_exception();
  }
  co_await platform::onMain();
  if (failure) {
    antigravityError.set(failureMessage(failure));
  } else {
    // A sign-in that returns without error is not taken as proof: the state is read again from the
    // agent's settings.
    auto signedIn = agent.isSignedIn;
    const bool isSignedIn =
        co_await platform::onBackground([signedIn] { return signedIn && signedIn(); });
    co_await platform::onMain();
    isAntigravitySignedIn.set(isSignedIn);
    normaliseDefaultModelsIfReady();
  }
  isSigningInAntigravity.set(false);
}

}  // namespace ondrel
