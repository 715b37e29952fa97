/*
 * Keeps keychain items in a map and lets a caller queue statuses that stand in for real results.
 * The four item operations run the same sequence: check the key pair, take the mutex, let
 * takeInjectedFailure answer from the queued rules, and touch the map only when no rule matched. A
 * pair that fails the check returns before the rules are consulted, so it uses up no hit.
 */
#include "platform/InMemoryKeychain.h"

namespace ondrel::platform {
namespace {

// Keeps the two strings apart as a pair, so ("a", "bc") and ("ab", "c") stay different items;
// joined into one string they would collide.
std::pair<std::string, std::string> itemKey(std::string_view service, std::string_view account) {
  return {std::string(service), std::string(account)};
}

}  // namespace

KeychainCopyResult InMemoryKeychain::copyMatching(std::string_view service,
                                                  std::string_view account) {
  if (const OSStatus status = validateItemKey(service, account); status != kErrSecSuccess) {
    return {status, std::nullopt};
  }
  std::lock_guard lock(mutex_);
  if (const auto injected = takeInjectedFailure(KeychainOperation::copyMatching, account)) {
    return {*injected, std::nullopt};
  }
  const auto found = items_.find(itemKey(service, account));
  if (found == items_.end()) return {kErrSecItemNotFound, std::nullopt};
  return {kErrSecSuccess, found->second};
}

OSStatus InMemoryKeychain::add(std::string_view service, std::string_view account,
                               std::string_view data) {
  if (const OSStatus status = validateItemKey(service, account); status != kErrSecSuccess) {
    return status;
  }
  std::lock_guard lock(mutex_);
  if (const auto injected = takeInjectedFailure(KeychainOperation::add, account)) return *injected;
  // try_emplace leaves a stored value as it is when the key exists; insert_or_assign would turn a
  // duplicate add into an update.
  const auto [position, inserted] = items_.try_emplace(itemKey(service, account), data);
  return inserted ? kErrSecSuccess : kErrSecDuplicateItem;
}

OSStatus InMemoryKeychain::update(std::string_view service, std::string_view account,
                                  std::string_view data) {
  if (const OSStatus status = validateItemKey(service, account); status != kErrSecSuccess) {
    return status;
  }
  std::lock_guard lock(mutex_);
  if (const auto injected = takeInjectedFailure(KeychainOperation::update, account)) {
    return *injected;
  }
  const auto found = items_.find(itemKey(service, account));
  if (found == items_.end()) return kErrSecItemNotFound;
  found->second.assign(data);
  return kErrSecSuccess;
}

OSStatus InMemoryKeychain::remove(std::string_view service, std::string_view account) {
  if (const OSStatus status = validateItemKey(service, account); status != kErrSecSuccess) {
    return status;
  }
  std::lock_guard lock(mutex_);
  if (const auto injected = takeInjectedFailure(KeychainOperation::remove, account)) {
    return *injected;
  }
  return items_.erase(itemKey(service, account)) == 1 ? kErrSecSuccess : kErrSecItemNotFound;
}

void InMemoryKeychain::failNext(KeychainOperation operation, OSStatus status, std::size_t count,
                                std::optional<std::string> account) {
  // A stored rule with remaining 0 would wrap to the largest size_t at its first hit and go on
  // matching.
  if (count == 0) return;
  std::lock_guard lock(mutex_);
  failures_.push_back({operation, std::move(account), status, count});
}

void InMemoryKeychain::clearInjectedFailures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

// Expects the caller to hold mutex_: it changes failures_, and locking a std::mutex again from the
// same thread is undefined.
std::optional<OSStatus> InMemoryKeychain::takeInjectedFailure(KeychainOperation operation,
                                                              std::string_view account) {
  for (auto rule = failures_.begin(); rule != failures_.end(); ++rule) {
    if (rule->operation != operation || (rule->account && *rule->account != account)) continue;
    const OSStatus status = rule->status;
    // erase invalidates rule, so status is read before it and the loop is left right after. With a
    // count of 2, the first hit leaves 1 and the second removes the rule.
    if (--rule->remaining == 0) failures_.erase(rule);
    return status;
  }
  return std::nullopt;
}

}  // namespace ondrel::platform
