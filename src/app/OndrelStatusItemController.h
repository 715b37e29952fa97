#pragma once
// The application's icon in the menu bar and the menu that drops down from it.
//
// The icon shows whether a restart is needed (the application was replaced on disk, or an update
// is ready); a right click or a Control-click opens the menu; a plain left click first presents a
// pending release announcement, else runs the click action chosen in settings. The menu is built
// afresh for each opening and detached again, so the next click reaches the controller. The icon
// follows `showMenuBarIcon` through user-defaults changes. Holds the coordinator and the update
// settings strongly; its own observers hold it weakly. Main executor only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/AppController.h"
#include "notes/interaction/QuickOpenKeyboardShortcut.h"
#include "platform/desktop/Event.h"
#include "platform/desktop/Menu.h"
#include "platform/desktop/StatusItem.h"
#include "settings/AppUpdateSettings.h"
#include "ui/Observable.h"

namespace ondrel {

struct MenuKeyEquivalent {
  std::string key;
  platform::ModifierFlags modifierMask = 0;
  bool operator==(const MenuKeyEquivalent&) const = default;
};

// The menu key equivalent of a recorded shortcut; none for Command-Q and Command-comma (the menu's
// own Quit and Settings) and for keys whose label is not one character.
std::optional<MenuKeyEquivalent> menuKeyEquivalent(const QuickOpenKeyboardShortcut& shortcut);

class OndrelStatusItemController : public std::enable_shared_from_this<OndrelStatusItemController> {
 public:
  static std::shared_ptr<OndrelStatusItemController> create(
      std::shared_ptr<AppController> controller, std::shared_ptr<AppUpdateSettings> updateSettings,
      std::function<void()> onCheckForUpdates, std::function<void()> onRestartToUpdate,
      std::function<void()> onOpenWelcome = nullptr);

  OndrelStatusItemController(const OndrelStatusItemController&) = delete;
  OndrelStatusItemController& operator=(const OndrelStatusItemController&) = delete;

  void stop();

  // The button's action. `currentEvent` is the event that caused it (none: a plain left click).
  void handleStatusItemClick(const std::optional<platform::Event>& currentEvent);
  void showMenu();
  std::shared_ptr<platform::Menu> makeMenu();
  void updateStatusItemVisibility();
  void updateStatusItemAppearance();

  const std::shared_ptr<platform::StatusItem>& statusItem() const { return statusItem_; }
  // The menu of the last opening (it is detached from the item once the click returns).
  const std::shared_ptr<platform::Menu>& lastOpenedMenu() const { return lastOpenedMenu_; }

 private:
  OndrelStatusItemController(std::shared_ptr<AppController> controller,
                             std::shared_ptr<AppUpdateSettings> updateSettings,
                             std::function<void()> onCheckForUpdates,
                             std::function<void()> onRestartToUpdate,
                             std::function<void()> onOpenWelcome);
  void start();
  void observeRestartAvailability();
  void openQuickOpen();
  void relaunch();

  const std::shared_ptr<AppController> controller_;
  const std::shared_ptr<AppUpdateSettings> updateSettings_;
  const std::function<void()> onCheckForUpdates_;
  const std::function<void()> onRestartToUpdate_;
  const std::function<void()> onOpenWelcome_;
  std::shared_ptr<platform::StatusItem> statusItem_;
  std::optional<std::uint64_t> settingsObserver_;
  bool isObservingRestartAvailability_ = false;
  ui::ObservationToken restartObservation_;
  ui::ObservationToken relaunchObservation_;
  std::shared_ptr<platform::Menu> lastOpenedMenu_;
};

}  // namespace ondrel
