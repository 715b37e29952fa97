/*
 * Mirrors the updater's flags in observables and passes changes made here back to it. Where
 * updates are not supported, the flags stay off on attaching and the updater is never written to.
 * The install-now action arrives through the delegate call and is kept for a later restart
 * request.
 */
#include "settings/AppUpdateSettings.h"

namespace ondrel {

void AppUpdateSettings::attach(std::shared_ptr<platform::SoftwareUpdater> updater) {
  updater_.set(std::move(updater));
  // The updater may be null only where updates are unsupported, since the short-circuit then skips
  // every dereference.
  const auto& attached = updater_.peek();
  setAutomaticallyChecksForUpdates(supportsAppUpdates_ &&
                                   attached->automaticallyChecksForUpdates());
  automaticallyDownloadsUpdates_.set(supportsAppUpdates_ &&
                                     attached->automaticallyDownloadsUpdates());
  if (supportsAppUpdates_ && attached->updateCheckInterval() != kUpdateCheckInterval) {
    attached->setUpdateCheckInterval(kUpdateCheckInterval);
  }
}

void AppUpdateSettings::setAutomaticallyChecksForUpdates(bool value) {
  // Compared before the set, which would otherwise hide the difference; an unchanged value is not
  // written to the updater.
  const bool changed = checks_.peek() != value;
  checks_.set(value);
  const auto& updater = updater_.peek();
  if (supportsAppUpdates_ && changed && updater) {
    updater->setAutomaticallyChecksForUpdates(value);
  }
}

bool AppUpdateSettings::automaticallyInstallsUpdates() const {
  return supportsAppUpdates_ && checks_.get() && automaticallyDownloadsUpdates_.get();
}

void AppUpdateSettings::setAutomaticallyInstallsUpdates(bool value) {
  const auto& updater = updater_.peek();
  if (!supportsAppUpdates_ || !updater) return;
  // Both flags move together: switching off also stops the automatic checks, not just the
  // downloads.
  setAutomaticallyChecksForUpdates(value);
  automaticallyDownloadsUpdates_.set(value);
  updater->setAutomaticallyDownloadsUpdates(value);
}

bool AppUpdateSettings::restartToUpdate() {
  if (!canRestartToUpdate_.peek() || !pendingImmediateInstall_) return false;
  pendingImmediateInstall_();
  return true;
}

bool AppUpdateSettings::willInstallUpdateOnQuit(platform::SoftwareUpdater&,
                                                const platform::UpdateItem&,
                                                std::function<void()> immediateInstallHandler) {
  // Stored before the flag is raised, so whoever reacts to the flag finds the action ready.
  pendingImmediateInstall_ = std::move(immediateInstallHandler);
  canRestartToUpdate_.set(true);
  return true;
}

}  // namespace ondrel
