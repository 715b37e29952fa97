// The screen server reads the scene only when a job of the main executor may have changed it and a
// page is open: on the manual clock, an idle desktop costs no capture at all.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Window.h"
#include "screen/ScreenServer.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/Node.h"
#include "ui/View.h"

namespace ondrel::platform::screen {
namespace {

constexpr const char* kIdleToken = "0123456789abcdef0123456789abcdef";

// A page's event stream, read on a thread of its own until the server ends it.
class PageReader {
 public:
  explicit PageReader(int port)
      : thread_([this, port] {
          httplib::Client client("127.0.0.1", port);
          client.Get(std::string("/events?token=") + kIdleToken,
                     [this](const char* data, std::size_t length) {
                       std::lock_guard lock(mutex_);
                       received_.append(data, length);
                       return true;
                     });
        }) {}
  ~PageReader() { thread_.join(); }

  bool saw(const std::string& text) {
    std::lock_guard lock(mutex_);
    return received_.find(text) != std::string::npos;
  }

 private:
  std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

// A minute of idle time in steps of the old capture tick, running whatever falls due.
void idleForAMinute(TestEnvironment& env) {
  for (int step = 0; step < 600; ++step) {
    env.advance(std::chrono::milliseconds(100));
    env.runUntilIdle();
  }
}

// A key window showing `view` in a hosting view, drawn once.
std::shared_ptr<Window> showInAWindow(TestEnvironment& env, std::shared_ptr<ui::View> view) {
  auto window = std::make_shared<Window>(Rect{100, 300, 300, 80}, StyleMask::kTitled);
  window->setContentView(std::make_shared<ui::HostingView>(std::move(view)));
  window->makeKeyAndOrderFront();
  env.runUntilIdle();
  return window;
}

// A window of one text, the observable's words.
std::shared_ptr<Window> showWords(TestEnvironment& env,
                                  const std::shared_ptr<ui::Observable<std::string>>& words) {
  return showInAWindow(env, std::make_shared<ui::FunctionView>([words](ui::ViewContext&) {
                         return ui::Text(words->get()).id("words");
                       }));
}

TEST(ScreenServerIdleTest, AnIdleDesktopIsNeverCapturedAndAChangeIsCapturedOnceForAnOpenPage) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto window = std::make_shared<Window>(Rect{100, 300, 200, 80}, StyleMask::kTitled);
  window->setTitle("Before");
  window->makeKeyAndOrderFront();
  env.runUntilIdle();
  auto started = ScreenServer::start({.token = kIdleToken});
  ASSERT_TRUE(started) << started.error();
  auto& server = **started;

  // No page: neither idle time nor a change on the desktop makes the server look.
  idleForAMinute(env);
  postToMain([&] { window->setTitle("Unseen"); });
  env.runUntilIdle();
  env.advance(std::chrono::seconds(1));
  env.runUntilIdle();
  EXPECT_EQ(server.captures(), 0u);

