#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Window.h"
#include "screen/ScreenScene.h"
#include "screen/ScreenTestSupport.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/Node.h"
#include "ui/NodeData.h"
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

// The page's elements after it applied `message` to `page`.
void applyTo(std::map<std::string, json>& page, const std::string& message) {
  if (message.empty()) return;
  const json update = json::parse(message);
  if (update.value("reset", false)) page.clear();
  for (const auto& e : update["set"]) page[e["id"].get<std::string>()] = e;
  for (const auto& id : update["remove"]) page.erase(id.get<std::string>());
}

// A scene takes the elements of nodes the view hands over again from its last read. Whatever
// changes such a node without making it anew (the styles it inherits, its disabled state, the
// colour scheme, a modifier applied to the kept node, a new place under its parent, a new width
// that wraps its text anew and moves what follows) must reach the page: after each change the
// page holds what a fresh read of the screen shows, also for an id two siblings share.
TEST(ScreenSceneViewTreeTest, NodesHandedOverAgainReachThePageWithEveryChangeMadeToThem) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  struct Kept {
    ui::Node rows;
    ui::Observable<int> step{0};
  };
  auto kept = std::make_shared<Kept>();
  auto host = std::make_shared<ui::HostingView>(
      std::make_shared<ui::FunctionView>([kept](ui::ViewContext&) {
        using namespace ui;
        const int step = kept->step.get();
        // Made once, handed over on every evaluation.
        if (kept->rows.isEmpty()) {
          // Two siblings of one identity (one element id): the page shows the later.
          kept->rows =
              VStack(HorizontalAlignment::leading, 4,
                     {Text("First kept"),
                      Text("A kept line long enough to wrap once the panel narrows"),
                      Button("Kept button", [] {}), Text("Second kept").font(Font::caption()),
                      Text("Twin one").id("twin"), Text("Twin two").id("twin")})
                  .id("kept");
        }
        std::vector<Node> column{Text("Step " + std::to_string(step))};
        if (step >= 5) column.push_back(Text("Inserted above").id("inserted"));
        column.push_back(VStack({kept->rows})
                             .foregroundStyle(step >= 1 ? Color::red() : Color::primary())
                             .disabled(step >= 2 && step < 6)
                             .font(step >= 3 ? Font::title() : Font::body()));
        return VStack(HorizontalAlignment::leading, 8, std::move(column)).padding(10);
      }));
  auto panel = std::make_shared<Panel>(Rect{300, 400, 320, 240}, StyleMask::kTitled);
  panel->setContentView(host);
  panel->makeKeyAndOrderFront();
  env.runUntilIdle();

  ScreenScene scene;
  std::map<std::string, json> page;
  applyTo(page, scene.fullScene());
  const std::vector<std::pair<const char*, std::function<void()>>> changes{
      {"the inherited colour", [&] { kept->step.set(1); }},
      {"disabled", [&] { kept->step.set(2); }},
      {"the inherited font", [&] { kept->step.set(3); }},
      {"a modifier on the kept node",
       [&] {
         kept->rows.accessibilityLabel("Relabelled").opacity(0.5);
         kept->step.set(4);
       }},
      {"moved down by a row above", [&] { kept->step.set(5); }},
      {"enabled again", [&] { kept->step.set(6); }},
      {"the dark colour scheme",
       [&] {
         auto environment = host->environment();
         environment.colorScheme = ui::ColorScheme::dark;
         host->setEnvironment(environment);
       }},
      {"narrowed",
       [&] {
         panel->setContentSize({180, 240});
       }},
      {"widened again",
       [&] {
         panel->setContentSize({320, 240});
       }},
      {"nothing", [] {}},
  };
  std::size_t taken = 0;
  for (const auto& [change, make] : changes) {
    make();
    env.runUntilIdle();
    applyTo(page, scene.update());
    taken += scene.keptElementCount();
    ScreenScene fresh;
    std::map<std::string, json> whole;
    applyTo(whole, fresh.fullScene());
    std::vector<std::string> differing;
    for (const auto& [id, e] : whole) {
      if (!page.contains(id) || page[id] != e) differing.push_back(id + " " + e.dump());
    }
    for (const auto& [id, e] : page) {
      if (!whole.contains(id)) differing.push_back(id + " (gone)");
    }
    EXPECT_TRUE(differing.empty()) << change << ": " << ::testing::PrintToString(differing);
  }
  // The reads did take elements over: the kept rows' texts at least, after the last change.
  EXPECT_GE(scene.keptElementCount(), 3u);
  EXPECT_GT(taken, 0u);
}

