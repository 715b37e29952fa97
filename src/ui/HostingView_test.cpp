#include "ui/HostingView.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/NotificationCenter.h"
#include "platform/async/Task.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/WindowServer.h"
#include "testing/DesktopEnvironment.h"
#include "ui/Layout.h"
#include "ui/TimelineFrames.h"
#include "ui/ViewTester.h"

namespace ondrel::ui {
namespace {

using namespace std::chrono_literals;
using platform::TestEnvironment;

struct Model {
  Observable<std::string> query;
  Observable<bool> isLoading{false};
  Observable<int> selection{0};
};

std::shared_ptr<HostingView> host(std::function<Node(ViewContext&)> body) {
  return std::make_shared<HostingView>(std::make_shared<FunctionView>(std::move(body)));
}

TEST(HostingViewTest, OnChangeNeverRunsForTheInitialValueAndOncePerChange) {
  TestEnvironment env;
  auto model = std::make_shared<Model>();
  model->query.set("first");
  std::vector<std::string> seen;
  auto view = host([&](ViewContext&) {
    return Text(model->query.get())
        .onChange(model->query.get(), std::function<void(const std::string&)>(
                                          [&](const std::string& v) { seen.push_back(v); }));
  });
  ViewTester tester(*view, env);
  EXPECT_TRUE(seen.empty());
  model->query.set("second");
  tester.settle();
  model->query.set("second");  // equal: silent
  tester.settle();
  model->query.set("third");
  tester.settle();
  EXPECT_EQ(seen, (std::vector<std::string>{"second", "third"}));
}

struct CounterLocal {
  Observable<int> taps{0};
};

TEST(HostingViewTest, ViewLocalStateSurvivesReEvaluationAndResetsForANewHosting) {
  TestEnvironment env;
  auto model = std::make_shared<Model>();
  auto body = [model](ViewContext& context) {
    auto local = context.local<CounterLocal>();
    return VStack({Text(std::to_string(local->taps.get())).id("count"),
                   Button("Add", [local] { local->taps.set(local->taps.peek() + 1); }),
                   Text(model->query.get())});
  };
  auto first = host(body);
  ViewTester tester(*first, env);
  tester.tap(NodeQuery::label("Add"));
  tester.tap(NodeQuery::label("Add"));
  model->query.set("re-evaluate");
  tester.settle();
  EXPECT_GE(first->evaluationCount(), 4u);
  EXPECT_EQ(tester.require(NodeQuery::id("count")).text(), "2");

  auto second = host(body);
  ViewTester again(*second, env);
  EXPECT_EQ(again.require(NodeQuery::id("count")).text(), "0");
}

TEST(HostingViewTest, StateOfAViewThatLeavesTheTreeStartsAfreshWhenItReturns) {
  TestEnvironment env;
  auto model = std::make_shared<Model>();
  auto counter = std::make_shared<FunctionView>([](ViewContext& context) {
    auto local = context.local<CounterLocal>();
    return Button(std::to_string(local->taps.get()),
                  [local] { local->taps.set(local->taps.peek() + 1); });
  });
  auto view = host([&](ViewContext&) { return model->isLoading.get() ? Node() : embed(counter); });
  ViewTester tester(*view, env);
  tester.tap(NodeQuery::label("0"));
  EXPECT_TRUE(tester.exists(NodeQuery::label("1")));
  model->isLoading.set(true);
  tester.settle();
  model->isLoading.set(false);
  tester.settle();
  EXPECT_TRUE(tester.exists(NodeQuery::label("0")));
}

TEST(HostingViewTest, EqualAssignmentsAreSilentUnlessThePropertyNotifiesEveryAssignment) {
  TestEnvironment env;
  Observable<std::string> quiet("a");
  Observable<std::string> loud("a", NotifyPolicy::everyAssignment);
  quiet.set("a");
  loud.set("a");
  quiet.set("b");
  quiet.set("b");
  EXPECT_EQ(quiet.announcementCount(), 1u);
  EXPECT_EQ(loud.announcementCount(), 1u);

  auto model = std::make_shared<Model>();
  auto view = host([&](ViewContext&) { return Text(model->query.get()); });
  ViewTester tester(*view, env);
  auto before = view->evaluationCount();
  model->query.set("");
  tester.settle();
  EXPECT_EQ(view->evaluationCount(), before);
  model->query.set("x");
  model->query.set("xy");  // coalesced into one evaluation
  tester.settle();
  EXPECT_EQ(view->evaluationCount(), before + 1);
}

TEST(HostingViewTest, AViewIsReEvaluatedOnlyForThePropertiesItRead) {
  TestEnvironment env;
  auto model = std::make_shared<Model>();
  auto view = host([&](ViewContext&) { return Text(model->isLoading.get() ? "loading" : "idle"); });
  ViewTester tester(*view, env);
  auto before = view->evaluationCount();
  model->query.set("typed");
  tester.settle();
  EXPECT_EQ(view->evaluationCount(), before);
  model->isLoading.set(true);
  tester.settle();
  EXPECT_EQ(view->evaluationCount(), before + 1);
  EXPECT_TRUE(tester.exists(NodeQuery::text("loading")));
}

TEST(HostingViewTest, TaskRestartsWhenItsIdChangesAndIsCancelledOnDisappear) {
  TestEnvironment env;
  auto model = std::make_shared<Model>();
  auto log = std::make_shared<std::vector<std::string>>();
  auto view = host([&](ViewContext&) {
    if (model->isLoading.get()) return Text("gone").id("gone");
    int id = model->selection.get();
    return Text("row").task(id, [log, id]() -> platform::Task<void> {
      log->push_back("start " + std::to_string(id));
      try {
        co_await platform::sleepFor(1s);
        log->push_back("done " + std::to_string(id));
      } catch (const platform::CancellationError&) {
        log->push_back("cancelled " + std::to_string(id));
      }
    });
  });
  ViewTester tester(*view, env);
  model->selection.set(1);
  tester.settle();
  tester.advance(1s);
  model->selection.set(2);
  tester.settle();
  model->isLoading.set(true);
  tester.settle();
  tester.advance(5s);
  EXPECT_EQ(*log, (std::vector<std::string>{"start 0", "cancelled 0", "start 1", "done 1",
                                            "start 2", "cancelled 2"}));
}

struct RevealLocal {
  Observable<bool> isVisible{false};
  std::optional<platform::Task<void>> reveal;
};

TEST(HostingViewTest, DelayedRevealIsCancelledByAStateChangeWithinTheDelay) {
  TestEnvironment env;
  auto model = std::make_shared<Model>();
  auto view = host([&](ViewContext& context) {
    auto local = context.local<RevealLocal>();
    std::weak_ptr<RevealLocal> weak = local;
    auto schedule = [weak, model](bool enabled) {
      auto l = weak.lock();
      if (l->reveal) l->reveal->cancel();
      l->reveal.reset();
      l->isVisible.set(false);
      if (!enabled) return;
      l->reveal = platform::spawnOnMain([weak, model]() -> platform::Task<void> {
        co_await platform::sleepFor(130ms);
        auto l = weak.lock();
        if (l && model->isLoading.peek()) l->isVisible.set(true);
      });
    };
    return Text(local->isVisible.get() ? "shown" : "hidden")
        .onChange(model->isLoading.get(), std::function<void(const bool&)>(schedule));
  });
  ViewTester tester(*view, env);
  model->isLoading.set(true);
  tester.settle();
  tester.advance(129ms);
  EXPECT_TRUE(tester.exists(NodeQuery::text("hidden")));
  tester.advance(1ms);
  EXPECT_TRUE(tester.exists(NodeQuery::text("shown")));

  model->isLoading.set(false);
  tester.settle();
  model->isLoading.set(true);
  tester.settle();
  tester.advance(100ms);
  model->isLoading.set(false);  // closes again inside the 130 ms
  tester.settle();
  tester.advance(1s);
  EXPECT_TRUE(tester.exists(NodeQuery::text("hidden")));
}

TEST(HostingViewTest, AppearAndDisappearRunOnceAroundTheNodesLife) {
  TestEnvironment env;
  auto model = std::make_shared<Model>();
  std::vector<std::string> log;
  auto view = host([&](ViewContext&) {
    if (model->isLoading.get()) return Node();
    return Text("x").onAppear([&] { log.push_back("appear"); }).onDisappear([&] {
      log.push_back("disappear");
    });
  });
  ViewTester tester(*view, env);
  model->query.set("unrelated");
  view->setNeedsUpdate();
  tester.settle();
  model->isLoading.set(true);
  tester.settle();
  EXPECT_EQ(log, (std::vector<std::string>{"appear", "disappear"}));
}

TEST(HostingViewTest, AnimationsAreRecordedWithTheChangeThatCausedThem) {
  TestEnvironment env;
  auto model = std::make_shared<Model>();
  auto view = host([&](ViewContext&) {
    bool on = model->isLoading.get();
    return Rectangle().frame(on ? 780 : 520, 10).id("card").animation(Animation::easeOut(0.16), on);
  });
  ViewTester tester(*view, env);
  EXPECT_TRUE(view->animationLog().empty());
  model->isLoading.set(true);
  tester.settle();
  ASSERT_EQ(view->animationLog().size(), 1u);
  EXPECT_EQ(view->animationLog()[0].animation, Animation::easeOut(0.16));
  EXPECT_EQ(tester.frame(NodeQuery::id("card")).width(), 780);
}

// A view animated on every change for as long as it lives keeps the latest animations only.
TEST(HostingViewTest, TheAnimationLogKeepsTheLatestEventsOnly) {
  TestEnvironment env;
  auto model = std::make_shared<Model>();
  auto view = host([&](ViewContext&) {
    bool on = model->isLoading.get();
    return Rectangle().frame(on ? 780 : 520, 10).id("card").animation(Animation::easeOut(0.16), on);
  });
  ViewTester tester(*view, env);
  for (int n = 0; n < 1000; ++n) {
    model->isLoading.set(n % 2 == 0);
    tester.settle();
  }
  const auto& log = view->animationLog();
  EXPECT_GE(log.size(), HostingView::kAnimationLogLimit);
  EXPECT_LT(log.size(), 2 * HostingView::kAnimationLogLimit);
  EXPECT_EQ(log.back().animation, Animation::easeOut(0.16));
}

TEST(HostingViewTest, APerFrameTimelineTicksSixtyTimesASecondOfTheClock) {
  TestEnvironment env;
  std::vector<std::chrono::system_clock::time_point> frames;
  auto view = host([&](ViewContext&) {
    return TimelineView(std::chrono::nanoseconds(0),
                        [&](std::chrono::system_clock::time_point now) {
                          frames.push_back(now);
                          return Text("frame");
                        });
  });
  ViewTester tester(*view, env);
  auto start = env.clock().wallNow();
  frames.clear();
  tester.advance(1s);
  ASSERT_EQ(frames.size(), 59u);  // the 60th frame is due 20 ns after the second
  EXPECT_EQ(frames.front() - start, std::chrono::nanoseconds(16'666'667));
  EXPECT_EQ(frames.back() - start, std::chrono::nanoseconds(59 * 16'666'667));
}

// The next frame is armed as one fires; a frame that falls due while the main thread has not
// yet run the last one's job is skipped, not queued, and the cadence goes on from the time the
// job ran.
TEST(HostingViewTest, AFrameDueWhileTheLastOneWaitsIsSkippedNotQueued) {
  TestEnvironment env;
  std::vector<std::chrono::system_clock::time_point> frames;
  auto view = host([&](ViewContext&) {
    return TimelineView(10ms, [&](std::chrono::system_clock::time_point now) {
      frames.push_back(now);
      return Text("frame");
    });
  });
  ViewTester tester(*view, env);
  auto start = env.clock().wallNow();
  frames.clear();
  const auto now = env.clock().now();
  ASSERT_TRUE(env.clock().fireNextDue(now + 25ms));  // the 10 ms frame, its job not run
  ASSERT_TRUE(env.clock().fireNextDue(now + 25ms));  // the 20 ms one, armed by the first
  EXPECT_FALSE(env.clock().fireNextDue(now + 25ms));
  env.clock().setNow(now + 25ms);
  env.runUntilIdle();
  ASSERT_EQ(frames.size(), 1u);  // one job, run at 25 ms
  EXPECT_EQ(frames.front() - start, 25ms);
  tester.advance(10ms);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames.back() - start, 30ms);
}

// While a display reads the views at a cadence of its own, no timer wakes the main thread for a
// frame: the read makes the frame that fell due since the last one, on the timeline's cadence, and
// once the display goes the view's own timer ticks again.
TEST(HostingViewTest, UnderADisplayAFrameIsMadeByTheReadThatFindsItDue) {
  TestEnvironment env;
  struct Display {
    Display() { TimelineFrames::attachDisplay(); }
    ~Display() { detach(); }
    void detach() {
      if (std::exchange(attached, false)) TimelineFrames::detachDisplay();
    }
    bool attached = true;
  } display;
  std::vector<std::chrono::system_clock::time_point> frames;
  auto view = host([&](ViewContext&) {
    return TimelineView(10ms, [&](std::chrono::system_clock::time_point now) {
      frames.push_back(now);
      return Text("frame");
    });
  });
  ViewTester tester(*view, env);
  const auto start = env.clock().wallNow();
  const auto startTime = env.clock().now();
  frames.clear();
  EXPECT_EQ(TimelineFrames::nextFrame(), startTime + 10ms);
  tester.advance(25ms);
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(env.clock().pendingTimers(), 0u);
  view->tree();
  view->tree();  // read again at once: nothing more is due
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames.back() - start, 25ms);
  EXPECT_EQ(TimelineFrames::nextFrame(), startTime + 30ms);
  tester.advance(4ms);
  view->tree();
  EXPECT_EQ(frames.size(), 1u);
  tester.advance(1ms);
  view->tree();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames.back() - start, 30ms);

  display.detach();
  tester.advance(10ms);
  ASSERT_EQ(frames.size(), 3u);  // no read: the view's own timer
  EXPECT_EQ(frames.back() - start, 40ms);
  view->dismantle();
  EXPECT_EQ(TimelineFrames::nextFrame(), std::nullopt);
}

