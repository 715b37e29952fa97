#pragma once
// The system's sharing services ("add to Photos"…). A registry of the services installed on this
// desktop: asking for one that is not installed answers none, as the platform does on a machine
// without it. Performing a service does nothing outside; it records the items, which tests read.
// Main executor only.
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ondrel::platform {

// The platform's name of the service that adds images to the Photos library.
inline constexpr const char* kSharingServiceNameAddToIPhoto =
    "com.apple.share.System.add-to-iphoto";

class SharingService {
 public:
  SharingService(std::string name, std::string title)
      : name_(std::move(name)), title_(std::move(title)) {}
  // The installed service with this name on the current desktop, or nullptr.
  static std::shared_ptr<SharingService> named(const std::string& name);

  const std::string& name() const { return name_; }
  const std::string& title() const { return title_; }
  // Items are file URLs (or other item descriptions); a service needs at least one.
  bool canPerform(const std::vector<std::string>& items) const { return !items.empty(); }
  // Records the items; false (and nothing recorded) when it cannot perform with them.
  bool perform(const std::vector<std::string>& items);
  const std::vector<std::vector<std::string>>& performed() const { return performed_; }

 private:
  std::string name_;
  std::string title_;
  std::vector<std::vector<std::string>> performed_;
};

class SharingServiceRegistry {
 public:
  SharingServiceRegistry();  // installs "add to Photos", as a standard desktop has it
  std::shared_ptr<SharingService> install(std::string name, std::string title);
  void uninstall(const std::string& name);
  std::shared_ptr<SharingService> named(const std::string& name) const;

 private:
  std::map<std::string, std::shared_ptr<SharingService>> services_;
};

}  // namespace ondrel::platform
