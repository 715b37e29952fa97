/*
 * Builds the panel on demand and clears its state in one place. `create` loads the announcement
 * and gives the state object a copy; `show` opens the web page, raises the existing panel or
 * assembles a new one; the panel's `onWillClose` leads to `windowWillClose`, which empties the
 * members and defers the rest. A non-null `window_` means a panel is open, and both `show` and the
 * deferred closing work branch on it.
 */
#include "app/ReleaseAnnouncementWindowController.h"

#include "app/ReleaseAnnouncementView.h"
#include "app/ScreenPlacement.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "platform/async/Task.h"
#include "platform/desktop/WindowServer.h"
#include "preferences/AppAppearance.h"
#include "preferences/ApplicationInfo.h"
#include "ui/HostingView.h"

#ifndef ONDREL_RELEASE_NOTES_ORIGIN
// A build may define its own origin; it must not end in a slash, because the path is appended with
// one.
#define ONDREL_RELEASE_NOTES_ORIGIN "https://ondrel.app"
#endif

namespace ondrel {

using platform::Modifier::kCommand;
using platform::Modifier::kDeviceIndependentMask;

// Caps Lock is masked out and the remaining modifiers must equal Command exactly, so Command-W
// works with Caps Lock on while Shift-Command-W goes to the base class.
void ReleaseAnnouncementPanel::sendEvent(const platform::Event& event) {
  if (event.type == platform::EventType::keyDown &&
      (event.modifierFlags & kDeviceIndependentMask & ~platform::Modifier::kCapsLock) == kCommand &&
      event.charactersIgnoringModifiers == "w") {
    close();
    return;
  }
  Panel::sendEvent(event);
}

std::shared_ptr<ReleaseAnnouncementWindowController> ReleaseAnnouncementWindowController::create(
    Options options) {
  auto defaults = options.defaults ? options.defaults : platform::UserDefaults::standard();
  auto version = options.currentVersion.value_or(applicationVersion());
  auto announcement =
      ReleaseAnnouncement::load(options.file.value_or(releaseAnnouncementFile()), version);
  // The state copies the announcement here, before the next statement moves it into the
  // controller; `version` is moved only now because `load` above still needed it.
  ReleaseAnnouncementState state(std::move(defaults), std::move(version), announcement);
  return std::shared_ptr<ReleaseAnnouncementWindowController>(
      new ReleaseAnnouncementWindowController(std::move(announcement), std::move(state)));
}

ReleaseAnnouncementWindowController::ReleaseAnnouncementWindowController(
    std::optional<ReleaseAnnouncement> announcement, ReleaseAnnouncementState state)
    : announcement_(std::move(announcement)), state_(std::move(state)) {}

std::string ReleaseAnnouncementWindowController::releaseNotesURL() {
  return std::string(ONDREL_RELEASE_NOTES_ORIGIN) + "/changelog";
}

void ReleaseAnnouncementWindowController::show(std::optional<platform::Screen> screen,
                                               std::function<void()> onClose) {
  // On this path `onClose` is neither stored nor called.
  if (!announcement_) {
    platform::Workspace::shared().openURL(releaseNotesURL());
    return;
  }
  auto& workspace = platform::Workspace::shared();
  // Recorded before the open-panel check, so raising an existing panel from another application
  // also updates where the focus returns. If this process is frontmost, the earlier value stays.
  if (auto frontmost = workspace.frontmostApplication();
      frontmost &&
      frontmost->processIdentifier != platform::Workspace::currentProcessIdentifier()) {
    previousApplication_ = frontmost;
  }
  auto& application = platform::WindowServer::shared().application();
  if (window_) {
    application.activate(true);
    window_->makeKeyAndOrderFront();
    return;
  }
  onClose_ = std::move(onClose);

  // The panel holds its view and `onWillClose`; a strong capture in either would form a cycle with
  // `window_` and keep the controller alive.
  std::weak_ptr<ReleaseAnnouncementWindowController> weak = weak_from_this();
  auto view = std::make_shared<ReleaseAnnouncementView>(*announcement_, releaseNotesURL(), [weak] {
    if (auto self = weak.lock(); self && self->window_) self->window_->close();
  });
  auto host = std::make_shared<ui::HostingView>(view);

  auto panel = std::make_shared<ReleaseAnnouncementPanel>(platform::Rect{},
                                                          platform::StyleMask::kBorderless);
  panel->setContentView(host);
  applyEffectiveColorScheme(*panel);
  panel->setBackgroundColor("clear");
  panel->setOpaque(false);
  panel->setHasShadow(false);
  panel->setHidesOnDeactivate(false);
  panel->setMovableByWindowBackground(false);
  panel->setCollectionBehavior(platform::CollectionBehavior::kCanJoinAllSpaces |
                               platform::CollectionBehavior::kFullScreenAuxiliary);
  panel->setTitle(platform::localized("What's New"));
  panel->onWillClose = [weak] {
    if (auto self = weak.lock()) self->windowWillClose();
  };
  // The panel starts with an empty rectangle, so it must get its size before `position` centres
  // it.
  panel->setContentSize(host->fittingSize());
  position(*panel, screen);

  window_ = panel;
  application.activate(true);
  panel->makeKeyAndOrderFront();
  panel->makeFirstResponder(nullptr);
  state_.markShown();
}

// Centres within the visible frame: with a visible width of 1440 starting at 0 and a panel 540
// wide, x is 720 - 270 = 450. Without a screen the origin stays unchanged.
void ReleaseAnnouncementWindowController::position(platform::Window& panel,
                                                   std::optional<platform::Screen> screen) {
  if (!screen) screen = screenUnderPointer();
  if (!screen) return;
  const auto frame = panel.frame();
  const auto& visible = screen->visibleFrame;
  panel.setFrameOrigin({visible.midX() - frame.width() / 2, visible.midY() - frame.height() / 2});
}

void ReleaseAnnouncementWindowController::windowWillClose() {
  // The members are emptied before the callback runs, so `onClose` may call `show` again and get a
  // new panel.
  auto closing = std::exchange(window_, nullptr);
  auto onClose = std::exchange(onClose_, nullptr);
  auto previous = std::exchange(previousApplication_, std::nullopt);
  std::weak_ptr<ReleaseAnnouncementWindowController> weak = weak_from_this();
  std::weak_ptr<platform::Window> closingWindow = closing;
  platform::spawnOnMain([weak, closingWindow, onClose = std::move(onClose),
                         previous]() -> platform::Task<void> {
    // Let the window finish closing first.
    co_await platform::onMain();
    if (onClose) onClose();
    auto self = weak.lock();
    // A panel reopened in the meantime, perhaps by `onClose`, keeps the focus.
    if (!self || self->window_ || !previous || previous->isTerminated) co_return;
    auto& application = platform::WindowServer::shared().application();
    // If this application is no longer active, the focus has already gone elsewhere and is left
    // there.
    if (!application.isActive()) co_return;
    auto closed = closingWindow.lock();
    for (const auto& window : application.windows()) {
      // The closing window may still be listed, so it must not count as one that can take the
      // focus.
      if (window == closed || !window->isVisible()) continue;
      if (window->canBecomeKeyWindow() || window->canBecomeMainWindow()) co_return;
    }
    platform::Workspace::shared().activate(*previous);
  }).detach();
}

}  // namespace ondrel