TEST(HostingViewTest, APeriodicTimelineKeepsItsCadenceThroughOtherReEvaluations) {
  TestEnvironment env;
  auto model = std::make_shared<Model>();
  std::vector<std::chrono::system_clock::time_point> ticks;
  auto view = host([&](ViewContext&) {
    model->selection.get();
    return TimelineView(1s, [&](std::chrono::system_clock::time_point now) {
      ticks.push_back(now);
      return Text("tick");
    });
  });
  ViewTester tester(*view, env);
  auto start = env.clock().wallNow();
  tester.advance(500ms);
  for (int i = 1; i <= 3; ++i) {  // a change every second, half-way between the ticks
    model->selection.set(i);
    tester.settle();
    tester.advance(1s);
  }
  EXPECT_EQ(ticks, (std::vector<std::chrono::system_clock::time_point>{
                       start, start + 500ms, start + 1s, start + 1500ms, start + 2s, start + 2500ms,
                       start + 3s}));
  view->dismantle();
  tester.advance(5s);
  model->selection.set(9);
  tester.settle();
  EXPECT_EQ(ticks.size(), 7u);  // neither the clock nor state re-evaluates a dismantled tree
}

TEST(HostingViewTest, GeometryReaderSeesTheSizeItIsProposed) {
  TestEnvironment env;
  auto view = host([](ViewContext&) {
    return VStack(
        HorizontalAlignment::center, 0,
        {GeometryReader([](Size size) {
           return Text(std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)))
               .id("size");
         }).frame(200, 100),
         Text("below")});
  });
  ViewTester tester(*view, env);
  EXPECT_EQ(tester.require(NodeQuery::id("size")).text(), "200x100");
  view->setFrameSize({300, 400});
  tester.settle();
  EXPECT_EQ(tester.require(NodeQuery::id("size")).text(), "200x100");  // the frame decides
  auto evaluations = view->evaluationCount();
  tester.settle();
  EXPECT_EQ(view->evaluationCount(), evaluations);  // a stable size does not re-evaluate
}