// What the page holds after `scene`'s update, against a fresh read: the ids that differ.
std::vector<std::string> differingFromAFreshRead(std::map<std::string, json>& page,
                                                 ScreenScene& scene) {
  applyTo(page, scene.update());
  ScreenScene fresh;
  std::map<std::string, json> whole;
  applyTo(whole, fresh.fullScene());
  std::vector<std::string> differing;
  for (const auto& [id, e] : whole) {
    if (!page.contains(id) || page[id] != e) differing.push_back(id + " " + e.dump());
  }
  for (const auto& [id, e] : page) {
    if (!whole.contains(id)) differing.push_back(id + " (gone)");
  }
  return differing;
}

// A read takes a subtree's elements over whole when nothing in it changed since the last read.
// Scrolling moves a scroll view's content, and the column around it, without making a node
// anew, and a row deep in the kept column changes alone: each read must still leave the page
// with what a fresh read shows, and the unchanged rows must be taken over, whether the host laid
// the window out before the read or the read did.
TEST(ScreenSceneViewTreeTest, ScrolledContentReachesThePageThoughNothingInItIsMadeAgain) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto count = std::make_shared<ui::Observable<int>>(0);
  auto host = std::make_shared<ui::HostingView>(std::make_shared<ui::FunctionView>(
      [count, rows = std::optional<ui::Node>()](ui::ViewContext&) mutable {
        using namespace ui;
        if (!rows) {
          std::vector<Node> column;
          for (int i = 0; i < 40; ++i)
            column.push_back(VStack({Text("Row " + std::to_string(i)), Text("detail")}));
          column[3] = embed(std::make_shared<FunctionView>([count](ViewContext&) {
            return VStack({Text("Counted"), Text("Count " + std::to_string(count->get()))});
          }));
          rows = VStack(HorizontalAlignment::leading, 6, std::move(column));
        }
        return VStack({Text("Header"), ScrollView(Axis::vertical, *rows).frame(std::nullopt, 150)});
      }));
  auto panel = std::make_shared<Panel>(Rect{300, 400, 300, 240}, StyleMask::kTitled);
  panel->setContentView(host);
  panel->makeKeyAndOrderFront();
  env.runUntilIdle();

  ScreenScene scene;
  std::map<std::string, json> page;
  applyTo(page, scene.fullScene());
  const Rect onPage = toAXCoordinates(panel->frame(), WindowServer::shared().screens()[0].frame);
  bool laidOutFirst = false;
  for (double dy : {120.0, 300.0, -200.0, 80.0}) {
    ASSERT_TRUE(scene.apply(json({{"t", "wheel"},
                                  {"x", onPage.midX()},
                                  {"y", onPage.maxY() - 60},
                                  {"dx", 0},
                                  {"dy", dy}})
                                .dump()));
    count->set(count->peek() + 1);
    if ((laidOutFirst = !laidOutFirst)) env.runUntilIdle();
    const auto differing = differingFromAFreshRead(page, scene);
    EXPECT_TRUE(differing.empty())
        << "scrolled by " << dy << ": " << ::testing::PrintToString(differing);
    EXPECT_GT(scene.keptElementCount(), 100u);
  }
}

