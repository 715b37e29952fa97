#pragma once
// The one error of the credential store: a failed keychain primitive with its status, no keyring
// at all (with the reason), data that is not a readable credential, a change that did not read
// back, or a failed rollback.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "platform/UserMessage.h"

namespace ondrel {

class CredentialStoreError : public platform::UserFacingError {
 public:
  enum class Kind {
    operationFailed,
    keyringUnavailable,
    invalidCredentialData,
    verificationFailed,
    rollbackFailed
  };
  enum class Operation { read, update, add, deleteItem };

  static CredentialStoreError operationFailed(Operation operation, std::int32_t status) {
    return CredentialStoreError(Kind::operationFailed, operation, status);
  }
  // No keyring can be reached, so nothing can be saved; `reason` says why ("no Secret Service is
  // running, …").
  static CredentialStoreError keyringUnavailable(std::string reason) {
    CredentialStoreError error(Kind::keyringUnavailable, Operation::read, 0, std::move(reason));
    return error;
  }
  static CredentialStoreError invalidCredentialData() {
    return CredentialStoreError(Kind::invalidCredentialData);
  }
  static CredentialStoreError verificationFailed() {
    return CredentialStoreError(Kind::verificationFailed);
  }
  static CredentialStoreError rollbackFailed() {
    return CredentialStoreError(Kind::rollbackFailed);
  }

  Kind kind() const { return kind_; }
  // Meaningful for operationFailed only.
  Operation operation() const { return operation_; }
  std::int32_t status() const { return status_; }
  // Meaningful for keyringUnavailable only.
  const std::string& reason() const { return reason_; }

  // The localized message.
  std::string message() const;

  bool operator==(const CredentialStoreError& other) const {
    if (kind_ != other.kind_) return false;
    if (kind_ == Kind::keyringUnavailable) return reason_ == other.reason_;
    return kind_ != Kind::operationFailed ||
           (operation_ == other.operation_ && status_ == other.status_);
  }

 private:
  explicit CredentialStoreError(Kind kind, Operation operation = Operation::read,
                                std::int32_t status = 0, std::string reason = {});

  Kind kind_;
  Operation operation_;
  std::int32_t status_;
  std::string reason_;
};

// "read", "update", "add", "delete".
std::string_view rawValue(CredentialStoreError::Operation operation);

}  // namespace ondrel
