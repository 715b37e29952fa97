/*
 * Exercises the view layer by hosting small trees and acting on them through `ViewTester`. Bodies
 * read `Observable` values, so a test sets one, settles, and then reads logs, counters or frames
 * to learn what was evaluated again. Two bridges record the calls made on them, which shows when a
 * platform view is made, updated, measured and dismantled. The tick tests compare a ticked tree
 * with one laid out from scratch and hold the shared frame counter still for that. The last test
 * drives a `TextView` directly, without a host.
 */
#include "ui/ViewTester.h"

#include <gtest/gtest.h>

#include "ui/TextView.h"

namespace ondrel::ui {
namespace {

namespace KeyCode = platform::KeyCode;
namespace Modifier = platform::Modifier;

// State shared by several tests, which give the fields different parts: `enabled` disables the
// Save button in the form but decides elsewhere whether a bridged view is in the tree at all, and
// `isOn` feeds the badge text in the bridge tests.
struct Form {
  Observable<std::string> name;
  Observable<bool> isOn{false};
  Observable<int> submitted{0};
  Observable<int> cancelled{0};
  Observable<bool> enabled{true};
};

// The closures share ownership of `form` but hold `log` as a plain pointer, so the caller's vector
// must outlive the view. Tests declare the log first for that reason: locals are destroyed in
// reverse order.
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
                                 // Logs the path, so the file dropped below shows up as
                                 // "/tmp/a.pdf". Text items are turned away by the declared kind
                                 // and leave no entry.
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

  // The last letter takes two bytes in UTF-8 yet is typed as one key event, and one delete below
  // removes it whole, leaving "Zo".
  tester.type(NodeQuery::id("name"), "Zoë");
  EXPECT_EQ(form->name.peek(), "Zoë");
  EXPECT_TRUE(tester.pressKey(KeyCode::kDelete));
  EXPECT_EQ(form->name.peek(), "Zo");
  // No new focus is needed: the field still has it from `type`, so Return submits there.
  tester.pressKey(KeyCode::kReturn);
  EXPECT_EQ(form->submitted.peek(), 1);
  tester.pressKey(KeyCode::kEscape);
  EXPECT_EQ(form->cancelled.peek(), 1);

  tester.tap(NodeQuery::id("notify"));
  EXPECT_TRUE(form->isOn.peek());

  tester.pressKey(KeyCode::kS, Modifier::kCommand);
  form->enabled.set(false);
  // The button is disabled by the body running again with `enabled` false, so that has to happen
  // before the shortcut is tried.
  tester.settle();
  EXPECT_FALSE(
      tester.pressKey(KeyCode::kS, Modifier::kCommand));  // disabled buttons ignore shortcuts
  // The third attempt to save. The final log holds a single "save", from the shortcut pressed
  // while the button was enabled.
  EXPECT_FALSE(tester.tap(NodeQuery::label("Save")));

  EXPECT_FALSE(
      tester.drop(NodeQuery::id("dropZone"), {DropItem{DropItem::Kind::text, "", "words"}}));
  EXPECT_TRUE(
      tester.drop(NodeQuery::id("dropZone"), {DropItem{DropItem::Kind::fileURL, "/tmp/a.pdf"}}));

