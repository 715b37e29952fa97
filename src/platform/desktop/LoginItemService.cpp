#include "platform/desktop/LoginItemService.h"

namespace ondrel::platform {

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
  static const auto service = std::make_shared<LoginItemService>();
  return service;
}

std::shared_ptr<LoginItemService> LoginItemService::make() {
  return std::make_shared<LoginItemService>();
}

std::expected<void, LoginItemError> LoginItemService::registerService() {
  if (failNext_) {
    failNext_ = false;
    return std::unexpected(LoginItemError::registrationFailed);
  }
  status_ = requiresApproval_ ? LoginItemStatus::requiresApproval : LoginItemStatus::enabled;
  return {};
}

std::expected<void, LoginItemError> LoginItemService::unregisterService() {
  if (failNext_) {
    failNext_ = false;
    return std::unexpected(LoginItemError::unregistrationFailed);
  }
  status_ = LoginItemStatus::notRegistered;
  return {};
}

void LoginItemService::approve() {
  requiresApproval_ = false;
  if (status_ == LoginItemStatus::requiresApproval) status_ = LoginItemStatus::enabled;
}

}  // namespace ondrel::platform
