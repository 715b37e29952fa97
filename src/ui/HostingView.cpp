#include "ui/HostingView.h"

#include <mutex>

#include "platform/async/Runtime.h"
#include "ui/Layout.h"
#include "ui/TimelineFrames.h"
#include "ui/internal/HostingViewInternal.h"

namespace ondrel::ui {
namespace {

// The transaction `withAnimation` runs its body in: what a change it makes is animated with.
thread_local std::optional<std::optional<Animation>> currentTransaction;

// How long the hosts of a thread have had nothing to update before the node blocks they kept for
// the next update go back to the heap whole: longer than the gaps within a burst (a streamed
// answer's deltas, a long answer shown in pieces), which would otherwise make every node anew.
constexpr auto kQuietBeforeRelease = std::chrono::seconds(1);

// A host of this thread has nothing more to update: once none has had anything for
// `kQuietBeforeRelease` and the loop is quiet, the kept blocks go. One job waits at a time; it
// waits again from the last host's idle when another host (or this one) updated meanwhile.
void releaseKeptNodeBlocksOnceQuiet() {
  struct Waiting {
    std::weak_ptr<platform::MainExecutor> on;  // where the job waits, expired or another: none
    platform::MonotonicTime lastIdle{};
  };
  thread_local Waiting waiting;
  auto main = platform::Runtime::main();
  waiting.lastIdle = platform::Runtime::clock().now();
  if (waiting.on.lock() == main) return;
  waiting.on = main;
  struct Release {
    static void wait(platform::MainExecutor& main, platform::MonotonicTime notBefore) {
      main.postWhenQuiet(notBefore, [] {
        auto executor = platform::Runtime::main();
        const auto due = waiting.lastIdle + kQuietBeforeRelease;
        if (platform::Runtime::clock().now() < due) {
          wait(*executor, due);
          return;
        }
        waiting.on.reset();
        releaseKeptNodeBlocks();
      });
    }
  };
  Release::wait(*main, waiting.lastIdle + kQuietBeforeRelease);
}

}  // namespace

HostingView::HostingView(std::shared_ptr<const View> root, EnvironmentValues environment)
    : root_(std::move(root)),
      environment_(std::move(environment)),
      alive_(std::make_shared<bool>(true)) {
  std::weak_ptr<bool> alive = alive_;
  // Heard by the components whose bodies read what changed: they alone are evaluated again.
  changedState_ = std::make_shared<std::function<void()>>([this, alive] {
    if (!alive.lock()) return;
    if (currentTransaction) {
      pendingTransaction_ = *currentTransaction;
      hasPendingTransaction_ = true;
    }
    postUpdate();
  });
  // Heard by what was read outside every component's body: the whole tree is evaluated again.
  invalidate_ = std::make_shared<std::function<void()>>([this, alive] {
    if (!alive.lock()) return;
    evaluatesAll_ = true;
    (*changedState_)();
  });
  setNeedsUpdate();
}

HostingView::~HostingView() {
  dismantle();
  alive_.reset();
}

void HostingView::setRootView(std::shared_ptr<const View> root) {
  bool sameType = root_ && root && [&] {
    const View& a = *root_;
    const View& b = *root;
    return typeid(a) == typeid(b);
  }();
  if (!sameType) dismantle();
  root_ = std::move(root);
  dismantled_ = false;
  setNeedsUpdate();
}

void HostingView::setEnvironment(EnvironmentValues environment) {
  if (environment == environment_) return;
  environment_ = std::move(environment);
  setNeedsUpdate();
}

void HostingView::setNeedsUpdate() {
  evaluatesAll_ = true;
  scheduleUpdate();
}

void HostingView::scheduleUpdate() {
  walksAll_ = true;
  postUpdate();
}

void HostingView::postUpdate() {
  needsUpdate_ = true;
  if (updateScheduled_) return;
  updateScheduled_ = true;
  std::weak_ptr<bool> alive = alive_;
  platform::Runtime::main()->post([this, alive] {
    if (!alive.lock()) return;
    updateScheduled_ = false;
    if (needsUpdate_ && !updating_ && !dismantled_) update();
  });
}

void HostingView::updateIfNeeded() {
  dismantled_ = false;
  if ((needsUpdate_ || !evaluated_) && !updating_) update();
}

NodeData* HostingView::tree() {
  updateIfNeeded();
  // Under a display the read makes the frame that fell due since the last one (no timer woke
  // the main thread for it); an update still pending makes it anyway.
  if (evaluated_ && !updating_ && !needsUpdate_ && nextFrame_ &&
      TimelineFrames::displayAttached() && platform::Runtime::clock().now() >= *nextFrame_)
    tickTimelines();
  return evaluated_ ? &tree_.data() : nullptr;
}

void HostingView::logAnimation(AnimationEvent event) {
  if (!recordsAnimations_) return;
  // Dropped a batch at a time, so that each event costs a constant share of the move.
  if (animationLog_.size() >= 2 * kAnimationLogLimit)
    animationLog_.erase(animationLog_.begin(),
                        animationLog_.end() - static_cast<std::ptrdiff_t>(kAnimationLogLimit - 1));
  animationLog_.push_back(std::move(event));
}

void HostingView::update() {
  // The layouts of this turn share one budget of text to measure.
  layout::TextMeasureBudget budget;
  updating_ = true;
  needsUpdate_ = false;
  if (hasPendingTransaction_) {
    logAnimation({"", pendingTransaction_});
    hasPendingTransaction_ = false;
  }
  // A layout that brings other rows of a lazy column near has them built and laid out before
  // anything is shown, a few times at most (estimates give way to measured heights).
  for (int pass = 0;; ++pass) {
    lazyRowsMoved_ = false;
    evaluate();
    std::vector<NodeData*> live = std::move(live_);
    runLifecycle(live);
    if (!lazyRowsMoved_) break;
    if (pass + 1 == kLazyPasses) {
      needsUpdate_ = true;
      walksAll_ = true;
      break;
    }
    // The rows a lazy column now needs are made by a pass from the root.
    walksAll_ = true;
  }
  updating_ = false;
  if (fieldTookFocus_ && window_) {
    fieldTookFocus_ = false;
    window_->makeFirstResponder(std::static_pointer_cast<platform::Responder>(shared_from_this()));
  }
  scheduleTimeline();
  if (needsUpdate_) {
    postUpdate();
  } else {
    // Idle: the blocks of the nodes this update dropped go back to the heap rather than wait in
    // the thread's list for the next update, however far off (a long chat's panel kept hundreds),
    // but for a share of the page's size that the next update is likely to make anew; that share
    // goes too once the thread's hosts have been quiet for a while.
    trimKeptNodeBlocks();
    releaseKeptNodeBlocksOnceQuiet();
  }
}

// The armed tick. A tick that fires while the main thread has run the last one's job arms the
// next at once, on the clock's thread, one interval on: the main thread then finds the tick it
// wants already set, and no frame wakes the clock's thread from the main thread to set it. One
// that fires while its predecessor's job still waits arms nothing (the job sets the next from
// the time it runs, as a late frame is skipped, not queued).
struct HostingView::TickTimer {
  std::mutex mutex;
  platform::TimerId id = 0;  // the armed timer, 0 when none
  std::uint64_t armed = 0;   // counts the timers armed: a fired one not the last is stale
  std::chrono::steady_clock::time_point deadline{};
  std::chrono::nanoseconds interval{};
  bool jobPending = false;  // a fired tick's job has not run yet
};

// Arms the tick at `deadline` (`tick`'s mutex held); `job` is the main thread's part of a tick.
void HostingView::armTick(const std::shared_ptr<TickTimer>& tick,
                          std::chrono::steady_clock::time_point deadline,
                          std::shared_ptr<const std::function<void()>> job) {
  const std::uint64_t generation = ++tick->armed;
  tick->deadline = deadline;
  std::weak_ptr<TickTimer> weak = tick;
  auto main = platform::Runtime::main();
  tick->id = platform::Runtime::clock().schedule(deadline, [weak, generation, main, job] {
    auto t = weak.lock();
    if (!t) return;
    {
      std::lock_guard lock(t->mutex);
      if (t->armed != generation) return;
      t->id = 0;
      if (t->jobPending) return;
      t->jobPending = true;
      armTick(t, t->deadline + t->interval, job);
    }
    main->post([job] { (*job)(); });
  });
}

void HostingView::cancelTimeline() {
  if (!tick_) return;
  std::lock_guard lock(tick_->mutex);
  ++tick_->armed;
  if (tick_->id) platform::Runtime::clock().cancelTimer(tick_->id);
  tick_->id = 0;
}

void HostingView::scheduleTimeline() {
  if (!timelineInterval_) {
    cancelTimeline();
    timelineEpoch_.reset();
    nextFrame_.reset();
    TimelineFrames::setNextFrame(*this, std::nullopt);
    return;
  }
  // Ticks keep the timeline's own cadence (multiples of its interval since it appeared), however
  // often other changes re-evaluate the tree in between.
  auto& clock = platform::Runtime::clock();
  auto now = clock.now();
  if (!timelineEpoch_) timelineEpoch_ = now;
  auto interval = *timelineInterval_;
  auto next = *timelineEpoch_ + ((now - *timelineEpoch_) / interval + 1) * interval;
  nextFrame_ = next;
  TimelineFrames::setNextFrame(*this, next);
  if (TimelineFrames::displayAttached()) {
    cancelTimeline();  // the display's next read makes the frame
    return;
  }
  if (!tick_) tick_ = std::make_shared<TickTimer>();
  std::lock_guard lock(tick_->mutex);
  tick_->interval = interval;
  if (tick_->id && next == tick_->deadline) return;
  ++tick_->armed;
  if (tick_->id) clock.cancelTimer(tick_->id);
  std::weak_ptr<bool> alive = alive_;
  auto job = std::make_shared<const std::function<void()>>([this, alive] {
    if (!alive.lock()) return;
    {
      std::lock_guard lock(tick_->mutex);
      tick_->jobPending = false;
    }
    // A timeline's content is made again on every evaluation; an evaluation that is due anyway
    // makes it, else only the timelines are.
    if (needsUpdate_ || !evaluated_ || dismantled_) {
      postUpdate();
      return;
    }
    if (updating_) return;
    tickTimelines();
  });
  armTick(tick_, next, std::move(job));
}

void HostingView::tickTimelines() {
  layout::TextMeasureBudget budget;
  updating_ = true;
  lazyRowsMoved_ = false;
  bool placedAlone = false;
  const bool inPlace = updateTimelines(placedAlone);
  // Contents that measure as the ones they replaced were placed where those were; else the tree
  // is laid out again.
  if (inPlace && !placedAlone) {
    // Nothing but the timelines changed since the last layout: what is found where it was placed
    // keeps its frames, settled or not.
    placesOnlyWhatMoved_ = true;
    layoutTree();
    placesOnlyWhatMoved_ = false;
  }
  updating_ = false;
  // A content that grew a lifecycle, or rows a lazy column now needs, is for an evaluation.
  if (!inPlace || lazyRowsMoved_) {
    walksAll_ = true;
    update();
    return;
  }
  scheduleTimeline();
}

void HostingView::dismantle() {
  cancelTimeline();
  timelineEpoch_.reset();
  nextFrame_.reset();
  TimelineFrames::setNextFrame(*this, std::nullopt);
  dismantled_ = true;
  needsUpdate_ = false;
  std::vector<std::function<void()>> disappearing;
  for (auto& [identity, record] : records_) {
    for (auto& action : record->disappear) disappearing.push_back(action);
    if (record->hasTask) record->task.cancel();
    if (record->platformView && record->bridge) {
      record->bridge->dismantleView(*record->platformView, record->bridgeContext);
    }
  }
  records_.clear();
  recordIndex_.clear();
  components_.clear();
  componentIndex_.clear();
  recordsWithin_.clear();
  changedComponents_->clear();
  walksAll_ = true;
  tree_ = Node();
  evaluated_ = false;
  for (auto& action : disappearing) action();
}

platform::Size HostingView::fittingSize() {
  updateIfNeeded();
  if (!evaluated_) return {};
  layout::TextMeasureBudget budget;
  Size size = layout::sizeThatFits(tree_.data(), {});
  if (budget.leftEstimates()) scheduleRefinement();
  return size;
}

void HostingView::setFrameSize(platform::Size size) {
  size_ = size;
  hasSize_ = true;
  // While the host fits its window the layout under way is at this size.
  if (evaluated_ && !updating_ && !fittingWindow_) layoutTree();
}

void HostingView::viewDidMoveToWindow(platform::Window* window) {
  window_ = window;
  if (window_ && fieldTookFocus_) {
    fieldTookFocus_ = false;
    window_->makeFirstResponder(std::static_pointer_cast<platform::Responder>(shared_from_this()));
  }
  for (auto& [identity, record] : records_) {
    if (record->platformView) record->platformView->window_ = window;
  }
}

platform::Point HostingView::convertToScreen(platform::Point local) const {
  if (!window_) return local;
  Rect content = window_->contentRect();
  return {content.minX() + local.x, content.maxY() - local.y};
}

platform::Point HostingView::convertFromScreen(platform::Point screen) const {
  if (!window_) return screen;
  Rect content = window_->contentRect();
  return {screen.x - content.minX(), content.maxY() - screen.y};
}

void withAnimation(std::optional<Animation> animation, const std::function<void()>& body) {
  auto previous = currentTransaction;
  currentTransaction = animation;
  body();
  currentTransaction = previous;
}

std::optional<Animation> currentTransactionAnimation() {
  return currentTransaction ? *currentTransaction : std::nullopt;
}

}  // namespace ondrel::ui
