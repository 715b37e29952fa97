// The monitor's own rules, on the simulated desktop: the window search and its budget, the
// throttled and merged refreshes, observer and registration failures with their retries.
#include <gtest/gtest.h>

#include <mutex>

#include "platform/Logger.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AXNode.h"
#include "platform/desktop/SimulatedApplication.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "system/AccessibilityMonitor.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using namespace platform;
using std::chrono::milliseconds;

// An application whose focused standard window holds `leaves` small groups after one text area
// large enough to be an editor: the search examines the groups first (last child first).
class WideWindowApplication : public SimulatedApplication {
 public:
  explicit WideWindowApplication(int leaves)
      : SimulatedApplication("com.apple.Notes", "Notes"), leaves_(leaves) {}
  void didLaunch() override {
    const int pid = processIdentifier();
    auto window = AXNode::create(pid, AXRole::kWindow);
    window->set(AXAttribute::kSubrole, AXObject::string(std::string(AXRole::kStandardWindow)));
    window->set(AXAttribute::kPosition, AXObject::value(AXValue::point({100, 100})));
    window->set(AXAttribute::kSize, AXObject::value(AXValue::size({800, 600})));
    auto editor = AXNode::create(pid, AXRole::kTextArea);
    // The text area spans 300 to 800 by 150 to 650, inside the window's 100 to 900 by 100 to 700,
    // so it passes the overlap test.
    editor->set(AXAttribute::kPosition, AXObject::value(AXValue::point({300, 150})));
    editor->set(AXAttribute::kSize, AXObject::value(AXValue::size({500, 500})));
    // The editor goes in first because the search takes the last child first. Each group therefore
    // uses up budget before the editor is reached.
    std::vector<std::shared_ptr<AXNode>> children{editor};
    for (int i = 0; i < leaves_; ++i) children.push_back(AXNode::create(pid, AXRole::kGroup));
    window->setChildren(children);
    auto app = accessibilityApplication();
    // Only the focused window is set here, not a focused element, so the editor has to be found by
    // the search.
    app->set(AXAttribute::kFocusedWindow, AXObject::element(window->element()));
    app->setChildren({window});
    window_ = window;
  }
  std::shared_ptr<AXNode> window_;

 private:
  int leaves_;
};

struct AccessibilityMonitorTest : ::testing::Test {
  void SetUp() override {
    Logger::setSink([this](const LogRecord& record) {
      // Other components share the logger, so only the monitor's own messages are kept and
      // counted.
      if (record.category != "AccessibilityMonitor") return;
      std::lock_guard lock(mutex);
      log.push_back(record.message);
    });
    monitor->onFocusedElementChanged = [this](const NotesAccessibilityContext& context) {
      published.push_back(context);
    };
  }
  // The sink captures the fixture and must be removed before the fixture is destroyed. The monitor
  // stops first, so what it logs while stopping still has a valid receiver.
  void TearDown() override {
    monitor->stop();
    Logger::setSink(nullptr);
  }
  std::size_t logged(std::string_view prefix) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(
        std::ranges::count_if(log, [&](const std::string& m) { return m.starts_with(prefix); }));
  }
  void launchNotes() {
    notes = notes::SimulatedNotes::create(
        {.storeFile = home.file("group.com.apple.notes/NoteStore.sqlite")});
    Workspace::shared().launch(notes);
    notes->activate();
    env.runUntilIdle();
  }

  // Members are built in this order and destroyed in reverse, so the environment and the desktop
  // exist before the monitor is created and outlive it.
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory home;
  std::shared_ptr<notes::SimulatedNotes> notes;
  std::shared_ptr<AccessibilityMonitor> monitor = AccessibilityMonitor::create();
  std::vector<NotesAccessibilityContext> published;
  std::mutex mutex;
  std::vector<std::string> log;
};

