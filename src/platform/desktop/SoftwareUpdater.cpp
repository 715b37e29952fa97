/*
 * Keeps update preferences in user defaults and plays the updater's part without a feed. The
 * updater stores no copies of the preferences, so each getter reads the defaults afresh and
 * supplies a fallback when nothing is stored. The controller creates the updater, sets its started
 * flag and passes simulated announcements to the delegate.
 */
#include "platform/desktop/SoftwareUpdater.h"

#include "platform/Logger.h"
#include "platform/UserDefaults.h"

namespace ondrel::platform {

namespace {
const Logger& softwareUpdaterLog() {
  static const Logger instance("SoftwareUpdater");
  return instance;
}
}  // namespace

SoftwareUpdater::SoftwareUpdater(std::shared_ptr<UserDefaults> defaults)
    : defaults_(std::move(defaults)) {}

bool SoftwareUpdater::automaticallyChecksForUpdates() const {
  // Until the user chooses, automatic checks follow the automatic-update preference.
  if (auto stored = defaults_->boolValue(kAutomaticChecksKey)) return *stored;
  // With neither key stored this is false. Turning automatic downloads on also turns checks on,
  // until a check value of its own is stored; a stored false then wins.
  return automaticallyDownloadsUpdates();
}

void SoftwareUpdater::setAutomaticallyChecksForUpdates(bool value) {
  defaults_->set(kAutomaticChecksKey, value);
}

bool SoftwareUpdater::automaticallyDownloadsUpdates() const {
  return defaults_->boolValue(kAutomaticallyUpdateKey).value_or(false);
}

void SoftwareUpdater::setAutomaticallyDownloadsUpdates(bool value) {
  defaults_->set(kAutomaticallyUpdateKey, value);
}

double SoftwareUpdater::updateCheckInterval() const {
  // In seconds: the fallback of 86400 is one day.
  return defaults_->doubleValue(kCheckIntervalKey).value_or(kDefaultCheckInterval);
}

void SoftwareUpdater::setUpdateCheckInterval(double seconds) {
  defaults_->set(kCheckIntervalKey, seconds);
}

StandardUpdaterController::StandardUpdaterController(
    bool startingUpdater, std::weak_ptr<SoftwareUpdaterDelegate> delegate,
    std::shared_ptr<UserDefaults> defaults)
    : updater_(std::make_shared<SoftwareUpdater>(std::move(defaults))),
      delegate_(std::move(delegate)) {
  updater_->started_ = startingUpdater;
  if (startingUpdater) softwareUpdaterLog().info("Updater started without an update feed");
}

void StandardUpdaterController::checkForUpdates() {
  softwareUpdaterLog().notice("No update feed is configured; nothing to check");
}

bool StandardUpdaterController::simulateUpdateReadyToInstallOnQuit(const UpdateItem& item) {
  // The delegate is held weakly; locking it keeps it alive for the whole call.
  auto delegate = delegate_.lock();
  if (!delegate) return false;
  // The handler captures nothing, so the delegate may keep it and call it after the controller is
  // gone.
  return delegate->willInstallUpdateOnQuit(*updater_, item, [] {
    // Nothing was downloaded and verified here, so there is nothing that may be run.
    softwareUpdaterLog().error("No verified update is available; the installation was refused");
  });
}

}  // namespace ondrel::platform
