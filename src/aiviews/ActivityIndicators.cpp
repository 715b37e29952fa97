/*
 * Builds the views that show the assistant is working, with their motion computed from the wall
 * clock instead of stored animation state. Each timeline closure turns the current time into
 * seconds since the reference date and passes it on to the functions that pick the message, place
 * the shimmer band or shape the sheen. The streaming tail does keep state: its change handler and
 * its waiting task share a TailLocal, and between them they decide when the placeholder gives way
 * to the indicator. Reduce motion swaps the shimmer and the sheen for still forms.
 */
#include "aiviews/ActivityIndicators.h"

#include <cmath>
#include <memory>

#include "platform/Localization.h"
#include "platform/async/Runtime.h"
#include "platform/async/Task.h"
#include "ui/Font.h"

namespace ondrel {

using namespace ui;

namespace {
// Seconds from the Unix epoch to the platform's reference date, 1 January 2001 00:00:00 UTC.
constexpr double kReferenceDateOffset = 978307200;

// fmod keeps the sign of value, so times before the reference date need the shift: -0.5 over a
// period of 1.65 gives 1.15.
double positiveModulo(double value, double period) {
  double r = std::fmod(value, period);
  return r < 0 ? r + period : r;
}
}  // namespace

const std::vector<std::string>& defaultThinkingStatusMessages() {
  static const std::vector<std::string> messages = {
      platform::localized("Vibing"), platform::localized("Drafting"), platform::localized("Tuning"),
      platform::localized("Polishing")};
  return messages;
}

double referenceDateSeconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count() - kReferenceDateOffset;
}

std::string thinkingStatusMessage(const std::vector<std::string>& messages, double seconds) {
  if (messages.empty()) return platform::localized("Generating");
  // floor, unlike a plain cast, steps evenly through zero. With four messages, 5.0 s gives tick 2,
  // and -1 s gives tick -1, which the double modulo turns into index 3 instead of a negative one.
  auto tick = static_cast<long long>(std::floor(seconds / kThinkingMessageInterval));
  auto count = static_cast<long long>(messages.size());
  return messages[static_cast<std::size_t>(((tick % count) + count) % count)];
}

// The band starts wholly left of the text and ends beyond its right side, so the jump back after
// each sweep is not seen. For 200 points the band is 84 wide and its leading edge runs from -84 to
// 284, off the text from 200 on; below 100 points the 42 minimum applies.
ShimmerBand shimmerBand(double textWidth, double phase) {
  double band = std::max(0.42 * textWidth, 42.0);
  double progress = positiveModulo(phase, kShimmerSweepDuration) / kShimmerSweepDuration;
  return {band, progress * (textWidth + 2 * band) - band};
}

// The values are listed in the field order of ActivitySheen. c stays within 0 to 1 and b within -1
// to 1, which keeps scaleX between 0.94 and 1.02, the rotation between 14 and 40 degrees and the
// opacity between 0.62 and 0.90.
ActivitySheen activitySheen(double t) {
  double a = std::sin(0.72 * t);
  double b = std::sin(0.43 * t + 1.6);
  double c = (std::sin(1.9 * t + 0.7) + 1) / 2;
  return {0.94 + 0.08 * c, 0.96 + 0.04 * b, 27 + 13 * b, 0.62 + 0.28 * c,
          5 - 0.9 * c,     15 * a,          3.5 * b};
}

Node ThinkingIndicatorView::body(ViewContext&) const {
  auto messages = statusMessages_;
  // The 2400 ms step has to match kThinkingMessageInterval, or messages would be skipped or change
  // late.
  return TimelineView(
      std::chrono::milliseconds(2400), [messages](std::chrono::system_clock::time_point now) {
        std::string message = thinkingStatusMessage(messages, referenceDateSeconds(now));
        return embed(std::make_shared<ShimmeringStatusText>(message, Font::system(13), true))
            .frame(FrameSpec{.minHeight = 22, .maxHeight = 22, .alignment = Alignment::leading()})
            .id("thinkingIndicator");
      });
}

Node FlowingStatusText(const std::string& text, double phase, const Font& font) {
  Node base = Text(text)
                  .font(font)
                  .foregroundStyle(Color::secondary().withOpacity(0.75))
                  .fixedSize()
                  .id("statusText");
  platform::Size size{font.width(text), font.lineHeight()};
  ShimmerBand band = shimmerBand(size.width, phase);
  // The gradient band is clipped to the measured text box and then masked by the same text, so
  // only the glyphs brighten as it passes.
  Node highlight = ZStack(Alignment::leading(),
                          {ColorFill(Color::clear()),
                           Rectangle()
                               .fill(Gradient::linear({"clear@0", "primary:0.55@0.5", "clear@1"},
                                                      UnitPoint::leading(), UnitPoint::trailing()))
                               .frame(band.width, size.height)
                               .offset(band.leadingEdge, 0)
                               .id("shimmerBand")})
                       .frame(size.width, size.height)
                       .clipShape(Shape::rectangle())
                       .mask(Text(text).font(font).fixedSize());
  return base.overlay(highlight);
}