TEST_F(AccessibilityMonitorTest, TheWindowSearchIsCompleteOnlyWhenNoElementWasLeftUnexamined) {
  struct Case {
    int leaves;
    bool editorFound;
    bool complete;
  };
  // The window and 279 groups use the budget of 280 exactly; one more element stays unexamined,
  // and in the second case that element is the editor.
  for (const Case c : {Case{278, true, true}, Case{279, false, false}, Case{400, false, false}}) {
    SCOPED_TRACE(c.leaves);
    auto app = std::make_shared<WideWindowApplication>(c.leaves);
    Workspace::shared().launch(app);
    app->activate();
    env.runUntilIdle();
    monitor->start(app->processIdentifier());
    env.runUntilIdle();
    ASSERT_TRUE(monitor->lastContext());
    EXPECT_EQ(monitor->lastContext()->editorFrame.has_value(), c.editorFound);
    EXPECT_EQ(monitor->windowInspectionCache().isComplete, c.complete);
    // An incomplete search during observation raises the windowInspection requirement, and a
    // complete one clears it, so the two must be opposites in each case.
    EXPECT_EQ(monitor->fallbackState()
                  .requirement(AccessibilityFallbackSource::windowInspection)
                  .has_value(),
              !c.complete);
    // Stopping and terminating in each round keeps the next, differently sized application from
    // meeting state of this one.
    monitor->stop();
    Workspace::shared().terminate(app);
    env.runUntilIdle();
  }
}

TEST_F(AccessibilityMonitorTest, AnUnfinishedSearchIsRetriedTwiceAfter150And300Milliseconds) {
  // With 400 groups the editor stays out of the budget's reach, so every search is unfinished and
  // asks for the next retry.
  auto app = std::make_shared<WideWindowApplication>(400);
  Workspace::shared().launch(app);
  app->activate();
  env.runUntilIdle();
  monitor->start(app->processIdentifier());
  env.runUntilIdle();
  // Calls to the accessibility server stand for searches. Each examined element costs at least a
  // role read and a children read, so a search of 280 elements exceeds 280 calls by far.
  const auto searched = [&] { return AccessibilityServer::shared().callCount(); };
  auto before = searched();
  env.advance(milliseconds(149));
  EXPECT_EQ(searched(), before);
  env.advance(milliseconds(1));
  EXPECT_GT(searched(), before + 280);
  before = searched();
  // The second attempt waits 2 × 150 ms, counted from the first retry.
  env.advance(milliseconds(300));
  EXPECT_GT(searched(), before + 280);
  // No third retry: the polling of the unfinished search goes on, measuring the window (its
  // second tick is not one of the backed-off searches).
  before = searched();
  env.advance(milliseconds(340));
  EXPECT_LT(searched(), before + 20);
  Workspace::shared().terminate(app);
}

TEST_F(AccessibilityMonitorTest, NotificationsAreThrottledMergedAndUpgraded) {
  launchNotes();
  monitor->start(notes->processIdentifier());
  env.runUntilIdle();
  const auto editor = notes->editorNode();
  const auto calls = [&] { return AccessibilityServer::shared().callCount(); };

  // A focus change refreshes at once and starts the throttle.
  editor->post(AXNotification::kFocusedUIElementChanged);
  env.runUntilIdle();
  // The refresh started at 0 ms, so the throttle now has 70 ms left.
  env.advance(milliseconds(30));
  auto before = calls();
  // Twenty value changes within 50 ms give one refresh, 70 ms later (100 ms after the last start).
  for (int i = 0; i < 20; ++i) {
    editor->post(AXNotification::kValueChanged);
    env.runUntilIdle();
    // True for i = 3, 7, 11, 15 and 19: five steps of 10 ms, which bring the clock from 30 to 80
    // ms.
    if (i % 4 == 3) env.advance(milliseconds(10));
  }
  EXPECT_EQ(calls(), before);
  env.advance(milliseconds(19));
  EXPECT_EQ(calls(), before);
  // The clock reaches 100 ms after the last start here, the first moment the throttle allows.
  env.advance(milliseconds(1));
  EXPECT_GT(calls(), before);

  // A move pending, then a value change: one full refresh replaces the geometry one. A focus
  // change replaces a throttled refresh with an immediate one.
  before = calls();
  notes->mainWindowNode()->post(AXNotification::kMoved);
  editor->post(AXNotification::kValueChanged);
  editor->post(AXNotification::kFocusedUIElementChanged);
  env.runUntilIdle();
  const auto afterImmediate = calls();
  EXPECT_GT(afterImmediate, before);
  // Had the replaced tasks not been cancelled, one of them would refresh within these 200 ms and
  // raise the count.
  env.advance(milliseconds(200));
  EXPECT_EQ(calls(), afterImmediate);
}

