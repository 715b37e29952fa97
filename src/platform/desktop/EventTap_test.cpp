/*
 * Exercises taps end to end: keys are pressed or posted, taps on real threads answer, and a
 * recording application shows what got through. The fixture makes that application frontmost, so
 * keys not meant for our own application end up in its lists. User keys are checked right after
 * `pressKey`, while posted ones need `env.runUntilIdle()` first. State captured by a callback is
 * declared before its `TapThread`, whose destructor joins the thread, so it outlives the last
 * callback.
 */
#include "platform/desktop/EventTap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AXNode.h"
#include "platform/desktop/MenuWindow.h"
#include "platform/desktop/SimulatedApplication.h"
#include "platform/desktop/Workspace.h"
#include "testing/DesktopEnvironment.h"

namespace ondrel::platform {
namespace {

// Stands in for the frontmost application and keeps presses and releases apart, so a test can show
// that one arrived without the other. Other event types are ignored.
class KeyRecorder final : public SimulatedApplication {
 public:
  KeyRecorder() : SimulatedApplication("com.apple.Notes", "Notes") {}
  void handleKeyEvent(const Event& event) override {
    if (event.type == EventType::keyDown) keys.emplace_back(event.keyCode, event.modifierFlags);
    if (event.type == EventType::keyUp) ups.emplace_back(event.keyCode, event.modifierFlags);
  }
  std::vector<std::pair<std::uint16_t, ModifierFlags>> keys;
  std::vector<std::pair<std::uint16_t, ModifierFlags>> ups;
};

// A tap on its own thread with a run loop, as the keyboard monitor runs it.
class TapThread {
 public:
  // Returns only when the tap is ready for events or was refused. The default mask covers key
  // presses alone, so a test interested in releases has to pass its own.
  TapThread(EventTapLocation location, EventTapCallback callback,
            EventMask mask = quartzEventMaskBit(QuartzEventType::keyDown)) {
    std::promise<void> ready;
    thread_ = std::thread([this, location, callback = std::move(callback), mask, &ready] {
      tap = EventTap::create(location, EventTapPlacement::headInsert, EventTapOptions::defaultTap,
                             mask, callback);
      // Has to be read on the new thread, since the current loop is that of the calling thread.
      loop_ = RunLoop::current();
      if (tap) loop_->addSource(tap->runLoopSource());
      ready.set_value();
      // When creation was refused there is nothing to serve, so the thread ends and the
      // destructor's join returns at once.
      if (tap) loop_->run();
    });
    // The promise is fulfilled before `run()` is entered, so the loop is polled as well: `filter`
    // skips a tap whose loop isn't running, and a key pressed too early would slip past it.
    // Waiting also keeps `ready`, captured by reference, alive until it has been set.
    ready.get_future().wait();
    while (tap && !loop_->isRunning()) std::this_thread::yield();
  }
  ~TapThread() {
    // Stopping the loop must come before the join, as `run()` would otherwise keep the thread busy
    // and the join would hang.
    if (loop_) loop_->stop();
    thread_.join();
  }
  // Null when creation was refused, so tests assert it before pressing keys.
  std::shared_ptr<EventTap> tap;

