/*
 * Decides availability in two steps: the settings switch is tested first, then readiness comes
 * from the caller's field or, failing that, from a live lookup. Lookups read the credential store,
 * the user defaults or the registered checks, which form one process-wide set behind a mutex. The
 * model lists walk the providers in catalogue order and join what each available one offers. The
 * lightweight filter splits an identifier into words and compares each with a fixed list.
 */
#include "ai/core/AIProviderAvailability.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <mutex>

#include "ai/core/models/ProviderSettings.h"
#include "platform/Files.h"
#include "platform/TextTrimming.h"

namespace ondrel {

namespace {
// A function-local static is built on first use, so registration also works during the static
// initialisation of another source file.
std::mutex& liveChecksMutex() {
  static std::mutex mutex;
  return mutex;
}

AIProviderAvailability::LiveChecks& liveChecksStorage() {
  static AIProviderAvailability::LiveChecks checks;
  return checks;
}

// Runs one live check; a throwing check means "no".
template <typename F>
bool holds(F&& check) {
  try {
    return check();
  } catch (...) {
    return false;
  }
}

// Entries must be lowercase ASCII: they are compared character by character with words that were
// already lowercased.
constexpr std::string_view kLightweightWords[] = {"mini", "flash", "lite", "instruct", "luna"};
}  // namespace

void AIProviderAvailability::registerLiveChecks(LiveChecks checks) {
  std::lock_guard lock(liveChecksMutex());
  liveChecksStorage() = std::move(checks);
}

// Returns a copy, so a check runs after the lock is released. A slow check then blocks no one, and
// a check may itself register new ones without deadlock.
AIProviderAvailability::LiveChecks AIProviderAvailability::registeredLiveChecks() {
  std::lock_guard lock(liveChecksMutex());
  return liveChecksStorage();
}

std::filesystem::path AIProviderAvailability::antigravityInstallationFolder() {
  return platform::Files::applicationSupportDirectory() / "Ondrel" / "AntigravityACP";
}

std::filesystem::path AIProviderAvailability::antigravitySettingsFile() {
  return platform::Files::homeDirectory() / ".gemini" / "antigravity-acp" / "settings.json";
}

// Three layers must hold: the read succeeded, an item exists, and its text is not blank.
bool AIProviderAvailability::hasCredential(std::string_view account) const {
  if (!keychain) return false;
  auto value = keychain->readString(account);
  return value.has_value() && value->has_value() && !platform::isBlank(**value);
}

bool AIProviderAvailability::isAvailable(AIProvider provider) const {
  // Must come first, because the switch test and several branches of isReady dereference
  // userDefaults.
  if (!userDefaults) return false;
  // The switch is on the left of &&, so a switched-off provider causes no credential or disk read.
  return holds([&] { return isAIProviderEnabled(provider, *userDefaults) && isReady(provider); });
}

bool AIProviderAvailability::isReady(AIProvider provider) const {
  // A given false is as final as a given true; the live test runs only when the field is absent.
  auto known = [](const std::optional<bool>& field, auto live) {
    return field ? *field : holds(live);
  };
  switch (provider) {
    case AIProvider::codex:
      return known(chatGPTSignedIn, [&] {
        auto check = registeredLiveChecks().chatGPTStoredAccountID;
        if (!check) return false;
        auto accountID = check(keychain);
        return accountID.has_value() && !platform::isBlank(*accountID);
      });
    case AIProvider::openAIAPI:
      return known(openAIConfigured,
                   [&] { return hasCredential(CredentialAccount::kOpenAIAPIKey); });
    case AIProvider::customOpenAI:
      // Has no field to override it: ready means that at least one enabled configuration lists a
      // model.
      return !modelIDs(AIProvider::customOpenAI).empty();
    case AIProvider::xaiAccount:
      return known(xaiSignedIn, [&] {
        auto check = registeredLiveChecks().xaiHasStoredCredential;
        return check && check(keychain);
      });
    case AIProvider::gemini: {
      bool installed =
          installedProviders ? installedProviders->contains(AIProvider::gemini) : holds([] {
            auto check = registeredLiveChecks().loadAntigravityInstallation;
            return check && check(antigravityInstallationFolder());
          });
      // The settings file is not consulted when nothing is installed, even if antigravitySignedIn
      // is true.
      if (!installed) return false;
      return known(antigravitySignedIn, [] {
        auto check = registeredLiveChecks().antigravityConfiguredAuthType;
        if (!check) return false;
        auto type = check(antigravitySettingsFile());
        return type.has_value() && !type->empty();
      });
    }
    case AIProvider::googleAPI:
      return known(googleConfigured,
                   [&] { return hasCredential(CredentialAccount::kGoogleAIAPIKey); });
    case AIProvider::openRouter:
      return known(openRouterConfigured,
                   [&] { return hasCredential(CredentialAccount::kOpenRouterAIAPIKey); });
    case AIProvider::cloudflareWorkersAI:
      return known(cloudflareConfigured, [&] {
        // The account identifier is in the user defaults and the token in the credential store;
        // without the first, the store is not read.
        return !cloudflareAccountID(*userDefaults).empty() &&
               hasCredential(CredentialAccount::kCloudflareWorkersAIAPIToken);
      });
    case AIProvider::zaiCodingPlan:
      return known(zaiCodingPlanConfigured, [&] {
        if (!keychain) return false;
        // Stays empty when no region is stored, and the key lookup still runs.
        std::optional<ZAICodingPlanRegion> region;
        if (auto stored = userDefaults->stringValue(settings::kZAICodingPlanRegion)) {
          region = zaiCodingPlanRegionFromRawValue(*stored);
        }
        auto key = loadZAICodingPlanAPIKey(region, *keychain);
        return key.has_value() && !platform::isBlank(*key);
      });
    case AIProvider::deepseek:
      return known(deepseekConfigured,
                   [&] { return hasCredential(CredentialAccount::kDeepSeekAIAPIKey); });
    case AIProvider::opencode:
      return known(openCodeConfigured,
                   [&] { return hasCredential(CredentialAccount::kOpenCodeAPIKey); });
  }
  // The switch has no default case, so compilers can warn when a new provider is not handled. This
  // line only serves values outside the listed cases.
  return false;
}

std::vector<std::string> AIProviderAvailability::modelIDs(AIProvider provider) const {
  // Given lists win before the userDefaults test, so they work without any settings. Availability
  // is not checked here.
  if (provider == AIProvider::openRouter && openRouterModels) return *openRouterModels;
  if (provider == AIProvider::cloudflareWorkersAI && cloudflareModels) return *cloudflareModels;
  if (!userDefaults) return {};
  if (provider == AIProvider::customOpenAI) {
    std::vector<std::string> models;
    for (const auto& configuration : loadCustomOpenAIProviders(*userDefaults)) {
      if (!configuration.isEnabled) continue;
      models.insert(models.end(), configuration.models.begin(), configuration.models.end());
    }
    return models;
  }
  return configuredModelIDs(provider, *userDefaults);
}

std::vector<std::string> AIProviderAvailability::availableModelIDs() const {
  std::vector<std::string> models;
  for (AIProvider provider : kAllAIProviders) {
    if (!isAvailable(provider)) continue;
    auto offered = modelIDs(provider);
    models.insert(models.end(), offered.begin(), offered.end());
  }
  return models;
}

std::vector<std::pair<AIProvider, std::string>> AIProviderAvailability::lightweightModelIDs()
    const {
  std::vector<std::pair<AIProvider, std::string>> models;
  for (AIProvider provider : kAllAIProviders) {
    if (!isAvailable(provider)) continue;
    for (auto& model : modelIDs(provider)) {
      // The test must precede the move, which empties the string. Moving is fine because the loop
      // owns the returned list.
      if (isLightweightModelID(model)) models.emplace_back(provider, std::move(model));
    }
  }
  return models;
}

bool isLightweightModelID(std::string_view modelID) {
  std::u32string word;
  auto isLightweight = [&word] {
    for (std::string_view candidate : kLightweightWords) {
      // The size test guards std::equal, which would otherwise read past the end of a shorter
      // candidate.
      if (word.size() == candidate.size() &&
          std::equal(word.begin(), word.end(), candidate.begin())) {
        return true;
      }
    }
    return false;
  };
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(modelID.data());
  const auto length = static_cast<std::int32_t>(modelID.size());
  std::int32_t offset = 0;
  while (offset < length) {
    UChar32 scalar = 0;
    // Moves offset forward on every pass, so the loop ends. Malformed bytes give a negative scalar
    // and act as a separator.
    U8_NEXT(bytes, offset, length, scalar);
    if (scalar >= 0 && u_isalnum(scalar)) {
      word.push_back(static_cast<char32_t>(u_tolower(scalar)));
      continue;
    }
    if (isLightweight()) return true;
    word.clear();
  }
  // The last word has no separator after it: "gpt-5.4-mini" yields gpt, 5 and 4 in the loop, and
  // mini is tested here.
  return isLightweight();
}

}  // namespace ondrel
