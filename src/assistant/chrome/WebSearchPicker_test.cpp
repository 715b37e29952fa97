// The web-search picker on the simulated desktop: a chat panel with the composer's pill, the picker
// in its child panel above it, the keys, clicks inside and outside, the setup row and the hover
// detail beside a backend row.
#include <gtest/gtest.h>

#include "assistant/chrome/WebSearchPicker.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Event.h"
#include "platform/desktop/Window.h"
#include "platform/desktop/WindowServer.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/View.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

namespace KeyCode = platform::KeyCode;

struct PickerModel {
  ui::Observable<bool> isPresented{false};
  ui::Observable<WebSearchPickerPresentation> presentation;
  std::vector<std::string> calls;
};

// The mode starts at Auto in each test. The unavailable reason stays empty when native search is
// available, and the native title and detail are filled in either way, so a test can tell which
// text the picker prefers.
WebSearchPickerPresentation presentation(bool nativeAvailable, bool needsSetup,
                                         AIWebSearchBackend selected) {
  WebSearchPickerPresentation p;
  p.mode = AIWebSearchMode::autoMode;
  p.selectedBackend = selected;
  p.nativeSearchTitle = "Native Search";
  p.nativeSearchDetail = "Provided by Codex · May incur charges";
  p.nativeSearchIsAvailable = nativeAvailable;
  if (!nativeAvailable) p.nativeSearchUnavailableReason = "Unavailable for this provider or model";
  p.ondrelSearchDetail = "Provided by Brave Search";
  p.extensionSearchNeedsSetup = needsSetup;
  return p;
}

class ComposerStandIn final : public ui::View {
 public:
  explicit ComposerStandIn(std::shared_ptr<PickerModel> model) : model_(std::move(model)) {}
  ui::Node body(ui::ViewContext&) const override {
    // The lambdas below capture this shared pointer by value and not the view itself, so they stay
    // valid even if the view is replaced.
    auto model = model_;
    WebSearchPickerCoordinator::Parent parent{
        model->isPresented.binding(), model->presentation.get(),
        [model](AIWebSearchMode mode) {
          model->calls.push_back("mode " + pickerShortTitle(mode));
          // Writing the choice back matters for the key tests: if the mode stayed at Auto, a
          // second right arrow would report "mode Always" again.
          auto p = model->presentation.peek();
          p.mode = mode;
          model->presentation.set(p);
        },
        [model](AIWebSearchBackend backend) {
          model->calls.push_back(std::string("backend ") + std::string(rawValue(backend)));
          auto p = model->presentation.peek();
          p.selectedBackend = backend;
          model->presentation.set(p);
        },
        [model] { model->calls.push_back("setup"); }};
    // The value is dropped; the read inside body is what counts here, since the parent is handed a
    // binding and not the flag's current value.
    model->isPresented.get();
    return ui::VStack({ui::Spacer(),
                       ui::Button("Search web",
                                  [model] { model->isPresented.set(!model->isPresented.peek()); })
                           .buttonStyle(webSearchPillButtonStyle())
                           .frame(90, 28)
                           .background(WebSearchPickerPanelPresenter::node(parent))
                           .id("pill")})
        .frame(500, 640);
  }

 private:
  std::shared_ptr<PickerModel> model_;
};

// The environment and desktop are declared before the host and the panel, so they are built first
// and destroyed last.
struct Fixture {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  std::shared_ptr<PickerModel> model = std::make_shared<PickerModel>();
  std::shared_ptr<ui::HostingView> host;
  std::shared_ptr<platform::Panel> chatPanel;

  Fixture(WebSearchPickerPresentation p) {
    // Set before the host exists, so the first render already has the test's presentation.
    model->presentation.set(p);
    host = std::make_shared<ui::HostingView>(std::make_shared<ComposerStandIn>(model));
    chatPanel = std::make_shared<platform::Panel>(platform::Rect{400, 100, 500, 640},
                                                  platform::StyleMask::kTitled);
    chatPanel->setContentView(host);
    chatPanel->setContentSize({500, 640});
    chatPanel->makeKeyAndOrderFront();
    env.runUntilIdle();
  }
  // Searches by panel type on each call and returns null once the server no longer lists such a
  // window, so a closed picker shows up as null even while a test still holds a pointer to it.
  std::shared_ptr<platform::Window> picker() {
    for (const auto& w : desktop.server().orderedWindows()) {
      if (std::dynamic_pointer_cast<AssistantTransientPanel>(w)) return w;
    }
    return nullptr;
  }
  std::shared_ptr<platform::Window> detail() {
    for (const auto& w : desktop.server().orderedWindows()) {
      if (std::dynamic_pointer_cast<WebSearchHoverDetailPanel>(w)) return w;
    }
    return nullptr;
  }
  platform::Point pillOnScreen() {
    ui::ViewTester tester(*host, env);
    return host->convertToScreen(tester.frame(ui::NodeQuery::id("pill")).center());
  }
  // A node of the picker's content, in screen coordinates.
  platform::Point inPicker(const std::string& id) {
    // Needs an open picker, since its content view is read straight away.
    auto hosting = std::dynamic_pointer_cast<ui::HostingView>(picker()->contentView());
    ui::ViewTester tester(*hosting, env);
    return hosting->convertToScreen(tester.frame(ui::NodeQuery::id(id)).center());
  }
  // The pill toggles the flag, so this opens the picker only when it is closed.
  void open() {
    desktop.server().click(pillOnScreen());
    env.runUntilIdle();
  }
};