// Long columns kept whole (made once and handed over) around a row that grows, as an earlier
// answer stands above the one streaming in: each read leaves the page with what a fresh read
// shows whatever moves, comes and goes around them, and a kept column that stays where it stood
// is taken over without its elements being read one at a time. Siblings of one identity (one
// element id) around and inside what is kept are read one at a time again, and shown right.
TEST(ScreenSceneViewTreeTest, ColumnsKeptWholeAroundAGrowingRowReachThePageUnread) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  struct Shape {
    int words = 0;
    int above = 0;                               // rows before the first kept column
    bool swapped = false;                        // the kept columns in the other order
    bool twinBefore = false, twinAfter = false;  // a sibling of the first column's identity
    bool twinsInside = false;                    // the second column's two rows of one identity
    bool between = false;                        // a row between the first and the growing one
    bool tail = true;                            // a row after everything
    bool operator==(const Shape&) const = default;
  };
  struct Kept {
    ui::Observable<Shape> shape{Shape{}};
    std::optional<ui::Node> first, second, secondWithTwins;
  };
  auto kept = std::make_shared<Kept>();
  auto column = [](const std::string& name, bool twins) {
    using namespace ui;
    std::vector<Node> rows;
    for (int i = 0; i < 60; ++i)
      rows.push_back(HStack({Text(name + " " + std::to_string(i)), Spacer(), Text("kept")}));
    if (twins) {
      rows.push_back(Text("Twin one").id("twin"));
      rows.push_back(Text("Twin two").id("twin"));
    }
    return VStack(HorizontalAlignment::leading, 2, std::move(rows));
  };
  kept->first = column("First", false).id("first");
  kept->second = column("Second", false).id("second");
  kept->secondWithTwins = column("Second", true).id("second");
  auto host = std::make_shared<ui::HostingView>(
      std::make_shared<ui::FunctionView>([kept](ui::ViewContext&) {
        using namespace ui;
        const Shape shape = kept->shape.get();
        std::vector<Node> rows{Text("Header")};
        for (int i = 0; i < shape.above; ++i)
          rows.push_back(Text("Above " + std::to_string(i)).id("above" + std::to_string(i)));
        // Its rows have the identities of the first column's first rows (and of some of what
        // those hold). As many elements as five rows above.
        const auto twin = [] {
          return VStack({HStack({Text("Twin 0")}), HStack({Text("Twin 1")})}).id("first");
        };
        if (shape.twinBefore) rows.push_back(twin());
        std::vector<Node> columns{*kept->first,
                                  shape.twinsInside ? *kept->secondWithTwins : *kept->second};
        if (shape.swapped) std::swap(columns[0], columns[1]);
        rows.push_back(columns[0]);
        if (shape.between) rows.push_back(Text("Between").id("between"));
        if (shape.twinAfter) rows.push_back(twin());
        std::string growing;
        for (int w = 0; w < shape.words; ++w) growing += "word" + std::to_string(w % 7) + ' ';
        rows.push_back(Text(growing).id("growing"));
        rows.push_back(columns[1]);
        if (shape.tail) rows.push_back(Text("Tail").id("tail"));
        return ScrollView(Axis::vertical, VStack(HorizontalAlignment::leading, 4, std::move(rows)));
      }));
  auto panel = std::make_shared<Panel>(Rect{300, 100, 320, 700}, StyleMask::kTitled);
  panel->setContentView(host);
  panel->makeKeyAndOrderFront();
  env.runUntilIdle();

  ScreenScene scene;
  std::map<std::string, json> page;
  applyTo(page, scene.fullScene());
  const std::size_t all = scene.elementCount();
  ASSERT_GT(all, 300u);
  const auto change = [&](auto&& edit) {
    Shape shape = kept->shape.peek();
    edit(shape);
    kept->shape.set(shape);
  };
  // Each change, and how many of the kept columns then stand where they stood (2, 1; 0: no
  // bound): a column that stands is not read, one that moves is read twice (taken over, then
  // found in place) at most.
  const std::vector<std::tuple<const char*, std::function<void(Shape&)>, int>> steps{
      {"the row between them grows", [](Shape& s) { s.words += 3; }, 2},
      {"it grows again", [](Shape& s) { s.words += 40; }, 2},
      {"rows come before the first", [](Shape& s) { s.above = 3; }, 0},
      {"it grows where it now stands", [](Shape& s) { s.words += 5; }, 2},
      {"a row before it goes", [](Shape& s) { s.above = 2; }, 0},
      {"a row comes between them", [](Shape& s) { s.between = true; }, 1},
      {"and goes", [](Shape& s) { s.between = false; }, 1},
      {"the row after everything goes", [](Shape& s) { s.tail = false; }, 2},
      {"and comes back", [](Shape& s) { s.tail = true; }, 2},
      {"a sibling of its identity after it", [](Shape& s) { s.twinAfter = true; }, 0},
      {"it grows with the sibling there", [](Shape& s) { s.words += 2; }, 0},
      {"the sibling goes", [](Shape& s) { s.twinAfter = false; }, 0},
      {"a sibling of its identity before it", [](Shape& s) { s.twinBefore = true; }, 0},
      {"the sibling before it goes", [](Shape& s) { s.twinBefore = false; }, 0},
      {"five rows above", [](Shape& s) { s.above = 5; }, 0},
      {"they make way for the sibling",
       [](Shape& s) {
         s.above = 0;
         s.twinBefore = true;
       },
       0},
      {"it grows with the sibling before it", [](Shape& s) { s.words += 2; }, 0},
      {"the sibling makes way for the rows",
       [](Shape& s) {
         s.above = 5;
         s.twinBefore = false;
       },
       0},
      {"a row before it goes again", [](Shape& s) { s.above = 2; }, 0},
      {"it grows alone again", [](Shape& s) { s.words += 2; }, 2},
      {"and again", [](Shape& s) { s.words += 2; }, 2},
      {"two rows of one identity in the second", [](Shape& s) { s.twinsInside = true; }, 0},
      {"it grows with them there", [](Shape& s) { s.words += 2; }, 0},
      {"they go", [](Shape& s) { s.twinsInside = false; }, 0},
      {"the kept columns change places", [](Shape& s) { s.swapped = true; }, 0},
      {"back", [](Shape& s) { s.swapped = false; }, 0},
      {"it grows where it stood at first", [](Shape& s) { s.words += 2; }, 2},
  };
  for (const auto& [name, edit, standing] : steps) {
    change(edit);
    env.runUntilIdle();
    const auto differing = differingFromAFreshRead(page, scene);
    EXPECT_TRUE(differing.empty()) << name << ": " << ::testing::PrintToString(differing);
    EXPECT_GT(scene.keptElementCount(), 100u) << name;
    if (standing == 2) EXPECT_LT(scene.readEntryCount(), all / 8) << name;
    if (standing == 1) EXPECT_LT(scene.readEntryCount(), all * 9 / 8) << name;
  }
}

