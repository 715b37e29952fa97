#pragma once
// The settings window scene ("ondrel-settings", one window at most) and the command that opens it
// at a pane, also on request of other components through the open-settings notifications.
//
// Opening gives the application a Dock icon, activates it and brings the window front; the first
// time the window then becomes key, a due release announcement is shown on its screen on a later
// main-executor turn, if the window is still key and the application active. The window's panes
// come from `makeContent` (the settings window's own view). The application's appearance follows
// the appearance setting (`settings::kAppAppearance`). Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/AppController.h"
#include "platform/NotificationCenter.h"
#include "platform/desktop/Window.h"
#include "ui/View.h"

namespace ondrel {

class SettingsWindow final : public platform::Window {
 public:
  static constexpr const char* kIdentifier = "ondrel-settings";
  using Window::Window;
  std::string identifier = kIdentifier;
};

class SettingsScene : public std::enable_shared_from_this<SettingsScene> {
 public:
  using ContentFactory = std::function<std::shared_ptr<const ui::View>()>;
  static constexpr double kDefaultWidth = 760;
  static constexpr double kDefaultHeight = 560;

  static std::shared_ptr<SettingsScene> create(std::shared_ptr<AppController> controller,
                                               ContentFactory makeContent);
  SettingsScene(const SettingsScene&) = delete;
  SettingsScene& operator=(const SettingsScene&) = delete;
  ~SettingsScene();

  // At launch: the window opens only when the menu-bar icon is off.
  void presentAtLaunchIfNeeded();
  void openSettings(SettingsPane pane);
  void handleWindowBecameKey(const std::shared_ptr<platform::Window>& window);

  std::shared_ptr<SettingsWindow> window() const { return window_; }
  bool isAwaitingSettingsAnnouncement() const { return isAwaitingSettingsAnnouncement_; }

 private:
  SettingsScene(std::shared_ptr<AppController> controller, ContentFactory makeContent);
  void observe();
  void openWindow();

  const std::shared_ptr<AppController> controller_;
  const ContentFactory makeContent_;
  std::shared_ptr<SettingsWindow> window_;
  bool isAwaitingSettingsAnnouncement_ = false;
  std::vector<platform::NotificationCenter::Token> tokens_;
  std::optional<std::uint64_t> appearanceObserver_;
};

}  // namespace ondrel