  tester.hover(NodeQuery::id("hoverZone"));
  // Moving within the zone is not a second entry: two hovers and one end of hover log "in" once
  // and "out" once.
  tester.hover(NodeQuery::id("hoverZone"));
  tester.endHover();
  EXPECT_EQ(log, (std::vector<std::string>{"save", "/tmp/a.pdf", "in", "out"}));
}

// Wraps a `TextView` and logs the calls that make, update and dismantle it, so a test can compare
// their exact order. The log is held as a plain pointer and must outlive the host, which may still
// dismantle the view late.
class FieldBridge final : public PlatformViewBridge {
 public:
  // Outlives the individual bridges: each evaluation of the body makes a new `FieldBridge`, yet
  // the log reads "update 1", "update 2", because the count lives here and not in the bridge.
  struct Coordinator {
    int updates = 0;
  };
  FieldBridge(std::string text, std::vector<std::string>* log)
      : text_(std::move(text)), log_(log) {}
  std::shared_ptr<void> makeCoordinator() override { return std::make_shared<Coordinator>(); }
  // Leaves the text unset, as the first `updateView` follows and fills it in; that is why the log
  // starts with "make", "update 1".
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
    // Written only when it differs, so an update that brings the same text leaves the view's
    // content untouched.
    if (text.string() != text_) text.setString(text_);
  }
  void dismantleView(PlatformView&, BridgeContext&) override { log_->push_back("dismantle"); }
  std::optional<Size> sizeThatFits(std::optional<double> w, std::optional<double>,
                                   PlatformView&) override {
    // Takes the width it is offered, or 200 when none is. The fixed height of 40 is what the test
    // finds again in the editor's frame.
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
        // An empty node takes the bridge out of the tree, which is what makes the host dismantle
        // its view.
        if (!form->enabled.get()) return Node();
        return PlatformViewNode(std::make_shared<FieldBridge>(form->name.get(), &log)).id("editor");
      }));
  ViewTester tester(*view, env);
  // The body reads `name`, so it runs again and hands over a second bridge. The same view is
  // updated with it: the log gains "update 2" but no second "make".
  form->name.set("hello");
  tester.settle();
  auto* editor = tester.require(NodeQuery::id("editor")).lifecycleExtras().platformView.get();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(static_cast<TextView*>(editor)->string(), "hello");
  EXPECT_EQ(editor->frame.height(), 40);
  form->enabled.set(false);
  tester.settle();
  EXPECT_EQ(log, (std::vector<std::string>{"make", "update 1", "update 2", "dismantle"}));
}

TEST(ViewTesterTest,
     ABridgeIsUpdatedOnlyWhenTheBodyThatMadeItIsMadeAgainAndTicksRedrawOnlyTheTimeline) {
  platform::TestEnvironment env;
  auto form = std::make_shared<Form>();
  std::vector<std::string> log;
  // Counts the timeline's evaluations. The text has `1 + frames % 8` letters: 2 on frame 1, 8 on
  // frame 7, 1 on frame 8, so neighbouring frames differ in width.
  int frames = 0;
  auto field = std::make_shared<FunctionView>([form, &log](ViewContext&) {
    return PlatformViewNode(std::make_shared<FieldBridge>(form->name.get(), &log)).id("editor");
  });
  auto badge = std::make_shared<FunctionView>(
      [form](ViewContext&) { return Text(form->isOn.get() ? "on" : "off").id("badge"); });
  auto view =
      std::make_shared<HostingView>(std::make_shared<FunctionView>([=, &frames](ViewContext&) {
        // `field` and `badge` are embedded as views with bodies of their own, so each depends on
        // what it reads itself: `name` for the one, `isOn` for the other. The timeline reads
        // neither.
        return VStack(
            {embed(field), embed(badge),
             HStack(VerticalAlignment::center, 0,
                    {TimelineView(std::chrono::nanoseconds(0),
                                  [&frames](std::chrono::system_clock::time_point) {
                                    // Wider on every frame, so that a tick must lay out.
                                    return Text(std::string(1 + ++frames % 8, 'w')).id("tick");
                                  }),
                     Text("after").id("after")})});
      }));
  ViewTester tester(*view, env);
  // The log once the tester has settled the first evaluation. The later checks against it show
  // that neither the badge nor the ticks reached the bridge.
  const std::vector<std::string> made{"make", "update 1"};
  ASSERT_EQ(log, made);
  form->isOn.set(true);  // read by the badge alone: the field's body, and its bridge, are kept
  tester.settle();
  EXPECT_EQ(tester.require(NodeQuery::id("badge")).text(), "on");
  // Taken after the badge change has settled, so that the difference below counts just what the
  // clock brought about.
  const int before = frames;
  const double tickWidth = tester.frame(NodeQuery::id("tick")).width();
  tester.advance(std::chrono::milliseconds(20));  // one frame
  EXPECT_EQ(frames, before + 1);
  EXPECT_NE(tester.frame(NodeQuery::id("tick")).width(), tickWidth);
  // The stack has no spacing, so the next text must start exactly where the tick ends. This
  // catches a tick that resizes its own node but leaves its neighbour behind.
  EXPECT_EQ(tester.frame(NodeQuery::id("after")).minX(),
            tester.frame(NodeQuery::id("tick")).maxX());
  tester.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(log, made);
  form->name.set("hello");  // the field's body is made again: its new bridge updates the view
  tester.settle();
  EXPECT_EQ(log, (std::vector<std::string>{"make", "update 1", "update 2"}));
  auto* editor = tester.require(NodeQuery::id("editor")).lifecycleExtras().platformView.get();
  EXPECT_EQ(static_cast<TextView*>(editor)->string(), "hello");
}

