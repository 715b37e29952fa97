// The example of docs/ui.md, compiled and run so that the page cannot drift from the layer. Keep
// the two in step: the page quotes this file between the "doc:" markers.
#include <gtest/gtest.h>

#include "platform/async/Task.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Window.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

// doc: view
struct CounterState {
  ui::Observable<int> count{0};
};

class CounterView final : public ui::View {
 public:
  explicit CounterView(std::shared_ptr<CounterState> state) : state_(std::move(state)) {}
  ui::Node body(ui::ViewContext& context) const override;

 private:
  std::shared_ptr<CounterState> state_;
};

struct LocalState {
  ui::Observable<bool> isHintVisible{false};
};

ui::Node CounterView::body(ui::ViewContext& context) const {
  using namespace ui;
  auto local = context.local<LocalState>();
  auto state = state_;
  return VStack(HorizontalAlignment::leading, 8,
                {Text(std::to_string(state->count.get())).font(Font::headline()).id("count"),
                 Button("Add", [state] { state->count.set(state->count.peek() + 1); }),
                 local->isHintVisible.get() ? Text("Keep going").id("hint") : Node()})
      .padding(12)
      // Show the hint 500 ms after the last change; a newer change restarts the wait.
      .task(state->count.get(),
            [weak = std::weak_ptr<LocalState>(local)]() -> platform::Task<void> {
              if (auto l = weak.lock()) l->isHintVisible.set(false);
              co_await platform::sleepFor(std::chrono::milliseconds(500));
              if (auto l = weak.lock()) l->isHintVisible.set(true);
            });
}
// doc: end

// doc: test
TEST(CounterViewTest, HintAppearsHalfASecondAfterTheLastTap) {
  platform::TestEnvironment env;
  auto state = std::make_shared<CounterState>();
  auto host = std::make_shared<ui::HostingView>(std::make_shared<CounterView>(state));
  ui::ViewTester tester(*host, env);

  tester.tap(ui::NodeQuery::label("Add"));
  EXPECT_EQ(tester.require(ui::NodeQuery::id("count")).text(), "1");
  tester.advance(std::chrono::milliseconds(400));
  tester.tap(ui::NodeQuery::label("Add"));  // restarts the task
  tester.advance(std::chrono::milliseconds(400));
  EXPECT_FALSE(tester.exists(ui::NodeQuery::id("hint")));
  tester.advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(tester.exists(ui::NodeQuery::id("hint")));
  EXPECT_EQ(host->fittingSize().width, 24 + 65);  // "Keep going": 10 × 6.5 pt, plus padding
}
// doc: end

// doc: panel
TEST(CounterViewTest, HostedInAPanelAClickReachesTheButton) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;  // fresh window server for the test
  auto state = std::make_shared<CounterState>();
  auto host = std::make_shared<ui::HostingView>(std::make_shared<CounterView>(state));
  auto panel = std::make_shared<platform::Panel>(platform::Rect{0, 0, 1, 1},
                                                 platform::StyleMask::kNonactivatingPanel);
  panel->setLevel(platform::WindowLevel::kFloating);
  panel->setContentView(host);
  panel->setContentSize(host->fittingSize());
  panel->orderFrontRegardless();
  ui::ViewTester tester(*host, env);

  platform::Point button =
      host->convertToScreen(tester.frame(ui::NodeQuery::label("Add")).center());
  desktop.server().click(button);  // reaches the view's hit testing
  env.runUntilIdle();
  EXPECT_EQ(state->count.peek(), 1);
}
// doc: end

}  // namespace
}  // namespace ondrel