TEST(HostingViewTest, OnReceiveDeliversNotificationsOnlyWhileTheNodeIsShown) {
  TestEnvironment env;
  auto model = std::make_shared<Model>();
  auto center = platform::NotificationCenter::defaultCenter();
  std::vector<std::string> received;
  auto view = host([&](ViewContext&) {
    if (model->isLoading.get()) return Text("gone");
    std::string name = model->query.get().empty() ? "TestPing" : model->query.get();
    return Text("listening").onReceive(name, [&](const platform::Notification& n) {
      received.push_back(n.name);
    });
  });
  ViewTester tester(*view, env);
  center->post("TestPing");
  tester.settle();
  model->selection.set(3);  // re-evaluations keep one subscription
  tester.settle();
  center->post("TestPing");
  tester.settle();
  EXPECT_EQ(received, (std::vector<std::string>{"TestPing", "TestPing"}));
  EXPECT_EQ(center->observerCount("TestPing"), 1u);

  model->query.set("TestPong");  // a new name moves the subscription
  tester.settle();
  center->post("TestPing");
  center->post("TestPong");
  tester.settle();
  EXPECT_EQ(received.back(), "TestPong");
  EXPECT_EQ(received.size(), 3u);

  center->post("TestPong");  // posted before the node leaves, delivered after: dropped
  model->isLoading.set(true);
  view->updateIfNeeded();
  tester.settle();
  EXPECT_EQ(received.size(), 3u);
  EXPECT_EQ(center->observerCount("TestPong"), 0u);
}

