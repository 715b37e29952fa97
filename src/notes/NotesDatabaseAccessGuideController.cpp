/*
 * Shows a small banner attached to the open panel's window and moves it along with that window.
 * `show` builds the banner, makes it a child window of the picker and starts a repeating tick that
 * repositions it. The controller holds the picker weakly and the banner strongly, and `dismiss`
 * clears both. The tick is given a weak reference to the controller, so the controller must be
 * owned by a shared_ptr, as `create` arranges.
 */
#include "notes/NotesDatabaseAccessGuideController.h"

#include <algorithm>
#include <limits>

#include "platform/Localization.h"
#include "platform/async/MainTimers.h"
#include "ui/HostingView.h"

namespace ondrel {

using platform::Rect;
using namespace ui;

namespace {
// Four checks a second follow the picker as it moves or resizes.
constexpr auto kTrackingInterval = std::chrono::milliseconds(250);
// An infinite maximum lets the view take all the room offered, so its background fills the panel.
constexpr double kFill = std::numeric_limits<double>::infinity();
}  // namespace

// The icons are hidden from accessibility and the texts combined under one label, so the banner
// reads as a single element. The padding of 1 comes after the border and leaves room around it.
Node NotesDatabaseAccessGuideView::body(ViewContext&) const {
  const std::string title = platform::localized("Apple Notes database is already selected");
  const std::string detail = platform::localized("Click Allow Access to continue.");
  return HStack(VerticalAlignment::center, 12,
                {SystemImage("checkmark.circle.fill")
                     .font(Font::system(22, FontWeight::semibold))
                     .foregroundStyle(Color::accentColor())
                     .accessibilityHidden(),
                 VStack(HorizontalAlignment::leading, 3,
                        {Text(title).font(Font::system(14, FontWeight::semibold)),
                         Text(detail).font(Font::system(12)).foregroundStyle(Color::secondary())}),
                 Spacer(8),
                 SystemImage("arrow.down")
                     .font(Font::system(17, FontWeight::semibold))
                     .foregroundStyle(Color::accentColor())
                     .accessibilityHidden()})
      .padding(EdgeInsets{12, 16, 12, 16})
      .frame(FrameSpec{.maxWidth = kFill, .maxHeight = kFill, .alignment = Alignment::center()})
      .background(Color::named("windowBackgroundColor"), Shape::roundedRectangle(14, true))
      .overlay(RoundedRectangle(14, true).stroke(Color::primary().withOpacity(0.12), 0.75))
      .padding(1)
      .accessibilityElement(AccessibilityChildBehavior::combine)
      .accessibilityLabel(platform::localized(
          "Apple Notes database is already selected. Click Allow Access to continue."));
}

std::shared_ptr<NotesDatabaseAccessGuideController> NotesDatabaseAccessGuideController::create() {
  return std::shared_ptr<NotesDatabaseAccessGuideController>(
      new NotesDatabaseAccessGuideController());
}

Rect NotesDatabaseAccessGuideController::bannerFrame(const Rect& picker) {
  // A narrow picker keeps a margin of 24 on both sides: at 300 wide the banner gets 252, provided
  // kPanelWidth is not smaller. In a wide picker it keeps kPanelWidth and sits 24 from the right
  // edge.
  const double width = std::min(picker.width() - 48, kPanelWidth);
  return Rect(picker.maxX() - width - 24, picker.minY() + 58, width, kPanelHeight);
}

void NotesDatabaseAccessGuideController::show(platform::OpenPanel& openPanel) {
  // A second call replaces the earlier banner instead of adding another.
  dismiss();
  const auto pickerWindow = openPanel.window();
  if (!pickerWindow) return;  // the picker was answered already; nothing to guide
  auto panel = std::make_shared<NotesDatabaseAccessGuidePanel>(
      Rect(0, 0, kPanelWidth, kPanelHeight), platform::StyleMask::kNonactivatingPanel);
  panel->setFloatingPanel(true);
  panel->setBackgroundColor("clear");
  panel->setOpaque(false);
  panel->setHasShadow(true);
  panel->setHidesOnDeactivate(false);
  panel->setContentView(
      std::make_shared<HostingView>(std::make_shared<NotesDatabaseAccessGuideView>()));
  pickerWindow->addChildWindow(panel);
  // Both members must be set before `updatePosition` and `startTracking`, which rely on them.
  // Positioning comes before ordering front so that the banner does not first appear at the
  // origin.
  panel_ = panel;
  openPanelWindow_ = pickerWindow;
  updatePosition();
  panel->orderFrontRegardless();
  startTracking();
}

void NotesDatabaseAccessGuideController::dismiss() {
  trackingTask_.cancel();
  trackingTask_ = {};
  if (panel_) {
    // The picker may be gone already; the panel is then only ordered out.
    if (auto picker = openPanelWindow_.lock()) picker->removeChildWindow(panel_);
    panel_->orderOut();
  }
  panel_.reset();
  openPanelWindow_.reset();
}

void NotesDatabaseAccessGuideController::updatePosition() {
  const auto picker = openPanelWindow_.lock();
  if (!picker || !panel_) return;
  // The frame is set only when it differs, so an idle tick does not touch the window.
  if (const Rect frame = bannerFrame(picker->frame()); panel_->frame() != frame)
    panel_->setFrame(frame, true);
}

void NotesDatabaseAccessGuideController::startTracking() {
  trackingTask_.cancel();
  trackingTask_ = platform::repeatingOnMain(weak_from_this(), kTrackingInterval,
                                            [](NotesDatabaseAccessGuideController& self) {
                                              // The tick returns false once the picker is gone or
                                              // hidden, or the panel dropped. It leaves the
                                              // members set; `dismiss` clears them.
                                              const auto picker = self.openPanelWindow_.lock();
                                              if (!picker || !self.panel_ || !picker->isVisible())
                                                return false;
                                              self.updatePosition();
                                              return true;
                                            });
}

}  // namespace ondrel
