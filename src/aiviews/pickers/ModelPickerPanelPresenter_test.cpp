/*
 * Drives the picker on a simulated desktop and checks what a caller would see. The fixture hosts a
 * button with the presenter's node as its background, and the shared Chooser holds the caller's
 * state that the callbacks write to. Each test opens the picker with a tap and then inspects the
 * window's children, where the list comes before the details because presentPanel attaches them in
 * that order. Closes started by an outside click or a notification are posted, so those tests run
 * the executor until idle before checking.
 */
#include "aiviews/pickers/ModelPickerPanelPresenter.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Application.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

// The caller's side of the presenter. The two observables drive the hosted view, while efforts is
// a plain map, so writing to it notifies nobody by itself.
struct Chooser {
  ui::Observable<bool> isPresented{false};
  ui::Observable<std::string> selectedModel{"openai:gpt-5"};
  std::map<std::string, std::string> efforts;
  std::vector<std::pair<std::string, std::string>> effortCalls;  // model, effort
};

// Members are destroyed in reverse order, so the environment and the desktop, declared first,
// outlive the window, the host and the tester.
struct PresenterFixture {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  std::shared_ptr<Chooser> chooser = std::make_shared<Chooser>();
  std::shared_ptr<ui::HostingView> host;
  std::shared_ptr<platform::Panel> window;
  std::unique_ptr<ui::ViewTester> tester;

  PresenterFixture() {
    // The view's callbacks capture this shared copy instead of the fixture, so the state lives as
    // long as they do.
    auto c = chooser;
    auto defaults = platform::UserDefaults::inMemory();
    host = std::make_shared<
        ui::HostingView>(std::make_shared<ui::FunctionView>([c, defaults](ui::ViewContext&) {
      ModelPickerPanelPresenter presenter;
      presenter.isPresented = c->isPresented.binding();
      c->isPresented.get();  // the caller's view shows the open state
      presenter.sections = {
          {"openAIAPI", "OpenAI - OpenAI API", "openai", {"openai:gpt-5", "openai:gpt-4.1"}, {}},
          {"deepseek", "DeepSeek - DeepSeek API", "deepseek", {"deepseek:deepseek-chat"}, {}}};
      presenter.selectedModel = c->selectedModel.get();
      presenter.reasoningEfforts = c->efforts;
      presenter.onSelect = [c](const std::string& model) { c->selectedModel.set(model); };
      presenter.onSetReasoningEffort = [c](const ModelIdentifier& model,
                                           const ReasoningEffortText& effort) {
        // Keeps both the call, to check what was reported, and the resulting map, which the next
        // evaluation passes back as the presenter's efforts.
        c->effortCalls.emplace_back(model.value, effort.value);
        c->efforts[model.value] = effort.value;
      };
      presenter.defaults = defaults;
      return ui::VStack(
          {ui::Spacer(200), ui::Button("Model", [c] { c->isPresented.set(!c->isPresented.peek()); })
                                .background(presenter.node())
                                .id("modelButton")});
    }));
    window = std::make_shared<platform::Panel>(platform::Rect{400, 100, 600, 600},
                                               platform::StyleMask::kTitled);
    window->setContentView(host);
    window->orderFrontRegardless();
    tester = std::make_unique<ui::ViewTester>(*host, env);
    // Lets the first layout and the bridge's posted update finish, so a test starts from a closed
    // picker.
    tester->settle();
  }
  // Index 0 is the list and 1 the details while both are open; an index past the end gives null.
  std::shared_ptr<platform::Window> child(std::size_t i) {
    auto children = window->childWindows();
    return i < children.size() ? children[i] : nullptr;
  }
};

TEST(ModelPickerPanelPresenterTest, TheListOpensAboveTheButtonWithTheSelectedModelsDetails) {
  PresenterFixture f;
  f.tester->tap(ui::NodeQuery::id("modelButton"));
  ASSERT_TRUE(f.chooser->isPresented.peek());
  ASSERT_TRUE(f.tester->exists(ui::NodeQuery::id("modelPickerPresenter")));
  // One tap gives two windows, because the selected model is among the listed ones and so has
  // details to preview.
  ASSERT_EQ(f.window->childWindows().size(), 2u);  // the list and the details beside it
  auto list = f.child(0);
  EXPECT_TRUE(list->isVisible());
  EXPECT_TRUE(list->isKeyWindow());
  EXPECT_EQ(list->frame().width(), 340);
  auto details = f.child(1);
  // The 8 is kGap; the equality also shows that the details opened on the right and did not flip
  // to the other side.
  EXPECT_EQ(details->frame().minX(), list->frame().maxX() + 8);

  // A click outside both panels closes them and resets the binding.
  f.desktop.server().click({50, 50});
  // The click at (50, 50) is outside the window, which starts at x 400. The monitor only posts the
  // close, so nothing has changed until the executor runs.
  f.env.runUntilIdle();
  EXPECT_TRUE(f.window->childWindows().empty());
  EXPECT_FALSE(f.chooser->isPresented.peek());
}

TEST(ModelPickerPanelPresenterTest, ChoosingAModelOrAnEffortReportsItAndTheListFollows) {
  PresenterFixture f;
  f.tester->tap(ui::NodeQuery::id("modelButton"));
  auto listHost = std::dynamic_pointer_cast<ui::HostingView>(f.child(0)->contentView());
  ASSERT_TRUE(listHost);
  ui::ViewTester list(*listHost, f.env);
  // Hovers a model that is not the selected one, so the effort reported later must come from the
  // edited row and not from the selection.
  list.hover(ui::NodeQuery::id("model.openai:gpt-4.1"));
  ASSERT_TRUE(list.exists(ui::NodeQuery::id("edit.openai:gpt-4.1")));
  list.tap(ui::NodeQuery::id("edit.openai:gpt-4.1"));
  // Tapping edit swaps the root view of the detail panel that opened with the list, so the
  // reasoning choices are still in child 1.
  auto detailHost = std::dynamic_pointer_cast<ui::HostingView>(f.child(1)->contentView());
  ASSERT_TRUE(detailHost);
  ui::ViewTester details(*detailHost, f.env);
  ASSERT_TRUE(details.exists(ui::NodeQuery::id("effort.high")));
  // Goes through applyReasoningEffort, which reports only efforts the model supports, and then
  // returns to the model's details with the list still open.
  details.tap(ui::NodeQuery::id("effort.high"));
  EXPECT_EQ(f.chooser->effortCalls,
            (std::vector<std::pair<std::string, std::string>>{{"openai:gpt-4.1", "high"}}));

  // One tap covers both halves of the list's onSelect: the panels close and the binding resets,
  // then the model is reported.
  list.tap(ui::NodeQuery::id("row.deepseek:deepseek-chat"));
  EXPECT_EQ(f.chooser->selectedModel.peek(), "deepseek:deepseek-chat");
  EXPECT_FALSE(f.chooser->isPresented.peek());
  EXPECT_TRUE(f.window->childWindows().empty());
}

TEST(ModelPickerPanelPresenterTest, TheApplicationResigningActiveClosesThePicker) {
  PresenterFixture f;
  f.tester->tap(ui::NodeQuery::id("modelButton"));
  ASSERT_FALSE(f.window->childWindows().empty());
  platform::NotificationCenter::defaultCenter()->post(
      platform::Application::kDidResignActiveNotification);
  // The observer posts its close instead of running it directly, so the windows go only once the
  // executor has run.
  f.env.runUntilIdle();
  EXPECT_TRUE(f.window->childWindows().empty());
  EXPECT_FALSE(f.chooser->isPresented.peek());
}

}  // namespace
}  // namespace ondrel
