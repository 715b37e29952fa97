#include "analytics/AnalyticsService.h"

#include <array>

#include "platform/TextTrimming.h"
#include "platform/UserDefaults.h"
#include "preferences/AppSettings.h"
#include "preferences/FeatureSettings.h"
#include "preferences/SettingsValues.h"

#ifndef ONDREL_ANALYTICS_APP_ID
#define ONDREL_ANALYTICS_APP_ID ""
#endif
#ifndef ONDREL_ANALYTICS_DEV_APP_ID
#define ONDREL_ANALYTICS_DEV_APP_ID ""
#endif

namespace ondrel {
namespace {

constexpr std::array<std::string_view, 13> kEventNames{
    "appLaunched", "assistantOpened", "assistantMessageSent", "inlineAIRequestSubmitted",
    "slashCommandTriggered", "quickOpenOpened", "quickOpenResultOpened", "slashCommandCompleted",
    // named after the mark it sets
    settings::kFirstNotesActionCompleted, "aiProviderToggled", "webFetchCompleted",
    "imageGenerationAttempted", "imageGenerationFailed"};

}  // namespace

std::string wireName(AnalyticsEvent event) {
  return "Ondrel." + std::string(kEventNames[static_cast<std::size_t>(event)]);
}

std::string_view rawValue(FirstNotesAction action) {
  return action == FirstNotesAction::quickOpen ? "quickOpen" : "slashCommand";
}

std::shared_ptr<AnalyticsPackage> AnalyticsPackage::shared() {
  static const auto package = std::make_shared<AnalyticsPackage>();
  return package;
}

void AnalyticsPackage::start(std::string appID, bool testMode) {
  std::lock_guard guard(mutex_);
  started_ = true;
  testMode_ = testMode;
  appID_ = std::move(appID);
}

void AnalyticsPackage::signal(const std::string& name, const AnalyticsParameters& parameters) {
  std::lock_guard guard(mutex_);
  if (started_) signals_.push_back({name, parameters});
}

void AnalyticsPackage::shutdown() {
  std::lock_guard guard(mutex_);
  started_ = false;
}

bool AnalyticsPackage::isStarted() const {
  std::lock_guard guard(mutex_);
  return started_;
}
bool AnalyticsPackage::isTestMode() const {
  std::lock_guard guard(mutex_);
  return testMode_;
}
std::string AnalyticsPackage::appID() const {
  std::lock_guard guard(mutex_);
  return appID_;
}
std::vector<AnalyticsPackage::Signal> AnalyticsPackage::signals() const {
  std::lock_guard guard(mutex_);
  return signals_;
}
void AnalyticsPackage::clearSignals() {
  std::lock_guard guard(mutex_);
  signals_.clear();
}

void RemoteAnalyticsClient::send(const std::string& name, const AnalyticsParameters& parameters) {
  package_->signal(name, parameters);
}

std::shared_ptr<AnalyticsService> AnalyticsService::shared() {
  static const auto service = std::make_shared<AnalyticsService>();
  return service;
}

AnalyticsService::AnalyticsService() : client_(std::make_shared<NoOpAnalyticsClient>()) {}

void AnalyticsService::track(AnalyticsEvent event, const AnalyticsParameters& parameters) {
  std::shared_ptr<AnalyticsClient> client;
  {
    std::lock_guard guard(lock_);
    if (!isAnalyticsEnabled_ || !isBackendConfigured_) return;
    client = client_;
  }
  client->send(wireName(event), parameters);
}

void AnalyticsService::setAnalyticsEnabled(bool enabled) {
  std::lock_guard guard(lock_);
  if (enabled == isAnalyticsEnabled_) return;
  isAnalyticsEnabled_ = enabled;
  logger_.debug("analytics enabled updated to", {platform::Logger::pub(enabled ? 1LL : 0LL)});
}

void AnalyticsService::configure(std::shared_ptr<AnalyticsClient> client, bool backendConfigured,
                                 bool enabled) {
  std::lock_guard guard(lock_);
  client_ = client ? std::move(client) : std::make_shared<NoOpAnalyticsClient>();
  isBackendConfigured_ = backendConfigured;
  isAnalyticsEnabled_ = enabled;
  logger_.debug("configure", {platform::Logger::pub("backend=" + std::to_string(backendConfigured)),
                              platform::Logger::pub("enabled=" + std::to_string(enabled))});
}

void AnalyticsService::recordFirstNotesAction(FirstNotesAction action,
                                              platform::UserDefaults& defaults) {
  {
    std::lock_guard guard(lock_);
    if (settings::readBool(defaults, settings::kFirstNotesActionCompleted, false)) return;
    defaults.set(settings::kFirstNotesActionCompleted, true);
  }
  track(AnalyticsEvent::firstNotesActionCompleted, {{"action", std::string(rawValue(action))}});
}

std::optional<std::string> AnalyticsService::analyticsAppID() {
  return analyticsAppID(mainBundleIdentifier(), ONDREL_ANALYTICS_APP_ID,
                        ONDREL_ANALYTICS_DEV_APP_ID);
}

std::optional<std::string> AnalyticsService::analyticsAppID(
    const std::optional<std::string>& bundleIdentifier, std::string_view releaseID,
    std::string_view developmentID) {
  std::string id =
      platform::trimmed(isDevelopmentBuild(bundleIdentifier) ? developmentID : releaseID);
  if (id.empty()) return std::nullopt;
  return id;
}

AnalyticsClientSelector::AnalyticsClientSelector(std::shared_ptr<AnalyticsService> service,
                                                 std::shared_ptr<AnalyticsPackage> package,
                                                 std::optional<std::string> appID, bool testMode)
    : service_(std::move(service)),
      package_(std::move(package)),
      appID_(std::move(appID)),
      testMode_(testMode) {}

void AnalyticsClientSelector::configureAnalyticsClient(const platform::UserDefaults& defaults) {
  const bool consent = loadAnalyticsOptIn(defaults);
  if (consent && appID_) {
    if (!remoteClient_) {
      package_->start(*appID_, testMode_);
      remoteClient_ = std::make_shared<RemoteAnalyticsClient>(package_);
    }
    service_->configure(remoteClient_, true, true);
    return;
  }
  shutdown();
  service_->configure(std::make_shared<NoOpAnalyticsClient>(), false, consent);
}

void AnalyticsClientSelector::shutdown() {
  if (!remoteClient_) return;
  package_->shutdown();
  remoteClient_.reset();
}

}  // namespace ondrel
