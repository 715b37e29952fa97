#pragma once
// Helps the user grant the Accessibility permission in System Settings: while System Settings is
// frontmost a small banner floats inside the lower part of its window ("Drag “Ondrel” into the list
// above to grant access") with a strip that shows the application's icon and name. The banner
// follows the window (its frame is polled every 500 ms), hides while another application is
// frontmost or the window cannot be found, and comes back 250 ms after System Settings returns.
// The coordinator starts it when it asks for the permission and dismisses it once the permission
// is there. Main thread only; every timing runs on the runtime clock.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/NotificationCenter.h"
#include "platform/async/Task.h"
#include "platform/desktop/Geometry.h"
#include "platform/desktop/Window.h"
#include "ui/View.h"

namespace ondrel {

// The banner: never key, never main.
class AccessibilityPermissionGuidePanel final : public platform::Panel {
 public:
  using Panel::Panel;
  bool canBecomeKeyWindow() const override { return false; }
  bool canBecomeMainWindow() const override { return false; }
};

class AccessibilityPermissionGuideView final : public ui::View {
 public:
  AccessibilityPermissionGuideView(std::filesystem::path applicationURL,
                                   std::function<void()> onClose)
      : applicationURL_(std::move(applicationURL)), onClose_(std::move(onClose)) {}
  ui::Node body(ui::ViewContext& context) const override;
  // The main bundle's name, "Ondrel" when it has none.
  static std::string applicationName();

 private:
  std::filesystem::path applicationURL_;
  std::function<void()> onClose_;
};

class AccessibilityPermissionGuideController
    : public std::enable_shared_from_this<AccessibilityPermissionGuideController> {
 public:
  static constexpr platform::Size kPanelSize{600, 108};
  static constexpr std::string_view kSystemSettingsBundleIdentifier = "com.apple.systempreferences";

  static std::shared_ptr<AccessibilityPermissionGuideController> create();

  // Begins guiding (again from the start when called again).
  void start();
  // Ends guiding until the next `start`. Safe at any time.
  void dismiss();

  const std::shared_ptr<AccessibilityPermissionGuidePanel>& panel() const { return panel_; }
  bool isWatching() const { return activationObserver_.has_value(); }
  // The banner's frame for a System Settings window frame (desktop coordinates).
  static platform::Rect bannerFrame(const platform::Rect& systemSettingsWindow);

 private:
  AccessibilityPermissionGuideController() = default;
  void hide();
  void schedulePresentation();
  void present();
  void startTracking();
  std::optional<platform::Rect> systemSettingsWindowFrame();
  static bool isSystemSettingsFrontmost();

  std::optional<platform::NotificationCenter::Token> activationObserver_;
  platform::Task<void> presentationTask_;
  platform::Task<void> trackingTask_;
  std::shared_ptr<AccessibilityPermissionGuidePanel> panel_;
  std::optional<std::uint32_t> systemSettingsWindowID_;
};

}  // namespace ondrel