Node ShimmeringStatusText::body(ViewContext& context) const {
  bool reduceMotion = context.environment().accessibilityReduceMotion;
  if (isActive_ && !reduceMotion) {
    auto text = text_;
    auto font = font_;
    return TimelineView(std::chrono::nanoseconds(0),
                        [text, font](std::chrono::system_clock::time_point now) {
                          return FlowingStatusText(text, referenceDateSeconds(now), font);
                        });
  }
  return Text(text_).font(font_).foregroundStyle(Color::secondary()).id("statusText");
}

namespace {
struct TailLocal {
  Observable<bool> isQuiet{false};
  platform::MonotonicTime lastContent{};  // when the content last changed, or the wait began
  bool waiting = false;                   // a wait for the quiet second is running
  unsigned waits = 0;                     // the wait's id: a new one starts the next
  // Handed over again at every delta, so that a streaming answer's tail is not made anew.
  Node placeholder;
};
}  // namespace

Node AssistantStreamingTailActivity::body(ViewContext& context) const {
  auto local = context.local<TailLocal>();
  // The placeholder has the indicator's 22-point height, so swapping the two does not move the
  // rows around them.
  if (local->placeholder.isEmpty())
    local->placeholder = ColorFill(Color::clear())
                             .frame(FrameSpec{.minHeight = 22, .maxHeight = 22})
                             .id("tailPlaceholder");
  Node content = showsImmediately_ || local->isQuiet.get()
                     ? embed(std::make_shared<ThinkingIndicatorView>(statusMessages_))
                     : local->placeholder;
  // New content moves the end of the quiet second that a running wait sleeps towards, instead of
  // cancelling it and starting another (a stream of deltas would start one per delta); content
  // after the indicator showed hides it and starts the next wait. Both sit on a wrapper that
  // stays while the content switches.
  std::weak_ptr<TailLocal> weak = local;
  return ZStack({content})
      .id("streamingTail")
      .onChange<long long>(contentRevision_,
                           [weak](const long long&) {
                             auto l = weak.lock();
                             if (!l) return;
                             l->lastContent = platform::Runtime::clock().now();
                             // Raised before isQuiet changes, so a body rebuilt for that change
                             // already passes the new id to task. While a wait is running, moving
                             // lastContent is enough.
                             if (!l->waiting) ++l->waits;
                             if (l->isQuiet.peek()) l->isQuiet.set(false);
                           })
      .task(local->waits, [weak]() -> platform::Task<void> {
        if (auto l = weak.lock()) {
          l->waiting = true;
          // The quiet second counts from the start of the wait even when no content has arrived
          // yet.
          l->lastContent = platform::Runtime::clock().now();
        }
        while (true) {
          // With content at 0 ms and 600 ms, the first sleep ends at 1000 ms, finds 400 ms of
          // quiet, sleeps 600 ms more and shows the indicator at 1600 ms. The state is locked only
          // inside this block, so a sleeping task does not keep it alive.
          platform::Duration wait{};
          if (auto l = weak.lock()) {
            const platform::Duration since = platform::Runtime::clock().now() - l->lastContent;
            if (since >= kQuietDelay) {
              l->waiting = false;
              withAnimation(Animation::easeOut(0.12), [&] { l->isQuiet.set(true); });
              co_return;
            }
            wait = kQuietDelay - since;
          } else {
            co_return;
          }
          bool cancelled = false;
          try {
            co_await platform::sleepFor(wait);
          } catch (...) {
            cancelled = true;
          }
          // A sleep that throws and one that returns in a cancelled task end alike; clearing
          // waiting lets the next content start another wait.
          if (cancelled || co_await platform::isCancelled()) {
            if (auto l = weak.lock()) l->waiting = false;
            co_return;
          }
        }
      });
}

Node AIActivityButtonBackground::body(ViewContext& context) const {
  bool reduceMotion = context.environment().accessibilityReduceMotion;
  Node circle = Circle().fill(fillColor_).id("activityCircle");
  if (!isActive_ || reduceMotion) return circle.clipShape(Shape::circle());
  Node sheen = TimelineView(
      std::chrono::nanoseconds(1'000'000'000 / 60), [](std::chrono::system_clock::time_point now) {
        ActivitySheen s = activitySheen(referenceDateSeconds(now));
        return Rectangle()
            .fill(Gradient::linear({"clear@0", "clear@0.22", "white:0.08@0.38", "white:0.38@0.53",
                                    "white:0.16@0.66", "clear@0.84", "clear@1"},
                                   UnitPoint::leading(), UnitPoint::trailing()))
            // Scaled about its centre: a gradient rectangle scaled is the
            // same rectangle framed at the scaled size.
            .frame(52 * s.scaleX, 34 * s.scaleY)
            .rotationEffect(s.rotationDegrees)
            .opacity(s.opacity)
            .blur(s.blurRadius)
            .offset(s.offsetX, s.offsetY)
            .id("activitySheen");
      });
  // The clip is applied to the whole stack, so the turned and shifted sheen does not spill outside
  // the circle.
  return ZStack({circle, sheen}).clipShape(Shape::circle());
}

}  // namespace ondrel
