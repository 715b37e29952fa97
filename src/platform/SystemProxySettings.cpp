/*
 * Keeps one optional dictionary for the whole process behind a mutex. Readers get a copy made
 * under the lock, so a later set, which replaces the whole dictionary, leaves their copy
 * unchanged.
 */
#include "platform/SystemProxySettings.h"

#include <mutex>

namespace ondrel::platform {

namespace {
std::mutex& settingsMutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<SystemProxySettings::Dictionary>& storedSettings() {
  static std::optional<SystemProxySettings::Dictionary> settings;
  return settings;
}
}  // namespace

std::optional<SystemProxySettings::Dictionary> SystemProxySettings::current() {
  std::lock_guard lock(settingsMutex());
  return storedSettings();
}

void SystemProxySettings::set(std::optional<Dictionary> settings) {
  std::lock_guard lock(settingsMutex());
  storedSettings() = std::move(settings);
}

}  // namespace ondrel::platform
