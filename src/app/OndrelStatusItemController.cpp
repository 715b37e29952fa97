/*
 * Puts an icon in the menu bar and turns clicks on it into a menu, a release announcement or the
 * click action from settings. Creation runs through `create`, which starts the observers once a
 * shared pointer owns the object, since each callback is built from `weak_from_this()`. Changes to
 * user defaults drive the icon's visibility, and the two restart flags drive its look; both kinds
 * of change are posted to the main executor, where the current values are read afresh. The menu
 * takes its restart entry from the same two flags in the same order as the icon, so the two agree
 * when it opens.
 */
#include "app/OndrelStatusItemController.h"

#include <algorithm>
#include <cctype>

#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/Application.h"
#include "preferences/AppSettings.h"
#include "preferences/FeatureSettings.h"
#include "preferences/ShortcutSettings.h"
#include "ui/SymbolName.h"

namespace ondrel {

namespace Modifier = platform::Modifier;

namespace {
// The English wording is itself the lookup key, so rewording a literal passed here also changes
// which translation is looked up.
std::string text(const char* key) { return platform::localized(key); }

// Handled together with `kReturn` in `menuKeyEquivalent`, so both keys yield "\r".
constexpr std::uint16_t kEnterKeyCode = 76;
}  // namespace

std::optional<MenuKeyEquivalent> menuKeyEquivalent(const QuickOpenKeyboardShortcut& shortcut) {
  const auto mask = shortcut.modifierFlags & Modifier::kShortcutMask;
  // Compares the whole flag set, so only plain Command-Q and Command-comma are withheld;
  // Command-Shift-Q passes on to the key lookup below.
  if (shortcut.modifierFlags == Modifier::kCommand &&
      (shortcut.keyCode == platform::KeyCode::kQ ||
       shortcut.keyCode == platform::KeyCode::kComma)) {
    return std::nullopt;
  }
  std::string key;
  // These keys are matched by code because their equivalent is a control character, whatever text
  // the recorded label holds.
  switch (shortcut.keyCode) {
    case platform::KeyCode::kReturn:
    case kEnterKeyCode:
      key = "\r";
      break;
    case platform::KeyCode::kDelete:
      key = "\b";
      break;
    case platform::KeyCode::kEscape:
      key = "\x1b";
      break;
    default: {
      // Lowercased so that a label such as "K" becomes "k"; any Shift in the shortcut is carried
      // by the mask, not by the letter's case.
      key = shortcut.keyLabel;
      std::transform(key.begin(), key.end(), key.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      // One character: one ASCII byte or one UTF-8 sequence.
      const auto lead = key.empty() ? 0 : static_cast<unsigned char>(key[0]);
      // The lead byte tells how long one UTF-8 character must be, and the label has to be exactly
      // that long. "é" is C3 A9: C3 is below E0, so the length is 2 and matches. "F5" starts with
      // an ASCII byte, so the length is 1 against a size of 2, and the shortcut gets no
      // equivalent.
      const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      if (key.empty() || key.size() != length) return std::nullopt;
    }
  }
  return MenuKeyEquivalent{key, mask};
}

std::shared_ptr<OndrelStatusItemController> OndrelStatusItemController::create(
    std::shared_ptr<AppController> controller, std::shared_ptr<AppUpdateSettings> updateSettings,
    std::function<void()> onCheckForUpdates, std::function<void()> onRestartToUpdate,
    std::function<void()> onOpenWelcome) {
  // The constructor is private, so `std::make_shared` cannot reach it and `new` is used here
  // instead.
  auto item = std::shared_ptr<OndrelStatusItemController>(new OndrelStatusItemController(
      std::move(controller), std::move(updateSettings), std::move(onCheckForUpdates),
      std::move(onRestartToUpdate), std::move(onOpenWelcome)));
  // Must follow the construction of the shared pointer: inside the constructor `weak_from_this()`
  // would still be empty, and callbacks made from it could never lock the controller.
  item->start();
  return item;
}

OndrelStatusItemController::OndrelStatusItemController(
    std::shared_ptr<AppController> controller, std::shared_ptr<AppUpdateSettings> updateSettings,
    std::function<void()> onCheckForUpdates, std::function<void()> onRestartToUpdate,
    std::function<void()> onOpenWelcome)
    : controller_(std::move(controller)),
      updateSettings_(std::move(updateSettings)),
      onCheckForUpdates_(std::move(onCheckForUpdates)),
      onRestartToUpdate_(std::move(onRestartToUpdate)),
      onOpenWelcome_(std::move(onOpenWelcome)) {}

void OndrelStatusItemController::start() {
  std::weak_ptr<OndrelStatusItemController> weak = weak_from_this();
  // The changed key is ignored, so a change to any setting triggers the check;
  // `updateStatusItemVisibility` does nothing when the icon already matches the setting.
  settingsObserver_ =
      platform::UserDefaults::standard()->addChangeObserver([weak](const std::string&) {
        platform::postToMain([weak] {
          if (auto self = weak.lock()) self->updateStatusItemVisibility();
        });
      });
  updateStatusItemVisibility();
  // Set before the observations begin, because a posted refresh is dropped while this flag is
  // false.
  isObservingRestartAvailability_ = true;
  updateStatusItemAppearance();
  observeRestartAvailability();
}

void OndrelStatusItemController::stop() {
  // Cleared first so that an appearance refresh already posted to the main executor finds it false
  // and does nothing; cancelling the tokens cannot recall a posted task.
  isObservingRestartAvailability_ = false;
  restartObservation_.cancel();
  relaunchObservation_.cancel();
  if (settingsObserver_) {
    platform::UserDefaults::standard()->removeChangeObserver(*settingsObserver_);
    settingsObserver_.reset();
  }
  if (statusItem_) {
    platform::StatusBar::system().removeStatusItem(statusItem_);
    statusItem_.reset();
  }
}

void OndrelStatusItemController::observeRestartAvailability() {
  std::weak_ptr<OndrelStatusItemController> weak = weak_from_this();
  // One refresh serves both flags. It carries no value, as `updateStatusItemAppearance` reads both
  // again when it runs, so several queued refreshes end in the same result.
  auto refresh = [weak] {
    platform::postToMain([weak] {
      auto self = weak.lock();
      if (self && self->isObservingRestartAvailability_) self->updateStatusItemAppearance();
    });
  };
  restartObservation_ = updateSettings_->canRestartToUpdate().observe(refresh);
  relaunchObservation_ = controller_->needsRelaunchAfterAppReplaced().observe(refresh);
}

void OndrelStatusItemController::updateStatusItemVisibility() {
  const bool show = loadShowMenuBarIcon();
  // Acts only when the setting and the presence of `statusItem_` disagree, so repeated calls
  // neither add a second icon nor remove one twice.
  if (show && !statusItem_) {
    statusItem_ = platform::StatusBar::system().statusItem(platform::kVariableStatusItemLength);
    std::weak_ptr<OndrelStatusItemController> weak = weak_from_this();
    // The simulated button reports no event; a click through it is a plain left click.
    statusItem_->button.action = [weak] {
      if (auto self = weak.lock()) self->handleStatusItemClick(std::nullopt);
    };
    // A new item has no image or tooltip yet, and the restart flags may not change again to
    // trigger a refresh.
    updateStatusItemAppearance();
  } else if (!show && statusItem_) {
    platform::StatusBar::system().removeStatusItem(statusItem_);
    statusItem_.reset();
  }
}

void OndrelStatusItemController::updateStatusItemAppearance() {
  if (!statusItem_) return;
  auto& button = statusItem_->button;
  std::string tip;
  // A replaced application takes precedence over a ready update: with both flags set, the icon and
  // tooltip show the relaunch case. `makeMenu` tests them in the same order, so change both
  // together.
  if (controller_->needsRelaunchAfterAppReplaced().peek()) {
    button.imageName = "arrow.clockwise.circle.fill";
    tip = text(
        "Ondrel \u2014 Ondrel was reinstalled or updated. Restart to restore keyboard shortcuts.");
  } else if (updateSettings_->canRestartToUpdate().peek()) {
    button.imageName = "arrow.triangle.2.circlepath.circle.fill";
    tip = text("Ondrel \u2014 Update ready. Restart to install.");
  } else {
    button.imageName = "MenuBarCommand";
    tip = text("Ondrel");
  }
  button.imageIsTemplate = true;
  button.toolTip = tip;
  button.accessibilityLabel = tip;
}

void OndrelStatusItemController::handleStatusItemClick(
    const std::optional<platform::Event>& currentEvent) {
  // Control turns any reported event into a menu request. Without an event both tests are skipped,
  // and the click is handled as a plain left click.
  if (currentEvent && (currentEvent->type == platform::EventType::rightMouseUp ||
                       (currentEvent->modifierFlags & Modifier::kControl) != 0)) {
    showMenu();
    return;
  }
  // A presented announcement uses up the click, so the configured action waits for the next one.
  // The menu branch above returns earlier and therefore never triggers an announcement.
  if (controller_->presentReleaseAnnouncementIfDue(std::nullopt)) return;
  switch (loadMenuBarIconClickAction(*platform::UserDefaults::standard())) {
    case MenuBarIconClickAction::openQuickOpen:
      openQuickOpen();
      break;
    case MenuBarIconClickAction::showMenu:
      showMenu();
      break;
    case MenuBarIconClickAction::openAssistant:
      controller_->openAssistantFromMenuBar();
      break;
  }
}

void OndrelStatusItemController::showMenu() {
  if (!statusItem_) return;
  updateStatusItemAppearance();
  lastOpenedMenu_ = makeMenu();
  // The menu is attached just for this click, which then opens it instead of running the button's
  // action. Left attached, it would take later left clicks too, and the announcement check and
  // click action would be bypassed.
  statusItem_->menu = lastOpenedMenu_;
  statusItem_->performClick();
  statusItem_->menu = nullptr;
}

std::shared_ptr<platform::Menu> OndrelStatusItemController::makeMenu() {
  auto menu = std::make_shared<platform::Menu>();
  std::weak_ptr<OndrelStatusItemController> weak = weak_from_this();
  // Captures this frame by reference, which is fine because it is called only while the menu is
  // being built. The actions handed to it outlive the call, so they must capture by value. The
  // mask defaults to Command, which "," and "q" below rely on.
  auto add = [&](const char* title, const char* symbol, std::function<void()> action,
                 std::string key = {}, platform::ModifierFlags mask = Modifier::kCommand) {
    auto item =
        std::make_shared<platform::MenuItem>(text(title), std::move(action), std::move(key));
    item->keyEquivalentModifierMask = mask;
    item->imageSymbolName = symbol;
    menu->addItem(item);
  };
  // Wraps a private method as a menu action that does nothing once the controller is gone.
  // `self.get()` is needed because `std::shared_ptr` has no `->*` operator.
  auto controllerAction = [weak](void (OndrelStatusItemController::*member)()) {
    return [weak, member] {
      if (auto self = weak.lock()) (self.get()->*member)();
    };
  };

  // The panels, with the shortcuts the user recorded for them as key equivalents.
  auto addPanel = [&](const char* title, const char* symbol, std::function<void()> action,
                      const std::optional<QuickOpenKeyboardShortcut>& shortcut) {
    // A missing shortcut, or one that has no menu equivalent, leaves the item clickable with an
    // empty key and a zero mask. Shortcuts are read at each build, so a newly recorded one shows
    // up in the next menu.
    const auto equivalent = shortcut ? menuKeyEquivalent(*shortcut) : std::nullopt;
    add(title, symbol, std::move(action), equivalent ? equivalent->key : std::string(),
        equivalent ? equivalent->modifierMask : 0);
  };
  const auto& defaults = *platform::UserDefaults::standard();
  addPanel(
      "Quick Open", "magnifyingglass", controllerAction(&OndrelStatusItemController::openQuickOpen),
      loadShortcut(defaults, settings::kGlobalQuickOpenShortcut, kDefaultGlobalQuickOpenShortcut));
  addPanel(
      "Open Assistant", "sparkles",
      [weak] {
        if (auto self = weak.lock()) self->controller_->openAssistantFromMenuBar();
      },
      loadAssistantShortcut(defaults));
  addPanel(
      "Open Actions", "wand.and.stars",
      [weak] {
        if (auto self = weak.lock()) self->controller_->launchGlobalSkillsLauncher();
      },
      loadShortcut(defaults, settings::kGlobalSkillsLauncherShortcut,
                   kDefaultGlobalSkillsLauncherShortcut));
  menu->addItem(platform::MenuItem::separator());
  add("Welcome to Ondrel", ui::symbol("hand.wave"), [weak] {
    if (auto self = weak.lock(); self && self->onOpenWelcome_) self->onOpenWelcome_();
  });
  add("What's New", ui::symbol("sparkles"), [weak] {
    if (auto self = weak.lock()) self->controller_->showReleaseAnnouncement();
  });
  // At most one restart entry appears. With both flags set it is "Restart Ondrel", whose action
  // still goes through the update when one is ready; see `relaunch`.
  if (controller_->needsRelaunchAfterAppReplaced().peek()) {
    add("Restart Ondrel", ui::symbol("arrow.clockwise.circle.fill"),
        controllerAction(&OndrelStatusItemController::relaunch));
  } else if (updateSettings_->canRestartToUpdate().peek()) {
    add("Restart to Update", ui::symbol("arrow.triangle.2.circlepath.circle.fill"), [weak] {
      if (auto self = weak.lock(); self && self->onRestartToUpdate_) self->onRestartToUpdate_();
    });
  }
  add("Check for Updates...", ui::symbol("arrow.triangle.2.circlepath"), [weak] {
    if (auto self = weak.lock(); self && self->onCheckForUpdates_) self->onCheckForUpdates_();
  });
  // Uses a notification rather than the controller, so no weak pointer is needed. Its
  // Command-comma, like Command-Q below, is the combination `menuKeyEquivalent` refuses to panels,
  // which keeps the two from clashing.
  add(
      "Settings", ui::symbol("gearshape"),
      [] {
        platform::NotificationCenter::defaultCenter()->post(notifications::kOpenSettingsGeneral);
      },
      ",");
  menu->addItem(platform::MenuItem::separator());
  add(
      "Quit Ondrel", "escape", [] { platform::Application::shared().terminate(); }, "q");
  return menu;
}

void OndrelStatusItemController::openQuickOpen() { controller_->openQuickOpen(true, "menuBar"); }

// A ready update wins here, the reverse of the icon's order, so that one restart also installs it.
// The flag is read at click time, since an update may have become ready after the menu was built.
// With an update ready but no restart callback, nothing happens.
void OndrelStatusItemController::relaunch() {
  if (updateSettings_->canRestartToUpdate().peek()) {
    if (onRestartToUpdate_) onRestartToUpdate_();
    return;
  }
  controller_->relaunchApplication();
}

}  // namespace ondrel
