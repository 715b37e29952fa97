/*
 * Answers from two lookups made afresh on each call: the stored provider choice, then the key of
 * that one provider. A key kept for the other service does not count.
 */
#include "assistant/state/ExternalWebSearchConfiguration.h"

#include "platform/TextTrimming.h"
#include "preferences/AppSettings.h"

namespace ondrel {
namespace {

bool hasStoredKey(const CredentialStoring& credentials, std::string_view account) {
  // Two layers to unwrap: the read can fail, and a read that succeeds can find no value. Both
  // count as no key, as does a blank one.
  auto stored = credentials.readString(account);
  return stored && stored->has_value() && !platform::isBlank(**stored);
}

}  // namespace

bool isExternalWebSearchConfigured(const platform::UserDefaults& defaults,
                                   const CredentialStoring& credentials) {
  auto stored = defaults.stringValue(settings::kExternalWebSearchProvider);
  // An unset choice and an unrecognised raw value both fall to `none` below.
  auto provider = stored ? externalWebSearchProviderFromRawValue(*stored) : std::nullopt;
  switch (provider.value_or(ExternalWebSearchProvider::none)) {
    case ExternalWebSearchProvider::none:
      return false;
    case ExternalWebSearchProvider::brave:
      return hasStoredKey(credentials, CredentialAccount::kBraveSearchAPIKey);
    case ExternalWebSearchProvider::jina:
      return hasStoredKey(credentials, CredentialAccount::kJinaSearchAPIKey);
  }
  return false;
}

}  // namespace ondrel