TEST(ViewTesterTest, ATickWhoseContentKeepsItsSizePlacesItWhereTheLastOneWasAndOneThatGrowsMoves) {
  platform::TestEnvironment env;
  int frames = 0;
  // Letters in the ticking text. It is a plain variable, not an `Observable`, so changing it
  // evaluates nothing; the next tick picks it up.
  int width = 2;
  // Builds the same tree either with a running timeline or with its content placed directly, so
  // that the second form can serve as the reference for the first. The content ignores the time it
  // is given, hence the empty one.
  const auto tree = [&frames, &width](bool ticking) {
    const auto content = [&frames, &width](std::chrono::system_clock::time_point) {
      ++frames;
      // With `width` 2 the text is "ab" on odd frames and "ac" on even ones.
      std::string text(static_cast<std::size_t>(width), 'a');
      text.back() = frames % 2 ? 'b' : 'c';  // a new text of the same size on every frame
      return Text(text).padding(3).id("tick");
    };
    Node tick = ticking ? TimelineView(std::chrono::nanoseconds(0), content) : content({});
    return VStack({Text("above").id("above"),
                   HStack(VerticalAlignment::center, 4,
                          {Text("left").id("left"), tick, Text("after").id("after")})
                       .padding(10)})
        .frame(FrameSpec{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt, Alignment::topLeading()});
  };
  auto view = std::make_shared<HostingView>(
      std::make_shared<FunctionView>([&](ViewContext&) { return tree(true); }));
  // The reference view below gets the same size, as frames can only be compared when both trees
  // are laid out in equal space.
  view->setFrameSize({300, 200});
  ViewTester tester(*view, env);
  const auto framesOf = [](ViewTester& t) {
    // The order of the ids matters: index 3 is "after", which the check on the widened text relies
    // on.
    std::vector<Rect> out;
    for (const char* id : {"above", "left", "tick", "after"})
      out.push_back(t.frame(NodeQuery::id(id)));
    return out;
  };
  const auto laidOutFromScratch = [&] {
    const int frame = frames;
    auto fresh = std::make_shared<HostingView>(std::make_shared<FunctionView>([&](ViewContext&) {
      // The content raises the counter before using it, so it is set one lower on each evaluation:
      // at frame 5 it becomes 4, then 5 again, and the letter is the same "b". Running the body
      // twice does no harm to that.
      frames = frame - 1;  // the same text as the tick made
      return tree(false);
    }));
    fresh->setFrameSize({300, 200});
    // Settles the fresh view on the same environment without moving its manual clock, so no time
    // passes for the ticking view.
    ViewTester freshTester(*fresh, env);
    auto laidOut = framesOf(freshTester);
    // Puts the counter back, so that building the reference does not change which letter the
    // ticking view shows next.
    frames = frame;
    return laidOut;
  };
  // The id sits on the padding around the text, so the text itself is the first child. It is
  // copied into a string because the tick replaces the content.
  const std::string before = tester.require(NodeQuery::id("tick")).children.front().data().text();
  const auto placed = framesOf(tester);
  tester.advance(std::chrono::milliseconds(20));  // one frame
  const std::string after = tester.require(NodeQuery::id("tick")).children.front().data().text();
  EXPECT_NE(after, before);
  EXPECT_EQ(framesOf(tester), placed);  // the new content stands where the last one was
  EXPECT_EQ(framesOf(tester), laidOutFromScratch());
  width = 6;  // wider from the next frame: what follows it moves
  tester.advance(std::chrono::milliseconds(20));
  // Growing from 2 to 6 letters must push the neighbour to the right. The comparison after it then
  // checks that all four frames are where a full layout puts them.
  EXPECT_GT(tester.frame(NodeQuery::id("after")).minX(), placed[3].minX());
  EXPECT_EQ(framesOf(tester), laidOutFromScratch());
}

