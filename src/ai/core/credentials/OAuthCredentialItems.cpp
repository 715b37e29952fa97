/*
 * Passes reads, writes and deletions to the store, turns its error results into exceptions, and
 * keeps ready-made account lists for deleting as one unit.
 */
#include "ai/core/credentials/OAuthCredentialItems.h"

namespace ondrel {

// accounts_ holds views, so the names passed in must outlive this object; the two lists own
// copies.
OAuthCredentialItems::OAuthCredentialItems(std::shared_ptr<CredentialStoring> store,
                                           Accounts accounts)
    : store_(std::move(store)),
      accounts_(accounts),
      older_{std::string(accounts.access), std::string(accounts.refresh),
             std::string(accounts.metadata)},
      all_{std::string(accounts.access), std::string(accounts.refresh),
           std::string(accounts.metadata), std::string(accounts.credential)} {}

std::optional<std::string> OAuthCredentialItems::read(std::string_view account) const {
  return valueOrThrow(store_->readString(account));
}

void OAuthCredentialItems::writeCredential(std::string_view text) const {
  throwIfFailed(store_->setString(text, accounts_.credential));
}

void OAuthCredentialItems::deleteLeftoverOlderItems() const {
  for (const auto& older : older_) {
    // The first item found has all three deleted together; if none is found, deleteAll is not
    // called.
    if (read(older)) {
      deleteOlderItems();
      return;
    }
  }
}

void OAuthCredentialItems::deleteOlderItems() const { throwIfFailed(store_->deleteAll(older_)); }

}  // namespace ondrel
