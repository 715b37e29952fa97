#pragma once
// The software-update framework's stand-in: an updater with its automatic-check and
// automatic-download flags and check interval, and the standard controller that owns it.
//
// There is no update feed on this desktop, so nothing is ever downloaded, checked for or
// installed: a user-initiated check is recorded and logged, and the immediate-installation action
// handed to the delegate refuses to run anything, because no payload here has been verified. The
// install-on-quit announcement is raised only by `simulateUpdateReadyToInstallOnQuit` (tests).
//
// The updater keeps its preferences in the given user defaults under its own keys; the automatic
// download flag reads "updaterAutomaticallyUpdate", whose registration default the application
// sets. Main executor only.
#include <functional>
#include <memory>
#include <string>

namespace ondrel::platform {

class UserDefaults;
class SoftwareUpdater;

struct UpdateItem {
  std::string displayVersion;
  bool operator==(const UpdateItem&) const = default;
};

class SoftwareUpdaterDelegate {
 public:
  virtual ~SoftwareUpdaterDelegate() = default;
  // An update is ready to be installed when the program quits. Returning true means the program
  // offers the immediate installation itself (`immediateInstallHandler`).
  virtual bool willInstallUpdateOnQuit(SoftwareUpdater& updater, const UpdateItem& item,
                                       std::function<void()> immediateInstallHandler) = 0;
};

class SoftwareUpdater {
 public:
  static constexpr const char* kAutomaticChecksKey = "updaterEnableAutomaticChecks";
  static constexpr const char* kAutomaticallyUpdateKey = "updaterAutomaticallyUpdate";
  static constexpr const char* kCheckIntervalKey = "updaterScheduledCheckInterval";
  static constexpr double kDefaultCheckInterval = 86400;

  explicit SoftwareUpdater(std::shared_ptr<UserDefaults> defaults);
  SoftwareUpdater(const SoftwareUpdater&) = delete;
  SoftwareUpdater& operator=(const SoftwareUpdater&) = delete;

  bool automaticallyChecksForUpdates() const;
  void setAutomaticallyChecksForUpdates(bool value);
  bool automaticallyDownloadsUpdates() const;
  void setAutomaticallyDownloadsUpdates(bool value);
  double updateCheckInterval() const;
  void setUpdateCheckInterval(double seconds);

  bool isStarted() const { return started_; }
  // Writes of each flag, so callers can tell a write of an unchanged value from none.
  int automaticChecksWriteCount() const { return checksWrites_; }
  int automaticDownloadsWriteCount() const { return downloadsWrites_; }

 private:
  friend class StandardUpdaterController;
  std::shared_ptr<UserDefaults> defaults_;
  bool started_ = false;
  int checksWrites_ = 0;
  int downloadsWrites_ = 0;
};

class StandardUpdaterController {
 public:
  StandardUpdaterController(bool startingUpdater, std::weak_ptr<SoftwareUpdaterDelegate> delegate,
                            std::shared_ptr<UserDefaults> defaults);
  StandardUpdaterController(const StandardUpdaterController&) = delete;
  StandardUpdaterController& operator=(const StandardUpdaterController&) = delete;

  const std::shared_ptr<SoftwareUpdater>& updater() const { return updater_; }

  // A user-initiated check. Without a feed it finds nothing; the count is for tests.
  void checkForUpdates();
  int userInitiatedCheckCount() const { return userChecks_; }

  // Tests: the framework announces an update that it would install on quit. Returns what the
  // delegate answered (false without a delegate).
  bool simulateUpdateReadyToInstallOnQuit(const UpdateItem& item);
  // Immediate installations requested through the delegate's handler; none ran anything.
  int immediateInstallRequestCount() const { return *installRequests_; }

 private:
  std::shared_ptr<SoftwareUpdater> updater_;
  std::weak_ptr<SoftwareUpdaterDelegate> delegate_;
  int userChecks_ = 0;
  std::shared_ptr<int> installRequests_ = std::make_shared<int>(0);
};

}  // namespace ondrel::platform