TEST(ViewTesterTest, ATickInABackgroundThatResizesPlacesTheBackgroundAloneAsAFreshLayoutWould) {
  platform::TestEnvironment env;
  // A sheen that changes its size on every frame, in a button's background: nothing else moves.
  // Narrower than the button its stack keeps its size; wider, the stack grows with it.
  for (double base : {10.0, 40.0}) {
    // Starts again for each base. The sheen is 10 to 12 wide for the first and 40 to 42 for the
    // second, and since `frames % 3` changes on each frame, neighbouring frames differ in width.
    int frames = 0;
    const auto tree = [&frames, base](bool ticking) {
      const auto sheen = [&frames, base](std::chrono::system_clock::time_point) {
        ++frames;
        return Rectangle().frame(base + frames % 3, 8).offset(frames % 2, 0).id("sheen");
      };
      Node content = ticking ? TimelineView(std::chrono::nanoseconds(0), sheen) : sheen({});
      // The button's size comes from its padded text; the stack with the circle and the sheen lies
      // behind it, so its growth must not reach the row.
      return HStack(VerticalAlignment::center, 4,
                    {Text("left").id("left"),
                     Text("send").padding(4).background(ZStack({Circle(), content})).id("send"),
                     Text("after").id("after")});
    };
    const auto framesOf = [](ViewTester& t) {
      std::vector<Rect> out;
      // Index 1 is the button, 2 the sheen and 3 the text after it, as the checks below use them.
      for (const char* id : {"left", "send", "sheen", "after"})
        out.push_back(t.frame(NodeQuery::id(id)));
      return out;
    };
    auto view = std::make_shared<HostingView>(
        std::make_shared<FunctionView>([&](ViewContext&) { return tree(true); }));
    view->setFrameSize({200, 60});
    ViewTester tester(*view, env);
    const auto before = framesOf(tester);
    tester.advance(std::chrono::milliseconds(20));  // one frame
    const auto ticked = framesOf(tester);
    // The sheen has to change, or the two checks after it would hold without a tick having done
    // anything.
    EXPECT_NE(ticked[2], before[2]) << base;
    EXPECT_EQ(ticked[1], before[1]) << base;
    EXPECT_EQ(ticked[3], before[3]) << base;
    const int frame = frames;
    auto fresh = std::make_shared<HostingView>(std::make_shared<FunctionView>([&](ViewContext&) {
      // Set one lower because the sheen raises it first; its width and offset then come out as in
      // the ticked frame.
      frames = frame - 1;  // the same sheen as the tick made
      return tree(false);
    }));
    fresh->setFrameSize({200, 60});
    ViewTester freshTester(*fresh, env);
    EXPECT_EQ(framesOf(freshTester), ticked) << base;
  }
}

// A label whose size follows its text alone, counting what it is asked to measure.
class LabelBridge final : public PlatformViewBridge {
 public:
  // The counter is shared by all bridges of a test, so it goes on across replacements. The log is
  // optional and may be null when a test cares about measuring alone.
  LabelBridge(std::string text, int* measures, std::vector<std::string>* log = nullptr)
      : text_(std::move(text)), measures_(measures), log_(log) {}
  std::shared_ptr<PlatformView> makeView(BridgeContext&) override {
    if (log_) log_->push_back("make");
    return std::make_shared<TextView>();
  }
  void updateView(PlatformView& view, BridgeContext&) override {
    if (log_) log_->push_back("update");
    static_cast<TextView&>(view).setString(text_);
  }
  void dismantleView(PlatformView&, BridgeContext&) override {
    if (log_) log_->push_back("dismantle");
  }
  std::optional<Size> sizeThatFits(std::optional<double>, std::optional<double>,
                                   PlatformView& view) override {
    ++*measures_;
    // Ten units for each byte, so "ab" is 20 wide and "abcd" 40. The text is read from the view,
    // so `updateView` must have run before the size is asked for.
    return Size{10.0 * static_cast<double>(static_cast<TextView&>(view).string().size()), 20};
  }
  // Lets the host keep a measured size for as long as it is handed the same bridge. It holds here
  // because the proposed width and height are ignored; a bridge that used them could not promise
  // this.
  bool sizeFollowsOnlyTheBridge() const override { return true; }

 private:
  std::string text_;
  int* measures_;
  std::vector<std::string>* log_;
};

