/*
 * Keeps a single settings window, built on first need and reused after a close. Requests come as
 * direct calls or as notifications and meet in openSettings, which selects the pane, activates the
 * application and shows the window. When that window is key, handleWindowBecameKey uses up the
 * flag set by openSettings and posts the check for a due release announcement. Callbacks hold the
 * scene weakly, so a registered one does not keep it alive.
 */
#include "app/SettingsScene.h"

#include "settings/ShortcutRecordingSession.h"

#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/Application.h"
#include "platform/desktop/WindowServer.h"
#include "preferences/AppAppearance.h"
#include "preferences/AppSettings.h"
#include "preferences/FeatureSettings.h"
#include "ui/HostingView.h"
#include "ui/Node.h"

namespace ondrel {

std::shared_ptr<SettingsScene> SettingsScene::create(std::shared_ptr<AppController> controller,
                                                     ContentFactory makeContent) {
  // The constructor is private, which std::make_shared could not reach, so the object is made with
  // new here.
  auto scene = std::shared_ptr<SettingsScene>(
      new SettingsScene(std::move(controller), std::move(makeContent)));
  // Must follow the construction above: weak_from_this gives an empty pointer until a shared_ptr
  // owns the scene, and every observer would then do nothing.
  scene->observe();
  std::weak_ptr<SettingsScene> weak = scene;
  scene->controller_->surfaces()->attach(
      Surface::settings, {.isShowing =
                              [weak] {
                                auto self = weak.lock();
                                return self && self->window_ && self->window_->isVisible();
                              },
                          .window = [weak]() -> std::shared_ptr<platform::Window> {
                            auto self = weak.lock();
                            return self ? self->window_ : nullptr;
                          }});
  return scene;
}

SettingsScene::SettingsScene(std::shared_ptr<AppController> controller, ContentFactory makeContent)
    : controller_(std::move(controller)), makeContent_(std::move(makeContent)) {}

SettingsScene::~SettingsScene() {
  // The controller is still alive here because the scene holds it strongly until its members are
  // destroyed, after this body.
  if (appearanceObserver_) controller_->defaults().removeChangeObserver(*appearanceObserver_);
}

void SettingsScene::observe() {
  std::weak_ptr<SettingsScene> weak = weak_from_this();
  const std::pair<const char*, SettingsPane> requests[] = {
      {notifications::kOpenSettingsGeneral, SettingsPane::general},
      {notifications::kOpenSettingsSkills, SettingsPane::skills},
      {notifications::kOpenSettingsAbout, SettingsPane::about},
      {notifications::kOpenSettingsAIProviders, SettingsPane::aiProviders},
      {notifications::kOpenSettingsAIExtensions, SettingsPane::aiExtensions},
  };
  auto center = platform::NotificationCenter::defaultCenter();
  for (const auto& [name, pane] : requests) {
    // The pane is copied into the callback, since the array it comes from ends with observe().
    tokens_.push_back(center->addObserver(name, [weak, pane](const platform::Notification&) {
      if (auto self = weak.lock()) self->openSettings(pane);
    }));
  }
  appearanceObserver_ = controller_->defaults().addChangeObserver([weak](const std::string& key) {
    if (key != settings::kAppAppearance) return;
    // With no window yet there is nothing to do: openWindow applies the appearance itself when it
    // creates one.
    if (auto self = weak.lock(); self && self->window_)
      applyAppAppearance(self->controller_->defaults());
  });
}

void SettingsScene::presentAtLaunchIfNeeded() {
  // Going straight to openWindow selects no pane, does not activate the application and leaves the
  // announcement flag unset, so this path alone leads to no announcement.
  if (!loadShowMenuBarIcon()) openWindow();
}

void SettingsScene::openWindow() {
  auto& application = platform::Application::shared();
  if (!window_) {
    auto& screen = platform::WindowServer::shared().screens().front();
    // Centres the window in the visible part of the first screen. With a visible frame 1440 wide
    // starting at 0, midX is 720, so the left edge lies at 720 - 380 = 340 and the right one at
    // 1100.
    const platform::Rect frame{screen.visibleFrame.midX() - kDefaultWidth / 2,
                               screen.visibleFrame.midY() - kDefaultHeight / 2, kDefaultWidth,
                               kDefaultHeight};
    window_ = std::make_shared<SettingsWindow>(
        frame, platform::StyleMask::kTitled | platform::StyleMask::kClosable |
                   platform::StyleMask::kMiniaturizable | platform::StyleMask::kResizable |
                   platform::StyleMask::kUnifiedTitleAndToolbar);
    window_->setTitle(platform::localized("Ondrel Settings"));
    window_->setContentMinSize({kDefaultWidth, kDefaultHeight});
    // Calling an empty std::function throws, hence the test first. A missing factory and one that
    // returns null both end in the empty view below.
    auto content = makeContent_ ? makeContent_() : nullptr;
    if (!content)
      content = std::make_shared<ui::FunctionView>([](ui::ViewContext&) { return ui::Group({}); });
    window_->setContentView(std::make_shared<ui::HostingView>(content));
    std::weak_ptr<SettingsScene> weak = weak_from_this();
    // The window stores the callback that uses this pointer; a strong capture would make the
    // window own itself and never be freed.
    std::weak_ptr<platform::Window> weakWindow = window_;
    // Once the closing window is gone (one main-executor turn later), the Dock icon is decided
    // again; a recording never outlives the window.
    window_->onWillClose = [weak] {
      auto self = weak.lock();
      if (!self) return;
      self->controller_->shortcutRecordingSession()->cancel();
      // The posted task needs only the controller, so it still works if the scene is destroyed
      // before it runs.
      std::weak_ptr<AppController> controller = self->controller_;
      platform::postToMain([controller] {
        if (auto c = controller.lock()) c->updateActivationPolicy();
      });
    };
    window_->onDidBecomeKey = [weak, weakWindow] {
      auto self = weak.lock();
      auto window = weakWindow.lock();
      if (self && window) self->handleWindowBecameKey(window);
    };
    applyAppAppearance(controller_->defaults());
    applyEffectiveColorScheme(*window_);
  } else if (!window_->isVisible()) {
    // Shown again after a close: its content is made anew, as when it first opened, and parks
    // the keyboard focus again.
    if (auto content = makeContent_ ? makeContent_() : nullptr)
      window_->setContentView(std::make_shared<ui::HostingView>(content));
  }
  // An inactive application gets its window in front without the keyboard focus; the announcement
  // then waits until the window becomes key.
  if (application.isActive()) {
    window_->makeKeyAndOrderFront();
  } else {
    window_->orderFront();
  }
}

void SettingsScene::openSettings(SettingsPane pane) {
  auto& application = platform::Application::shared();
  // In front of the surface it was opened from (the assistant floats while it is key).
  controller_->surfaces()->present(Surface::settings, [&] {
    // The selection and the flag come before openWindow, because the window may become key inside
    // that call and the handler ignores it while the flag is false.
    controller_->selectSettingsPane(pane);
    isAwaitingSettingsAnnouncement_ = true;
    application.setActivationPolicy(platform::ActivationPolicy::regular);
    application.activate(true);
    openWindow();
  });
  // A settings window that was already key may send no new notice, so the current key window is
  // passed on by hand. If the notice did arrive, the flag is already cleared and this call does
  // nothing.
  if (auto key = application.keyWindow()) handleWindowBecameKey(key);
}

void SettingsScene::handleWindowBecameKey(const std::shared_ptr<platform::Window>& window) {
  auto settingsWindow = std::dynamic_pointer_cast<SettingsWindow>(window);
  // Another window becoming key leaves the flag set, so the settings window can still claim it
  // later.
  if (!isAwaitingSettingsAnnouncement_ || !settingsWindow ||
      settingsWindow->identifier != SettingsWindow::kIdentifier) {
    return;
  }
  // Cleared before posting, so one request posts at most one task. If the checks in that task
  // fail, nothing is retried until the next openSettings.
  isAwaitingSettingsAnnouncement_ = false;
  std::weak_ptr<platform::Window> weakWindow = window;
  std::weak_ptr<AppController> weakController = controller_;
  platform::postToMain([weakWindow, weakController] {
    auto window = weakWindow.lock();
    auto controller = weakController.lock();
    if (!window || !controller) return;
    auto& application = platform::Application::shared();
    if (!window->isVisible() || !window->isKeyWindow() || !application.isActive()) return;
    std::optional<platform::Screen> screen;
    // The screen is the one holding the window's centre: a window 760 wide at x = 1300 has its
    // centre at 1680, so it counts for a screen spanning 1440 to 2880, not for its left neighbour.
    // With no match the controller receives an empty optional.
    for (const auto& candidate : platform::WindowServer::shared().screens()) {
      if (candidate.frame.contains(window->frame().center())) screen = candidate;
    }
    controller->presentReleaseAnnouncementIfDue(screen);
  });
}

}  // namespace ondrel
