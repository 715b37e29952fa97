// A change re-evaluates only the components whose bodies read it: the rest keep their bodies, and
// a geometry reader kept with its body makes its content once per size.
#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel::ui {
namespace {

using platform::TestEnvironment;

struct Counts {
  int root = 0, first = 0, second = 0, geometry = 0;
};

struct Rows {
  Observable<std::string> first{"a"};   // read by the first row only
  Observable<std::string> second{"b"};  // read by the second row only
  Observable<int> columns{1};           // read by the root
};

Node row(std::shared_ptr<Rows> rows, std::shared_ptr<Counts> counts, bool first) {
  return embed(std::make_shared<FunctionView>([rows, counts, first](ViewContext&) {
    ++(first ? counts->first : counts->second);
    return Text(first ? rows->first.get() : rows->second.get()).id(first ? "first" : "second");
  }));
}

TEST(ComponentInvalidationTest, AStateReadByOneRowReEvaluatesThatRowAlone) {
  TestEnvironment env;
  auto rows = std::make_shared<Rows>();
  auto counts = std::make_shared<Counts>();
  // A picker-like overlay: made once by the root's body, placed by a geometry reader that
  // offsets it for the size it is given.
  auto host = std::make_shared<HostingView>(std::make_shared<FunctionView>([=](ViewContext&) {
    ++counts->root;
    Node badge = Text("badge").frame(40, 20).id("badge");
    return VStack({Text(std::to_string(rows->columns.get())).id("columns"), row(rows, counts, true),
                   row(rows, counts, false),
                   GeometryReader([badge, counts](Size size) {
                     ++counts->geometry;
                     return ZStack(Alignment::topLeading(), {badge}).offset(size.width / 4, 10);
                   }).frame(200, 60)});
  }));
  ViewTester tester(*host, env);
  tester.settle();
  const Counts start = *counts;
  const Rect badge = tester.frame(NodeQuery::id("badge"));

  rows->first.set("a2");
  tester.settle();
  EXPECT_EQ(tester.require(NodeQuery::id("first")).text(), "a2");
  EXPECT_EQ(counts->first, start.first + 1);
  EXPECT_EQ(counts->second, start.second);
  EXPECT_EQ(counts->root, start.root);
  EXPECT_EQ(counts->geometry, start.geometry);  // same size: the content it made is kept

  rows->second.set("b2");
  tester.settle();
  rows->second.set("b3");
  tester.settle();
  EXPECT_EQ(tester.require(NodeQuery::id("second")).text(), "b3");
  EXPECT_EQ(counts->first, start.first + 1);
  EXPECT_EQ(counts->second, start.second + 2);
  EXPECT_EQ(counts->root, start.root);
  EXPECT_EQ(tester.frame(NodeQuery::id("badge")), badge);

  // What the root reads makes its body again, and with it new rows.
  rows->columns.set(2);
  tester.settle();
  EXPECT_EQ(tester.require(NodeQuery::id("columns")).text(), "2");
  EXPECT_EQ(counts->root, start.root + 1);
  EXPECT_EQ(counts->first, start.first + 2);
  EXPECT_EQ(tester.frame(NodeQuery::id("badge")), badge);

  // A view that shows what no property announces asks for the whole tree.
  const Counts before = *counts;
  host->setNeedsUpdate();
  tester.settle();
  EXPECT_EQ(counts->root, before.root + 1);
  EXPECT_EQ(counts->first, before.first + 1);
  EXPECT_EQ(counts->second, before.second + 1);
  EXPECT_EQ(tester.frame(NodeQuery::id("badge")), badge);
}

// A body that reads a part of a value hears only of changes to that part; a plain read of the
// same value by the same body still hears every change.
TEST(ComponentInvalidationTest, ABodyThatReadsAPartOfAValueHearsOnlyOfChangesToThatPart) {
  TestEnvironment env;
  auto words = std::make_shared<Observable<std::vector<std::string>>>();
  auto plainToo = std::make_shared<Observable<bool>>(false);
  int partBodies = 0, wholeBodies = 0;
  auto host = std::make_shared<HostingView>(
      std::make_shared<FunctionView>([=, &partBodies, &wholeBodies](ViewContext&) {
        return VStack({embed(std::make_shared<FunctionView>([=, &partBodies](ViewContext&) {
                         ++partBodies;
                         const bool empty = words->select(
                             [](const std::vector<std::string>& all) { return all.empty(); });
                         if (plainToo->get()) words->get();
                         return Text(empty ? "empty" : "some").id("part");
                       })),
                       embed(std::make_shared<FunctionView>([=, &wholeBodies](ViewContext&) {
                         ++wholeBodies;
                         return Text(std::to_string(words->get().size())).id("whole");
                       }))});
      }));
  ViewTester tester(*host, env);
  tester.settle();
  const int part = partBodies, whole = wholeBodies;
  auto add = [&](const std::string& word) {
    words->modify([&](std::vector<std::string>& all) {
      all.push_back(word);
      return true;
    });
    tester.settle();
  };
  add("one");
  EXPECT_EQ(tester.require(NodeQuery::id("part")).text(), "some");
  EXPECT_EQ(partBodies, part + 1);
  add("two");
  add("three");
  EXPECT_EQ(tester.require(NodeQuery::id("whole")).text(), "3");
  EXPECT_EQ(partBodies, part + 1);
  EXPECT_EQ(wholeBodies, whole + 3);

  plainToo->set(true);
  tester.settle();
  add("four");
  EXPECT_EQ(partBodies, part + 3);
}

// Nodes that never settle (hover handlers, a geometry reader, a timeline, a lifecycle) beside a
// component: a change only that component reads resolves it alone, draws what it now shows and
// lays out what it moved, while the rest keep their lifecycle and the timeline keeps ticking.
TEST(ComponentInvalidationTest, AChangeResolvesOnlyTheComponentsThatReadIt) {
  TestEnvironment env;
  auto word = std::make_shared<Observable<std::string>>("a");
  auto shown = std::make_shared<Observable<bool>>(true);
  int rootBodies = 0, ticks = 0, appeared = 0, disappeared = 0, rowAppeared = 0, rowGone = 0;
  std::vector<Rect> rowReports, keptReports;
  auto host = std::make_shared<HostingView>(std::make_shared<FunctionView>([&](ViewContext&) {
    ++rootBodies;
    std::vector<Node> buttons;
    for (int i = 0; i < 10; ++i) {
      buttons.push_back(
          Button("B" + std::to_string(i), [] {}).onHover([](bool) {}).id("b" + std::to_string(i)));
    }
    return VStack({HStack({embed(std::make_shared<FunctionView>(
                               [word](ViewContext&) { return Text(word->get()).id("word"); })),
                           Text("after").id("after")}),
                   embed(std::make_shared<FunctionView>([&, shown](ViewContext&) -> Node {
                     if (!shown->get()) return Text("none").id("none");
                     return Text("row")
                         .id("row")
                         .onAppear([&] { ++rowAppeared; })
                         .onDisappear([&] { ++rowGone; })
                         .onGeometryChange("", [&](Rect frame) { rowReports.push_back(frame); });
                   })),
                   VStack(std::move(buttons)), GeometryReader([](Size size) {
                                                 return Text(std::to_string(size.width));
                                               }).frame(80, 20),
                   TimelineView(std::chrono::milliseconds(100),
                                [&](std::chrono::system_clock::time_point) {
                                  ++ticks;
                                  return Text("tick").frame(40, 10);
                                }),
                   Text("kept")
                       .onAppear([&] { ++appeared; })
                       .onDisappear([&] { ++disappeared; })
                       .onGeometryChange("", [&](Rect frame) { keptReports.push_back(frame); })});
  }));
  host->setFrameSize({400, 600});
  ViewTester tester(*host, env);
  tester.settle();
  const double after = tester.frame(NodeQuery::id("after")).minX();
  const std::size_t resolutions = host->resolutionCount();
  const int roots = rootBodies;

  word->set("a much longer word");
  tester.settle();
  EXPECT_EQ(tester.require(NodeQuery::id("word")).text(), "a much longer word");
  EXPECT_GT(tester.frame(NodeQuery::id("after")).minX(), after);
  EXPECT_EQ(host->resolutionCount() - resolutions, 2u);  // the component and its text
  EXPECT_EQ(rootBodies, roots);
  // What lies below a component that grew moves down from it, resolved or not.
  const auto below = [&](const NodeQuery& query) {
    return tester.frame(query).minY() - tester.frame(NodeQuery::id("word")).minY();
  };
  const Rect button = tester.frame(NodeQuery::id("b0"));
  const double buttonBelow = below(NodeQuery::id("b0")), keptBelow = below(NodeQuery::text("kept"));
  const double line = tester.frame(NodeQuery::id("word")).height();
  word->set("two\nlines");
  tester.settle();
  const double grown = tester.frame(NodeQuery::id("word")).height() - line;
  EXPECT_GT(grown, 0);
  EXPECT_NEAR(below(NodeQuery::id("b0")), buttonBelow + grown, 0.5);
  EXPECT_NEAR(below(NodeQuery::text("kept")), keptBelow + grown, 0.5);
  ASSERT_FALSE(keptReports.empty());
  EXPECT_EQ(keptReports.back(), tester.frame(NodeQuery::text("kept")));
  EXPECT_EQ(tester.frame(NodeQuery::id("b0")).width(), button.width());

  // A component whose change takes a node with a lifecycle away and brings another; the one
  // that comes back reports where it is again.
  const std::size_t rowReported = rowReports.size(), keptReported = keptReports.size();
  shown->set(false);
  tester.settle();
  EXPECT_TRUE(tester.exists(NodeQuery::id("none")));
  EXPECT_EQ(rowGone, 1);
  shown->set(true);
  tester.settle();
  EXPECT_EQ(rowAppeared, 2);
  EXPECT_EQ(rowReports.size(), rowReported + 1);
  EXPECT_EQ(appeared, 1);
  EXPECT_EQ(disappeared, 0);
  EXPECT_EQ(rootBodies, roots);
  EXPECT_EQ(keptReports.size(), keptReported);  // it did not move (a row as tall came back)

  const int ticked = ticks;
  tester.advance(std::chrono::milliseconds(250));
  EXPECT_GE(ticks, ticked + 2);

  // What the host holds (here: a whole update asked for) is resolved from the root.
  const std::size_t partial = host->resolutionCount();
  host->setNeedsUpdate();
  tester.settle();
  EXPECT_GT(host->resolutionCount() - partial, 20u);
  EXPECT_EQ(tester.require(NodeQuery::id("word")).text(), "two\nlines");
  EXPECT_EQ(disappeared, 0);
}

// What a place reads while it is resolved (an environment its modifier makes, a binding that
// presents a popover or moves the focus) is its component's: a change to it resolves that
// component again, and with it what the change reaches, but not its siblings.
TEST(ComponentInvalidationTest, ReadsWhileResolvingReachTheComponentWhosePlaceMadeThem) {
  TestEnvironment env;
  auto dark = std::make_shared<Observable<bool>>(false);
  auto presented = std::make_shared<Observable<bool>>(false);
  auto focused = std::make_shared<Observable<bool>>(false);
  auto text = std::make_shared<Observable<std::string>>("");
  auto other = std::make_shared<Observable<int>>(0);
  int rootBodies = 0, siblingBodies = 0, schemeBodies = 0;
  auto host = std::make_shared<HostingView>(std::make_shared<FunctionView>([&](ViewContext&) {
    ++rootBodies;
    return VStack(
        {embed(std::make_shared<FunctionView>([&](ViewContext&) {
           // The body reads nothing: the modifier reads `dark` while the place is resolved.
           return embed(std::make_shared<FunctionView>([&](ViewContext& context) {
                    ++schemeBodies;
                    return Text(context.environment().colorScheme == ColorScheme::dark ? "dark"
                                                                                       : "light")
                        .id("scheme");
                  }))
               .environment([dark](EnvironmentValues& values) {
                 values.colorScheme = dark->get() ? ColorScheme::dark : ColorScheme::light;
               });
         })),
         embed(std::make_shared<FunctionView>([&](ViewContext&) {
           return VStack(
               {Text("anchor").id("anchor").popover(presented->binding(),
                                                    [] { return Text("popover").id("popover"); }),
                TextField("Name", text->binding()).focused(focused->binding()).id("field")});
         })),
         embed(std::make_shared<FunctionView>([&](ViewContext&) {
           ++siblingBodies;
           return VStack({Text(std::to_string(other->get())),
                          Button("Hover", [] {}).onHover([](bool) {}).id("hover")});
         }))});
  }));
  host->setFrameSize({400, 600});
  ViewTester tester(*host, env);
  tester.settle();
  EXPECT_EQ(tester.require(NodeQuery::id("scheme")).text(), "light");
  const int siblings = siblingBodies, schemes = schemeBodies;
  std::size_t resolutions = host->resolutionCount();
  // A walk from the root would resolve a dozen nodes or more each time.
  const auto resolvedSince = [&] {
    return host->resolutionCount() - std::exchange(resolutions, host->resolutionCount());
  };

  dark->set(true);
  tester.settle();
  EXPECT_EQ(tester.require(NodeQuery::id("scheme")).text(), "dark");
  EXPECT_EQ(schemeBodies, schemes + 1);
  EXPECT_EQ(resolvedSince(), 3u);  // the two components (one of them the modified place), the text

  presented->set(true);
  tester.settle();
  EXPECT_TRUE(tester.exists(NodeQuery::id("popover")));
  EXPECT_EQ(resolvedSince(), 5u);  // the component, its column, the anchor, the field, the popover
  presented->set(false);
  tester.settle();
  EXPECT_FALSE(tester.exists(NodeQuery::id("popover")));
  EXPECT_EQ(resolvedSince(), 4u);

  focused->set(true);
  tester.settle();
  ASSERT_NE(host->focusedNode(), nullptr);
  EXPECT_EQ(host->focusedNode(), &tester.require(NodeQuery::id("field")));
  EXPECT_EQ(resolvedSince(), 4u);

  other->set(1);
  tester.settle();
  EXPECT_TRUE(tester.exists(NodeQuery::text("1")));
  EXPECT_EQ(siblingBodies, siblings + 1);
  EXPECT_EQ(rootBodies, 1);
  EXPECT_EQ(tester.require(NodeQuery::id("scheme")).text(), "dark");
}

}  // namespace
}  // namespace ondrel::ui