TEST(ViewTesterTest, ABridgeHandedOverUnchangedKeepsItsSizeAndANewOneIsMeasured) {
  platform::TestEnvironment env;
  auto form = std::make_shared<Form>();
  form->name.set("ab");
  int measures = 0;
  auto label = std::make_shared<FunctionView>([form, &measures](ViewContext&) {
    return HStack(
        VerticalAlignment::center, 0,
        {PlatformViewNode(std::make_shared<LabelBridge>(form->name.get(), &measures)).id("label"),
         Text("next").id("next")});
  });
  auto badge = std::make_shared<FunctionView>(
      [form](ViewContext&) { return Text(form->isOn.get() ? "on" : "off").id("badge"); });
  // The closure copies the pointers, so the same `label` and `badge` views are embedded on each
  // evaluation and keep their own bodies.
  auto view = std::make_shared<HostingView>(std::make_shared<FunctionView>([=](ViewContext&) {
    return VStack({embed(label), embed(badge)});
  }));
  ViewTester tester(*view, env);
  EXPECT_EQ(tester.frame(NodeQuery::id("label")).width(), 20);
  // A snapshot and not a fixed number: how often the first layout measures is left open, and only
  // an increase from here on matters.
  const int before = measures;
  form->isOn.set(true);  // the label's body is kept: its bridge and what it measured are too
  tester.settle();
  EXPECT_EQ(tester.require(NodeQuery::id("badge")).text(), "on");
  EXPECT_EQ(measures, before);
  form->name.set("abcd");  // a new bridge: measured again, and what holds it follows
  tester.settle();
  EXPECT_GT(measures, before);
  EXPECT_EQ(tester.frame(NodeQuery::id("label")).width(), 40);
  // With the label grown from 20 to 40, its neighbour must have moved as well, not just the
  // label's own frame.
  EXPECT_EQ(tester.frame(NodeQuery::id("next")).minX(),
            tester.frame(NodeQuery::id("label")).maxX());
}

TEST(ViewTesterTest, ASettledSubtreeHandedOverKeepsItsBridgedViewUntilItLeaves) {
  platform::TestEnvironment env;
  auto form = std::make_shared<Form>();
  int measures = 0;
  std::vector<std::string> log;
  // A row made once and handed over on every evaluation, as a transcript keeps its rows.
  Node row =
      HStack(VerticalAlignment::center, 0,
             {PlatformViewNode(std::make_shared<LabelBridge>("ab", &measures, &log)).id("label"),
              Text("next").id("next")})
          .id("row");
  // `row` is captured by value, so the evaluations return copies of one node that carry the same
  // bridge object. Nothing inside it reads state; the badge and the choice whether to show the row
  // do.
  auto view = std::make_shared<HostingView>(std::make_shared<FunctionView>([=](ViewContext&) {
    return VStack(
        {Text(form->isOn.get() ? "on" : "off").id("badge"), form->enabled.get() ? row : Node()});
  }));
  ViewTester tester(*view, env);
  const std::vector<std::string> made{"make", "update"};
  ASSERT_EQ(log, made);
  // The condition the rest depends on: the host has marked the row as settled, so what follows
  // tests that it is carried over and not built again.
  EXPECT_TRUE(tester.require(NodeQuery::id("row")).isSettled);
  // Kept just to compare identity later: an equal pointer means the host still shows the very view
  // it made first.
  const PlatformView* shown =
      tester.require(NodeQuery::id("label")).lifecycleExtras().platformView.get();
  ASSERT_NE(shown, nullptr);
  const int before = measures;
  // Two changes, so the row is handed over twice more, and the badge ends on "off" as it began.
  for (bool on : {true, false}) {
    form->isOn.set(on);
    tester.settle();
    EXPECT_EQ(tester.require(NodeQuery::id("badge")).text(), on ? "on" : "off");
  }
  EXPECT_EQ(log, made);  // the view is neither dismantled nor updated
  EXPECT_EQ(tester.require(NodeQuery::id("label")).lifecycleExtras().platformView.get(), shown);
  EXPECT_EQ(measures, before);
  EXPECT_EQ(tester.frame(NodeQuery::id("label")).width(), 20);
  EXPECT_EQ(tester.frame(NodeQuery::id("next")).minX(),
            tester.frame(NodeQuery::id("label")).maxX());
  // The closure still holds `row`, so the dismantling comes from its absence in the tree and not
  // from the node being destroyed.
  form->enabled.set(false);  // the row leaves, and its view with it
  tester.settle();
  EXPECT_EQ(log, (std::vector<std::string>{"make", "update", "dismantle"}));
}

// Written from both sides: the button opens the popover and a click outside sets the flag back, a
// drag turns `isTargeted` on and off, and the picker stores the chosen tag in `sort`.
struct Presentation {
  Observable<bool> isPopoverShown{false};
  Observable<bool> isTargeted{false};
  Observable<std::string> sort{"name"};
};

