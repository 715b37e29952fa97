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

}  // namespace
}  // namespace ondrel::ui