  {
    PageReader page(server.port());
    ASSERT_TRUE(env.runUntil([&] { return page.saw("\"reset\":true") && page.saw("Unseen"); },
                             std::chrono::seconds(60)));
    // A page is open but nothing happens: nothing is read.
    const std::size_t connected = server.captures();
    idleForAMinute(env);
    EXPECT_EQ(server.captures(), connected);

    // A change made in a job reaches the page, read once.
    postToMain([&] { window->setTitle("After"); });
    env.runUntilIdle();
    env.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(env.runUntil([&] { return page.saw("After"); }, std::chrono::seconds(60)));
    EXPECT_EQ(server.captures(), connected + 1);
    idleForAMinute(env);
    EXPECT_EQ(server.captures(), connected + 1);
    server.stop();  // ends the page's stream
  }
}

// Changes that keep coming are read once a tick; the last change of a burst is read as soon as no
// view's state has changed for twice the burst's rhythm (within a quarter of the settle time and
// the settle time), not at the next tick, even while jobs that change no state (an animation's
// frames) go on. A fast burst's end is read soon after its last change; a slow one's changes are
// not read one by one.
TEST(ScreenServerIdleTest, ABurstIsReadOnceATickAndItsLastChangeOnceTheStateIsQuiet) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto words = std::make_shared<ui::Observable<std::string>>("");
  const auto window = showWords(env, words);
  auto started = ScreenServer::start({.token = kIdleToken,
                                      .tick = std::chrono::seconds(1),
                                      .settle = std::chrono::milliseconds(40)});
  ASSERT_TRUE(started) << started.error();
  auto& server = **started;
  struct Case {
    int paceMs;
    int quietMs;  // after the last change, until it is read
  };
  const Case cases[] = {{5, 10}, {2, 10}, {15, 30}, {30, 40}};
  {
    PageReader page(server.port());
    ASSERT_TRUE(env.runUntil([&] { return page.saw("\"reset\":true"); }, std::chrono::seconds(60)));
    int burst = 0;
    for (const auto& [paceMs, quietMs] : cases) {
      SCOPED_TRACE("a change every " + std::to_string(paceMs) + " ms");
      idleForAMinute(env);
      const std::size_t connected = server.captures();
      // Twenty changes: the first is read at once (the tick has long passed), the others wait
      // for the tick or the quiet.
      const std::string last = "Burst" + std::to_string(++burst) + "End";
      for (int i = 0; i < 20; ++i) {
        if (i > 0) env.advance(std::chrono::milliseconds(paceMs));
        postToMain(
            [words, text = i == 19 ? last : "Burst" + std::to_string(i)] { words->set(text); });
        env.runUntilIdle();
      }
      EXPECT_EQ(server.captures(), connected + 1);
      // Jobs that change no state every millisecond do not hold the last change back.
      for (int ms = 1; ms < quietMs; ++ms) {
        env.advance(std::chrono::milliseconds(1));
        postToMain([] {});
        env.runUntilIdle();
      }
      EXPECT_EQ(server.captures(), connected + 1);
      env.advance(std::chrono::milliseconds(1));
      ASSERT_TRUE(env.runUntil([&] { return page.saw(last); }, std::chrono::seconds(60)));
      EXPECT_EQ(server.captures(), connected + 2);
    }
    server.stop();
  }
}

// A read that later changes put off (each starts the quiet again) is armed anew on the clock's
// thread: the main thread runs the changes and the reads, and no job that only finds the read
// early; the last change is still read once the state is quiet.
TEST(ScreenServerIdleTest, AReadPutOffByLaterChangesWakesTheMainThreadOnlyWhenItIsDue) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto words = std::make_shared<ui::Observable<std::string>>("");
  const auto window = showWords(env, words);
  auto started = ScreenServer::start({.token = kIdleToken,
                                      .tick = std::chrono::seconds(1),
                                      .settle = std::chrono::milliseconds(40)});
  ASSERT_TRUE(started) << started.error();
  auto& server = **started;
  std::size_t jobs = 0;
  const auto observer = env.mainExecutor().addJobObserver([&] { ++jobs; });
  {
    PageReader page(server.port());
    ASSERT_TRUE(env.runUntil([&] { return page.saw("\"reset\":true"); }, std::chrono::seconds(60)));
    idleForAMinute(env);
    const std::size_t connected = server.captures();
    jobs = 0;
    for (int i = 0; i < 20; ++i) {
      if (i > 0) env.advance(std::chrono::milliseconds(30));
      postToMain([words, text = "Slow" + std::to_string(i) + "Word"] { words->set(text); });
      env.runUntilIdle();
    }
    EXPECT_EQ(server.captures(), connected + 1);  // the first change, at once
    EXPECT_EQ(jobs, 41u);  // each change's own and its view's update, and the first read
    for (int ms = 0; ms < 40; ++ms) env.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(env.runUntil([&] { return page.saw("Slow19Word"); }, std::chrono::seconds(60)));
    EXPECT_EQ(server.captures(), connected + 2);
    EXPECT_EQ(jobs, 42u);
    server.stop();
  }
  env.mainExecutor().removeJobObserver(observer);
}

// A timeline on an open page wakes the main thread for no frame of its own: the page's reads make
// its frames, one read a tick while it runs and nothing in between, and the change that ends it
// is read as any other.
TEST(ScreenServerIdleTest, ARunningTimelineIsReadOnceATickWithNoJobsOfItsOwn) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto running = std::make_shared<ui::Observable<bool>>(false);
  auto frames = std::make_shared<int>(0);
  const auto window =
      showInAWindow(env, std::make_shared<ui::FunctionView>([running, frames](ui::ViewContext&) {
                      if (!running->get())
                        return ui::Text(*frames == 0 ? "Still" : "Stopped").id("state");
                      return ui::TimelineView(std::chrono::nanoseconds(0), [frames](auto) {
                        return ui::Text("Frame" + std::to_string(++*frames) + "Shown").id("state");
                      });
                    }));
  auto started = ScreenServer::start({.token = kIdleToken});
  ASSERT_TRUE(started) << started.error();
  auto& server = **started;
  std::size_t jobs = 0;
  const auto observer = env.mainExecutor().addJobObserver([&] { ++jobs; });
  {
    PageReader page(server.port());
    ASSERT_TRUE(env.runUntil([&] { return page.saw("Still"); }, std::chrono::seconds(60)));
    postToMain([running] { running->set(true); });
    env.runUntilIdle();
    env.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(env.runUntil([&] { return page.saw("Shown"); }, std::chrono::seconds(60)));
    for (int tick = 0; tick < 10; ++tick) {
      const std::size_t read = server.captures();
      const int made = *frames;
      jobs = 0;
      for (int ms = 0; ms < 100; ms += 4) env.advance(std::chrono::milliseconds(4));
      EXPECT_EQ(server.captures(), read + 1);
      EXPECT_EQ(jobs, 1u);  // the read, which made the frame
      EXPECT_EQ(*frames, made + 1);
      const std::string shown = "Frame" + std::to_string(*frames) + "Shown";
      ASSERT_TRUE(env.runUntil([&] { return page.saw(shown); }, std::chrono::seconds(60)));
    }
    postToMain([running] { running->set(false); });
    env.runUntilIdle();
    env.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(env.runUntil([&] { return page.saw("Stopped"); }, std::chrono::seconds(60)));
    const std::size_t ended = server.captures();
    idleForAMinute(env);
    EXPECT_EQ(server.captures(), ended);
    server.stop();
  }
  env.mainExecutor().removeJobObserver(observer);
}

}  // namespace
}  // namespace ondrel::platform::screen