TEST_F(AccessibilityMonitorTest, AHoldDelaysRefreshesAndIsNeverShortened) {
  launchNotes();
  monitor->start(notes->processIdentifier());
  env.runUntilIdle();
  const auto calls = [&] { return AccessibilityServer::shared().callCount(); };
  monitor->holdEventDrivenRefreshes(milliseconds(380));
  // A focus change is refreshed without throttling, but the hold delays it all the same.
  notes->editorNode()->post(AXNotification::kFocusedUIElementChanged);
  env.runUntilIdle();
  auto before = calls();
  env.advance(milliseconds(200));
  monitor->holdEventDrivenRefreshes(milliseconds(380));  // now ends at 580 ms
  monitor->holdEventDrivenRefreshes(milliseconds(10));   // would end earlier: ignored
  // The clock stands at 579 ms. The task has already woken at 380 ms, when the first hold ended,
  // and gone back to sleep for the extended one.
  env.advance(milliseconds(379));
  EXPECT_EQ(calls(), before);
  env.advance(milliseconds(1));
  EXPECT_GT(calls(), before);
}

TEST_F(AccessibilityMonitorTest, AFailedObserverIsRetriedOnlyWhenNotesWasBusy) {
  launchNotes();
  // An error other than cannotComplete is taken as lasting: the monitor polls and plans no new
  // attempt.
  AccessibilityServer::shared().failObserverCreation(AXError::failure);
  monitor->start(notes->processIdentifier());
  env.runUntilIdle();
  EXPECT_FALSE(monitor->hasObserver());
  EXPECT_TRUE(monitor->isPolling());
  EXPECT_FALSE(monitor->hasSubscriptionRetryPending());
  ASSERT_TRUE(monitor->lastContext());  // followed by polling alone
  monitor->stop();

  AccessibilityServer::shared().failObserverCreation(AXError::cannotComplete);
  monitor->start(notes->processIdentifier());
  env.runUntilIdle();
  EXPECT_FALSE(monitor->hasObserver());
  EXPECT_EQ(logged("Fallback observer -> fullContext retry=true"), 1u);
  env.advance(milliseconds(499));
  EXPECT_FALSE(monitor->hasObserver());
  // At 500 ms the second creation succeeds, which also shows that the injected fault covered a
  // single attempt.
  env.advance(milliseconds(1));
  EXPECT_TRUE(monitor->hasObserver());
  EXPECT_FALSE(monitor->isPolling());  // a clean observation starts without requirements
}

TEST_F(AccessibilityMonitorTest, BusyRegistrationsAreRetriedAfterGrowingDelaysAndOthersOnlyPolled) {
  launchNotes();
  // Already registered counts as success.
  AccessibilityServer::shared().failAddNotification(
      AXError::notificationAlreadyRegistered, 1,
      std::string(AXNotification::kFocusedUIElementChanged));
  monitor->start(notes->processIdentifier());
  env.runUntilIdle();
  EXPECT_FALSE(monitor->fallbackState().requirement(AccessibilityFallbackSource::application));
  monitor->stop();

  // The count of 100 outlasts the first attempt and the six retries below, so each of them fails.
  AccessibilityServer::shared().failAddNotification(
      AXError::cannotComplete, 100, std::string(AXNotification::kFocusedUIElementChanged));
  monitor->start(notes->processIdentifier());
  env.runUntilIdle();
  // The second member of the requirement tells that a retry is planned; for the lasting error
  // further down it is false.
  EXPECT_EQ(
      monitor->fallbackState().requirement(AccessibilityFallbackSource::application),
      (AccessibilityFallbackRequirement{AccessibilityFallbackPollingMode::fullContext, true}));
  const auto failures = [&] { return logged("AX notification registration failed:"); };
  EXPECT_EQ(failures(), 1u);
  std::size_t expected = 1;
  // The delay doubles from 500 ms up to 8000 ms. The repeated last value shows that it stays
  // there.
  for (const int delay : {500, 1000, 2000, 4000, 8000, 8000}) {
    // Stopping one millisecond short and then stepping over the mark pins each retry to its exact
    // time.
    env.advance(milliseconds(delay - 1));
    EXPECT_EQ(failures(), expected) << delay;
    env.advance(milliseconds(1));
    EXPECT_EQ(failures(), ++expected) << delay;
  }
  // The rest of the 100 faults must go, or they would also hit the registrations of the next
  // start.
  AccessibilityServer::shared().clearFaults();
  monitor->stop();

  // Another error: polled from then on, never retried.
  AccessibilityServer::shared().failAddNotification(
      AXError::failure, 1, std::string(AXNotification::kFocusedWindowChanged));
  monitor->start(notes->processIdentifier());
  env.runUntilIdle();
  EXPECT_EQ(
      monitor->fallbackState().requirement(AccessibilityFallbackSource::application),
      (AccessibilityFallbackRequirement{AccessibilityFallbackPollingMode::fullContext, false}));
  EXPECT_TRUE(monitor->isPolling());
  EXPECT_FALSE(monitor->hasSubscriptionRetryPending());
}