TEST(HostingViewTest, ScrollToBringsAFarRowToTheAnchorOfTheViewport) {
  TestEnvironment env;
  auto view = host([](ViewContext&) {
    return ScrollViewReader([](const ScrollProxy& proxy) {
      std::vector<int> rows(50);
      for (int i = 0; i < 50; ++i) rows[i] = i;
      return VStack(
          {Button("Bottom", [proxy] { proxy.scrollTo("row-40", UnitPoint::bottom()); }),
           Button("Top", [proxy] { proxy.scrollTo("row-10", UnitPoint::top()); }),
           Button("Last", [proxy] { proxy.scrollTo("row-49", UnitPoint::top()); }),
           ScrollView(
               Axis::vertical,
               LazyVStack(HorizontalAlignment::leading, 0,
                          {ForEach(
                              rows, [](int i) { return "row-" + std::to_string(i); },
                              [](int i) { return Text(std::to_string(i)).frame(200, 20); })}))
               .frame(200, 100)
               .id("list")});
    });
  });
  ViewTester tester(*view, env);
  auto viewport = [&] { return tester.frame(NodeQuery::id("list")); };
  auto row = [&](int i) { return tester.frame(NodeQuery::id("row-" + std::to_string(i))); };
  EXPECT_GT(row(40).minY(), viewport().maxY());

  tester.tap(NodeQuery::label("Bottom"));
  EXPECT_EQ(row(40).maxY(), viewport().maxY());
  tester.tap(NodeQuery::label("Top"));
  EXPECT_EQ(row(10).minY(), viewport().minY());
  tester.tap(NodeQuery::label("Last"));  // cannot scroll past the end of the content
  EXPECT_EQ(row(49).maxY(), viewport().maxY());
  EXPECT_EQ(row(45).minY(), viewport().minY());
}

