#pragma once
// The application's menu commands: the update items below the About item, "Settings..." and the
// Help menu. "Restart to Update" is present only while an update waits; the menus are rebuilt
// before each opening, so they follow `canRestartToUpdate`. Main executor only.
#include <functional>
#include <memory>
#include <string>

#include "app/AppController.h"
#include "app/SettingsScene.h"
#include "platform/desktop/EditMenu.h"
#include "platform/desktop/Menu.h"
#include "settings/AppUpdateSettings.h"

namespace ondrel {

class AppCommands {
 public:
  struct Actions {
    std::function<void()> checkForUpdates;
    std::function<void()> restartToUpdate;
  };

  // Installs the menu bar (these menus and "Quit Ondrel") as the application's main menu, so their
  // key equivalents work in the application's windows; the destructor takes it away.
  AppCommands(std::shared_ptr<AppController> controller,
              std::shared_ptr<AppUpdateSettings> updateSettings,
              std::shared_ptr<SettingsScene> settingsScene, Actions actions);
  ~AppCommands();
  AppCommands(const AppCommands&) = delete;
  AppCommands& operator=(const AppCommands&) = delete;

  // The items that follow the About item, then "Settings...".
  const std::shared_ptr<platform::Menu>& applicationMenu() const { return applicationMenu_; }
  const std::shared_ptr<platform::Menu>& helpMenu() const { return helpMenu_; }
  void rebuild();

 private:
  std::shared_ptr<AppController> controller_;
  std::shared_ptr<AppUpdateSettings> updateSettings_;
  std::shared_ptr<SettingsScene> settingsScene_;
  Actions actions_;
  std::shared_ptr<platform::Menu> applicationMenu_ = std::make_shared<platform::Menu>("Ondrel");
  // The fields' commands, for whichever of our windows is key.
  std::shared_ptr<platform::Menu> editMenu_ = platform::makeEditMenu();
  std::shared_ptr<platform::Menu> helpMenu_ = std::make_shared<platform::Menu>("Help");
  std::shared_ptr<platform::Menu> mainMenu_ = std::make_shared<platform::Menu>("Main Menu");
};

}  // namespace ondrel
