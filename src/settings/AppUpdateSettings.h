#pragma once
// The program's observable view of the software updater: the automatic-check and automatic-download
// flags for the settings window, the fixed check interval, and the framework's install-now action
// once an update waits to be installed on quit ("Restart to Update").
//
// Created by the application delegate with `supportsAppUpdates` (false only in the development
// build), then attached once to the updater. It is the updater's delegate. Fields notify only on
// change. Main executor only.
#include <functional>
#include <memory>

#include "platform/desktop/SoftwareUpdater.h"
#include "ui/Observable.h"

namespace ondrel {

class AppUpdateSettings final : public platform::SoftwareUpdaterDelegate {
 public:
  static constexpr double kUpdateCheckInterval = 43200;

  explicit AppUpdateSettings(bool supportsAppUpdates) : supportsAppUpdates_(supportsAppUpdates) {}
  AppUpdateSettings(const AppUpdateSettings&) = delete;
  AppUpdateSettings& operator=(const AppUpdateSettings&) = delete;

  void attach(std::shared_ptr<platform::SoftwareUpdater> updater);

  const std::shared_ptr<platform::SoftwareUpdater>& updater() const { return updater_.peek(); }
  const ui::Observable<bool>& automaticallyDownloadsUpdates() const {
    return automaticallyDownloadsUpdates_;
  }
  // Set through `setAutomaticallyChecksForUpdates`, which also writes the updater.
  const ui::Observable<bool>& automaticallyChecksForUpdates() const { return checks_; }
  void setAutomaticallyChecksForUpdates(bool value);
  // An update waits to be installed on quit and its install-now action is at hand.
  const ui::Observable<bool>& canRestartToUpdate() const { return canRestartToUpdate_; }

  // The About pane's "Automatically download and install updates".
  bool automaticallyInstallsUpdates() const;
  void setAutomaticallyInstallsUpdates(bool value);

  // Runs the framework's install-now action when an update is waiting; true when it ran.
  bool restartToUpdate();
  bool hasPendingImmediateInstall() const { return static_cast<bool>(pendingImmediateInstall_); }

  bool willInstallUpdateOnQuit(platform::SoftwareUpdater& updater, const platform::UpdateItem& item,
                               std::function<void()> immediateInstallHandler) override;

 private:
  const bool supportsAppUpdates_;
  ui::Observable<bool> automaticallyDownloadsUpdates_{false};
  ui::Observable<bool> canRestartToUpdate_{false};
  ui::Observable<std::shared_ptr<platform::SoftwareUpdater>> updater_;
  ui::Observable<bool> checks_{false};
  std::function<void()> pendingImmediateInstall_;
};

}  // namespace ondrel
