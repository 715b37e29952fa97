#pragma once
// The keychain items of one OAuth account (the ChatGPT or the xAI account): the one item of the
// current layout, and the access, refresh and metadata items of the older layout that the
// service's first read moves into it. Every failure of the store is thrown as its
// CredentialStoreError. The calls block on the keychain; the service holds its coordinator's lock
// around them.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/core/credentials/CredentialStoring.h"

namespace ondrel {

// The value of a store's answer; its error is thrown.
template <typename T>
T valueOrThrow(std::expected<T, CredentialStoreError> result) {
  if (!result) throw result.error();
  return std::move(*result);
}

// Throws the error of a store's answer.
inline void throwIfFailed(const CredentialStoring::Result& result) {
  if (!result) throw result.error();
}

class OAuthCredentialItems {
 public:
  struct Accounts {
    std::string_view credential;  // the current layout's one item
    std::string_view access;      // the older layout's three
    std::string_view refresh;
    std::string_view metadata;
  };

  OAuthCredentialItems(std::shared_ptr<CredentialStoring> store, Accounts accounts);

  std::optional<std::string> read(std::string_view account) const;
  void writeCredential(std::string_view text) const;
  // The access or refresh token of `credential`, the current layout's as the caller loaded it;
  // without one, the older layout's item of that token, which a move to the current layout that
  // found the other items missing leaves behind.
  template <typename Credential>
  std::optional<std::string> accessToken(const std::optional<Credential>& credential) const {
    if (credential) return credential->accessToken;
    return read(accounts_.access);
  }
  template <typename Credential>
  std::optional<std::string> refreshToken(const std::optional<Credential>& credential) const {
    if (credential) return credential->refreshToken;
    return read(accounts_.refresh);
  }
  // Deletes the older layout's items, should any be left beside the current one.
  void deleteLeftoverOlderItems() const;
  void deleteOlderItems() const;
  // Every item of both layouts, as one deletion deletes them.
  const std::vector<std::string>& all() const { return all_; }
  const Accounts& accounts() const { return accounts_; }

 private:
  const std::shared_ptr<CredentialStoring> store_;
  const Accounts accounts_;
  const std::vector<std::string> older_;
  const std::vector<std::string> all_;
};

}  // namespace ondrel
