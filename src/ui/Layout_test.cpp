#include "ui/Layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/async/TestEnvironment.h"
#include "ui/HostingView.h"
#include "ui/PlatformView.h"
#include "ui/TextView.h"
#include "ui/ViewTester.h"

namespace ondrel::ui {
namespace {

Size fitting(Node node) {
  auto view = std::make_shared<HostingView>(
      std::make_shared<FunctionView>([node](ViewContext&) { return node; }));
  return view->fittingSize();
}

TEST(LayoutTest, FittingSizesOfNestedStacksWithPaddingAndFixedFrames) {
  platform::TestEnvironment env;
  struct Case {
    const char* name;
    Node node;
    Size expected;
  };
  const Font f = Font::system(10);  // 5 points per character, 12-point lines
  Case cases[] = {
      {"text", Text("abcd").font(f), {20, 12}},
      {"vstack spacing",
       VStack(HorizontalAlignment::leading, 4, {Text("ab").font(f), Text("abcdef").font(f)}),
       {30, 28}},
      {"hstack default spacing", HStack({Text("ab").font(f), Text("abc").font(f)}), {33, 12}},
      {"padding", Text("ab").font(f).padding(10), {30, 32}},
      {"edge padding",
       Text("ab").font(f).padding(Edge::kHorizontal, 10).padding(Edge::kTop, 10),
       {30, 22}},
      {"fixed frame wins", Text("abcdefghij").font(f).frame(20, 36), {20, 36}},
      {"frame then padding", Rectangle().frame(520, 428).padding(40), {600, 508}},
      {"nested",
       VStack(
           HorizontalAlignment::center, 0,
           {HStack(VerticalAlignment::center, 8, {Rectangle().frame(24, 30), Text("abcd").font(f)})
                .padding(Edge::kHorizontal, 10)
                .frame(std::nullopt, 36)
                .padding(Edge::kTop, 10),
            Divider(), Rectangle().frame(100, 50)}),
       {100, 97}},
      {"min height", Text("a").font(f).frame(FrameSpec{.minHeight = 32}), {5, 32}},
      {"zstack takes the largest",
       ZStack({Rectangle().frame(10, 40), Rectangle().frame(30, 5)}),
       {30, 40}},
  };
  for (auto& c : cases) {
    EXPECT_EQ(fitting(c.node), c.expected) << c.name;
  }
}

TEST(LayoutTest, AFrameWithInnerPaddingLaysOutAsAPaddingInsideTheFrame) {
  platform::TestEnvironment env;
  const Font f = Font::system(10);
  using H = HorizontalAlignment;
  using V = VerticalAlignment;
  constexpr double kUnbounded = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    FrameSpec spec;
    EdgeInsets inner;
    double width;
  };
  Case cases[] = {
      {"wide, leading",
       {.maxWidth = kUnbounded, .alignment = {H::leading, V::center}},
       {4, 9, 4, 9},
       300},
      {"narrow: the text wraps",
       {.maxWidth = kUnbounded, .alignment = {H::center, V::center}},
       {2, 6, 3, 5},
       40},
      {"taller than the text, trailing",
       {.minHeight = 40, .alignment = {H::trailing, V::bottom}},
       {1, 2, 3, 4},
       200},
      {"bounded width", {.minWidth = 30, .maxWidth = 70}, {5, 5, 5, 5}, 200},
      {"no padding", {.maxWidth = kUnbounded}, {}, 120},
  };
  for (const auto& c : cases) {
    auto frames = [&](bool oneNode) {
      Node text = Text("alpha beta gamma").font(f).id("text");
      Node cell = oneNode ? text.frame(c.spec, c.inner) : text.padding(c.inner).frame(c.spec);
      auto view = std::make_shared<HostingView>(std::make_shared<FunctionView>([&](ViewContext&) {
        return VStack(HorizontalAlignment::leading, 0,
                      {cell.id("cell"), Text("below").font(f).id("below")});
      }));
      view->setFrameSize({c.width, 400});
      ViewTester tester(*view, env);
      return std::vector<Rect>{tester.require(NodeQuery::id("text")).frame,
                               tester.require(NodeQuery::id("cell")).frame,
                               tester.require(NodeQuery::id("below")).frame};
    };
    EXPECT_EQ(frames(true), frames(false)) << c.name;
  }
}

TEST(LayoutTest, AButtonWithALabelFrameLaysOutAsAButtonAroundTheFramedLabel) {
  platform::TestEnvironment env;
  const Font f = Font::system(10);
  using H = HorizontalAlignment;
  using V = VerticalAlignment;
  struct Case {
    const char* name;
    bool shape;  // a capsule for the label, else a text
    ButtonStyleKind style;
    LabelFrame frame;
  };
  Case cases[] = {
      {"a mark: a capsule at the trailing edge",
       true,
       ButtonStyleKind::plain,
       {18, 12, {H::trailing, V::center}, {5.5, 13, 5.5, 0}}},
      {"a text smaller than the frame, top leading",
       false,
       ButtonStyleKind::plain,
       {90, 30, {H::leading, V::top}, {1, 2, 3, 4}}},
      {"a text wider than the frame wraps",
       false,
       ButtonStyleKind::plain,
       {30, 40, {}, {2, 2, 2, 2}}},
      {"a bordered button's bezel around the frame",
       false,
       ButtonStyleKind::bordered,
       {60, 14, {H::trailing, V::bottom}, {}}},
  };
  for (const auto& c : cases) {
    auto frames = [&](bool oneNode) {
      Node label = (c.shape ? Capsule() : Text("alpha beta").font(f)).id("label");
      std::function<void()> none = [] {};
      Node button = oneNode ? Button(label, none, c.frame)
                            : Button(label.padding(c.frame.inner)
                                         .frame(c.frame.width, c.frame.height, c.frame.alignment),
                                     none);
      auto view = std::make_shared<HostingView>(std::make_shared<FunctionView>([&](ViewContext&) {
        return VStack(
            HorizontalAlignment::leading, 0,
            {button.buttonStyle(c.style).id("button"), Text("below").font(f).id("below")});
      }));
      view->setFrameSize({200, 400});
      ViewTester tester(*view, env);
      return std::vector<Rect>{tester.require(NodeQuery::id("label")).frame,
                               tester.require(NodeQuery::id("button")).frame,
                               tester.require(NodeQuery::id("below")).frame};
    };
    EXPECT_EQ(frames(true), frames(false)) << c.name;
  }
}

// A table: a grid of rows with rules between them in a sideways scroll view that fills its width.
// Narrower columns share the box's width, so the rules span the box; wider ones keep their width
// and scroll.
TEST(LayoutTest, AGridInAScrollViewFillingItsViewportReachesItsEdgeOrScrolls) {
  platform::TestEnvironment env;
  const Font f = Font::system(10);
  struct Case {
    const char* name;
    double width;
    double columns;  // the grid's width laid out
    bool fills = true;
  };
  // The cells: 20 and 30 points of text, 8 of padding on each side: 36 + 46 = 82 points.
  const Case cases[] = {{"narrower than the box", 300, 300},
                        {"wider than the box", 60, 82},
                        {"a scroll view not asked to fill", 300, 82, false}};
  for (const auto& c : cases) {
    auto view = std::make_shared<HostingView>(std::make_shared<FunctionView>([&](ViewContext&) {
      auto cell = [&](const char* text) {
        return Text(text).font(f).frame(
            FrameSpec{.maxWidth = std::numeric_limits<double>::infinity()}, EdgeInsets{0, 8, 0, 8});
      };
      Node grid = Grid({GridRow({cell("abcd"), cell("abcdef")}), Divider().id("rule"),
                        GridRow({cell("ab"), cell("a")})},
                       0, 0)
                      .id("grid");
      Node box = ScrollView(Axis::horizontal, grid);
      return (c.fills ? box.scrollContentFillsViewport() : box).id("box");
    }));
    view->setFrameSize({c.width, 200});
    ViewTester tester(*view, env);
    EXPECT_EQ(tester.require(NodeQuery::id("grid")).frame.width(), c.columns) << c.name;
    EXPECT_EQ(tester.require(NodeQuery::id("rule")).frame.width(), c.columns) << c.name;
    EXPECT_EQ(tester.require(NodeQuery::id("box")).frame.width(), c.width) << c.name;
    EXPECT_EQ(
        tester.require(NodeQuery::kind(NodeKind::scrollView)).scrollExtras().contentSize.width,
        c.columns)
        << c.name;
  }
}

TEST(LayoutTest, AColumnMeasuredForNoHeightPlacesItsChildrenAtTheHeightsItMeasured) {
  platform::TestEnvironment env;
  const Font f = Font::system(10);  // 12-point lines
  // Horizontal scroll views take the height they are offered: a column in a vertical scroll view
  // measures them for none, and must not share its own height out among them when it is placed.
  auto view = std::make_shared<HostingView>(std::make_shared<FunctionView>([f](ViewContext&) {
    Node inner = VStack(HorizontalAlignment::leading, 0,
                        {ScrollView(Axis::horizontal, Text("a\nb\nc").font(f)).id("tall"),
                         ScrollView(Axis::horizontal, Text("a").font(f)).id("short")});
    return ScrollView(Axis::vertical,
                      VStack(HorizontalAlignment::leading, 0,
                             {HStack(VerticalAlignment::top, 0, {inner.id("inner")}),
                              Text("end").font(f).id("end")}));
  }));
  view->setFrameSize({200, 300});
  ViewTester tester(*view, env);
  EXPECT_EQ(tester.frame(NodeQuery::id("tall")).height(), 36);
  EXPECT_EQ(tester.frame(NodeQuery::id("short")).height(), 12);
  EXPECT_EQ(tester.frame(NodeQuery::id("short")).minY(),
            tester.frame(NodeQuery::id("tall")).maxY());
  EXPECT_EQ(tester.frame(NodeQuery::id("end")).minY(), tester.frame(NodeQuery::id("inner")).maxY());
}

TEST(LayoutTest, StacksGiveFlexibleChildrenTheSpaceLeftAndPlaceByAlignment) {
  platform::TestEnvironment env;
  const Font f = Font::system(10);
  auto view = std::make_shared<HostingView>(std::make_shared<FunctionView>([f](ViewContext&) {
    return HStack(VerticalAlignment::center, 0,
                  {Text("title that is long").font(f).lineLimit(1).id("title"), Spacer(12),
                   Text("Today").font(f).layoutPriority(1).id("date")})
        .frame(FrameSpec{.maxWidth = std::numeric_limits<double>::infinity(),
                         .alignment = Alignment::leading()});
  }));
  view->setFrameSize({80, 20});
  ViewTester tester(*view, env);
  EXPECT_EQ(tester.frame(NodeQuery::id("date")).width(), 25);   // the date keeps its width
  EXPECT_EQ(tester.frame(NodeQuery::id("title")).width(), 43);  // the title truncates
  EXPECT_EQ(tester.frame(NodeQuery::id("date")).maxX(), 80);
}

// A fixed-size view takes its content's ideal size on the fixed axes and places the content at
// that size, so what fills its container (a quote's bar, a rule under a heading) reaches as far
// as the content measured, instead of taking the size a shape has when offered nothing.
TEST(LayoutTest, AFixedSizeViewPlacesItsContentAtTheIdealSizeItMeasured) {
  platform::TestEnvironment env;
  const Font f = Font::system(10);  // 5 points per character, 12-point lines
  struct Case {
    const char* name;
    Node content;
    const char* fill;  // the node that takes what it is offered: "content" or one inside it
    bool horizontal, vertical;
    Size ideal;   // the content's size on the fixed axes, the offer on the others
    Size filled;  // where the "fill" node is placed
  };
  const Case cases[] = {
      {"vertical: a bar beside three lines",
       HStack(VerticalAlignment::top, 8,
              {Rectangle().frame(3, std::nullopt).id("fill"), Text("a\nb\nc").font(f)}),
       "fill",
       false,
       true,
       {16, 36},
       {3, 36}},
      {"horizontal: a rule over a line",
       VStack(HorizontalAlignment::leading, 0,
              {Rectangle().frame(std::nullopt, 2).id("fill"), Text("abcd").font(f)}),
       "fill",
       true,
       false,
       {20, 14},
       {20, 2}},
      {"both: a shape behind a line",
       ZStack({Rectangle().id("fill"), Text("abcd").font(f)}),
       "fill",
       true,
       true,
       {20, 12},
       {20, 12}},
      {"both: a shape alone", Rectangle(), "content", true, true, {10, 10}, {10, 10}},
      {"horizontal: a line kept whole in a narrow frame",
       Text("abcdefgh").font(f),
       "content",
       true,
       false,
       {40, 12},
       {40, 12}},
  };
  for (const auto& c : cases) {
    auto view = std::make_shared<HostingView>(std::make_shared<FunctionView>([&](ViewContext&) {
      return c.content.id("content")
          .fixedSize(c.horizontal, c.vertical)
          .frame(FrameSpec{.maxWidth = 20, .maxHeight = 300, .alignment = Alignment::topLeading()})
          .frame(FrameSpec{.maxWidth = std::numeric_limits<double>::infinity(),
                           .maxHeight = std::numeric_limits<double>::infinity(),
                           .alignment = Alignment::topLeading()});
    }));
    view->setFrameSize({200, 300});
    ViewTester tester(*view, env);
    EXPECT_EQ(tester.frame(NodeQuery::id("content")).size, c.ideal) << c.name;
    EXPECT_EQ(tester.frame(NodeQuery::id(c.fill)).size, c.filled) << c.name;
  }
}

// Line spacing goes between a text's lines, never after the last: texts measured whole, wrapped
// and flowing run by run (a link) are as tall, and the spacing is inherited from a container.
TEST(LayoutTest, LineSpacingGoesBetweenTheLinesOfEveryKindOfText) {
  platform::TestEnvironment env;
  const Font f = Font::system(10);
  const double line = f.lineHeight();
  auto view = std::make_shared<HostingView>(std::make_shared<FunctionView>([&](ViewContext&) {
    return VStack(HorizontalAlignment::leading, 0,
                  {Text("a\nb\nc").id("paragraphs"),
                   Text("one two three four").frame(40, std::nullopt).id("wrapped"),
                   Text({TextRun::plain("see\n"), TextRun::linked("the link", "https://e.example"),
                         TextRun::plain("\nend")})
                       .id("flowing"),
                   Text("single").id("single")})
        .font(f)
        .lineSpacing(3);
  }));
  view->setFrameSize({300, 400});
  ViewTester tester(*view, env);
  const std::pair<const char*, double> cases[] = {{"paragraphs", 3 * line + 2 * 3},
                                                  {"wrapped", 3 * line + 2 * 3},
                                                  {"flowing", 3 * line + 2 * 3},
                                                  {"single", line}};
  for (const auto& [id, height] : cases)
    EXPECT_EQ(tester.require(NodeQuery::id(id)).frame.height(), height) << id;
}

TEST(LayoutTest, MultilineTextWrapsInTheProposedWidthUpToItsLineLimit) {
  platform::TestEnvironment env;
  Node text = Text("one two three four").font(Font::system(10));
  NodeData& d = text.data();
  d.resolvedFont = Font::system(10);
  EXPECT_EQ(layout::sizeThatFits(d, {40.0, std::nullopt}),
            (Size{35, 36}));  // widest line: "one two"
  d.measureCache.clear();
  d.resolvedLineLimit = 2;
  EXPECT_EQ(layout::sizeThatFits(d, {40.0, std::nullopt}).height, 24);
}

// The page draws a line feed as a new line, so a text holding one is as tall as its paragraphs
// (each wrapped on its own) and as wide as the widest of them; a one-line text stays one line.
TEST(LayoutTest, ALineFeedStartsANewLineAndEachParagraphWrapsOnItsOwn) {
  platform::TestEnvironment env;
  const Font f = Font::system(10);
  const double line = f.lineHeight();
  struct Case {
    const char* name;
    std::string text;
    std::optional<double> width;
    std::optional<int> lineLimit;
    double lines;
    std::string widest;  // the line whose width is the text's
  };
  const Case cases[] = {
      {"three code lines, unbounded", "let a = 1\nlet b = 2\nprint(a + b)", std::nullopt,
       std::nullopt, 3, "print(a + b)"},
      {"three code lines, roomy width", "let a = 1\nlet b = 2\nprint(a + b)", 500.0, std::nullopt,
       3, "print(a + b)"},
      {"an empty paragraph between", "one\n\ntwo", std::nullopt, std::nullopt, 3, "one"},
      {"a trailing line feed", "one two\n", std::nullopt, std::nullopt, 2, "one two"},
      {"a paragraph wraps on its own", "one two three four\nfive", 40.0, std::nullopt, 4,
       "one two"},
      {"a line limit", "a\nb\nc\nd", std::nullopt, 2, 2, "a"},
  };
  for (const auto& c : cases) {
    Node text = Text(c.text).font(f);
    NodeData& d = text.data();
    d.resolvedFont = f;
    d.resolvedLineLimit = c.lineLimit;
    Size size = layout::sizeThatFits(d, {c.width, std::nullopt});
    EXPECT_EQ(size.height, c.lines * line) << c.name;
    EXPECT_EQ(size.width, f.width(c.widest)) << c.name;
  }
  Node one = Text("one\ntwo").font(f);
  one.data().resolvedFont = f;
  one.data().resolvedLineLimit = 1;
  EXPECT_EQ(layout::sizeThatFits(one.data(), {std::nullopt, std::nullopt}).height, line);
}

// What the layout gives a subtree in the host's coordinates, node by node in the host's order
// (the views in a text's runs are its children): frames, link rectangles, bridged views' frames.
struct PlacedNode {
  Rect frame;
  std::vector<Rect> links;
  std::optional<Rect> viewFrame;
};

void collectPlaced(NodeData& root, std::vector<PlacedNode>& out) {
  forEachNode(root, [&out](NodeData& d) {
    PlacedNode placed{d.frame, {}, {}};
    for (const auto& link : d.linkRects) placed.links.push_back(link.rect);
    if (d.lifecycleExtras().platformView)
      placed.viewFrame = d.lifecycleExtras().platformView->frame;
    out.push_back(std::move(placed));
  });
}

// A label of fixed size whose size follows its bridge alone.
class FixedLabelBridge final : public PlatformViewBridge {
 public:
  std::shared_ptr<PlatformView> makeView(BridgeContext&) override {
    return std::make_shared<TextView>();
  }
  void updateView(PlatformView&, BridgeContext&) override {}
  std::optional<Size> sizeThatFits(std::optional<double>, std::optional<double>,
                                   PlatformView&) override {
    return Size{30, 10};
  }
  bool sizeFollowsOnlyTheBridge() const override { return true; }
};

// A subtree pushed down and across by what comes before it (a row above grows, a column
// scrolls) ends up where placing it there from scratch puts it: moved whole (scroll views in it
// too) when nothing in it needs more than its frames and the move is exact, placed again
// otherwise.
TEST(LayoutTest, ASubtreeMovedByWhatComesBeforeItIsWherePlacingItThereFromScratchPutsIt) {
  platform::TestEnvironment env;
  const Font f = Font::system(10);
  struct Case {
    const char* name;
    std::function<Node(Rect* reported)> make;
    bool moved;                  // by shifts on the grid; else placed again
    bool offGridAcross = false;  // moved only down: its coordinates across are off the grid
  };
  const Case cases[] = {
      {"stacks, padding, frames and alignment",
       [f](Rect*) {
         return VStack(HorizontalAlignment::center, 4,
                       {HStack({Text("ab").font(f), Spacer(), Text("cdef").font(f)}).padding(3),
                        Text("right").font(f).frame(120, std::nullopt, Alignment::trailing()),
                        Divider(), Text("a\nb").font(f).padding(EdgeInsets{1.5, 2, 0, 0})});
       },
       true},
      {"a text with links and a view in its lines",
       [f](Rect*) {
         return Text({TextRun::plain("see "), TextRun::linked("the notes", "https://example.com/n"),
                      TextRun::view(Circle().frame(6, 6)),
                      TextRun::plain(" and enough words after it to wrap the line twice")})
             .font(f);
       },
       true},
      {"backgrounds, overlays and a mask",
       [f](Rect*) {
         return Text("boxed")
             .font(f)
             .padding(4)
             .background(Rectangle())
             .overlay(Text("x").font(f), Alignment::topTrailing())
             .mask(RoundedRectangle(3));
       },
       true},
      {"a grid",
       [f](Rect*) {
         return Grid({GridRow({Text("a").font(f), Text("bb").font(f)}),
                      GridRow({Text("ccc").font(f).gridCellColumns(2)}), Divider()});
       },
       true},
      {"a view that fits, a group and an offset",
       [f](Rect*) {
         return VStack({ViewThatFits({Text(std::string(60, 'w')).font(f), Text("short").font(f)}),
                        Group({Text("g1").font(f), Text("g2").font(f)}),
                        Text("off").font(f).offset(2.5, 1)});
       },
       true},
      {"text whose widths are off the grid",
       [f](Rect*) {
         return HStack({Text("abc").font(f).tracking(0.3), Text("d").font(f)});
       },
       true, true},
      {"insets and offsets off the grid",
       [f](Rect*) {
         return VStack({Text("x").font(f).offset(0.1, 0.1).padding(EdgeInsets{0.2, 0.2, 0, 0}),
                        Text("y").font(f).padding(EdgeInsets{0.1, 0.1, 0, 0}).offset(0.2, 0.2)});
       },
       false},
      {"a scroll view",
       [f](Rect*) {
         return ScrollView(Axis::vertical,
                           VStack({Text("1").font(f), Text("2").font(f), Text("3").font(f)}))
             .frame(100, 20);
       },
       true},
      // As tall as its line, as in a transcript (which offers no height): its size does not
      // follow the height the shift leaves it.
      {"a code block's scroll view across, its line wider than it",
       [f](Rect*) {
         return VStack(
             HorizontalAlignment::leading, 2,
             {Text("code").font(f), ScrollView(Axis::horizontal, Text(std::string(80, 'c')).font(f))
                                        .fixedSize(false, true)});
       },
       true},
      {"a lazy column",
       [f](Rect*) {
         return LazyVStack(HorizontalAlignment::leading, 2,
                           {ForEach(
                               std::vector<int>{1, 2, 3}, [](int i) { return std::to_string(i); },
                               [f](int i) { return Text(std::to_string(i)).font(f); })});
       },
       false},
      {"a geometry reader",
       [f](Rect*) {
         return GeometryReader(
                    [f](Size s) { return Text(std::to_string(static_cast<int>(s.width))).font(f); })
             .frame(80, 20);
       },
       false},
      {"a geometry report",
       [f](Rect* reported) {
         return VStack({Text("r").font(f).onGeometryChange(
             "", [reported](Rect frame) { *reported = frame; })});
       },
       false},
      {"a bridged view",
       [](Rect*) { return VStack({PlatformViewNode(std::make_shared<FixedLabelBridge>())}); },
       false},
  };
  struct Shift {
    double across, down;
  };
  // Whole and half points are on the grid; a tenth and a third are not.
  const Shift shifts[] = {{0, 13},   {0, 13.5}, {6, 13.5},    {6, 0.1},  {6, 20}, {2.25, 40},
                          {0.3, 40}, {0.3, 52}, {0, 1.0 / 3}, {0, 12.5}, {0, 0}};
  for (const auto& c : cases) {
    Observable<double> across{0}, down{0};
    struct Shown {
      std::shared_ptr<HostingView> view;
      Rect reported;
    };
    auto show = [&](Shown& shown) {
      Node subtree = c.make(&shown.reported);
      shown.view = std::make_shared<HostingView>(
          std::make_shared<FunctionView>([&across, &down, subtree](ViewContext&) {
            return VStack(HorizontalAlignment::leading, 0,
                          {Rectangle().frame(std::nullopt, down.get()),
                           HStack(VerticalAlignment::top, 0,
                                  {Rectangle().frame(across.get(), 1),
                                   subtree.id("moved").frame(200, std::nullopt,
                                                             Alignment::topLeading())})})
                .frame(FrameSpec{.maxWidth = std::numeric_limits<double>::infinity(),
                                 .maxHeight = std::numeric_limits<double>::infinity(),
                                 .alignment = Alignment::topLeading()});
          }));
      shown.view->setFrameSize({300, 400});
    };
    Shown moving;
    show(moving);
    ViewTester tester(*moving.view, env);
    Shift last{0, 0};
    for (const auto& shift : shifts) {
      const std::string what = std::string(c.name) + " at " + std::to_string(shift.across) + ", " +
                               std::to_string(shift.down);
      across.set(shift.across);
      down.set(shift.down);
      const std::size_t placedBefore = layout::nodesPlaced();
      tester.settle();
      const std::size_t placed = layout::nodesPlaced() - placedBefore;
      Shown fresh;
      show(fresh);
      ViewTester freshTester(*fresh.view, env);
      std::vector<PlacedNode> got, want;
      collectPlaced(tester.require(NodeQuery::id("moved")), got);
      collectPlaced(freshTester.require(NodeQuery::id("moved")), want);
      ASSERT_EQ(got.size(), want.size()) << what;
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].frame, want[i].frame) << what << ", node " << i;
        EXPECT_EQ(got[i].links, want[i].links) << what << ", node " << i;
        EXPECT_EQ(got[i].viewFrame, want[i].viewFrame) << what << ", node " << i;
      }
      EXPECT_EQ(moving.reported, fresh.reported) << what;
      // Moved whole (from frames on the grid, by a shift on it), none of the subtree's nodes is
      // placed: only those around it. Along an axis it stays on nothing is added, so there its
      // coordinates may lie off the grid.
      const auto onGrid = [](double v) { return v * 2 == std::floor(v * 2); };
      const auto movesOnGrid = [&](double from, double to) {
        return from == to || (onGrid(from) && onGrid(to));
      };
      if (c.moved && movesOnGrid(last.across, shift.across) && movesOnGrid(last.down, shift.down) &&
          (!c.offGridAcross || shift.across == last.across)) {
        std::size_t all = 0, inSubtree = 0;
        forEachNode(*moving.view->tree(), [&all](NodeData&) { ++all; });
        forEachNode(tester.require(NodeQuery::id("moved")),
                    [&inSubtree](NodeData&) { ++inSubtree; });
        EXPECT_LE(placed, all - inSubtree) << what;
      }
      last = shift;
    }
  }
}

}  // namespace
}  // namespace ondrel::ui