// A scroll to an id finds its node again when rows come and go before it, and scrolls nowhere
// once it is gone.
TEST(HostingViewTest, ScrollToFindsItsRowAgainAfterTheRowsBeforeItChange) {
  TestEnvironment env;
  Observable<int> added{0};
  Observable<bool> dropped{false};
  auto view = host([&](ViewContext&) {
    return ScrollViewReader([&](const ScrollProxy& proxy) {
      std::vector<std::string> ids;
      for (int i = 0; i < added.get(); ++i) ids.push_back("new-" + std::to_string(i));
      for (int i = 0; i < 50; ++i)
        if (i != 40 || !dropped.get()) ids.push_back("row-" + std::to_string(i));
      return VStack(
          {Button("Top", [proxy] { proxy.scrollTo("row-0", UnitPoint::top()); }),
           Button("Row", [proxy] { proxy.scrollTo("row-40", UnitPoint::bottom()); }),
           ScrollView(Axis::vertical,
                      VStack(HorizontalAlignment::leading, 0,
                             {ForEach(
                                 ids, [](const std::string& id) { return id; },
                                 [](const std::string& id) { return Text(id).frame(200, 20); })}))
               .frame(200, 100)
               .id("list")});
    });
  });
  ViewTester tester(*view, env);
  auto viewport = [&] { return tester.frame(NodeQuery::id("list")); };
  struct Step {
    const char* name;
    int added;
    bool dropped;
  };
  const Step steps[] = {{"first", 0, false},
                        {"again, nothing changed", 0, false},
                        {"rows added before it", 3, false},
                        {"more rows added", 7, false},
                        {"rows taken away", 1, false},
                        {"gone", 1, true},
                        {"back", 1, false}};
  for (const auto& step : steps) {
    added.set(step.added);
    dropped.set(step.dropped);
    tester.settle();
    const Rect first = tester.frame(NodeQuery::id("row-0"));
    tester.tap(NodeQuery::label("Row"));
    if (step.dropped) {
      EXPECT_EQ(tester.frame(NodeQuery::id("row-0")), first) << step.name;
    } else {
      EXPECT_EQ(tester.frame(NodeQuery::id("row-40")).maxY(), viewport().maxY()) << step.name;
    }
  }
}

// Fifty rows of 20 points ("row-0"…) in a 100-point scroll view ("list").
std::shared_ptr<HostingView> fiftyRowList() {
  return host([](ViewContext&) {
    std::vector<int> rows(50);
    for (int i = 0; i < 50; ++i) rows[i] = i;
    return ScrollView(Axis::vertical,
                      VStack(HorizontalAlignment::leading, 0,
                             {ForEach(
                                 rows, [](int i) { return "row-" + std::to_string(i); },
                                 [](int i) { return Text(std::to_string(i)).frame(200, 20); })}))
        .frame(200, 100)
        .id("list");
  });
}

