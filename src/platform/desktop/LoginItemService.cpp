/*
 * Tracks whether the login item is registered and mirrors that state in a small text file.
 * Registering and unregistering write the record first and change the status in memory only when
 * that succeeds, so a failed call leaves the status as it was. An empty record path skips the file
 * altogether.
 */
#include "platform/desktop/LoginItemService.h"

#include "platform/Files.h"

namespace ondrel::platform {

namespace {
constexpr std::string_view kEnabled = "enabled\n";
constexpr std::string_view kRequiresApproval = "requiresApproval\n";
}  // namespace

std::string_view message(LoginItemError error) {
  switch (error) {
    case LoginItemError::registrationFailed:
      return "The login item could not be registered.";
    case LoginItemError::unregistrationFailed:
      return "The login item could not be unregistered.";
  }
  return {};
}

std::shared_ptr<LoginItemService> LoginItemService::mainApp() {
  // The path is computed on the first call; later calls share the same service.
  static const auto service =
      make(Files::homeDirectory() / "Library" / "LaunchAgents" / "com.ondrel.Ondrel.loginitem");
  return service;
}

std::shared_ptr<LoginItemService> LoginItemService::make(std::filesystem::path recordFile) {
  auto service = std::make_shared<LoginItemService>();
  service->recordFile_ = std::move(recordFile);
  if (!service->recordFile_.empty()) {
    const auto text = Files::readAll(service->recordFile_);
    // A missing file or any other text leaves the status at notRegistered.
    if (text && *text == kEnabled) service->status_ = LoginItemStatus::enabled;
    if (text && *text == kRequiresApproval) {
      service->status_ = LoginItemStatus::requiresApproval;
      // Restores the pending approval too, so registering again after a restart still ends in
      // requiresApproval rather than enabled.
      service->requiresApproval_ = true;
    }
  }
  return service;
}

bool LoginItemService::record(LoginItemStatus status) {
  if (recordFile_.empty()) return true;
  if (status == LoginItemStatus::notRegistered) {
    std::error_code error;
    // Removing a file that does not exist sets no error, so unregistering twice succeeds.
    std::filesystem::remove(recordFile_, error);
    return !error;
  }
  if (!Files::createDirectories(recordFile_.parent_path())) return false;
  return Files::atomicReplace(recordFile_,
                              status == LoginItemStatus::enabled ? kEnabled : kRequiresApproval)
      .has_value();
}

std::expected<void, LoginItemError> LoginItemService::registerService() {
  const auto status =
      requiresApproval_ ? LoginItemStatus::requiresApproval : LoginItemStatus::enabled;
  // A simulated failure short-circuits before record() runs, leaving the file untouched. The flag
  // is cleared on failure, so it affects one call only.
  if (failNext_ || !record(status)) {
    failNext_ = false;
    return std::unexpected(LoginItemError::registrationFailed);
  }
  status_ = status;
  return {};
}

std::expected<void, LoginItemError> LoginItemService::unregisterService() {
  if (failNext_ || !record(LoginItemStatus::notRegistered)) {
    failNext_ = false;
    return std::unexpected(LoginItemError::unregistrationFailed);
  }
  status_ = LoginItemStatus::notRegistered;
  return {};
}

void LoginItemService::approve() {
  requiresApproval_ = false;
  if (status_ == LoginItemStatus::requiresApproval && record(LoginItemStatus::enabled))
    status_ = LoginItemStatus::enabled;
}

}  // namespace ondrel::platform