 private:
  std::thread thread_;
  std::shared_ptr<RunLoop> loop_;
};

struct EventTapTest : ::testing::Test {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  std::shared_ptr<KeyRecorder> notes = std::make_shared<KeyRecorder>();
  void SetUp() override {
    Workspace::shared().launch(notes);
    notes->activate();
    // Lets the work started by launch and activation finish, so each test begins with Notes
    // settled as the frontmost application.
    env.runUntilIdle();
  }
};

TEST_F(EventTapTest, TapSwallowsAShortcutAndPassesTheNextKeyToTheFrontmostApplication) {
  std::atomic<int> focusedPid{0};
  // Not atomic: the callback writes it before its verdict is finished, and the main thread reads
  // it after having waited for that verdict.
  std::thread::id callbackThread;
  TapThread thread(
      EventTapLocation::hid,
      [&](QuartzEventType type, const QuartzEvent& event) -> std::optional<QuartzEvent> {
        callbackThread = std::this_thread::get_id();
        // The tap reads Accessibility on its own thread while the main thread waits for the
        // verdict.
        auto app = Accessibility::copyAttributeValue(AXUIElement::systemWide(),
                                                     AXAttribute::kFocusedApplication);
        if (app && app->asElement()) focusedPid = app->asElement()->processIdentifier();
        // The mask leaves out Caps Lock and the like: Command with Caps Lock is 0x110000, which
        // masks to 0x100000 and matches, while Command with Shift stays 0x120000 and does not.
        const bool commandK = event.keyCode() == KeyCode::kK &&
                              (event.flags() & Modifier::kShortcutMask) == Modifier::kCommand;
        if (commandK) return std::nullopt;
        return event;
      });
  ASSERT_TRUE(thread.tap);
  desktop.server().pressKey(KeyCode::kK, Modifier::kCommand);
  desktop.server().pressKey(KeyCode::kJ);
  // Only J arrives, which shows both that Command-K was swallowed and that the tap let the
  // following key go.
  EXPECT_EQ(notes->keys, (std::vector<std::pair<std::uint16_t, ModifierFlags>>{{KeyCode::kJ, 0}}));
  EXPECT_EQ(focusedPid.load(), notes->processIdentifier());
  EXPECT_NE(callbackThread, std::this_thread::get_id());
}

TEST_F(EventTapTest, AnOpenPopUpMenuTakesTheKeysBeforeTheTaps) {
  std::vector<std::uint16_t> seen;
  std::mutex seenMutex;
  // Swallowing everything makes the two outcomes distinct: a key that reached the tap is in
  // `seen`, and one that acted on the menu can't have passed through here.
  TapThread thread(EventTapLocation::hid,
                   [&](QuartzEventType, const QuartzEvent& event) -> std::optional<QuartzEvent> {
                     std::lock_guard lock(seenMutex);
                     seen.push_back(event.keyCode());
                     return std::nullopt;  // a tap that swallows every key it sees
                   });
  ASSERT_TRUE(thread.tap);
  std::vector<std::string> chosen;
  auto menu = std::make_shared<Menu>("More");
  menu->addItem("Copy", [&] { chosen.push_back("Copy"); });
  ASSERT_TRUE(MenuTracking::popUp(menu, {300, 600}));
  desktop.server().pressKey(KeyCode::kDownArrow);
  desktop.server().pressKey(KeyCode::kReturn);
  EXPECT_EQ(chosen, (std::vector<std::string>{"Copy"}));
  // Opened a second time to cover closing by Escape, which must not reach the tap either.
  ASSERT_TRUE(MenuTracking::popUp(menu, {300, 600}));
  desktop.server().pressKey(KeyCode::kEscape);
  EXPECT_FALSE(MenuTracking::current());
  desktop.server().pressKey(KeyCode::kJ);  // with the menu closed the tap sees keys again
  std::lock_guard lock(seenMutex);
  // Four keys were pressed, yet only the last is listed; the arrow, Return and Escape went to the
  // menu.
  EXPECT_EQ(seen, (std::vector<std::uint16_t>{KeyCode::kJ}));
  EXPECT_TRUE(notes->keys.empty());
}

TEST_F(EventTapTest, KeyUpsOfTheUserPassTheHIDTapLikeKeyDownsAndReachTheFrontmostApplication) {
  std::vector<std::pair<QuartzEventType, std::uint16_t>> seen;
  std::mutex seenMutex;
  // The mask passed below joins bits 10 and 11, 1024 + 2048 = 3072; with the default one the
  // releases would bypass the tap and K's would reach Notes.
  TapThread thread(
      EventTapLocation::hid,
      [&](QuartzEventType type, const QuartzEvent& event) -> std::optional<QuartzEvent> {
        std::lock_guard lock(seenMutex);
        seen.emplace_back(type, event.keyCode());
        // The tap keeps the release of K to itself, as a shortcut's tap swallows its key.
        if (type == QuartzEventType::keyUp && event.keyCode() == KeyCode::kK) return std::nullopt;
        return event;
      },
      quartzEventMaskBit(QuartzEventType::keyDown) | quartzEventMaskBit(QuartzEventType::keyUp));
  ASSERT_TRUE(thread.tap);
  desktop.server().pressKey(KeyCode::kJ, Modifier::kShift);
  desktop.server().releaseKey(KeyCode::kJ, Modifier::kShift);
  desktop.server().pressKey(KeyCode::kK);
  desktop.server().releaseKey(KeyCode::kK);
  {
    std::lock_guard lock(seenMutex);
    EXPECT_EQ(seen, (std::vector<std::pair<QuartzEventType, std::uint16_t>>{
                        {QuartzEventType::keyDown, KeyCode::kJ},
                        {QuartzEventType::keyUp, KeyCode::kJ},
                        {QuartzEventType::keyDown, KeyCode::kK},
                        {QuartzEventType::keyUp, KeyCode::kK}}));
  }
  using Keys = std::vector<std::pair<std::uint16_t, ModifierFlags>>;
  EXPECT_EQ(notes->keys, (Keys{{KeyCode::kJ, Modifier::kShift}, {KeyCode::kK, 0}}));
  EXPECT_EQ(notes->ups, (Keys{{KeyCode::kJ, Modifier::kShift}}));
  const auto delivered = EventSystem::shared().deliveredEvents();
  // Four events entered and the release of K was swallowed, leaving J down, J up and K down; index
  // 1 is therefore the release of J.
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(delivered[1].type(), QuartzEventType::keyUp);
}

TEST_F(EventTapTest, CreationFailsWhenUntrustedOrInjectedSoTheSessionFallbackCanBeTried) {
  auto pass = [](QuartzEventType, const QuartzEvent& e) -> std::optional<QuartzEvent> { return e; };
  EventSystem::shared().failTapCreation(EventTapLocation::hid);
  // 1024 is `1 << 10`, the mask bit of `keyDown`.
  EXPECT_FALSE(EventTap::create(EventTapLocation::hid, EventTapPlacement::headInsert,
                                EventTapOptions::defaultTap, 1024, pass));
  // Fault counts are kept by location, so the one set for `hid` doesn't touch this attempt. The
  // returned tap is a temporary and leaves the chain at the end of the statement.
  EXPECT_TRUE(EventTap::create(EventTapLocation::session, EventTapPlacement::headInsert,
                               EventTapOptions::defaultTap, 1024, pass));
  AccessibilityServer::shared().setProcessTrusted(false);
  // The injected `hid` fault was used up by the first attempt, so this refusal can only come from
  // the missing permission.
  EXPECT_FALSE(EventTap::create(EventTapLocation::hid, EventTapPlacement::headInsert,
                                EventTapOptions::defaultTap, 1024, pass));
}

TEST_F(EventTapTest, SyntheticKeysFromAnyThreadPassHIDThenSessionTapsAndArriveInOrder) {
  std::vector<std::string> order;
  std::mutex orderMutex;
  auto note = [&](const char* name) {
    return [&, name](QuartzEventType, const QuartzEvent& e) -> std::optional<QuartzEvent> {
      std::lock_guard lock(orderMutex);
      order.push_back(name);
      return e;
    };
  };
  // The session tap is created first on purpose: the order checked below then has to come from the
  // tap locations, not from the order of creation.
  TapThread session(EventTapLocation::session, note("session"));
  TapThread hid(EventTapLocation::hid, note("hid"));
  std::thread poster([] {
    auto source = EventSource::create(EventSourceStateID::combinedSessionState);
    for (std::uint16_t code : {KeyCode::kC, KeyCode::kV}) {
      auto down = QuartzEvent::createKeyboardEvent(source.get(), code, true);
      auto up = QuartzEvent::createKeyboardEvent(source.get(), code, false);
      down->setFlags(Modifier::kCommand);
      up->setFlags(Modifier::kCommand);
      down->post(EventTapLocation::hid);
      up->post(EventTapLocation::hid);
    }
  });
  // After the join all four events have been queued, so the idle run below can't return before a
  // late post.
  poster.join();
  env.runUntilIdle();
  EXPECT_EQ(notes->keys,
            (std::vector<std::pair<std::uint16_t, ModifierFlags>>{
                {KeyCode::kC, Modifier::kCommand}, {KeyCode::kV, Modifier::kCommand}}));
  // Two presses through two taps give four notes. The releases match neither mask, yet they are
  // delivered, which is why the next check counts four events.
  EXPECT_EQ(order,
            (std::vector<std::string>{"hid", "session", "hid", "session"}));  // key-down mask only
  EXPECT_EQ(EventSystem::shared().deliveredEvents().size(), 4u);

  EventSystem::shared().failEventCreation();
  EXPECT_FALSE(QuartzEvent::createKeyboardEvent(nullptr, KeyCode::kC, true));
}

// The tap listens for key presses only and is already disabled when the second notice is sent;
// both notices still arrive, because `disableTap` bypasses mask and enabled state.
TEST_F(EventTapTest, DisabledPseudoEventsReachTheCallbackOnItsThread) {
  std::vector<QuartzEventType> seen;
  std::mutex seenMutex;
  std::promise<void> got;
  // Counts down under `seenMutex`, and the promise is set exactly at 0, as setting it twice would
  // throw.
  int remaining = 2;
  TapThread thread(EventTapLocation::hid,
                   [&](QuartzEventType type, const QuartzEvent& e) -> std::optional<QuartzEvent> {
                     std::lock_guard lock(seenMutex);
                     seen.push_back(type);
                     if (--remaining == 0) got.set_value();
                     return e;
                   });
  EventSystem::shared().disableTap(thread.tap, QuartzEventType::tapDisabledByTimeout);
  EventSystem::shared().disableTap(thread.tap, QuartzEventType::tapDisabledByUserInput);
  // The notices run on the tap's loop after `disableTap` has returned, so `seen` must not be
  // checked before both are in.
  got.get_future().wait();
  EXPECT_FALSE(thread.tap->isEnabled());
  std::lock_guard lock(seenMutex);
  EXPECT_EQ(seen, (std::vector<QuartzEventType>{QuartzEventType::tapDisabledByTimeout,
                                                QuartzEventType::tapDisabledByUserInput}));
  EXPECT_EQ(static_cast<std::uint32_t>(seen[0]), 0xFFFFFFFEu);
}

TEST_F(EventTapTest, OurApplicationGetsKeysThroughLocalMonitorsWhenActive) {
  // Replaces Notes as the active application, so the posted key, which names no target process,
  // goes to our own monitors.
  desktop.application().activate();
  std::vector<std::uint16_t> local;
  desktop.server().addLocalMonitor(EventMasks::kKeyDown,
                                   [&](const Event& e) -> std::optional<Event> {
                                     local.push_back(e.keyCode);
                                     // Returning nothing consumes the key at the monitor.
                                     return std::nullopt;
                                   });
  auto down = QuartzEvent::createKeyboardEvent(nullptr, KeyCode::kReturn, true);
  // No tap exists in this test, so the event crosses an empty chain unchanged and is delivered
  // during the idle run.
  down->post();
  env.runUntilIdle();
  EXPECT_EQ(local, std::vector<std::uint16_t>{KeyCode::kReturn});
  EXPECT_TRUE(notes->keys.empty());
}

}  // namespace
}  // namespace ondrel::platform
