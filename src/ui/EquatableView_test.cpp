#include "ui/EquatableView.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel::ui {
namespace {

using platform::TestEnvironment;

struct Shared {
  Observable<int> outer{0};  // read by the parent only
  Observable<int> inner{0};  // read by the kept component's body only
};

struct ChipLocal {
  Observable<int> taps{0};
};

int chipBodies = 0;

struct ChipInputs {
  std::string label;
  std::shared_ptr<Shared> shared;
  bool operator==(const ChipInputs& o) const = default;
};

Node chip(std::string label, std::shared_ptr<Shared> shared) {
  return valueComponent(
      ChipInputs{std::move(label), std::move(shared)},
      [](const ChipInputs& in, ViewContext& context) -> Node {
        ++chipBodies;
        auto local = context.local<ChipLocal>();
        std::string dark = context.environment().colorScheme == ColorScheme::dark ? " dark" : "";
        return VStack(
            {Text(in.label + " " + std::to_string(local->taps.get()) + " " +
                  std::to_string(in.shared->inner.get()) + dark)
                 .id("chip"),
             Button("Tap", [local] { local->taps.set(local->taps.peek() + 1); }).id("tap")});
      });
}

TEST(EquatableViewTest, ABodyIsKeptUntilItsInputsEnvironmentOrWhatItReadChanges) {
  TestEnvironment env;
  auto shared = std::make_shared<Shared>();
  auto label = std::make_shared<Observable<std::string>>("a");
  auto host = std::make_shared<HostingView>(std::make_shared<FunctionView>([=](ViewContext&) {
    return VStack(
        {Text(std::to_string(shared->outer.get())).id("outer"), chip(label->get(), shared)});
  }));
  ViewTester tester(*host, env);
  auto chipText = [&] { return tester.require(NodeQuery::id("chip")).runs.front().text; };
  chipBodies = 0;
  tester.settle();
  ASSERT_EQ(chipText(), "a 0 0");
  int bodies = chipBodies;

  // The parent is evaluated again; the chip's inputs are equal, so its body is kept.
  shared->outer.set(1);
  tester.settle();
  EXPECT_EQ(tester.require(NodeQuery::id("outer")).runs.front().text, "1");
  EXPECT_EQ(chipBodies, bodies);
  EXPECT_EQ(chipText(), "a 0 0");

  // What only the kept body read is still heard, after evaluations that kept it.
  shared->outer.set(2);
  tester.settle();
  shared->inner.set(5);
  tester.settle();
  EXPECT_EQ(chipText(), "a 0 5");
  EXPECT_EQ(chipBodies, bodies + 1);

  // Its own local state, changed by a tap inside the kept subtree.
  ASSERT_TRUE(tester.tap(NodeQuery::id("tap")));
  tester.settle();
  EXPECT_EQ(chipText(), "a 1 5");
  EXPECT_EQ(chipBodies, bodies + 2);

  // New inputs, and a new environment.
  label->set("b");
  tester.settle();
  EXPECT_EQ(chipText(), "b 1 5");
  EnvironmentValues dark;
  dark.colorScheme = ColorScheme::dark;
  host->setEnvironment(dark);
  tester.settle();
  EXPECT_EQ(chipText(), "b 1 5 dark");
  EXPECT_EQ(chipBodies, bodies + 4);

  // Kept again afterwards, and fresh when it leaves and comes back.
  shared->outer.set(3);
  tester.settle();
  EXPECT_EQ(chipBodies, bodies + 4);
  host->dismantle();
  host->tree();
  EXPECT_EQ(chipText(), "b 0 5 dark");
}

// A card built once and handed to the host on every evaluation, as a transcript hands over its
// finished rows: settled with the chip in it, so it is kept whole while nothing the chip read
// changed, and the chip is evaluated again when something did.
TEST(EquatableViewTest, AHandedOverSubtreeKeepsItsComponentsUntilWhatTheyReadChanges) {
  TestEnvironment env;
  auto shared = std::make_shared<Shared>();
  auto shown = std::make_shared<Observable<bool>>(true);
  Node card = VStack({Text("card"), chip("a", shared)}).padding(4).id("card");
  auto host = std::make_shared<HostingView>(std::make_shared<FunctionView>([=](ViewContext&) {
    std::vector<Node> rows{Text(std::to_string(shared->outer.get())).id("outer")};
    if (shown->get()) rows.push_back(card);
    return VStack(std::move(rows));
  }));
  ViewTester tester(*host, env);
  auto chipText = [&] { return tester.require(NodeQuery::id("chip")).runs.front().text; };
  chipBodies = 0;
  tester.settle();
  ASSERT_EQ(chipText(), "a 0 0");
  EXPECT_TRUE(tester.require(NodeQuery::id("card")).isSettled);
  int bodies = chipBodies;

  shared->outer.set(1);
  tester.settle();
  EXPECT_EQ(chipBodies, bodies);
  shared->inner.set(5);
  tester.settle();
  EXPECT_EQ(chipText(), "a 0 5");
  shared->outer.set(2);
  tester.settle();
  EXPECT_EQ(chipBodies, bodies + 1);
  ASSERT_TRUE(tester.tap(NodeQuery::id("tap")));
  tester.settle();
  EXPECT_EQ(chipText(), "a 1 5");
  EnvironmentValues dark;
  dark.colorScheme = ColorScheme::dark;
  host->setEnvironment(dark);
  tester.settle();
  EXPECT_EQ(chipText(), "a 1 5 dark");

  // Left out for an evaluation, the chip's state went with it: handed over again, it starts
  // afresh and its button reaches the new state.
  shown->set(false);
  tester.settle();
  shown->set(true);
  tester.settle();
  EXPECT_EQ(chipText(), "a 0 5 dark");
  ASSERT_TRUE(tester.tap(NodeQuery::id("tap")));
  tester.settle();
  EXPECT_EQ(chipText(), "a 1 5 dark");
}

// Two cards built once take turns at one place: the chip's state there is shared, and the card
// handed back shows it as it is now, not as that card last showed it.
TEST(EquatableViewTest, ACardHandedBackAfterAnotherStoodInItsPlaceShowsTheStateAsItIsNow) {
  TestEnvironment env;
  auto shared = std::make_shared<Shared>();
  auto which = std::make_shared<Observable<int>>(0);
  Node first = VStack({chip("a", shared)}).id("card");
  Node second = VStack({chip("b", shared)}).id("card");
  auto host = std::make_shared<HostingView>(std::make_shared<FunctionView>(
      [=](ViewContext&) { return VStack({which->get() == 0 ? first : second}); }));
  ViewTester tester(*host, env);
  auto chipText = [&] { return tester.require(NodeQuery::id("chip")).runs.front().text; };
  tester.settle();
  ASSERT_EQ(chipText(), "a 0 0");
  which->set(1);
  tester.settle();
  ASSERT_TRUE(tester.tap(NodeQuery::id("tap")));
  tester.settle();
  ASSERT_EQ(chipText(), "b 1 0");
  which->set(0);
  tester.settle();
  EXPECT_EQ(chipText(), "a 1 0");
}

// A component evaluated again and again, reading a property that never changes: the property
// keeps a bounded list of the evaluations waiting for its next change, not one for each.
struct TwoReads {
  std::shared_ptr<Observable<int>> changing, stable;
  bool operator==(const TwoReads&) const = default;
};

TEST(EquatableViewTest, APropertyThatNeverChangesKeepsNoListOfEveryEvaluationThatReadIt) {
  TestEnvironment env;
  TwoReads reads{std::make_shared<Observable<int>>(0), std::make_shared<Observable<int>>(7)};
  auto host = std::make_shared<HostingView>(std::make_shared<FunctionView>([&](ViewContext&) {
    return valueComponent(reads, [](const TwoReads& in, ViewContext&) {
      return Text(std::to_string(in.changing->get()) + " " + std::to_string(in.stable->get()))
          .id("text");
    });
  }));
  ViewTester tester(*host, env);
  for (int i = 1; i <= 300; ++i) {
    reads.changing->set(i);  // the body runs again, under a new tracker
    tester.settle();
  }
  ASSERT_EQ(tester.require(NodeQuery::id("text")).runs.front().text, "300 7");
  EXPECT_LT(reads.stable->trackerCount(), 20u);
}

}  // namespace
}  // namespace ondrel::ui
