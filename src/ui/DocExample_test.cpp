// The example of docs/ui.md, compiled and run so that the page cannot drift from the layer. Keep
// the two in step: the page quotes this file between the "doc:" markers.
#include <gtest/gtest.h>

#include "platform/async/Task.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/MenuWindow.h"
#include "platform/desktop/Window.h"
#include "testing/DesktopEnvironment.h"
#include "testing/PopUpMenuUser.h"
#include "ui/HostingView.h"
#include "ui/PlatformScrollView.h"
#include "ui/PopUpMenu.h"
#include "ui/TextView.h"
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

// doc: transcript
// A transcript that follows its last row unless the user scrolls, and reports the rows on screen.
struct TranscriptState {
  ui::Observable<std::vector<std::string>> visibleRows;
  bool userIsScrolling = false;
};

ui::Node transcript(const std::shared_ptr<TranscriptState>& state, int rows) {
  using namespace ui;
  std::vector<int> numbers;
  for (int i = 0; i < rows; ++i) numbers.push_back(i);
  Node list = LazyVStack(HorizontalAlignment::leading, 0,
                         {ForEach(
                             numbers, [](int i) { return "row" + std::to_string(i); },
                             [](int i) {
                               return Text({TextRun::plain("Answer " + std::to_string(i) + ", "),
                                            TextRun::linked("source", "https://example.com")})
                                   .frame(240, 20);
                             })})
                  .scrollTargetLayout();
  return ScrollView(Axis::vertical, list)
      .onScrollPhaseChange([state](ScrollPhase, ScrollPhase now) {
        state->userIsScrolling = now == ScrollPhase::tracking || now == ScrollPhase::interacting ||
                                 now == ScrollPhase::decelerating;
      })
      .onScrollTargetVisibilityChange(
          0.01, [state](const std::vector<std::string>& ids) { state->visibleRows.set(ids); })
      .frame(240, 60);
}

TEST(TranscriptExampleTest, TheUserScrollsAndClicksASourceLink) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto state = std::make_shared<TranscriptState>();
  std::vector<std::string> opened;
  auto host =
      std::make_shared<ui::HostingView>(std::make_shared<ui::FunctionView>([&](ui::ViewContext&) {
        return transcript(state, 10).environment([&](ui::EnvironmentValues& e) {
          e.openURL = ui::OpenURLAction([&](const std::string& url) {
            opened.push_back(url);
            return true;
          });
        });
      }));
  ui::ViewTester tester(*host, env);
  EXPECT_EQ(state->visibleRows.peek(), (std::vector<std::string>{"row0", "row1", "row2"}));

  tester.scrollRest(ui::NodeQuery::kind(ui::NodeKind::scrollView));
  EXPECT_TRUE(state->userIsScrolling);  // a resting finger holds the transcript still
  tester.scrollLift(ui::NodeQuery::kind(ui::NodeKind::scrollView));
  tester.scrollDrag(ui::NodeQuery::kind(ui::NodeKind::scrollView), 30);
  EXPECT_FALSE(state->userIsScrolling);
  EXPECT_EQ(state->visibleRows.peek(), (std::vector<std::string>{"row1", "row2", "row3", "row4"}));

  EXPECT_TRUE(tester.tapLink(ui::NodeQuery::text("Answer 2, source"), "https://example.com"));
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com"}));
}
// doc: end

// The view in a non-activating panel at (200, 400), in front, as the menus' examples show it.
std::shared_ptr<platform::Panel> showInPanel(const std::shared_ptr<ui::HostingView>& host) {
  auto panel = std::make_shared<platform::Panel>(platform::Rect{200, 400, 1, 1},
                                                 platform::StyleMask::kNonactivatingPanel);
  panel->setContentView(host);
  panel->setContentSize(host->fittingSize());
  panel->orderFrontRegardless();
  return panel;
}

