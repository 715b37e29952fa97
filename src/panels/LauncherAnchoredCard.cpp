/*
 * Builds the list and the animated card shown by launcher-anchored panels. Two observable flags in
 * view-local state drive the card: one picks its size, the other the opacity of its content. A
 * task opens the card when the view appears, and a change of the dismissing flag closes it. Both
 * hold the state weakly, and a third flag keeps a late opening step from undoing a close.
 */
#include "panels/LauncherAnchoredCard.h"

#include <algorithm>

#include "panels/FloatingListPanel.h"
#include "platform/async/Task.h"
#include "ui/GlassMaterialSurface.h"

namespace ondrel {

using namespace ui;

namespace {
constexpr double kCardRadius = 18;
constexpr double kOpeningDelaySeconds = 0.28;

// hasStartedDismissing is a plain bool because only the opening task reads it and no render
// depends on it. It is never cleared here, so a new presentation needs fresh state.
struct CardMotion {
  Observable<bool> isExpanded{false};
  Observable<bool> isContentVisible{false};
  bool hasStartedDismissing = false;
};
}  // namespace

platform::Size launcherAnchoredCollapsedCardSize(platform::Size collapsedSize,
                                                 platform::Size panelSize) {
  // The lower bound is applied last and wins: a panel 20 wide still gives 32, while a 116 by 40
  // capsule in a larger panel stays as it is.
  return {std::max(32.0, std::min(panelSize.width, collapsedSize.width)),
          std::max(32.0, std::min(panelSize.height, collapsedSize.height))};
}

Node launcherAnchoredList(std::vector<Node> rows, double verticalPadding,
                          std::optional<std::int64_t> selected, std::string rowIDPrefix,
                          bool reduceMotion, bool scrollsOnAppear) {
  return ScrollViewReader([&](const ScrollProxy& proxy) {
    Node list =
        ScrollView(Axis::vertical, LazyVStack(HorizontalAlignment::center, 0, std::move(rows))
                                       .padding(Edge::kHorizontal, 8)
                                       .padding(Edge::kVertical, verticalPadding))
            .scrollIndicators(ScrollIndicatorVisibility::visible);
    if (scrollsOnAppear && selected) {
      list = list.onAppear([proxy, id = rowIDPrefix + std::to_string(*selected)] {
        proxy.scrollTo(id, UnitPoint::center());
      });
    }
    return list.onChange(
        selected,
        std::function<void(const std::optional<std::int64_t>&)>(
            [proxy, reduceMotion, rowIDPrefix](const std::optional<std::int64_t>& id) {
              // Clearing the selection leaves the scroll position alone.
              if (!id) return;
              withAnimation(
                  reduceMotion ? std::nullopt : std::optional(Animation::easeOut(0.12)),
                  [&] { proxy.scrollTo(rowIDPrefix + std::to_string(*id), UnitPoint::center()); });
            }));
  });
}

Node launcherAnchoredCard(ViewContext& context, platform::Size panelSize,
                          platform::Size collapsedSize, bool isDismissing, Node content) {
  auto motion = context.local<CardMotion>();
  const bool reduceMotion = context.environment().accessibilityReduceMotion;
  const auto collapsed = launcherAnchoredCollapsedCardSize(collapsedSize, panelSize);
  const bool expanded = motion->isExpanded.get();
  const auto card = expanded ? panelSize : collapsed;
  // Dismissal switches to the capsule radius at once, before the size shrinks. A collapsed height
  // of 40 gives 20.
  const double radius = expanded && !isDismissing ? kCardRadius : collapsed.height / 2;
  std::weak_ptr<CardMotion> weak = motion;
  Node surface = LauncherTransitionCardSurface(radius, isDismissing)
                     .frame(card.width, card.height)
                     .id("cardSurface");
  // The content is laid out at full size even while the card is collapsed, so it does not reflow
  // during the growth; opacity alone hides it.
  Node body = std::move(content)
                  .frame(panelSize.width, panelSize.height)
                  .opacity(motion->isContentVisible.get() ? 1 : 0)
                  .clipShape(Shape::roundedRectangle(kCardRadius, true))
                  .id("cardContent");
  return ZStack(Alignment::bottomTrailing(), {surface, body})
      .frame(panelSize.width, panelSize.height)
      .padding(40)
      .task([weak, reduceMotion]() -> platform::Task<void> {
        auto m = weak.lock();
        // If the task runs again on an open card, it must not replay the opening.
        if (!m || m->isExpanded.peek()) co_return;
        if (reduceMotion) {
          m->isExpanded.set(true);
          m->isContentVisible.set(true);
          co_return;
        }
        withAnimation(Animation::spring(kOpeningDelaySeconds), [&] { m->isExpanded.set(true); });
        // Drops the strong reference so that the wait does not keep the state of a removed view
        // alive.
        m.reset();
        try {
          // Equals kOpeningDelaySeconds; change both together, or the content appears before or
          // after the growth ends.
          co_await platform::sleepFor(std::chrono::milliseconds(280));
        } catch (const platform::CancellationError&) {
        }
        if (co_await platform::isCancelled()) co_return;
        // A close may begin during the wait, and the content must not fade back in over a
        // shrinking card.
        if (auto later = weak.lock(); later && !later->hasStartedDismissing) {
          withAnimation(Animation::easeOut(0.1), [&] { later->isContentVisible.set(true); });
        }
      })
      .onChange(isDismissing,
                std::function<void(const bool&)>([weak, reduceMotion](const bool& dismissing) {
                  auto m = weak.lock();
                  if (!m || !dismissing) return;
                  m->hasStartedDismissing = true;
                  if (reduceMotion) {
                    m->isContentVisible.set(false);
                    m->isExpanded.set(false);
                    return;
                  }
                  withAnimation(Animation::easeOut(kListPanelRevealFadeDuration),
                                [&] { m->isContentVisible.set(false); });
                  // The shrink starts after its own delay, while the content fade above starts at
                  // once.
                  withAnimation(
                      Animation::timingCurve(0.3, 0, 0.2, 1, kListPanelRevealMotionDuration)
                          .delayed(kListPanelRevealMotionDelay),
                      [&] { m->isExpanded.set(false); });
                }));
}

}  // namespace ondrel
