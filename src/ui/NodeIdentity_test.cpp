#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/async/TestEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel::ui {
namespace {

TEST(NodeIdentityTest, PathsNameWhereEachNodeSits) {
  platform::TestEnvironment env;
  HostingView host(std::make_shared<FunctionView>([](ViewContext&) {
    return VStack({Text("first"), Text("second").id("named")})
        .background(Rectangle())
        .overlay(Text("over"));
  }));
  host.setFrameSize({200, 100});
  ViewTester tester(host, env);
  const std::string stack = tester.require(NodeQuery::kind(NodeKind::vstack)).identity();
  ASSERT_FALSE(stack.empty());
  EXPECT_EQ(tester.require(NodeQuery::text("first")).identity(), stack + "/0text");
  EXPECT_EQ(tester.require(NodeQuery::text("second")).identity(), stack + "/#named");
  EXPECT_EQ(tester.require(NodeQuery::text("over")).identity(), stack + "/overlay/0text");
  EXPECT_EQ(tester.require(NodeQuery::kind(NodeKind::shape)).identity(),
            stack + "/background/0shape");
  // The hash each node keeps is the hash of the path it reports.
  forEachNode(*host.tree(), [](NodeData& d) {
    EXPECT_EQ(d.identityHash, identityHashOf(d.identity())) << d.identity();
  });
}

// A deep node asked first, under ancestors never asked, reports the path its ancestors then do.
TEST(NodeIdentityTest, ADeepNodeAskedFirstHasThePathOfItsAncestors) {
  platform::TestEnvironment env;
  HostingView host(std::make_shared<FunctionView>([](ViewContext&) {
    return VStack({Text("top"), HStack({Text("left"), VStack({Text("deep")}).id("inner")})});
  }));
  host.setFrameSize({200, 100});
  ViewTester tester(host, env);
  const std::string deep = tester.require(NodeQuery::text("deep")).identity();
  const std::string inner = tester.require(NodeQuery::id("inner")).identity();
  const std::string outer = tester.require(NodeQuery::text("top")).parent->identity();
  EXPECT_EQ(deep, inner + "/0text");
  EXPECT_EQ(inner.rfind(outer + "/1hstack/", 0), 0u) << inner;
  EXPECT_EQ(tester.require(NodeQuery::text("deep")).identityHash, identityHashOf(deep));
}

// A node the view keeps and hands over again takes the identity of the place it is shown at now.
TEST(NodeIdentityTest, AKeptNodeShownElsewhereTakesItsNewPlace) {
  platform::TestEnvironment env;
  auto spacerFirst = std::make_shared<bool>(false);
  auto kept = std::make_shared<Node>(Text("kept"));
  HostingView host(std::make_shared<FunctionView>([spacerFirst, kept](ViewContext&) {
    return *spacerFirst ? VStack({Spacer(), *kept}) : VStack({*kept});
  }));
  host.setFrameSize({200, 100});
  ViewTester tester(host, env);
  const std::string stack = tester.require(NodeQuery::kind(NodeKind::vstack)).identity();
  EXPECT_EQ(tester.require(NodeQuery::text("kept")).identity(), stack + "/0text");

  *spacerFirst = true;
  host.setNeedsUpdate();
  NodeData& moved = tester.require(NodeQuery::text("kept"));
  EXPECT_EQ(moved.identity(), stack + "/1text");
  EXPECT_EQ(moved.identityHash, identityHashOf(stack + "/1text"));
  EXPECT_GT(moved.frame.minY(), 0);  // laid out again below the spacer
}

}  // namespace
}  // namespace ondrel::ui