// `log` is used when a popover or menu button is pressed and at no other time, which is why a test
// that presses none of them can pass null.
std::shared_ptr<HostingView> presentationView(std::shared_ptr<Presentation> state,
                                              std::vector<std::string>* log) {
  return std::make_shared<HostingView>(std::make_shared<FunctionView>([state, log](ViewContext&) {
    return VStack(
        {Button("Sources", [state] { state->isPopoverShown.set(true); })
             .popover(state->isPopoverShown.binding(),
                      [log] { return Button("Open link", [log] { log->push_back("link"); }); }),
         Text("message").id("message").contextMenu(
             {Button("Copy", [log] { log->push_back("copy"); }),
              Button("Delete", [log] { log->push_back("delete"); })}),
         Picker("Sort", state->sort.binding(), {{"Name", "name"}, {"Date", "date"}}).id("sort"),
         Text("target").id("target").onDrop(
             {DropItem::Kind::fileURL, DropItem::Kind::image},
             [](const std::vector<DropItem>&, Point) { return true; },
             state->isTargeted.binding())});
  }));
}

TEST(ViewTesterTest, PopoversAndContextMenusShowTheirContentOnlyWhileOpen) {
  platform::TestEnvironment env;
  auto state = std::make_shared<Presentation>();
  std::vector<std::string> log;
  auto view = presentationView(state, &log);
  ViewTester tester(*view, env);

  EXPECT_FALSE(tester.exists(NodeQuery::label("Open link")));
  tester.tap(NodeQuery::label("Sources"));
  // Read after the tap has settled, so the anchor and the popover's content come from the same
  // layout; the content starts at the button's lower edge.
  Rect anchor = tester.frame(NodeQuery::label("Sources"));
  EXPECT_EQ(tester.frame(NodeQuery::label("Open link")).minY(), anchor.maxY());
  tester.tap(NodeQuery::label("Open link"));
  EXPECT_EQ(log, (std::vector<std::string>{"link"}));
  // Sent straight to the host as a press without a release: the press by itself has to close the
  // popover and write false through the binding.
  view->mouseEvent(platform::Event::mouse(platform::EventType::leftMouseDown, {-50, -50}),
                   {-50, -50});  // a click outside closes it
  tester.settle();
  EXPECT_FALSE(state->isPopoverShown.peek());
  EXPECT_FALSE(tester.exists(NodeQuery::label("Open link")));

  EXPECT_FALSE(tester.exists(NodeQuery::label("Copy")));
  EXPECT_FALSE(tester.tap(NodeQuery::text("message")));  // a primary click opens nothing
  EXPECT_TRUE(tester.openContextMenu(NodeQuery::text("message")));
  EXPECT_TRUE(tester.exists(NodeQuery::label("Delete")));
  tester.tap(NodeQuery::label("Copy"));
  EXPECT_FALSE(tester.exists(NodeQuery::label("Delete")));  // choosing an item closes the menu

  // Opens the menu a second time through a real secondary press, where `openContextMenu` above
  // asked the host directly; both ways must show the same items.
  Point center = tester.frame(NodeQuery::id("message")).center();
  view->mouseEvent(platform::Event::mouse(platform::EventType::rightMouseDown, center), center);
  tester.settle();
  EXPECT_TRUE(tester.exists(NodeQuery::label("Delete")));
  view->mouseEvent(platform::Event::mouse(platform::EventType::leftMouseDown, {1, 1}), {1, 1});
  tester.settle();
  EXPECT_FALSE(tester.exists(NodeQuery::label("Delete")));  // a click elsewhere dismisses it
  // The menu was opened twice but dismissed without a choice the second time, so there is one
  // "copy" and no "delete".
  EXPECT_EQ(log, (std::vector<std::string>{"link", "copy"}));
}

TEST(ViewTesterTest, PickersTakeOnlyTheirOwnOptionsAndDropTargetsLightUpDuringADrag) {
  platform::TestEnvironment env;
  auto state = std::make_shared<Presentation>();
  auto view = presentationView(state, nullptr);
  ViewTester tester(*view, env);

  EXPECT_TRUE(tester.select(NodeQuery::id("sort"), "date"));
  // A tag that is not among the options is refused and must leave the binding at "date".
  EXPECT_FALSE(tester.select(NodeQuery::id("sort"), "size"));
  EXPECT_EQ(state->sort.peek(), "date");

  DropItem text{DropItem::Kind::text, "", "words", {}};
  DropItem file{DropItem::Kind::fileURL, "/tmp/a.txt", "", {}};
  EXPECT_FALSE(tester.dragEnter(NodeQuery::id("target"), {text}));
  EXPECT_FALSE(state->isTargeted.peek());
  // One fitting item is enough: the file makes the mixed drag acceptable, while the text alone was
  // refused and did not light up the target.
  EXPECT_TRUE(tester.dragEnter(NodeQuery::id("target"), {text, file}));
  EXPECT_TRUE(state->isTargeted.peek());
  tester.dragExit();
  EXPECT_FALSE(state->isTargeted.peek());
  tester.dragEnter(NodeQuery::id("target"), {file});
  // No `dragExit` comes before or after, so the drop itself has to clear the targeted flag.
  EXPECT_TRUE(tester.drop(NodeQuery::id("target"), {file}));
  EXPECT_FALSE(state->isTargeted.peek());
}

