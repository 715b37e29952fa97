/*
 * Wraps the synchronous keychain lookup in a coroutine; the lambda holds its own copies of both
 * arguments while it runs elsewhere.
 */
#include "ai/core/credentials/ProviderCredentials.h"

namespace ondrel {

platform::Task<std::optional<std::string>> readProviderCredential(
    std::shared_ptr<const CredentialStoring> keychain, std::string account) {
  auto value = co_await platform::onBackground(
      [keychain, account] { return keychain->readString(account); });
  if (!value) throw value.error();
  co_return *value;
}

}  // namespace ondrel
