#include "ui/ViewTester.h"

#include <gtest/gtest.h>

#include "ui/TextView.h"

namespace ondrel::ui {
namespace {

namespace KeyCode = platform::KeyCode;
namespace Modifier = platform::Modifier;

struct Form {
  Observable<std::string> name;
  Observable<bool> isOn{false};
  Observable<int> submitted{0};
  Observable<int> cancelled{0};
  Observable<bool> enabled{true};
};

std::shared_ptr<HostingView> formView(std::shared_ptr<Form> form, std::vector<std::string>* log) {
  return std::make_shared<HostingView>(std::make_shared<FunctionView>([form, log](ViewContext&) {
    return VStack({TextField("Name", form->name.binding())
                       .onSubmit([form] { form->submitted.set(form->submitted.peek() + 1); })
                       .id("name"),
                   Toggle("Notify", form->isOn.binding()).id("notify"),
                   Button("Cancel", [form] { form->cancelled.set(form->cancelled.peek() + 1); })
                       .keyboardShortcut(KeyboardShortcut::cancelAction()),
                   Button("Save", [log] { log->push_back("save"); })
                       .keyboardShortcut("s")
                       .disabled(!form->enabled.get()),
                   Text("drop here")
                       .id("dropZone")
                       .onDrop({DropItem::Kind::fileURL},
                               [log](const std::vector<DropItem>& items, Point) {
                                 for (const auto& item : items) log->push_back(item.path);
                                 return true;
                               }),
                   Text("hover").id("hoverZone").onHover([log](bool inside) {
                     log->push_back(inside ? "in" : "out");
                   })});
  }));
}

TEST(ViewTesterTest, TypingTapsKeysAndDropsActAsAUserWould) {
  platform::TestEnvironment env;
  auto form = std::make_shared<Form>();
  std::vector<std::string> log;
  auto view = formView(form, &log);
  ViewTester tester(*view, env);

  tester.type(NodeQuery::id("name"), "Zoë");
  EXPECT_EQ(form->name.peek(), "Zoë");
  EXPECT_TRUE(tester.pressKey(KeyCode::kDelete));
  EXPECT_EQ(form->name.peek(), "Zo");
  tester.pressKey(KeyCode::kReturn);
  EXPECT_EQ(form->submitted.peek(), 1);
  tester.pressKey(KeyCode::kEscape);
  EXPECT_EQ(form->cancelled.peek(), 1);

  tester.tap(NodeQuery::id("notify"));
  EXPECT_TRUE(form->isOn.peek());

  tester.pressKey(KeyCode::kS, Modifier::kCommand);
  form->enabled.set(false);
  tester.settle();
  EXPECT_FALSE(
      tester.pressKey(KeyCode::kS, Modifier::kCommand));  // disabled buttons ignore shortcuts
  EXPECT_FALSE(tester.tap(NodeQuery::label("Save")));

  EXPECT_FALSE(
      tester.drop(NodeQuery::id("dropZone"), {DropItem{DropItem::Kind::text, "", "words"}}));
  EXPECT_TRUE(
      tester.drop(NodeQuery::id("dropZone"), {DropItem{DropItem::Kind::fileURL, "/tmp/a.pdf"}}));

  tester.hover(NodeQuery::id("hoverZone"));
  tester.hover(NodeQuery::id("hoverZone"));
  tester.endHover();
  EXPECT_EQ(log, (std::vector<std::string>{"save", "/tmp/a.pdf", "in", "out"}));
}

class FieldBridge final : public PlatformViewBridge {
 public:
  struct Coordinator {
    int updates = 0;
  };
  FieldBridge(std::string text, std::vector<std::string>* log)
      : text_(std::move(text)), log_(log) {}
  std::shared_ptr<void> makeCoordinator() override { return std::make_shared<Coordinator>(); }
  std::shared_ptr<PlatformView> makeView(BridgeContext&) override {
    log_->push_back("make");
    auto view = std::make_shared<TextView>();
    view->placeholder = "Ask anything";
    return view;
  }
  void updateView(PlatformView& view, BridgeContext& context) override {
    auto& coordinator = context.coordinatorAs<Coordinator>();
    ++coordinator.updates;
    log_->push_back("update " + std::to_string(coordinator.updates));
    auto& text = static_cast<TextView&>(view);
    if (text.string() != text_) text.setString(text_);
  }
  void dismantleView(PlatformView&, BridgeContext&) override { log_->push_back("dismantle"); }
  std::optional<Size> sizeThatFits(std::optional<double> w, std::optional<double>,
                                   PlatformView&) override {
    return Size{w.value_or(200), 40};
  }

 private:
  std::string text_;
  std::vector<std::string>* log_;
};

TEST(ViewTesterTest, BridgedViewsAreMadeOnceUpdatedOnEveryEvaluationAndDismantled) {
  platform::TestEnvironment env;
  auto form = std::make_shared<Form>();
  std::vector<std::string> log;
  auto view =
      std::make_shared<HostingView>(std::make_shared<FunctionView>([form, &log](ViewContext&) {
        if (!form->enabled.get()) return Node();
        return PlatformViewNode(std::make_shared<FieldBridge>(form->name.get(), &log)).id("editor");
      }));
  ViewTester tester(*view, env);
  form->name.set("hello");
  tester.settle();
  auto* editor = tester.require(NodeQuery::id("editor")).platformView.get();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(static_cast<TextView*>(editor)->string(), "hello");
  EXPECT_EQ(editor->frame.height(), 40);
  form->enabled.set(false);
  tester.settle();
  EXPECT_EQ(log, (std::vector<std::string>{"make", "update 1", "update 2", "dismantle"}));
}

TEST(TextViewTest, EditsKeepSelectionMarkedTextAndAttributesInUtf16Units) {
  TextView text;
  EXPECT_TRUE(text.isShowingPlaceholder());
  text.insertText("Hi 😀");
  EXPECT_EQ(text.length(), 5u);  // the emoji is two UTF-16 units
  text.addAttribute("foregroundColor", "accentColor", {0, 2});
  text.setSelectedRange({3, 2});
  text.deleteBackward();
  EXPECT_EQ(text.string(), "Hi ");
  text.setMarkedText("ni", {2, 0});
  EXPECT_TRUE(text.hasMarkedText());
  text.insertText("你");
  EXPECT_FALSE(text.hasMarkedText());
  EXPECT_EQ(text.string(), "Hi 你");
  EXPECT_EQ(text.attributeRuns().front(),
            (AttributeRun{{0, 2}, {{"foregroundColor", "accentColor"}}}));

  std::vector<std::string> commands;
  text.onCommand = [&](const std::string& selector) {
    commands.push_back(selector);
    return selector == "insertNewline:";  // the composer sends instead
  };
  text.keyDown(platform::Event::keyDown(KeyCode::kReturn));
  text.keyDown(platform::Event::keyDown(KeyCode::kReturn, Modifier::kOption));
  EXPECT_EQ(commands,
            (std::vector<std::string>{"insertNewline:", "insertNewlineIgnoringFieldEditor:"}));
  EXPECT_EQ(text.string(), "Hi 你\n");
}

}  // namespace
}  // namespace ondrel::ui
