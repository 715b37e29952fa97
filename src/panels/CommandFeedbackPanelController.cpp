/*
 * Shows a one-line message on a small floating panel, fades it in and takes it away again after a
 * delay. show measures the new view to size and place the panel, then starts the timer that calls
 * hide; the panel and its hosting view are made on the first show and used again after that. hide
 * fades the panel out and orders it off screen in a later step on the main executor. The two share
 * showGeneration_, which tells a finished fade-out whether another message has been shown since it
 * began.
 */
#include "panels/CommandFeedbackPanelController.h"

#include <chrono>

#include "panels/FloatingListPanel.h"
#include "platform/UserDefaults.h"
#include "platform/async/MainTimers.h"
#include "platform/desktop/WindowAnimation.h"
#include "platform/desktop/WindowServer.h"
#include "ui/View.h"

namespace ondrel {

using namespace ui;
using namespace std::chrono_literals;

namespace {

class CommandFeedbackPanelView final : public View {
 public:
  explicit CommandFeedbackPanelView(std::string message) : message_(std::move(message)) {}
  Node body(ViewContext& context) const override {
    bool dark = context.environment().colorScheme == ColorScheme::dark;
    // macOS leaves this default unset while the accent colour is Multicolour, so the dot is yellow
    // then and follows the accent once the user picks one.
    bool hasAccent = platform::UserDefaults::standard()->object("AppleAccentColor").has_value();
    Shape plate = Shape::roundedRectangle(11, true);
    return HStack(VerticalAlignment::center, 10,
                  {Circle()
                       .fill(hasAccent ? Color::named("controlAccentColor")
                                       : Color::named("systemYellowColor"))
                       .frame(7, 7)
                       .id("dot"),
                   Text(message_)
                       .font(Font::system(14, FontWeight::medium))
                       .foregroundStyle(Color::primary())
                       .lineLimit(1)
                       .fixedSize(true, false)
                       .id("message")})
        .padding(Edge::kHorizontal, 14)
        .padding(Edge::kVertical, 9)
        .background(ZStack({ShapeNode(plate).fill(Material::thin()),
                            ShapeNode(plate).fill(Color::white().withOpacity(dark ? 0.04 : 0.18)),
                            ShapeNode(plate).stroke(
                                Color::named("separator").withOpacity(dark ? 0.46 : 0.34), 1)}))
        .accessibilityElement(AccessibilityChildBehavior::combine)
        .accessibilityLabel(message_);
  }

 private:
  std::string message_;
};

}  // namespace

std::shared_ptr<CommandFeedbackPanelController> CommandFeedbackPanelController::create() {
  return std::shared_ptr<CommandFeedbackPanelController>(new CommandFeedbackPanelController());
}

CommandFeedbackPanelController::~CommandFeedbackPanelController() { dismissTask_.cancel(); }

platform::Point CommandFeedbackPanelController::feedbackPanelOrigin(platform::Rect anchor,
                                                                    platform::Size size) {
  auto screen = screenForFloatingPanel(anchor);
  if (!screen) screen = platform::WindowServer::shared().mainScreen();
  // Without a screen the origin is worked out from a default rectangle, so callers still get a
  // point.
  platform::Rect v = screen ? screen->visibleFrame : platform::Rect{};
  // For a visible frame of 1440 × 900 at (0, 0) and a 200 × 40 label, x is 720 - 100 = 620 and y
  // is 270 - 20 = 250.
  return {v.midX() - size.width / 2, v.minY() + 0.3 * v.height() - size.height / 2};
}

void CommandFeedbackPanelController::show(const std::string& message, platform::Rect anchor) {
  // The timer of the message before must go first: left running, it would hide a label shown 1 s
  // later after only 0.4 s.
  dismissTask_.cancel();
  ++showGeneration_;
  message_ = message;
  auto view = std::make_shared<CommandFeedbackPanelView>(message);
  if (!hostingView_) {
    hostingView_ = std::make_shared<HostingView>(view);
  } else {
    // The panel keeps this hosting view as its content, so only the root view is exchanged.
    hostingView_->setRootView(view);
  }
  if (!panel_) {
    panel_ = std::make_shared<platform::Panel>(platform::Rect{0, 0, 0, 0},
                                               platform::StyleMask::kNonactivatingPanel);
    configureFloatingPanelWindow(*panel_, platform::CollectionBehavior::kIgnoresCycle);
    panel_->setHidesOnDeactivate(false);
  }
  if (!panel_->contentView()) panel_->setContentView(hostingView_);
  // The text keeps its ideal width, so the label is as wide as its message needs.
  platform::Size size = hostingView_->fittingSize();
  // The size is measured after the root view is set, and the origin is derived from it, so a
  // longer message still sits centred.
  panel_->setContentSize(size);
  panel_->setFrameOrigin(feedbackPanelOrigin(anchor, size));
  // Reset on every show, so a message that replaces a visible one fades in from nothing too.
  panel_->setAlphaValue(0);
  panel_->orderFrontRegardless();
  platform::animateWindow(
      *panel_, {.duration = 0.12, .timing = platform::TimingFunction::easeOut, .alpha = 1});
  // The 1.4 s include the 0.12 s fade-in; with the 0.16 s fade-out the label is gone about 1.56 s
  // after show.
  dismissTask_ = platform::afterDelayOnMain(
      weak_from_this(), 1400ms, [](CommandFeedbackPanelController& self) { self.hide(); });
}

void CommandFeedbackPanelController::hide() {
  dismissTask_.cancel();
  // There is nothing to fade before the first show or once the panel has been ordered out.
  if (!panel_ || !panel_->isVisible()) return;
  // Taken by value when the fade starts: if it is 3 here and a show makes it 4, the completion
  // finds the mismatch and leaves the panel up.
  std::uint64_t generation = showGeneration_;
  std::weak_ptr<CommandFeedbackPanelController> weak = weak_from_this();
  platform::animateWindow(
      *panel_, {.duration = 0.16, .timing = platform::TimingFunction::easeIn, .alpha = 0},
      [weak, generation] {
        // The generation is compared inside the posted step, so a show that runs between the end
        // of the animation and this step counts as well.
        platform::postToMain([weak, generation] {
          auto self = weak.lock();
          // A label shown since this fade-out began stays on screen.
          if (!self || self->showGeneration_ != generation || !self->panel_) return;
          self->panel_->orderOut();
        });
      });
}

}  // namespace ondrel