TEST(WebSearchPickerTest, OpensAboveThePillAsAKeyChildPanelAndTheKeysWork) {
  Fixture f(presentation(true, false, AIWebSearchBackend::ondrelExtension));
  f.open();
  auto picker = f.picker();
  ASSERT_TRUE(picker);
  EXPECT_TRUE(f.model->isPresented.peek());
  EXPECT_TRUE(picker->isKeyWindow());
  EXPECT_EQ(picker->parentWindow(), f.chatPanel);
  platform::Point pill = f.pillOnScreen();
  EXPECT_EQ(picker->frame().width(), 340);
  EXPECT_EQ(picker->frame().midX(), pill.x);
  // The screen's y grows upward and pill.y is the centre of a pill 28 high, so 14 reaches its top
  // edge and 8 is the gap.
  EXPECT_EQ(picker->frame().minY(), pill.y + 14 + 8);  // 8 above the pill's top

  auto& server = f.desktop.server();
  auto press = [&](std::uint16_t key) {
    server.pressKey(key);
    f.env.runUntilIdle();
  };
  // Hovering a backend row shows its detail beside the picker; a re-render closes it, and the
  // panel keeps its bottom-left corner.
  server.moveMouse(f.inPicker("extensionRow"));
  f.env.runUntilIdle();
  ASSERT_TRUE(f.detail());
  platform::Point corner = f.picker()->frame().origin;
  press(KeyCode::kRightArrow);
  EXPECT_FALSE(f.detail());
  EXPECT_EQ(f.picker()->frame().origin, corner);
  press(KeyCode::kRightArrow);  // no wrapping past "Always"
  press(KeyCode::kUpArrow);     // native search is available
  press(KeyCode::kUpArrow);     // already native: nothing
  press(KeyCode::kDownArrow);
  // Five presses give three calls: the second right arrow and the second up arrow change nothing
  // and report nothing.
  EXPECT_EQ(f.model->calls, (std::vector<std::string>{"mode Always", "backend providerNative",
                                                      "backend ondrelExtension"}));
  EXPECT_TRUE(f.picker());  // still open, re-rendered in place

  server.pressKey(KeyCode::kEscape);
  f.env.runUntilIdle();
  // Asks the server again, because the local picker pointer still keeps the window object alive.
  EXPECT_FALSE(f.picker());
  EXPECT_FALSE(f.model->isPresented.peek());
}

TEST(WebSearchPickerTest, ClicksInsideReachTheRowsAndClicksOutsideCloseWithoutReopening) {
  Fixture f(presentation(true, false, AIWebSearchBackend::ondrelExtension));
  f.open();
  auto& server = f.desktop.server();
  server.click(f.inPicker("mode-Off"));
  f.env.runUntilIdle();
  EXPECT_EQ(f.model->calls, (std::vector<std::string>{"mode Off"}));
  ASSERT_TRUE(f.picker());

  // A click on the pill while the picker is open only closes it.
  server.click(f.pillOnScreen());
  f.env.runUntilIdle();
  EXPECT_FALSE(f.picker());
  // If the click also reached the pill's button, its toggle would turn the flag from false back to
  // true and reopen the picker.
  EXPECT_FALSE(f.model->isPresented.peek());

  // The flag set from outside closes it without writing back.
  f.open();
  ASSERT_TRUE(f.picker());
  f.model->isPresented.set(false);
  f.host->setNeedsUpdate();
  f.env.runUntilIdle();
  EXPECT_FALSE(f.picker());
}

TEST(WebSearchPickerTest, SetupRowAndHoverDetail) {
  Fixture f(presentation(false, true, AIWebSearchBackend::ondrelExtension));
  f.open();
  auto& server = f.desktop.server();
  auto hosting = std::dynamic_pointer_cast<ui::HostingView>(f.picker()->contentView());
  {
    ui::ViewTester tester(*hosting, f.env);
    // The extension is the selected backend here, so its missing checkmark comes from the setup
    // state and not from another row being chosen.
    EXPECT_FALSE(tester.exists(ui::NodeQuery::id("checkmark")));  // the setup row never has it
  }
  // The unavailable native row still reports its reason beside the picker.
  server.moveMouse(f.inPicker("nativeRow"));
  f.env.runUntilIdle();
  auto detail = f.detail();
  ASSERT_TRUE(detail);
  // The detail sits on the left: with the picker's left edge at 480, its right edge would be at
  // 472.
  EXPECT_EQ(detail->frame().maxX(), f.picker()->frame().minX() - 8);
  {
    auto detailHost = std::dynamic_pointer_cast<ui::HostingView>(detail->contentView());
    ui::ViewTester tester(*detailHost, f.env);
    // The reason takes the place of the native detail text, which the presentation also carries.
    EXPECT_EQ(tester.require(ui::NodeQuery::id("detailText")).text(),
              "Unavailable for this provider or model");
  }
  server.click(f.inPicker("nativeRow"));  // disabled: nothing chosen
  f.env.runUntilIdle();
  EXPECT_TRUE(f.model->calls.empty());

  server.moveMouse(f.inPicker("setupRow"));
  f.env.runUntilIdle();
  EXPECT_FALSE(f.detail());  // no detail for the setup row
  server.click(f.inPicker("setupRow"));
  f.env.runUntilIdle();
  // The single entry also confirms that the earlier click on the disabled row added nothing.
  EXPECT_EQ(f.model->calls, (std::vector<std::string>{"setup"}));
  // The setup callback merely logs the call, so closing the panel and clearing the flag are the
  // picker's own doing.
  EXPECT_FALSE(f.picker());
  EXPECT_FALSE(f.model->isPresented.peek());
}

}  // namespace
}  // namespace ondrel
