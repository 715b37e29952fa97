#pragma once
// Reads one credential of an API provider off the calling task's executor (keychain reads may
// block); a store error is thrown as it is.
#include <memory>
#include <optional>
#include <string>

#include "ai/core/credentials/CredentialStoring.h"
#include "platform/async/Task.h"

namespace ondrel {

platform::Task<std::optional<std::string>> readProviderCredential(
    std::shared_ptr<const CredentialStoring> keychain, std::string account);

}  // namespace ondrel