// doc: popup
// A "More" button that opens a real pop-up menu; its items are built only as it opens.
TEST(PopUpMenuExampleTest, TheUserOpensTheMenuAndChoosesFromItsSubmenu) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  std::string chosen;
  auto host = std::make_shared<ui::HostingView>(
      std::make_shared<ui::FunctionView>([&chosen](ui::ViewContext&) {
        return ui::Button("More", [&chosen] {
          auto retry = std::make_shared<platform::Menu>("Retry");
          retry->addItem("Try Again", [&chosen] { chosen = "Try Again"; });
          auto menu = std::make_shared<platform::Menu>("More");
          menu->addItem("Retry", nullptr)->submenu = retry;
          ui::popUpMenu(menu);
        });
      }));
  auto panel = showInPanel(host);  // a non-activating panel at (200, 400)
  ui::ViewTester tester(*host, env);

  desktop.server().click(
      host->convertToScreen(tester.frame(ui::NodeQuery::label("More")).center()));
  auto menu = platform::MenuTracking::current();
  ASSERT_TRUE(menu);
  desktop.server().moveMouse(menu->windows()[0]->itemCenterOnScreen("Retry"));  // opens the submenu
  desktop.server().click(menu->windows()[1]->itemCenterOnScreen("Try Again"));
  EXPECT_EQ(chosen, "Try Again");
  EXPECT_FALSE(platform::MenuTracking::current());
}
// doc: end

// doc: pull-down menu
// A `Menu` node is a pull-down menu button: a click opens its items in a pop-up menu under it.
ui::Node exportMenu(std::vector<std::string>& log) {
  using namespace ui;
  auto note = [&log](std::string what) { return [&log, what] { log.push_back(what); }; };
  return Menu(
      Text("Export"),
      {Button("Markdown", note("Markdown")),
       Button("PDF", note("PDF")).disabled(true),  // shown, not chosen
       Divider(),
       Menu(Text("Share"), {Button("Mail", note("Mail")), Button("Messages", note("Messages"))})});
}

TEST(PullDownMenuExampleTest, AClickOpensThePopUpMenuAndItsItemsRun) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  std::vector<std::string> log;
  auto host = std::make_shared<ui::HostingView>(std::make_shared<ui::FunctionView>(
      [&log](ui::ViewContext&) { return exportMenu(log).padding(8); }));
  auto panel = showInPanel(host);  // a non-activating panel at (200, 400)
  ui::ViewTester tester(*host, env);
  auto& server = desktop.server();
  const platform::Point button =
      host->convertToScreen(tester.frame(ui::NodeQuery::text("Export")).center());

  EXPECT_FALSE(tester.exists(ui::NodeQuery::label("Markdown")));  // the items are no nodes
  server.click(button);
  ASSERT_TRUE(platform::MenuTracking::current());
  EXPECT_EQ(testing::openMenuTitles(), (std::vector<std::string>{"Markdown", "PDF", "", "Share"}));
  auto menuWindow = platform::MenuTracking::current()->windows()[0];
  const ui::Rect control = tester.frame(ui::NodeQuery::kind(ui::NodeKind::menu));
  EXPECT_EQ(menuWindow->frame().origin.x, host->convertToScreen(control.origin).x);
  EXPECT_EQ(menuWindow->frame().maxY(), host->convertToScreen({0, control.maxY()}).y);  // under it
  EXPECT_FALSE(tester.exists(ui::NodeQuery::label("Markdown")));
  testing::chooseFromOpenMenu({"PDF"});  // disabled: the menu stays open
  testing::chooseFromOpenMenu({"Markdown"});
  EXPECT_EQ(log, (std::vector<std::string>{"Markdown"}));
  EXPECT_FALSE(platform::MenuTracking::current());

  server.click(button);
  server.pressKey(platform::KeyCode::kEscape);  // closes it, choosing nothing
  EXPECT_FALSE(platform::MenuTracking::current());
  tester.tap(ui::NodeQuery::text("Export"));  // the tester's tap opens it too
  testing::chooseFromOpenMenu({"Share", "Messages"});
  EXPECT_EQ(log, (std::vector<std::string>{"Markdown", "Messages"}));
  EXPECT_FALSE(platform::MenuTracking::current());
}
// doc: end

