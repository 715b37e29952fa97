/*
 * Runs a small state machine around one floating panel. An activation observer, installed by
 * start(), schedules a delayed present() when System Settings becomes frontmost and calls hide()
 * when another application does. present() locates the window, builds or reuses the panel and
 * starts a polling loop, which moves the panel, orders it out while no window is found, or ends
 * itself once System Settings is no longer frontmost. hide() stops the timers but keeps the panel
 * and the observer, while dismiss() drops those too. Callbacks hold the controller weakly, so it
 * must be owned by a shared_ptr.
 */
#include "system/AccessibilityPermissionGuideController.h"

#include <algorithm>
#include <any>

#include "platform/Localization.h"
#include "platform/async/MainTimers.h"
#include "platform/desktop/WindowList.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"
#include "system/ApplicationBundleDragSource.h"
#include "ui/HostingView.h"

namespace ondrel {

using platform::Rect;
using platform::Workspace;
using namespace ui;

namespace {

constexpr auto kPresentationDelay = std::chrono::milliseconds(250);
constexpr auto kTrackingInterval = std::chrono::milliseconds(500);

// The strip with the application's icon and name that the user drags into the list; the drag
// source lies over all of it.
Node applicationBundleDragSource(const std::filesystem::path& applicationURL,
                                 const std::string& name) {
  const auto icon = Workspace::shared().icon(applicationURL).image;
  // The children are collapsed into one accessibility element with the button trait, so the icon
  // and name are not exposed separately. The tests find the strip by the label set here.
  return HStack(VerticalAlignment::center, 10,
                {Image(icon.rgba, platform::Size{static_cast<double>(icon.width),
                                                 static_cast<double>(icon.height)})
                     .resizable()
                     .frame(34, 34),
                 Text(name)
                     .font(Font::system(13.5, FontWeight::medium))
                     .lineLimit(1)
                     .truncationMode(TruncationMode::tail),
                 Spacer()})
      .padding(Edge::kLeading, 10)
      .padding(Edge::kTrailing, 10)
      .frame(std::nullopt, 48)
      .background(Color::accentColor().withOpacity(0.06), Shape::roundedRectangle(9))
      .overlay(ApplicationBundleDragSource::node(applicationURL))
      .accessibilityElement(AccessibilityChildBehavior::ignore)
      .accessibilityAddTraits(AccessibilityTrait::kButton)
      .accessibilityLabel(platform::localized("Ondrel application"))
      .accessibilityHint(platform::localized("Drag Ondrel into the Accessibility list above"));
}

}  // namespace

std::string AccessibilityPermissionGuideView::applicationName() {
  const auto name = Workspace::mainBundle().name;
  return name.empty() ? std::string("Ondrel") : name;
}

Node AccessibilityPermissionGuideView::body(ViewContext&) const {
  const std::string name = applicationName();
  // Copied so that the button's action holds its own callback instead of a pointer to this view.
  const auto onClose = onClose_;
  return VStack(HorizontalAlignment::leading, 8,
                {HStack(VerticalAlignment::center, 12,
                        {SystemImage("arrow.up")
                             .font(Font::system(18, FontWeight::bold))
                             .frame(24, std::nullopt)
                             .accessibilityHidden(),
                         Text(platform::localizedFormat(
                                  "Drag “%@” into the list above to grant access", {name}))
                             .font(Font::system(14, FontWeight::medium)),
                         Spacer(8),
                         Button(SystemImage("xmark.circle.fill").font(Font::system(16)),
                                [onClose] {
                                  if (onClose) onClose();
                                })
                             .buttonStyle(ButtonStyleKind::plain)
                             .help(platform::localized("Close"))
                             .accessibilityLabel(platform::localized("Close permission guide"))}),
                 applicationBundleDragSource(applicationURL_, name)})
      .padding(12)
      .background(Color::named("windowBackgroundColor"), Shape::roundedRectangle(14, true))
      .overlay(RoundedRectangle(14, true).stroke(Color::primary().withOpacity(0.12), 0.75))
      .padding(1);
}

// The only way to construct a controller, because the constructor is private. It guarantees the
// shared ownership that weak_from_this() relies on in start(), present() and the timers.
std::shared_ptr<AccessibilityPermissionGuideController>
AccessibilityPermissionGuideController::create() {
  return std::shared_ptr<AccessibilityPermissionGuideController>(
      new AccessibilityPermissionGuideController());
}

bool AccessibilityPermissionGuideController::isSystemSettingsFrontmost() {
  const auto frontmost = Workspace::shared().frontmostApplication();
  return frontmost && frontmost->bundleIdentifier == kSystemSettingsBundleIdentifier;
}

void AccessibilityPermissionGuideController::start() {
  // Clears any earlier run first, so a second start() never leaves two observers registered.
  dismiss();
  std::weak_ptr<AccessibilityPermissionGuideController> weak = weak_from_this();
  activationObserver_ = Workspace::shared().notificationCenter()->addObserver(
      std::string(platform::WorkspaceNotification::kDidActivateApplication),
      [weak](const platform::Notification& notification) {
        auto self = weak.lock();
        if (!self) return;
        const auto entry = notification.userInfo.find(
            std::string(platform::WorkspaceNotification::kApplicationKey));
        // The pointer form of any_cast yields null on a type mismatch. A missing key, a wrong type
        // and a foreign application therefore all end in hide().
        const platform::RunningApplication* application =
            entry == notification.userInfo.end()
                ? nullptr
                : std::any_cast<platform::RunningApplication>(&entry->second);
        if (application && application->bundleIdentifier == kSystemSettingsBundleIdentifier) {
          self->schedulePresentation();
        } else {
          self->hide();
        }
      });
  // If System Settings is already in front, no activation notification is due, so the first
  // presentation has to be scheduled here.
  if (isSystemSettingsFrontmost()) schedulePresentation();
}

// hide() comes first because it still needs panel_ to order the banner out. Each step tolerates
// absent state, so calling this twice, or before start(), does nothing further.
void AccessibilityPermissionGuideController::dismiss() {
  hide();
  if (activationObserver_) activationObserver_->remove();
  activationObserver_.reset();
  panel_.reset();
  systemSettingsWindowID_.reset();
}

// Leaves activationObserver_ and panel_ in place, so the next activation can show the same panel
// again.
void AccessibilityPermissionGuideController::hide() {
  presentationTask_.cancel();
  presentationTask_ = {};
  trackingTask_.cancel();
  trackingTask_ = {};
  if (panel_) panel_->orderOut();
}

// Restarts the delay on each call, so several activations in quick succession lead to one
// presentation.
void AccessibilityPermissionGuideController::schedulePresentation() {
  presentationTask_.cancel();
  presentationTask_ = platform::afterDelayOnMain(weak_from_this(), kPresentationDelay,
                                                 [](AccessibilityPermissionGuideController& self) {
                                                   // The frontmost application is checked again because
                                                   // it may have changed during the delay.
                                                   if (isSystemSettingsFrontmost()) self.present();
                                                 });
}

// Places the banner 24 points in from the window's right and bottom edges, with y growing upwards.
// A window 715 wide at x 360, y 160 gives a width of min(667, 429) = 429, x = 1075 - 429 - 24 =
// 622 and y = 184. The window.width() - 48 limit wins only below 120 points, and the width is
// positive only for windows wider than 48.
Rect AccessibilityPermissionGuideController::bannerFrame(const Rect& window) {
  const double width = std::min(window.width() - 48, 0.6 * window.width());
  return Rect(window.maxX() - width - 24, window.minY() + 24, width, kPanelSize.height);
}

void AccessibilityPermissionGuideController::present() {
  const auto window = systemSettingsWindowFrame();
  if (!window) {
    // hide() cancels the tracking task, so it must run before startTracking(). The new loop then
    // waits for a window to appear.
    hide();
    startTracking();
    return;
  }
  // Created once and reused until dismiss(). Of the initial size only the height lasts, since
  // bannerFrame() supplies the width further down.
  if (!panel_) {
    panel_ = std::make_shared<AccessibilityPermissionGuidePanel>(
        Rect({0, 0}, kPanelSize), platform::StyleMask::kNonactivatingPanel);
    panel_->setFloatingPanel(true);
    panel_->setLevel(platform::WindowLevel::kFloating);
    panel_->setCollectionBehavior(platform::CollectionBehavior::kMoveToActiveSpace |
                                  platform::CollectionBehavior::kFullScreenAuxiliary);
    panel_->setBackgroundColor("clear");
    panel_->setOpaque(false);
    panel_->setHasShadow(true);
    panel_->setHidesOnDeactivate(false);
  }
  // The panel's content holds this callback and the controller holds the panel, so a strong
  // reference here would form a cycle. Locking it also keeps the controller alive while dismiss()
  // runs.
  std::weak_ptr<AccessibilityPermissionGuideController> weak = weak_from_this();
  panel_->setContentView(
      std::make_shared<HostingView>(std::make_shared<AccessibilityPermissionGuideView>(
          Workspace::mainBundle().bundlePath, [weak] {
            if (auto self = weak.lock()) self->dismiss();
          })));
  if (const Rect frame = bannerFrame(*window); panel_->frame() != frame)
    panel_->setFrame(frame, true);
  panel_->orderFrontRegardless();
  startTracking();
}

// Cancelling the previous task keeps at most one loop running. The callback returns true to go on
// and false to stop.
void AccessibilityPermissionGuideController::startTracking() {
  trackingTask_.cancel();
  trackingTask_ = platform::repeatingOnMain(
      weak_from_this(), kTrackingInterval, [](AccessibilityPermissionGuideController& self) {
        if (!isSystemSettingsFrontmost()) {
          self.hide();
          return false;
        }
        const auto window = self.systemSettingsWindowFrame();
        // Reached when present() found no window before a panel had ever been built. Past this
        // branch, a found window implies that panel_ is set.
        if (window && !self.panel_) {
          self.present();  // which starts a new loop
          // present() has already replaced trackingTask_, so this older loop must end.
          return false;
        }
        if (window) {
          if (const Rect frame = bannerFrame(*window); self.panel_->frame() != frame)
            self.panel_->setFrame(frame, true);
          if (!self.panel_->isVisible()) self.panel_->orderFrontRegardless();
        } else if (self.panel_) {
          // Only orders the panel out. Calling hide() would cancel this loop, and a restored
          // window would then go unnoticed.
          self.panel_->orderOut();
        }
        return true;
      });
}

// Tries the remembered window first and searches again only if that one is gone or off screen.
// Returns nullopt when System Settings isn't running or has no suitable window.
std::optional<Rect> AccessibilityPermissionGuideController::systemSettingsWindowFrame() {
  const auto frameOf = [](const platform::WindowDescription& description) -> std::optional<Rect> {
    if (!description.isOnscreen) return std::nullopt;
    const auto server = platform::WindowServer::current();
    if (!server || server->screens().empty()) return std::nullopt;
    const Rect screen = server->screens().front().frame;
    const Rect& bounds = description.bounds;
    // Window bounds count y down from the top of the screen, while panel frames count it up from
    // the bottom. On a 900-point screen, a window with top 140 and height 600 has maxY 740 and so
    // gets y 160.
    return Rect(bounds.minX(), screen.maxY() - bounds.maxY(), bounds.width(), bounds.height());
  };
  if (systemSettingsWindowID_) {
    if (const auto description = platform::WindowList::window(*systemSettingsWindowID_)) {
      if (auto frame = frameOf(*description)) return frame;
    }
  }
  systemSettingsWindowID_.reset();
  const auto settings = Workspace::shared().runningApplications(kSystemSettingsBundleIdentifier);
  if (settings.empty()) return std::nullopt;
  for (const auto& description : platform::WindowList::onScreenWindows()) {
    // Layer 0 is the normal window level, so floating panels and menus of the same process are
    // passed over.
    if (description.ownerProcessIdentifier != settings.front().processIdentifier ||
        description.layer != 0)
      continue;
    const auto frame = frameOf(description);
    // The ID is remembered only with a usable frame. The first matching window decides the result,
    // even if that is nullopt.
    if (frame) systemSettingsWindowID_ = description.number;
    return frame;
  }
  return std::nullopt;
}

}  // namespace ondrel