// A scroll to where the view already stands (its row at the anchor, or the content at its end
// for a row that cannot come to it) lays nothing out; one that moves lays the rows out there.
TEST(HostingViewTest, AScrollToWhereTheViewStandsLaysNothingOut) {
  TestEnvironment env;
  auto view = fiftyRowList();
  ViewTester tester(*view, env);
  struct Step {
    const char* row;
    UnitPoint anchor;
    bool moves;
    double rowTop;  // in the viewport, once scrolled
  };
  const Step steps[] = {
      {"row-0", UnitPoint::top(), false, 0},      {"row-40", UnitPoint::bottom(), true, 80},
      {"row-40", UnitPoint::bottom(), false, 80}, {"row-49", UnitPoint::top(), true, 80},
      {"row-48", UnitPoint::top(), false, 60},    {"row-10", UnitPoint::top(), true, 0},
      {"row-10", UnitPoint::top(), false, 0}};
  for (const auto& step : steps) {
    const std::string what = std::string(step.row) + (step.moves ? ", moving" : ", standing");
    const std::size_t layoutsBefore = view->layoutCount();
    view->scrollTo(step.row, step.anchor);
    EXPECT_EQ(view->layoutCount() != layoutsBefore, step.moves) << what;
    tester.settle();
    EXPECT_EQ(
        tester.frame(NodeQuery::id(step.row)).minY() - tester.frame(NodeQuery::id("list")).minY(),
        step.rowTop)
        << what;
  }
}

// A scroll to a fraction of the room around its row (as a sent question's anchor asks) lands
// within 1/1024 point of it, on the grid the layout moves subtrees along: the scroll after it
// moves the rows instead of placing each of them again.
TEST(HostingViewTest, AScrollToAFractionOfTheRoomLeavesTheRowsMovable) {
  TestEnvironment env;
  auto view = fiftyRowList();
  ViewTester tester(*view, env);
  const auto rowTop = [&](const char* row) {
    return tester.frame(NodeQuery::id(row)).minY() - tester.frame(NodeQuery::id("list")).minY();
  };
  view->scrollTo("row-20", UnitPoint{0.5, 0.14});
  tester.settle();
  EXPECT_NEAR(rowTop("row-20"), 0.14 * 80, 1.0 / 1024);
  const std::size_t placedBefore = layout::nodesPlaced();
  view->scrollTo("row-30", UnitPoint::top());
  tester.settle();
  EXPECT_EQ(rowTop("row-30"), 0);
  EXPECT_LT(layout::nodesPlaced() - placedBefore, 10u);
}

}  // namespace
}  // namespace ondrel::ui

namespace ondrel::ui {
namespace {

// A panel's content draws its card only: in the transparent margin around it (the room its
// shadow takes), in a rounded corner's cut and under a clear colour nothing is drawn; on the card
// and its text something is, and nothing at all where the card is hidden.
TEST(HostingViewTest, ItDrawsOnItsCardAndNotInTheMarginAroundIt) {
  TestEnvironment env;
  struct Case {
    Point at;
    bool drawn;
  };
  const Case cases[] = {
      {{10, 10}, false}, {{42, 42}, false}, {{270, 170}, false},
      {{60, 90}, true},  {{140, 90}, true},
  };
  for (const bool hidden : {false, true}) {
    auto h = host([hidden](ViewContext&) {
      Node card = Text("Card")
                      .frame(200, 100)
                      .background(Color::white(), Shape::roundedRectangle(18))
                      .shadow({.radius = 20});
      return (hidden ? card.hidden() : card).padding(40).background(ColorFill(Color::clear()));
    });
    h->setFrameSize({280, 180});
    for (const auto& c : cases) {
      EXPECT_EQ(h->drawsAt(c.at), c.drawn && !hidden)
          << c.at.x << "," << c.at.y << (hidden ? " hidden" : "");
    }
  }
}

TEST(HostingViewTest, AnEmptyRootHasNoSize) {
  platform::TestEnvironment env;
  auto hosting = std::make_shared<HostingView>(
      std::make_shared<FunctionView>([](ViewContext&) { return Node(); }));
  EXPECT_EQ(hosting->fittingSize().width, 0);
  EXPECT_EQ(hosting->fittingSize().height, 0);
}

// A sheet that fits its content: the window's content is as tall as the content in the very pass
// that laid out a change, up to the most it may take, and the content is laid out at that height.
TEST(HostingViewTest, AHostFittingItsWindowFollowsItsContentsHeightUpToTheMaximum) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  Observable<double> tall{100};
  auto view = host([&](ViewContext&) {
    return VStack(HorizontalAlignment::leading, 0,
                  {Rectangle().frame(200, tall.get()), Text("Save").id("save")})
        .frame(FrameSpec{.maxHeight = std::numeric_limits<double>::infinity(),
                         .alignment = Alignment::top()});
  });
  view->fitWindowHeight(300);
  auto window = std::make_shared<platform::Window>(platform::Rect{100, 100, 200, 600},
                                                   platform::StyleMask::kTitled);
  window->setContentView(view);
  ViewTester tester(*view, env);
  const double save = tester.require(NodeQuery::id("save")).frame.height();
  for (double height : {100.0, 180.0, 40.0, 500.0}) {
    tall.set(height);
    view->updateIfNeeded();
    const double fitted = std::min(300.0, height + save);
    EXPECT_EQ(window->contentRect().height(), fitted) << height;
    EXPECT_EQ(view->frameSize().height, fitted) << height;
    if (height + save <= 300)
      EXPECT_EQ(tester.require(NodeQuery::id("save")).frame.maxY(), fitted) << height;
  }
}

// Real clicks through the window server: the click count comes from the manual clock.
TEST(HostingViewTest, WindowClicksCompleteADoubleTapOnlyWithinTheDoubleClickInterval) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  int opened = 0;
  int closed = 0;
  auto view = host([&](ViewContext&) {
    return VStack(HorizontalAlignment::center, 0,
                  {ColorFill(Color::clear())
                       .frame(std::nullopt, 32)
                       .windowDragGesture()
                       .onTapGesture([&] { ++closed; })
                       .id("drag"),
                   Text("note").id("note").onTapGesture([&] { ++opened; }, 2)})
        .frame(200, 100);
  });
  auto panel = std::make_shared<platform::Panel>(platform::Rect{100, 100, 1, 1},
                                                 platform::StyleMask::kNonactivatingPanel);
  panel->setContentView(view);
  panel->setContentSize(view->fittingSize());
  panel->orderFrontRegardless();
  ViewTester tester(*view, env);
  auto& server = desktop.server();
  Point note = view->convertToScreen(tester.frame(NodeQuery::id("note")).center());

