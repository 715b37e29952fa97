#pragma once
// The software-update framework's stand-in: an updater with its automatic-check and
// automatic-download flags and check interval, and the standard controller that owns it.
//
// There is no update feed on this desktop, so nothing is ever downloaded, checked for or
// installed: a user-initiated check is logged, and the immediate-installation action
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

 private:
  friend class StandardUpdaterController;
  std::shared_ptr<UserDefaults> defaults_;
  bool started_ = false;
};

class StandardUpdaterController {
 public:
  StandardUpdaterController(bool startingUpdater, std::weak_ptr<SoftwareUpdaterDelegate> delegate,
                            std::shared_ptr<UserDefaults> defaults);
  StandardUpdaterController(const StandardUpdaterController&) = delete;
  StandardUpdaterController& operator=(const StandardUpdaterController&) = delete;

  const std::shared_ptr<SoftwareUpdater>& updater() const { return updater_; }

  // A user-initiated check. Without a feed it finds nothing and logs that.
  void checkForUpdates();

  // The framework announces an update that it would install on quit (what a feed would bring;
  // here tests play the feed). Returns what the delegate answered (false without a delegate). The
  // immediate installation handed to the delegate is refused and logged.
  bool simulateUpdateReadyToInstallOnQuit(const UpdateItem& item);

 private:
  std::shared_ptr<SoftwareUpdater> updater_;
  std::weak_ptr<SoftwareUpdaterDelegate> delegate_;
};

}  // namespace ondrel::platform