// An offset moves what a view draws and where a click on it lands, and its decorations with
// it, by the offset once: a text or shape is drawn where the same column without the offset
// draws it, moved by the offset, and a click on the middle of what is drawn is the view's.
TEST(ScreenSceneViewTreeTest, AnOffsetViewIsDrawnWhereAClickOnItActs) {
  struct Case {
    const char* name;
    bool shape;
    Point offset;
  };
  for (const auto& c : {Case{"text across", false, {40, 0}}, Case{"text down", false, {0, 30}},
                        Case{"shape back and down", true, {-36, 14}}}) {
    SCOPED_TRACE(c.name);
    TestEnvironment env;
    testing::DesktopEnvironment desktop;
    auto shift = std::make_shared<ui::Observable<bool>>(false);
    auto taps = std::make_shared<int>(0);
    auto host = std::make_shared<ui::HostingView>(
        std::make_shared<ui::FunctionView>([c, shift, taps](ui::ViewContext&) {
          using namespace ui;
          Node target =
              c.shape ? Rectangle().fill(Color::accentColor()).frame(24, 16) : Text("Tap");
          target = target.overlay(Text("Over")).onTapGesture([taps] { ++*taps; }).id("target");
          if (shift->get()) target = target.offset(c.offset.x, c.offset.y);
          return VStack({Text("Before"), target, Text("After"), Text("Last")});
        }));
    auto panel = std::make_shared<Panel>(Rect{300, 400, 300, 200}, StyleMask::kTitled);
    panel->setContentView(host);
    panel->makeKeyAndOrderFront();
    env.runUntilIdle();
    ScreenScene scene;
    // Where the target, its overlay and the row after it are drawn; the target is the overlay's
    // parent.
    struct Drawn {
      Rect target, over, after;
    };
    const auto drawnAt = [&](const std::map<std::string, json>& all) {
      const json* over = textElement(all, "Over");
      const json* after = textElement(all, "After");
      EXPECT_TRUE(over && after);
      if (!over || !after) return Drawn{};
      return Drawn{pageRect(all, all.at((*over)["p"].get<std::string>())), pageRect(all, *over),
                   pageRect(all, *after)};
    };
    const Drawn still = drawnAt(byID(parsed(scene.update())));
    shift->set(true);
    env.runUntilIdle();
    const Drawn moved = drawnAt(byID(parsed(scene.fullScene())));
    EXPECT_EQ(moved.target, Rect(still.target.minX() + c.offset.x, still.target.minY() + c.offset.y,
                                 still.target.width(), still.target.height()));
    EXPECT_EQ(moved.over, Rect(still.over.minX() + c.offset.x, still.over.minY() + c.offset.y,
                               still.over.width(), still.over.height()));
    // The column's other rows stand where they stood.
    EXPECT_EQ(moved.after, still.after);
    click(scene, {moved.target.midX(), moved.target.midY()});
    env.runUntilIdle();
    EXPECT_EQ(*taps, 1);
  }
}

}  // namespace
}  // namespace ondrel::platform::screen
