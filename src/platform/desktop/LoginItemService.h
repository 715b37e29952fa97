#pragma once
// The login-item registration of the main application (the platform's service-management stand-in).
//
// There is no login-item service on this desktop: the registration state is recorded here and the
// approval the system may ask for is simulated. A registration made while approval is required
// ends in `requiresApproval` until `approve()`; tests can make the next call fail. Only `enabled`
// means the application starts at login. The system keeps a registration across restarts: the
// main application's is recorded in "<home>/Library/LaunchAgents/com.ondrel.Ondrel.loginitem"
// (a service made with a record file keeps it there), read when the service is made and replaced
// atomically on every change; a change that cannot be recorded fails. Main executor only.
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

namespace ondrel::platform {

enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

enum class LoginItemError { registrationFailed, unregistrationFailed };

std::string_view message(LoginItemError error);

class LoginItemService {
 public:
  // The main application's service (process-wide).
  static std::shared_ptr<LoginItemService> mainApp();
  // A separate record, for tests: in memory only, or kept in `recordFile` (across a restart).
  static std::shared_ptr<LoginItemService> make(std::filesystem::path recordFile = {});

  LoginItemService() = default;
  LoginItemService(const LoginItemService&) = delete;
  LoginItemService& operator=(const LoginItemService&) = delete;

  LoginItemStatus status() const { return status_; }
  std::expected<void, LoginItemError> registerService();
  std::expected<void, LoginItemError> unregisterService();

  // Simulation of the system's side.
  void setRequiresApproval(bool required) { requiresApproval_ = required; }
  void approve();
  void failNextCall() { failNext_ = true; }

 private:
  bool record(LoginItemStatus status);

  std::filesystem::path recordFile_;  // empty: kept in memory only
  LoginItemStatus status_ = LoginItemStatus::notRegistered;
  bool requiresApproval_ = false;
  bool failNext_ = false;
};

}  // namespace ondrel::platform
