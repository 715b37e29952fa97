#pragma once
// The texts and choices of the composer's web-search control: which backend is in use for the
// selected provider and model, the mode's title, the spoken help, the details of both backends and
// whether the extension search still needs an external service set up.
//
// The extension search's service is resolved by `ExternalWebSearchSetup`, once, and again only when
// the web-search configuration notification says it changed: rebuilding the composer never reads
// the keychain, and a stored key is only tested for presence (its value is dropped at once).
// Main executor only.
#include <memory>
#include <optional>
#include <string>

#include "ai/core/AIStreamRequest.h"
#include "ai/core/credentials/CredentialStoring.h"
#include "ai/core/models/AIProvider.h"
#include "ai/core/tools/AIWebSearchBackend.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "preferences/AppSettings.h"
#include "ui/Observable.h"

namespace ondrel {

// The external search setting (`settings::kExternalWebSearchProvider`) when it names a service;
// otherwise Brave Search when a
// Brave key is stored, else none.
ExternalWebSearchProvider resolvedExternalWebSearchProvider(const platform::UserDefaults& defaults,
                                                            const CredentialStoring& credentials);

class ExternalWebSearchSetup final : public std::enable_shared_from_this<ExternalWebSearchSetup> {
 public:
  static std::shared_ptr<ExternalWebSearchSetup> create(
      std::shared_ptr<platform::UserDefaults> defaults,
      std::shared_ptr<const CredentialStoring> credentials);

  // Resolved at the first ask and kept until the configuration changes.
  ExternalWebSearchProvider provider();
  // Whether the chosen service has its key stored.
  bool isConfigured();
  // Changes when the configuration notification arrives (views re-read through it).
  ui::Observable<int> revision{0};

 private:
  ExternalWebSearchSetup(std::shared_ptr<platform::UserDefaults> defaults,
                         std::shared_ptr<const CredentialStoring> credentials);
  void resolve();

  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<const CredentialStoring> credentials_;
  std::optional<platform::NotificationCenter::Token> observer_;
  std::optional<ExternalWebSearchProvider> provider_;
  bool isConfigured_ = false;
};

struct WebSearchAvailability {
  bool hasProvider = false;
  AIWebSearchBackend backend = AIWebSearchBackend::providerNative;
  bool nativeSearchAvailable = false;
  bool isExternalWebSearchConfigured = false;

  bool usesNativeSearch() const {
    return hasProvider && backend == AIWebSearchBackend::providerNative && nativeSearchAvailable;
  }
  // The extension search would run, but no external service is set up.
  bool needsSetup(AIWebSearchMode mode) const;
};

std::string webSearchModeTitle(AIWebSearchMode mode);  // "Off", "Auto", "Search"
std::string webSearchBackendTitle(const WebSearchAvailability& availability);
std::string webSearchHelpText(AIWebSearchMode mode, const WebSearchAvailability& availability);
std::string nativeSearchDetail(std::optional<AIProvider> provider);
// The extension backend's line: the fallback sentence when native search was chosen but cannot
// run, else "Provided by" and the service's title.
std::string extensionSearchDetail(const WebSearchAvailability& availability,
                                  ExternalWebSearchProvider service);

}  // namespace ondrel
