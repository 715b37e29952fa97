/*
 * Turns a credential store failure into localized text and names its operations. The constructor
 * stores the fields and then builds the user text from them through `message`, which picks a
 * sentence by kind and, for a failed operation, by operation as well. Status and reason are
 * inserted into the sentence there.
 */
#include "ai/core/credentials/CredentialStoreError.h"

#include "platform/Localization.h"

namespace ondrel {
namespace {

// The placeholder stays in the sentence, so the text passed for localization does not vary with
// the status.
std::string_view messageFormat(CredentialStoreError::Operation operation) {
  switch (operation) {
    case CredentialStoreError::Operation::read:
      return "Could not read the credential from Keychain (status %d).";
    case CredentialStoreError::Operation::update:
      return "Could not update the credential in Keychain (status %d).";
    case CredentialStoreError::Operation::add:
      return "Could not add the credential in Keychain (status %d).";
    case CredentialStoreError::Operation::deleteItem:
      return "Could not delete the credential in Keychain (status %d).";
  }
  return "Could not read the credential from Keychain (status %d).";
}

}  // namespace

std::string_view rawValue(CredentialStoreError::Operation operation) {
  switch (operation) {
    case CredentialStoreError::Operation::read:
      return "read";
    case CredentialStoreError::Operation::update:
      return "update";
    case CredentialStoreError::Operation::add:
      return "add";
    case CredentialStoreError::Operation::deleteItem:
      // `delete` is a C++ keyword, so here the enumerator and its string differ.
      return "delete";
  }
  return "read";
}

CredentialStoreError::CredentialStoreError(Kind kind, Operation operation, std::int32_t status,
                                           std::string reason)
    : kind_(kind), operation_(operation), status_(status), reason_(std::move(reason)) {
  // Must run after the initializers, because `message` reads the fields. The user text is fixed at
  // this point, while a later call of `message` localizes again.
  setUserText(message());
}

std::string CredentialStoreError::message() const {
  switch (kind_) {
    case Kind::operationFailed: {
      std::string text = platform::localized(messageFormat(operation_));
      // Fills the first placeholder by hand: status 5 gives "(status 5)". A translation without
      // "%d" is returned as it is, without the number.
      if (auto position = text.find("%d"); position != std::string::npos) {
        text.replace(position, 2, std::to_string(status_));
      }
      return text;
    }
    case Kind::keyringUnavailable:
      return platform::localizedFormat("No keyring is available, so API keys cannot be saved: %@.",
                                       {reason_});
    case Kind::invalidCredentialData:
      return platform::localized("The credential stored in Keychain could not be read.");
    case Kind::verificationFailed:
      return platform::localized("Could not verify the credential was saved to Keychain.");
    case Kind::rollbackFailed:
      return platform::localized("Could not restore the previous credentials in Keychain.");
  }
  return {};
}

}  // namespace ondrel
