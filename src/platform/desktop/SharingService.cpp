/*
 * Looks up sharing services by name in the registry held by the window server, and records what
 * each is asked to share.
 */
#include "platform/desktop/SharingService.h"

#include "platform/desktop/WindowServer.h"

namespace ondrel::platform {

std::shared_ptr<SharingService> SharingService::named(const std::string& name) {
  return WindowServer::shared().services().sharing.named(name);
}

bool SharingService::perform(const std::vector<std::string>& items) {
  if (!canPerform(items)) return false;
  performed_.push_back(items);
  return true;
}

SharingServiceRegistry::SharingServiceRegistry() {
  install(kSharingServiceNameAddToIPhoto, "Add to Photos");
}

std::shared_ptr<SharingService> SharingServiceRegistry::install(std::string name,
                                                                std::string title) {
  // `name` is copied here because the next line moves it into the key.
  auto service = std::make_shared<SharingService>(name, std::move(title));
  // Installing under an existing name replaces the entry; holders of the earlier service keep
  // their own object and its records.
  services_[std::move(name)] = service;
  return service;
}

void SharingServiceRegistry::uninstall(const std::string& name) { services_.erase(name); }

std::shared_ptr<SharingService> SharingServiceRegistry::named(const std::string& name) const {
  auto it = services_.find(name);
  return it == services_.end() ? nullptr : it->second;
}

}  // namespace ondrel::platform
