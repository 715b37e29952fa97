#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Window.h"
#include "screen/ScreenScene.h"
#include "screen/ScreenTestSupport.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/Node.h"
#include "ui/Observable.h"

namespace ondrel::platform::screen {
namespace {

using nlohmann::json;

// The text element whose first run is `text`, or null.
const json* textElement(const std::map<std::string, json>& elements, const std::string& text) {
  for (const auto& [id, e] : elements) {
    if (e["k"] == "text" && e.contains("runs") && !e["runs"].empty() && e["runs"][0]["t"] == text)
      return &e;
  }
  return nullptr;
}

// A hosted tree's elements carry their places among their siblings in paint order (background,
// content, overlay), a hidden view taking none; a view inserted before its siblings moves them
// on, and they are sent again with their new places, while a change deep inside a subtree that
// otherwise stays sends that one element alone.
TEST(ScreenSceneViewTreeTest, PlacesAmongSiblingsFollowPaintOrderAndOnlyChangedElementsGoAgain) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto leading = std::make_shared<ui::Observable<bool>>(false);
  auto deep = std::make_shared<ui::Observable<std::string>>("Deep 0");
  auto host = std::make_shared<ui::HostingView>(
      std::make_shared<ui::FunctionView>([leading, deep](ui::ViewContext&) {
        using namespace ui;
        std::vector<Node> rows;
        if (leading->get()) rows.push_back(Text("Leading").id("leading"));
        rows.push_back(Text("Hidden").hidden());
        rows.push_back(
            Text("Middle").background(Text("Behind")).overlay(Text("Over")).id("middle"));
        rows.push_back(VStack({Text("Outer"), VStack({Text(deep->get())})}).id("nest"));
        return VStack(std::move(rows));
      }));
  auto panel = std::make_shared<Panel>(Rect{300, 400, 300, 200}, StyleMask::kTitled);
  panel->setContentView(host);
  panel->makeKeyAndOrderFront();
  env.runUntilIdle();

  ScreenScene scene;
  const auto first = byID(parsed(scene.update()));
  EXPECT_EQ(textElement(first, "Hidden"), nullptr);
  const json* middle = textElement(first, "Middle");
  const json* nest = textElement(first, "Outer");
  ASSERT_NE(middle, nullptr);
  ASSERT_NE(nest, nullptr);
  // The hidden view takes no place: the two drawn rows are the column's first and second.
  EXPECT_EQ((*middle)["i"], 0);
  EXPECT_EQ(first.at((*nest)["p"].get<std::string>())["i"], 1);
  // The decorations are the text's children in paint order.
  const json* behind = textElement(first, "Behind");
  const json* over = textElement(first, "Over");
  ASSERT_NE(behind, nullptr);
  ASSERT_NE(over, nullptr);
  EXPECT_EQ((*behind)["p"], (*middle)["id"]);
  EXPECT_EQ((*over)["p"], (*middle)["id"]);
  EXPECT_EQ((*behind)["i"], 0);
  EXPECT_EQ((*over)["i"], 1);

  // A change deep inside the nest: that text alone goes again.
  deep->set("Deep 1");
  env.runUntilIdle();
  const json change = parsed(scene.update());
  ASSERT_EQ(change["set"].size(), 1u) << change.dump();
  EXPECT_EQ(change["set"][0]["runs"][0]["t"], "Deep 1");

  // A row inserted first: the rows after it go again with their new places, their insides not.
  leading->set(true);
  env.runUntilIdle();
  const auto moved = byID(parsed(scene.update()));
  const json* added = textElement(moved, "Leading");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ((*added)["i"], 0);
  const json* movedMiddle = textElement(moved, "Middle");
  ASSERT_NE(movedMiddle, nullptr);
  EXPECT_EQ((*movedMiddle)["i"], 1);
  EXPECT_EQ(textElement(moved, "Behind"), nullptr);
  EXPECT_EQ(textElement(moved, "Deep 1"), nullptr);
  // What the page holds after both updates is the whole scene as read anew.
  const auto whole = byID(parsed(scene.fullScene()));
  const json* wholeDeep = textElement(whole, "Deep 1");
  ASSERT_NE(wholeDeep, nullptr);
  EXPECT_EQ(textElement(whole, "Middle")->at("i"), 1);
}

}  // namespace
}  // namespace ondrel::platform::screen
