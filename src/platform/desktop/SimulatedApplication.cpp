/*
 * Derives an application's script name, bundle path and workspace description from its fixed
 * identity and its current process identifier.
 */
#include "platform/desktop/SimulatedApplication.h"

#include "platform/desktop/Workspace.h"

namespace ondrel::platform {

SimulatedApplication::SimulatedApplication(std::string bundleIdentifier,
                                           std::optional<std::string> localizedName,
                                           ApplicationKind kind)
    : bundleIdentifier_(std::move(bundleIdentifier)),
      localizedName_(std::move(localizedName)),
      kind_(kind) {}

SimulatedApplication::~SimulatedApplication() = default;

std::string SimulatedApplication::scriptingName() const {
  return localizedName_.value_or(bundleIdentifier_);
}

std::string SimulatedApplication::bundlePath() const {
  // A localized name "Notes" gives "/Applications/Notes.app"; without one the bundle identifier
  // takes its place.
  return "/Applications/" + localizedName_.value_or(bundleIdentifier_) + ".app";
}

RunningApplication SimulatedApplication::runningApplication() const {
  // Read once, so the pid and the flag computed from it agree even if another thread sees the
  // application quit meanwhile.
  const int pid = processIdentifier();
  return RunningApplication{pid, bundleIdentifier_, localizedName_, pid == 0};
}

std::shared_ptr<AXNode> SimulatedApplication::accessibilityApplication() const {
  std::lock_guard lock(mutex_);
  // The returned copy shares ownership, so the element outlives the lock.
  return axApplication_;
}

bool SimulatedApplication::activate() {
  if (!isRunning()) return false;
  return Workspace::shared().activate(runningApplication());
}

}  // namespace ondrel::platform