TEST_F(AccessibilityMonitorTest, WithoutTrustOrWithoutTheProcessTheEmptyContextIsPublishedOnce) {
  launchNotes();
  AccessibilityServer::shared().setProcessTrusted(false);
  monitor->start(notes->processIdentifier());
  monitor->start(notes->processIdentifier());
  // Both starts end in the empty context, but publishContext drops one that equals the last, so
  // the listener hears of it once.
  EXPECT_EQ(published.size(), 1u);
  EXPECT_EQ(published.back(), NotesAccessibilityContext{});
  EXPECT_FALSE(monitor->hasObserver());
  AccessibilityServer::shared().setProcessTrusted(true);
  // No process has this identifier. The outcome is again the empty context, which was already
  // published, so the count stays at one.
  monitor->start(999999);
  EXPECT_EQ(published.size(), 1u);
  EXPECT_FALSE(monitor->isObservationActive());
}

TEST_F(AccessibilityMonitorTest, SlowRefreshesAndOutlineReadsAreLoggedAboveTheirThresholds) {
  launchNotes();
  monitor->start(notes->processIdentifier());
  env.runUntilIdle();
  const auto editor = notes->editorNode()->element();
  struct Case {
    int milliseconds;
    std::size_t refreshLogs;
  };
  // The refresh threshold is strict: 50 ms is not yet slow, 51 ms is.
  for (const Case c : {Case{50, 0}, Case{51, 1}}) {
    SCOPED_TRACE(c.milliseconds);
    log.clear();
    // The latency falls on one read of the selected range, which the full refresh makes through
    // readEditorSnapshot. It is spent after that single use.
    AccessibilityServer::shared().addLatency(
        {.element = editor,
         .attribute = std::string(AXAttribute::kSelectedTextRange),
         .duration = milliseconds(c.milliseconds),
         .remaining = 1});
    notes->editorNode()->post(AXNotification::kFocusedUIElementChanged);
    env.runUntilIdle();
    EXPECT_EQ(logged("Slow event-driven AX refresh:"), c.refreshLogs);
    if (c.refreshLogs > 0) {
      std::lock_guard lock(mutex);
      // The exact text with 51 ms holds only if the simulated clock moves by nothing but the
      // injected latency.
      EXPECT_NE(std::ranges::find(log, "Slow event-driven AX refresh: 51ms mode=fullContext"),
                log.end());
    }
  }
  // The outline read has its own strict threshold: 100 ms passes silently, 101 ms is logged.
  for (const Case c : {Case{100, 0}, Case{101, 1}}) {
    SCOPED_TRACE(c.milliseconds);
    log.clear();
    AccessibilityServer::shared().addLatency(
        {.element = editor,
         .attribute = std::string(AXAttribute::kAttributedStringForRange),
         .duration = milliseconds(c.milliseconds),
         .remaining = 1});
    ASSERT_TRUE(monitor->readTableOfContents());
    EXPECT_EQ(logged("Slow TOC read: total="), c.refreshLogs);
  }
  std::lock_guard lock(mutex);
  // The last message comes from the 101 ms case. The whole delay is booked to the attributed step,
  // and the path shows that the first lookup, by system focus, found the editor.
  EXPECT_TRUE(log.back().contains("attributed=101") && log.back().contains("(systemFocus)") &&
              log.back().contains("attributedRead=true entries=2"))
      << log.back();
}

}  // namespace
}  // namespace ondrel