TEST(ViewTesterTest, DropTargetsTakeOnlyItemsOfTheTypesTheyName) {
  platform::TestEnvironment env;
  std::vector<std::vector<DropItem>> dropped;
  // Records what arrives, item by item, so the test sees which items the host passed on and not
  // merely that a drop was taken.
  auto handler = [&](const std::vector<DropItem>& items, Point) {
    dropped.push_back(items);
    return true;
  };
  auto view = std::make_shared<HostingView>(std::make_shared<FunctionView>([&](ViewContext&) {
    return VStack({Text("svg").id("svg").onDrop({TypeIdentifier::kSVGImage}, handler),
                   Text("any").id("any").onDrop({TypeIdentifier::kFileURL, TypeIdentifier::kImage,
                                                 TypeIdentifier::kSVGImage},
                                                handler)});
  }));
  ViewTester tester(*view, env);
  DropItem png{DropItem::Kind::image, "", "", {1}, {TypeIdentifier::kPNG}};
  DropItem svg{DropItem::Kind::image, "", "", {'<'}, {TypeIdentifier::kSVGImage}};
  // Names no type identifiers, unlike the images above, and is still accepted as a file URL below,
  // so its kind must be enough.
  DropItem file{DropItem::Kind::fileURL, "/tmp/a.pdf"};
  DropItem text{DropItem::Kind::text, "", "words"};

  // Neither item is an SVG image, so the handler is not called and `dropped` stays empty.
  EXPECT_FALSE(tester.drop(NodeQuery::id("svg"), {png, file}));
  EXPECT_TRUE(tester.drop(NodeQuery::id("svg"), {png, svg, file}));
  EXPECT_FALSE(tester.drop(NodeQuery::id("any"), {text}));
  EXPECT_TRUE(tester.drop(NodeQuery::id("any"), {text, png, svg, file}));
  // Two entries for four drops, as refused ones leave none. The accepted ones lose what the target
  // does not name, the PNG and the file in the first and the text in the second, and keep their
  // order.
  EXPECT_EQ(dropped, (std::vector<std::vector<DropItem>>{{svg}, {png, svg, file}}));
}

TEST(ViewTesterTest, TapGesturesFireOnTheClickThatCompletesTheirCount) {
  platform::TestEnvironment env;
  std::vector<std::string> log;
  auto view = std::make_shared<HostingView>(std::make_shared<FunctionView>([&](ViewContext&) {
    // The double tap sits on the inner text and the single tap on the stack around it, so each
    // click has two candidates.
    return VStack({ZStack({Text("row").id("row").onTapGesture([&] { log.push_back("open"); }, 2)})
                       .onTapGesture([&] { log.push_back("select"); }),
                   Text("alone").id("alone").onTapGesture([&] { log.push_back("alone"); }, 2)});
  }));
  ViewTester tester(*view, env);

  // A click that does not complete the double tap reaches the single tap around it.
  EXPECT_TRUE(tester.tap(NodeQuery::id("row")));
  EXPECT_EQ(log, (std::vector<std::string>{"select"}));
  log.clear();
  // Click 1 does not complete the pair and goes to the outer gesture; click 2 completes it and is
  // not passed on, hence one "select" and one "open".
  tester.tap(NodeQuery::id("row"), 2);
  EXPECT_EQ(log, (std::vector<std::string>{"select", "open"}));
  log.clear();
  // The count starts over after each pair: clicks 2 and 4 open, clicks 1 and 3 select.
  tester.tap(NodeQuery::id("row"), 4);
  EXPECT_EQ(log, (std::vector<std::string>{"select", "open", "select", "open"}));
  log.clear();

  // With no gesture around it, a lone first click is taken by nobody and the tap reports false.
  EXPECT_FALSE(tester.tap(NodeQuery::id("alone")));
  EXPECT_TRUE(tester.tap(NodeQuery::id("alone"), 2));
  // Reports on click 3, which completes nothing, although click 2 did fire the gesture.
  EXPECT_FALSE(tester.tap(NodeQuery::id("alone"), 3));
  EXPECT_EQ(log, (std::vector<std::string>{"alone", "alone"}));  // the second click of three
}