// doc: picker
// A picker opens its options as a pop-up menu under it, the chosen one checked; choosing one
// sets its selection.
TEST(PickerMenuExampleTest, AClickOpensTheOptionsAndChoosingOneSelectsIt) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  ui::Observable<std::string> format{"short"};
  auto host =
      std::make_shared<ui::HostingView>(std::make_shared<ui::FunctionView>([&](ui::ViewContext&) {
        return ui::Picker("Date format", format.binding(),
                          {{"Short", "short"}, {"Medium", "medium"}, {"Long", "long"}})
            .padding(8);
      }));
  auto panel = showInPanel(host);
  ui::ViewTester tester(*host, env);
  const ui::Rect control = tester.frame(ui::NodeQuery::kind(ui::NodeKind::picker));
  desktop.server().click(host->convertToScreen(control.center()));
  ASSERT_TRUE(platform::MenuTracking::current());
  EXPECT_EQ(testing::openMenuTitles(), (std::vector<std::string>{"Short", "Medium", "Long"}));
  const auto& items = platform::MenuTracking::current()->windows()[0]->menu()->items();
  EXPECT_EQ(items[0]->state, platform::ControlState::on);
  EXPECT_EQ(items[1]->state, platform::ControlState::off);
  auto menuWindow = platform::MenuTracking::current()->windows()[0];
  EXPECT_EQ(menuWindow->frame().maxY(), host->convertToScreen({0, control.maxY()}).y);  // under it
  testing::chooseFromOpenMenu({"Long"});
  EXPECT_EQ(format.peek(), "long");
  EXPECT_FALSE(platform::MenuTracking::current());
  tester.settle();
  EXPECT_TRUE(tester.exists(ui::NodeQuery::kind(ui::NodeKind::picker)));
}
// doc: end

// doc: scrolling text
// A text view hosted in a platform scroll view three lines high: the text scrolls once it is
// taller.
class NoteEditorBridge final : public ui::PlatformViewBridge {
 public:
  std::shared_ptr<ui::PlatformView> makeView(ui::BridgeContext&) override {
    auto text = std::make_shared<ui::TextView>();
    text->fixedLineHeight = 20;
    auto scroll = std::make_shared<ui::PlatformScrollView>();
    scroll->setDocumentView(text);
    return scroll;
  }
  void updateView(ui::PlatformView& view, ui::BridgeContext&) override {
    static_cast<ui::PlatformScrollView&>(view).tile();
  }
};

ui::Node noteEditor() {
  return ui::PlatformViewNode(std::make_shared<NoteEditorBridge>()).id("note").frame(200, 60);
}

TEST(NoteEditorExampleTest, TypingPastTheBottomScrollsAndTheWheelScrollsBack) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto host = std::make_shared<ui::HostingView>(
      std::make_shared<ui::FunctionView>([](ui::ViewContext&) { return noteEditor(); }));
  auto panel = std::make_shared<platform::Panel>(
      platform::Rect{0, 0, 200, 60},
      platform::StyleMask::kTitled | platform::StyleMask::kNonactivatingPanel);
  panel->setContentView(host);
  panel->orderFrontRegardless();
  panel->makeKeyWindow();
  ui::ViewTester tester(*host, env);
  auto& scroll = static_cast<ui::PlatformScrollView&>(
      *tester.require(ui::NodeQuery::id("note")).lifecycleExtras().platformView);
  auto& text = static_cast<ui::TextView&>(*scroll.documentView());
  panel->makeFirstResponder(text.shared_from_this());

  for (char c : std::string("a\nb\nc\nd\ne")) {  // five lines: the caret ends on the fifth
    auto key = c == '\n' ? platform::KeyCode::kReturn : platform::KeyCode::keyCodeFor(c).value();
    desktop.server().pressKey(key, 0, std::string(1, c));
    env.runUntilIdle();
  }
  EXPECT_EQ(scroll.scrollOffset(), 40);  // lines three to five show, the caret's at the bottom
  EXPECT_TRUE(scroll.isShowingVerticalScroller());

  tester.scrollWheel(ui::NodeQuery::id("note"), -30);  // the content follows the fingers down
  EXPECT_EQ(scroll.scrollOffset(), 10);
  platform::Rect note = tester.frame(ui::NodeQuery::id("note"));
  tester.clickAt({note.minX() + 3, note.minY() + 15});  // the view's top now shows "b", line two
  EXPECT_EQ(text.selectedRange(), (ui::TextRange{2, 0}));
}
// doc: end

}  // namespace
}  // namespace ondrel
