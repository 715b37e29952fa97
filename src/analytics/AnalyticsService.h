#pragma once
// Usage analytics: the single entry point every component uses to count a usage event.
//
// `AnalyticsService::shared()` drops every event unless the user consents (`analyticsOptIn`, on by
// default) and a client with an application identifier is installed. The identifiers are build
// settings (ONDREL_ANALYTICS_APP_ID, ONDREL_ANALYTICS_DEV_APP_ID; empty by default, so nothing is
// ever sent by a build that has none). Every operation is safe from any thread; the lock guards
// only the client and the two flags and is never held while the client runs.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Logger.h"

namespace ondrel {

namespace platform {
class UserDefaults;
}

using AnalyticsParameters = std::map<std::string, std::string>;

enum class AnalyticsEvent {
  appLaunched,
  assistantOpened,
  assistantMessageSent,
  inlineAIRequestSubmitted,
  slashCommandTriggered,
  quickOpenOpened,
  quickOpenResultOpened,
  slashCommandCompleted,
  firstNotesActionCompleted,
  aiProviderToggled,
  webFetchCompleted,
  imageGenerationAttempted,
  imageGenerationFailed,
};
// "Ondrel." followed by the case name.
std::string wireName(AnalyticsEvent event);

enum class FirstNotesAction { quickOpen, slashCommand };
std::string_view rawValue(FirstNotesAction action);

class AnalyticsClient {
 public:
  virtual ~AnalyticsClient() = default;
  virtual void send(const std::string& name, const AnalyticsParameters& parameters) = 0;
};

class NoOpAnalyticsClient final : public AnalyticsClient {
 public:
  void send(const std::string&, const AnalyticsParameters&) override {}
};

// The usage-analytics package: start with an identifier and a test-mode flag, send a named signal
// with string parameters, shut down. There is no analytics backend on this machine, so signals are
// kept in memory, where tests and diagnostics read them.
class AnalyticsPackage {
 public:
  struct Signal {
    std::string name;
    AnalyticsParameters parameters;
    bool operator==(const Signal&) const = default;
  };

  static std::shared_ptr<AnalyticsPackage> shared();

  void start(std::string appID, bool testMode);
  void signal(const std::string& name, const AnalyticsParameters& parameters);
  void shutdown();

  bool isStarted() const;
  bool isTestMode() const;
  std::string appID() const;
  std::vector<Signal> signals() const;
  void clearSignals();

 private:
  mutable std::mutex mutex_;  // guards everything below
  bool started_ = false;
  bool testMode_ = false;
  std::string appID_;
  std::vector<Signal> signals_;
};

// Hands events to the package's signal operation, with no numeric value and no user identifier.
class RemoteAnalyticsClient final : public AnalyticsClient {
 public:
  explicit RemoteAnalyticsClient(std::shared_ptr<AnalyticsPackage> package)
      : package_(std::move(package)) {}
  void send(const std::string& name, const AnalyticsParameters& parameters) override;

 private:
  std::shared_ptr<AnalyticsPackage> package_;
};

class AnalyticsService {
 public:
  static std::shared_ptr<AnalyticsService> shared();
  AnalyticsService();
  AnalyticsService(const AnalyticsService&) = delete;
  AnalyticsService& operator=(const AnalyticsService&) = delete;

  void track(AnalyticsEvent event, const AnalyticsParameters& parameters = {});
  void setAnalyticsEnabled(bool enabled);
  void configure(std::shared_ptr<AnalyticsClient> client, bool backendConfigured, bool enabled);
  // Sends firstNotesActionCompleted once per installation; the mark is written even without
  // consent.
  void recordFirstNotesAction(FirstNotesAction action, platform::UserDefaults& defaults);

  // The identifier of this build's backend, none when the build has none.
  static std::optional<std::string> analyticsAppID();
  static std::optional<std::string> analyticsAppID(
      const std::optional<std::string>& bundleIdentifier, std::string_view releaseID,
      std::string_view developmentID);

 private:
  mutable std::mutex lock_;  // guards client_, isAnalyticsEnabled_, isBackendConfigured_
  platform::Logger logger_{"AnalyticsService"};
  std::shared_ptr<AnalyticsClient> client_;
  bool isAnalyticsEnabled_ = false;
  bool isBackendConfigured_ = false;
};

// What the application delegate runs when services start and on each consent change: with consent
// and an identifier it starts the package (once) and installs a remote client; otherwise it shuts
// the package down and installs a no-op client.
class AnalyticsClientSelector {
 public:
  AnalyticsClientSelector(std::shared_ptr<AnalyticsService> service,
                          std::shared_ptr<AnalyticsPackage> package,
                          std::optional<std::string> appID, bool testMode);
  void configureAnalyticsClient(const platform::UserDefaults& defaults);
  // At termination.
  void shutdown();
  bool hasRemoteClient() const { return remoteClient_ != nullptr; }

 private:
  std::shared_ptr<AnalyticsService> service_;
  std::shared_ptr<AnalyticsPackage> package_;
  std::optional<std::string> appID_;
  bool testMode_;
  std::shared_ptr<RemoteAnalyticsClient> remoteClient_;
};

}  // namespace ondrel
