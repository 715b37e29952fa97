/*
 * Opens URLs through an optional handler and keeps the environment's declared keys in a shared map
 * that is replaced, not modified, on every store. Copies of an environment can therefore point at
 * one map without seeing each other's later changes.
 */
#include "ui/Environment.h"

#include "platform/desktop/SystemVersion.h"
#include "platform/desktop/Workspace.h"

namespace ondrel::ui {

bool OpenURLAction::operator()(const std::string& url) const {
  // A handler that declines leaves the URL to the system, as the platform's action does.
  if (handler_ && *handler_ && (*handler_)(url)) return true;
  return platform::Workspace::shared().openURL(url);
}

EnvironmentValues systemEnvironment() {
  EnvironmentValues values;
  values.isGlassAvailable = platform::isOperatingSystemAtLeast(platform::kGlassStyleRelease);
  return values;
}

std::shared_ptr<const void> EnvironmentValues::storedValue(std::type_index key) const {
  if (!custom_) return nullptr;
  auto it = custom_->find(key);
  return it == custom_->end() ? nullptr : it->second;
}

void EnvironmentValues::store(std::type_index key, std::shared_ptr<const void> value) {
  // Copying the map duplicates only its pointers; the stored values stay shared.
  auto custom = custom_ ? std::make_shared<Custom>(*custom_) : std::make_shared<Custom>();
  (*custom)[key] = std::move(value);
  custom_ = std::move(custom);
}

bool EnvironmentValues::operator==(const EnvironmentValues& other) const {
  // Maps compare their values by pointer, so storing 3 separately in two environments makes them
  // unequal. A missing map equals an empty one; the last branch runs with exactly one map present.
  bool sameCustom =
      custom_ == other.custom_ ||
      (custom_ && other.custom_ ? *custom_ == *other.custom_
                                : (custom_ ? custom_->empty() : other.custom_->empty()));
  return sameCustom && colorScheme == other.colorScheme &&
         accessibilityReduceMotion == other.accessibilityReduceMotion &&
         accessibilityReduceTransparency == other.accessibilityReduceTransparency &&
         accessibilityVoiceOverEnabled == other.accessibilityVoiceOverEnabled &&
         locale == other.locale && isGlassAvailable == other.isGlassAvailable &&
         isEnabled == other.isEnabled && openURL == other.openURL;
}

}  // namespace ondrel::ui