  server.click(note);
  env.advance(platform::WindowServer::kDoubleClickInterval + 1ms);
  server.click(note);
  env.runUntilIdle();
  EXPECT_EQ(opened, 0);
  env.advance(platform::WindowServer::kDoubleClickInterval);
  server.click(note);
  env.runUntilIdle();
  EXPECT_EQ(opened, 1);

  // The drag area's tap sees a plain click, not a press that moves the window.
  Point drag = view->convertToScreen(tester.frame(NodeQuery::id("drag")).center());
  server.click(drag);
  env.runUntilIdle();
  EXPECT_EQ(closed, 1);
  Rect before = panel->frame();
  server.postMouseEvent(platform::EventType::leftMouseDown, drag);
  server.dragMouse({drag.x + 150, drag.y});  // beyond the window: the press keeps it
  server.postMouseEvent(platform::EventType::leftMouseUp, {drag.x + 150, drag.y});
  env.runUntilIdle();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(panel->frame().minX(), before.minX() + 150);
}

struct HandedOver {
  Node text = Text("kept").id("kept");
  Node section = Section("Head", {Text("row")}).id("section");
};

// A view may hand the same nodes to the host on every evaluation (the Markdown view does, for
// blocks that did not change): they follow what their parents pass down now, not what they were
// given before, and a section still shows its header once.
TEST(HostingViewTest, NodesHandedOverAgainFollowTheirParentsAndKeepTheirOwnContent) {
  TestEnvironment env;
  Observable<bool> styled{true};
  auto body = [&styled](ViewContext& context) {
    auto kept = context.local<HandedOver>();
    Node column = VStack({kept->text, kept->section});
    if (!styled.get()) return column;
    return column.multilineTextAlignment(TextAlignment::center)
        .textCaseUppercase()
        .tint(Color::red())
        .padding(10);
  };
  // Where a host showing the current state from scratch puts the text.
  auto freshFrame = [&] {
    auto fresh = host(body);
    fresh->setFrameSize({300, 200});
    return ViewTester(*fresh, env).frame(NodeQuery::id("kept"));
  };
  auto view = host(body);
  view->setFrameSize({300, 200});
  ViewTester tester(*view, env);
  NodeData* first = &tester.require(NodeQuery::id("kept"));
  EXPECT_EQ(first->text(), "KEPT");
  EXPECT_EQ(first->textAlignment, TextAlignment::center);
  EXPECT_EQ(first->tint, Color::red());
  styled.set(false);
  tester.settle();
  NodeData& plain = tester.require(NodeQuery::id("kept"));
  EXPECT_EQ(&plain, first);
  EXPECT_EQ(plain.text(), "kept");
  EXPECT_EQ(plain.textAlignment, std::nullopt);
  EXPECT_EQ(plain.tint, std::nullopt);
  EXPECT_EQ(plain.frame, freshFrame());
  styled.set(true);
  tester.settle();
  EXPECT_EQ(tester.frame(NodeQuery::id("kept")), freshFrame());
  styled.set(false);
  tester.settle();
  EXPECT_EQ(tester.texts(), (std::vector<std::string>{"kept", "Head", "row"}));
  EXPECT_EQ(tester.frame(NodeQuery::id("kept")), freshFrame());
  // A new environment reaches the kept nodes too.
  EnvironmentValues dark;
  dark.colorScheme = ColorScheme::dark;
}