TEST(ViewTesterTest, CustomButtonStylesSeeThePressAndTheActionRunsOnRelease) {
  platform::TestEnvironment env;
  int taps = 0;
  auto view = std::make_shared<HostingView>(std::make_shared<FunctionView>([&](ViewContext&) {
    return Button("Send", [&] { ++taps; })
        .buttonStyle(CustomButtonStyle([](const ButtonStyleConfiguration& configuration) {
          // The id goes on the styled label, so its opacity tells from outside whether the style
          // was run with the pressed state.
          return configuration.label.opacity(configuration.isPressed ? 0.5 : 1).id("face");
        }));
  }));
  ViewTester tester(*view, env);
  EXPECT_EQ(tester.require(NodeQuery::id("face")).opacity, 1);
  tester.mouseDown(NodeQuery::label("Send"));
  EXPECT_EQ(tester.require(NodeQuery::id("face")).opacity, 0.5);
  // Still zero between press and release: the press changes the look and nothing else.
  EXPECT_EQ(taps, 0);
  tester.mouseUp();
  EXPECT_EQ(tester.require(NodeQuery::id("face")).opacity, 1);
  EXPECT_EQ(taps, 1);
}

TEST(ViewTesterTest, LabelsFollowCombinedAndHiddenAccessibilityElements) {
  platform::TestEnvironment env;
  auto view = std::make_shared<HostingView>(std::make_shared<FunctionView>([](ViewContext&) {
    return VStack(
        {HStack({SystemImage("doc").accessibilityHidden(), Text("Groceries"), Text("Yesterday")})
             .accessibilityElement(AccessibilityChildBehavior::combine)
             .id("row"),
         Button("Close", [] {}).accessibilityHidden(),
         Button("Pin", [] {}).accessibilityLabel("Keep above other windows")});
  }));
  ViewTester tester(*view, env);
  // Compares the nodes themselves. That works because no action lies between the two lookups, so
  // both walk the same tree.
  EXPECT_EQ(tester.find(NodeQuery::label("Groceries, Yesterday")),
            tester.find(NodeQuery::id("row")));
  EXPECT_FALSE(tester.exists(NodeQuery::label("Close")));
  // An explicit label takes the place of the title, so the button can no longer be found as "Pin".
  EXPECT_FALSE(tester.exists(NodeQuery::label("Pin")));
  EXPECT_TRUE(tester.exists(NodeQuery::label("Keep above other windows")));
}

TEST(TextViewTest, EditsKeepSelectionMarkedTextAndAttributesInUtf16Units) {
  TextView text;
  EXPECT_TRUE(text.isShowingPlaceholder());
  text.insertText("Hi 😀");
  EXPECT_EQ(text.length(), 5u);  // the emoji is two UTF-16 units
  text.addAttribute("foregroundColor", "accentColor", {0, 2});
  // Units 3 and 4 are the two halves of the emoji, after "Hi" and the space. With a selection,
  // deleting backward removes the selection and no further character.
  text.setSelectedRange({3, 2});
  text.deleteBackward();
  EXPECT_EQ(text.string(), "Hi ");
  // Text still being composed, as an input method sets it, with the caret behind its two letters.
  text.setMarkedText("ni", {2, 0});
  EXPECT_TRUE(text.hasMarkedText());
  // Replaces the marked letters instead of following them: the result is "Hi 你", not "Hi ni你".
  text.insertText("你");
  EXPECT_FALSE(text.hasMarkedText());
  EXPECT_EQ(text.string(), "Hi 你");
  // The edits all took place behind unit 2, so the run over "Hi" keeps its range and its value.
  EXPECT_EQ(text.attributeRuns().front(),
            (AttributeRun{{0, 2}, {{"foregroundColor", "accentColor"}}}));

  std::vector<std::string> commands;
  // Returning true claims the command. Plain Return is therefore logged but adds no line, while
  // Option-Return gets false, is carried out by the text view and puts the single newline at the
  // end.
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
