/*
 * Fills the application and Help menus and installs them with the Edit menu as the main menu. The
 * constructor fills the menus once and hooks the application menu's update callback, which fills
 * them again in place. The item actions reach the controller and the settings scene through weak
 * pointers, so a menu that outlives them does nothing when chosen.
 */
#include "app/AppCommands.h"

#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "platform/desktop/Application.h"
#include "platform/desktop/Workspace.h"
#include "preferences/AppLanguage.h"
#include "preferences/ApplicationInfo.h"

namespace ondrel {

namespace {
std::string text(const char* key) { return platform::localized(key); }
}  // namespace

AppCommands::AppCommands(std::shared_ptr<AppController> controller,
                         std::shared_ptr<AppUpdateSettings> updateSettings,
                         std::shared_ptr<SettingsScene> settingsScene, Actions actions)
    : controller_(std::move(controller)),
      updateSettings_(std::move(updateSettings)),
      settingsScene_(std::move(settingsScene)),
      actions_(std::move(actions)) {
  rebuild();
  applicationMenu_->menuNeedsUpdate = [this](platform::Menu&) { rebuild(); };
  // The main menu keeps these same Menu objects, so rebuild() must empty and refill them; a new
  // object put in their place would not appear in the menu bar.
  for (const auto& menu : {applicationMenu_, editMenu_, helpMenu_}) {
    auto item = std::make_shared<platform::MenuItem>(menu->title);
    item->submenu = menu;
    mainMenu_->addItem(std::move(item));
  }
  mainMenu_->addItem(
      text("Quit Ondrel"), [] { platform::Application::shared().terminate(); }, "q");
  platform::Application::shared().setMainMenu(mainMenu_);
}

AppCommands::~AppCommands() {
  auto& application = platform::Application::shared();
  // Takes the menu away only while it is still ours: if another main menu has been set since, that
  // one stays.
  if (application.mainMenu() == mainMenu_) application.setMainMenu(nullptr);
}

void AppCommands::rebuild() {
  auto& app = *applicationMenu_;
  app.removeAllItems();
  if (updateSettings_->canRestartToUpdate().get()) {
    auto item = app.addItem(text("Restart to Update"), actions_.restartToUpdate);
    item->imageSymbolName = "arrow.triangle.2.circlepath.circle.fill";
  }
  app.addItem(text("Check for Updates..."), actions_.checkForUpdates)->imageSymbolName =
      "arrow.triangle.2.circlepath";
  std::weak_ptr<SettingsScene> scene = settingsScene_;
  app.addItem(
         text("Settings..."),
         [scene] {
           if (auto s = scene.lock()) s->openSettings(SettingsPane::general);
         },
         ",")
      ->imageSymbolName = "gearshape";

  auto& help = *helpMenu_;
  help.removeAllItems();
  std::weak_ptr<AppController> weak = controller_;
  // Returns the action for one page. The language is resolved when the item is chosen, not when
  // the menu is built.
  auto openDocumentation = [weak](std::string path) {
    return [weak, path] {
      auto controller = weak.lock();
      if (!controller) return;
      const auto language = resolveAppLanguage(controller->defaults(), {});
      platform::Workspace::shared().openURL(documentationURL(language, path));
    };
  };
  help.addItem(text("User Guide"), openDocumentation(""), "?");
  help.addItem(text("What's New"), [weak] {
    if (auto controller = weak.lock()) controller->showReleaseAnnouncement();
  });
  help.addItem(text("Troubleshooting"), openDocumentation("troubleshooting/common/"));
  help.addItem(platform::MenuItem::separator());
  help.addItem(text("Send Feedback"), [] {
    // With no feedback address to open, the item does nothing.
    if (auto url = feedbackMailURL(); !url.empty()) platform::Workspace::shared().openURL(url);
  });
}

}  // namespace ondrel