// A settled node kept across evaluations still records the environment it is shown in.
TEST(HostingViewTest, AKeptNodeFollowsANewEnvironment) {
  TestEnvironment env;
  auto view = host([](ViewContext& context) {
    auto kept = context.local<HandedOver>();
    return VStack({kept->text.padding(4)});
  });
  ViewTester tester(*view, env);
  NodeData* first = &tester.require(NodeQuery::id("kept"));
  EnvironmentValues dark;
  dark.colorScheme = ColorScheme::dark;
  view->setEnvironment(dark);
  tester.settle();
  NodeData& now = tester.require(NodeQuery::id("kept"));
  EXPECT_EQ(&now, first);
  EXPECT_TRUE(now.isSettled);
  EXPECT_EQ(now.environmentValues().colorScheme, ColorScheme::dark);
}

// The blocks of the nodes an update dropped are a cache for that update's bursts: a host with
// nothing more to update hands back to the heap all but a quarter of its page's size, however
// many nodes its last update made anew, and the rest once its thread has been quiet a while.
TEST(HostingViewTest, AHostWithNothingMoreToUpdateKeepsFewBlocksOfDroppedNodes) {
  TestEnvironment env;
  Observable<int> round{0};
  auto view = host([&round](ViewContext&) {
    std::vector<Node> rows;
    for (int i = 0; i < 200; ++i)
      rows.push_back(Text("row " + std::to_string(i))
                         .id(std::to_string(round.get()) + "/" + std::to_string(i)));
    return VStack(std::move(rows));
  });
  view->setFrameSize({300, 4000});
  ViewTester tester(*view, env);
  for (int r = 1; r <= 3; ++r) {
    round.set(r);
    tester.settle();
    ASSERT_EQ(tester.texts().size(), 200u);
    std::size_t nodes = 0;
    forEachNode(*view->tree(), [&](NodeData&) { ++nodes; });
    EXPECT_LE(keptNodeBlocks(), nodes / 4) << "after round " << r;
  }
  // The rest stays for the next update while updates keep coming, and goes once a second passes
  // with none.
  ASSERT_GT(keptNodeBlocks(), 0u);
  tester.advance(std::chrono::milliseconds(600));
  round.set(4);
  tester.settle();
  tester.advance(std::chrono::milliseconds(600));
  EXPECT_GT(keptNodeBlocks(), 0u);
  tester.advance(std::chrono::milliseconds(400));
  EXPECT_EQ(keptNodeBlocks(), 0u);
}

}  // namespace
}  // namespace ondrel::ui

namespace ondrel::ui {
namespace {

TEST(HostingViewPressTest, APressTracksOutsideItsNodeUntilReleaseAndButtonsStillAct) {
  TestEnvironment env;
  std::vector<std::string> log;
  auto h = host([&](ViewContext&) {
    return Button(Rectangle()
                      .frame(40, 40)
                      .onPressGesture([&] { log.push_back("changed"); },
                                      [&] { log.push_back("ended"); })
                      .id("square"),
                  [&] { log.push_back("tapped"); })
        .frame(200, 200, Alignment::topLeading());
  });
  ViewTester tester(*h, env);
  tester.mouseDown(NodeQuery::id("square"));
  EXPECT_EQ(log, (std::vector<std::string>{"changed"}));
  // A move far outside the square is still the same press.
  const Point outside{180, 180};
  h->mouseEvent(platform::Event::mouse(platform::EventType::leftMouseDragged, outside), outside);
  EXPECT_EQ(log, (std::vector<std::string>{"changed", "changed"}));
  tester.mouseUp();
  EXPECT_EQ(log, (std::vector<std::string>{"changed", "changed", "ended", "tapped"}));
}

}  // namespace
}  // namespace ondrel::ui
