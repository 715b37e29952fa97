// The small views of the assistant panel's frame on the simulated desktop: the resize bands, the
// mouse-movement leases, the image views and the attachment labels.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "assistant/chrome/AttachmentLabels.h"
#include "assistant/chrome/ChatImageViews.h"
#include "assistant/chrome/MouseMovementReader.h"
#include "assistant/chrome/internal/PanelResizeHandles.h"
#include "platform/ImageCodec.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Cursor.h"
#include "platform/desktop/Window.h"
#include "platform/desktop/WindowServer.h"
#include "testing/DesktopEnvironment.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "ui/HostingView.h"
#include "ui/View.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using platform::EventType;
using Edge = PanelResizeHandleView::Edge;

using ui::NodeView;

// `make` is called again when the hosting view updates, so a test can change a captured variable,
// call setNeedsUpdate and see new content. Whatever it captures by reference has to outlive the
// view.
std::shared_ptr<ui::HostingView> host(std::function<ui::Node()> make) {
  return std::make_shared<ui::HostingView>(std::make_shared<NodeView>(std::move(make)));
}

// A panel whose content, like the assistant panel's, lies 32 points inside the window: the bands
// belong to the content's edges, not the window's.
struct ResizablePanel {
  std::shared_ptr<platform::Panel> panel;
  std::shared_ptr<ui::HostingView> hosting;

  explicit ResizablePanel(std::optional<double> maximumWidth) {
    // maximumWidth is captured by value because the builder outlives this constructor. The
    // infinite maximum frame lets the overlay take all the room it is offered and the padding
    // keeps 32 points around it, so the bands follow the content's edges as the window changes
    // size.
    hosting = host([maximumWidth] {
      return ui::ZStack({ui::ColorFill(ui::Color::clear()), PanelResizeOverlay::node(maximumWidth)})
          .frame(ui::FrameSpec{.minWidth = 0,
                               .maxWidth = std::numeric_limits<double>::infinity(),
                               .minHeight = 0,
                               .maxHeight = std::numeric_limits<double>::infinity()})
          .padding(32);
    });
    panel = std::make_shared<platform::Panel>(platform::Rect{300, 100, 464, 664},
                                              platform::StyleMask::kNonactivatingPanel);
    panel->setContentView(hosting);
    panel->setContentMinSize({524, 684});
    panel->setFrame({300, 100, 600, 700});
    // The drags go through the window server, so the panel has to be on screen to receive them.
    panel->orderFrontRegardless();
  }
  // The overlay's frame in screen coordinates.
  platform::Rect contentOnScreen() const {
    // The 32 repeats the padding in the constructor, and the two have to change together. A frame
    // of 600 by 700 at (300, 100) gives 536 by 636 at (332, 132).
    platform::Rect f = panel->frame();
    return {f.minX() + 32, f.minY() + 32, f.width() - 64, f.height() - 64};
  }
};

// Moves in two steps, so a handler that added each offset from the press to the current frame
// would overshoot: a drag of 50 reports 25, then 50, and would end at 75. The button is released
// at the end, so one drag leaves no press open for the next.
void drag(platform::WindowServer& server, platform::Point from, platform::Point to) {
  server.setMouseLocation(from);
  server.postMouseEvent(EventType::leftMouseDown, from);
  server.dragMouse({(from.x + to.x) / 2, (from.y + to.y) / 2});
  server.dragMouse(to);
  server.postMouseEvent(EventType::leftMouseUp, to);
}

TEST(PanelResizeHandlesTest, EdgesAndCursorsInTheViewsOwnCoordinates) {
  PanelResizeHandleView view(std::nullopt);
  // The frame starts at 32, yet edges takes points measured from the view's own corner, with y
  // growing downward: y = 3 is in the top band and y = 597, 3 short of the height, in the bottom
  // one.
  view.frame = {32, 32, 400, 600};
  auto edges = [&](double x, double y) { return view.edges({x, y}); };
  auto bits = [](std::initializer_list<Edge> list) {
    PanelResizeHandleView::Edges e = 0;
    for (Edge edge : list) e |= static_cast<PanelResizeHandleView::Edges>(edge);
    return e;
  };
  EXPECT_EQ(edges(3, 3), bits({Edge::left, Edge::top}));
  // At a corner the horizontal resize decides the cursor, although the top bit is set as well.
  EXPECT_EQ(PanelResizeHandleView::cursor(edges(3, 3)), platform::Cursor::resizeLeftRight());
  EXPECT_EQ(edges(200, 597), bits({Edge::bottom}));
  EXPECT_EQ(PanelResizeHandleView::cursor(edges(200, 597)), platform::Cursor::resizeUpDown());
  EXPECT_EQ(edges(200, 300), 0);
  EXPECT_EQ(PanelResizeHandleView::cursor(0), platform::Cursor::arrow());
  // The band is 8 points deep and includes its inner limit: 8 still counts as left, 8.5 belongs to
  // no edge.
  EXPECT_EQ(edges(8, 300), bits({Edge::left}));
  EXPECT_EQ(edges(8.5, 300), 0);
  EXPECT_EQ(edges(400, 300), 0);  // the bounds exclude their maximum edges
  // Hit testing converts from the host's coordinates: the content's top-left corner is at (32, 32).
  EXPECT_EQ(view.hitTest({35, 35}), &view);
  // (3, 3) converts to (-29, -29), outside the view. (232, 332) converts to (200, 300), inside it
  // but in no band, so the view declines the hit.
  EXPECT_EQ(view.hitTest({3, 3}), nullptr);
  EXPECT_EQ(view.hitTest({232, 332}), nullptr);
}

TEST(PanelResizeHandlesTest, DraggingEachEdgeBandResizesWithinTheLimits) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto& server = desktop.server();

  struct Case {
    const char* name;
    // Screen y grows upward: 633 of the 636-point height lies 3 points under the top edge, and 3
    // lies just above the bottom one.
    platform::Point grab;  // offset from the content's corner (bottom-left in screen space)
    platform::Point by;
    platform::Rect expected;
  };
  // Window 600 × 700 at (300, 100); its content spans (332…868, 132…768).
  const Case cases[] = {
      {"left", {3, 300}, {-50, 0}, {250, 100, 650, 700}},
      {"right", {533, 300}, {40, 0}, {300, 100, 640, 700}},
      {"top", {200, 633}, {0, 30}, {300, 100, 600, 730}},
      {"bottom", {200, 3}, {0, -25}, {300, 75, 600, 725}},
      // Never below the content minimum (524 × 684 of content is the window's minimum here).
      {"left past the minimum", {3, 300}, {200, 0}, {376, 100, 524, 700}},
      {"bottom past the minimum", {200, 3}, {0, 100}, {300, 116, 600, 684}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new panel for each case, so the frame left by one drag can't shift the next. Running until
    // idle lets the layout settle before the grab point is used.
    ResizablePanel r(1000);
    env.runUntilIdle();
    platform::Rect content = r.contentOnScreen();
    platform::Point from{content.minX() + c.grab.x, content.minY() + c.grab.y};
    drag(server, from, {from.x + c.by.x, from.y + c.by.y});
    env.runUntilIdle();
    // The edge opposite the dragged one stays put. Left past the minimum: the right edge remains
    // at 900 and the width stops at 524, so x becomes 900 - 524 = 376. Bottom past the minimum:
    // the top remains at 800, so y becomes 800 - 684 = 116.
    EXPECT_EQ(r.panel->frame(), c.expected);
  }
}

TEST(PanelResizeHandlesTest, MaximumWidthPixelRoundingAndClicksInTheMiddle) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto& server = desktop.server();
  ResizablePanel r(700);
  // The window's own maximum is put far beyond the drag, which leaves the overlay's 700 as the
  // limit under test. That limit applies to the window's width, not to the content, which is 64
  // points narrower.
  r.panel->setMaxSize({10000, 10000});
  env.runUntilIdle();
  platform::Rect content = r.contentOnScreen();
  platform::Point right{content.maxX() - 2, content.midY()};
  drag(server, right, {right.x + 900, right.y});
  EXPECT_EQ(r.panel->frame().width(), 700);

  // Scale 2: 0.3 point is applied as 0.5, 0.2 point rounds back to nothing.
  r.panel->setFrame({300, 100, 600, 700});
  env.runUntilIdle();
  content = r.contentOnScreen();
  right = {content.maxX() - 2, content.midY()};
  // drag splits this into two moves of 0.15. The offset since the press has to be rounded as a
  // whole: 0.3 × 2 = 0.6 pixel rounds to 1, half a point, whereas rounding each 0.15 on its own
  // would give nothing twice.
  drag(server, right, {right.x + 0.3, right.y});
  EXPECT_EQ(r.panel->frame().width(), 600.5);
  r.panel->setFrame({300, 100, 600, 700});
  env.runUntilIdle();
  // The point can be reused because the frame is back where it was when the point was measured.
  // Here 0.2 × 2 = 0.4 pixel rounds to 0.
  drag(server, right, {right.x + 0.2, right.y});
  EXPECT_EQ(r.panel->frame().width(), 600);

  // A press in the middle is not the overlay's: the window keeps its frame.
  platform::Point middle = r.contentOnScreen().center();
  drag(server, middle, {middle.x + 80, middle.y});
  EXPECT_EQ(r.panel->frame(), (platform::Rect{300, 100, 600, 700}));
}

TEST(MouseMovementLeaseTest, CountsPerWindowAndRestoresTheWindowsOwnSetting) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  // The store is shared by the whole process, so a lease left unreleased here would still be
  // counted in later tests.
  auto& store = WindowMouseMovementLeaseStore::shared();
  auto off = std::make_shared<platform::Panel>(platform::Rect{0, 0, 100, 100},
                                               platform::StyleMask::kNonactivatingPanel);
  auto on = std::make_shared<platform::Panel>(platform::Rect{0, 0, 100, 100},
                                              platform::StyleMask::kNonactivatingPanel);
  on->setAcceptsMouseMovedEvents(true);

  // The second lease on the same window only adds to the count, so releasing one of them must
  // leave the events on. The window gets its own setting back when the count falls from 1 to 0.
  auto first = store.acquire(*off);
  auto second = store.acquire(*off);
  EXPECT_TRUE(off->acceptsMouseMovedEvents());
  store.release(first);
  EXPECT_TRUE(off->acceptsMouseMovedEvents());
  store.release(second);
  EXPECT_FALSE(off->acceptsMouseMovedEvents());
  store.release(second);  // a second release of the last lease changes nothing
  EXPECT_FALSE(off->acceptsMouseMovedEvents());
  EXPECT_EQ(store.retainCount(*off), 0);

  // This window accepted moves before it was leased, so restoring its setting means leaving them
  // on; simply switching them off at the last release would fail here.
  auto lease = store.acquire(*on);
  store.release(lease);
  EXPECT_TRUE(on->acceptsMouseMovedEvents());

  // A window that goes away while leased leaves no entry behind for the next window made.
  auto gone = std::make_shared<platform::Panel>(platform::Rect{0, 0, 100, 100},
                                                platform::StyleMask::kNonactivatingPanel);
  auto stale = store.acquire(*gone);
  // The next panel may be given the memory freed here, so an address alone can't tell the two
  // windows apart. If the stale lease matched the new window, releasing it would drop the count
  // from 1 to 0 and switch the events off while `fresh` is still held.
  gone.reset();
  auto next = std::make_shared<platform::Panel>(platform::Rect{0, 0, 100, 100},
                                                platform::StyleMask::kNonactivatingPanel);
  auto fresh = store.acquire(*next);
  store.release(stale);  // the old lease does not release the new window's
  EXPECT_EQ(store.retainCount(*next), 1);
  EXPECT_TRUE(next->acceptsMouseMovedEvents());
  store.release(fresh);
  EXPECT_FALSE(next->acceptsMouseMovedEvents());
  // Covers the destroyed window too, whose lease was released only after the window had gone.
  EXPECT_EQ(store.entryCount(), 0u);
}

TEST(MouseMovementLeaseTest, AReaderLeasesItsWindowHearsMovesAndLetsClicksThrough) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  // Declared before the hosting view because its builder and callbacks hold these by reference;
  // locals are destroyed in reverse order.
  int moves = 0, taps = 0;
  bool showsReader = true;
  auto hosting = host([&] {
    // The reader lies over the button at the same 200 by 100 points, so a tap counted below has
    // passed through it.
    return ui::ZStack(
        {ui::Button("Beneath", [&] { ++taps; }).frame(200, 100),
         showsReader ? MouseMovementReader::node([&] { ++moves; }).frame(200, 100) : ui::Node()});
  });
  auto panel = std::make_shared<platform::Panel>(platform::Rect{100, 100, 200, 100},
                                                 platform::StyleMask::kNonactivatingPanel);
  panel->setContentView(hosting);
  panel->setContentSize({200, 100});
  panel->orderFrontRegardless();
  ui::ViewTester tester(*hosting, env);
  EXPECT_TRUE(panel->acceptsMouseMovedEvents());

  tester.moveMouse({50, 50});
  tester.moveMouse({60, 50});
  // Checked before the click, so a pointer move made as part of clicking can't upset the count.
  EXPECT_EQ(moves, 2);
  tester.clickAt({100, 50});
  EXPECT_EQ(taps, 1);

  // The flag has no effect until the builder runs again, hence the update request. Once the reader
  // is gone its lease ends, and the panel returns to not accepting moves.
  showsReader = false;
  hosting->setNeedsUpdate();
  env.runUntilIdle();
  tester.settle();
  EXPECT_FALSE(panel->acceptsMouseMovedEvents());
}

void writePNG(const std::filesystem::path& file, int width, int height) {
  // Four bytes per pixel. The cast comes first so that the whole product is computed as size_t.
  platform::Image image{
      width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, 200)};
  // The temporary stream is destroyed at the end of the statement, which closes the file before a
  // view tries to read it.
  std::ofstream(file, std::ios::binary) << *platform::ImageCodec::encodePNG(image);
}

TEST(ChatImageViewsTest, UploadedImagesFitFillOrKeepTheirSizeAndLoadsForAnOldFileAreDropped) {
  platform::TestEnvironment env;
  testing::TemporaryDirectory folder;
  auto wide = folder.file("wide.png");
  auto small = folder.file("small.png");
  writePNG(wide, 2000, 1000);
  writePNG(small, 50, 40);

  // The smaller of the two ratios applies: 120 / 2000 = 0.06 gives 120 by 60. A 50 by 40 image
  // already fits and isn't enlarged, and a zero side, which has no usable ratio, falls back to the
  // whole box.
  EXPECT_EQ(UploadedChatImageView::fittedSize({2000, 1000}, 120, 120), (platform::Size{120, 60}));
  EXPECT_EQ(UploadedChatImageView::fittedSize({50, 40}, 120, 120), (platform::Size{50, 40}));
  EXPECT_EQ(UploadedChatImageView::fittedSize({0, 40}, 120, 120), (platform::Size{120, 120}));

  std::filesystem::path url = folder.file("missing.png");
  // Each build makes a new view object from the current `url`, so the test swaps files by
  // assigning it and asking for an update.
  auto hosting = host([&] {
    return ui::embed(std::make_shared<UploadedChatImageView>(url, std::nullopt, 120, 120, false));
  });
  ui::ViewTester tester(*hosting, env);
  // Measured before the environment runs until idle: with no image to take a size from, the
  // placeholder fills the 120 by 120 box.
  EXPECT_EQ(tester.frame(ui::NodeQuery::id("imagePlaceholder")).size, (platform::Size{120, 120}));

  // A file that never decodes leaves the placeholder.
  env.runUntilIdle();
  EXPECT_TRUE(tester.exists(ui::NodeQuery::id("imagePlaceholder")));

  url = wide;
  hosting->setNeedsUpdate();
  // The order matters: the first settle builds the view for the new file, running until idle lets
  // its load finish, and the second settle lays out the loaded image.
  tester.settle();
  env.runUntilIdle();
  tester.settle();
  ASSERT_TRUE(tester.exists(ui::NodeQuery::id("uploadedImage")));
  EXPECT_EQ(tester.frame(ui::NodeQuery::id("uploadedImage")).size, (platform::Size{120, 60}));
  EXPECT_EQ(tester.require(ui::NodeQuery::id("imageBackdrop")).fill,
            ui::Color::white().withOpacity(0.96));

  // The file changes: the view shows the placeholder until the new one is read, and never the
  // old image under the new file.
  url = small;
  hosting->setNeedsUpdate();
  tester.settle();
  // The two images are told apart by size. Either no image yet or the small one already loaded
  // passes; 120 by 60 would mean the wide image is still showing. The frame is asked for only when
  // the node exists.
  EXPECT_FALSE(tester.exists(ui::NodeQuery::id("uploadedImage")) &&
               tester.frame(ui::NodeQuery::id("uploadedImage")).size == (platform::Size{120, 60}));
  env.runUntilIdle();
  tester.settle();
  EXPECT_EQ(tester.frame(ui::NodeQuery::id("uploadedImage")).size, (platform::Size{50, 40}));
}

TEST(ChatImageViewsTest, GeneratedImageMenuPreviewAndPlaceholder) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory folder;
  auto file = folder.file("generated.png");
  writePNG(file, 1024, 512);
  // Each callback records its name, so the final comparison checks the order of the calls and also
  // that copy and save were not triggered.
  std::vector<std::string> calls;
  std::filesystem::path url = folder.file("absent.png");
  auto hosting = host([&] {
    return ui::embed(std::make_shared<GeneratedChatImageView>(
        url, [&] { calls.push_back("preview"); }, [&] { calls.push_back("copy"); },
        [&] { calls.push_back("save"); }, [&] { calls.push_back("photos"); }));
  });
  ui::ViewTester tester(*hosting, env);
  env.runUntilIdle();
  EXPECT_EQ(tester.frame(ui::NodeQuery::id("imagePlaceholder")).size, (platform::Size{160, 120}));

  url = file;
  hosting->setNeedsUpdate();
  tester.settle();
  env.runUntilIdle();
  tester.settle();
  EXPECT_EQ(tester.frame(ui::NodeQuery::id("generatedImage")).size.width, 336);
  tester.tap(ui::NodeQuery::id("generatedImage"));
  // The queries that follow look inside the menu, so the test stops here if it doesn't open.
  ASSERT_TRUE(tester.openContextMenu(ui::NodeQuery::id("generatedImage")));
  EXPECT_TRUE(tester.exists(ui::NodeQuery::label("Copy image")));
  EXPECT_TRUE(tester.exists(ui::NodeQuery::label("Save image as...")));
  tester.tap(ui::NodeQuery::label("Add image to photos"));
  EXPECT_EQ(calls, (std::vector<std::string>{"preview", "photos"}));

  auto previewer = ImageQuickLookPreviewer::shared();
  // The tap above reached only the test's own callback, so it is this call that supplies the
  // single item.
  previewer->preview(file);
  EXPECT_EQ(previewer->numberOfPreviewItems(), 1u);
  // Index 7 is past the end of a one-item list and still yields the current file.
  EXPECT_EQ(previewer->previewItem(7).url, "file://" + file.string());
  EXPECT_EQ(platform::QuickLookPreviewPanel::shared()->items().size(), 1u);
}

TEST(AttachmentLabelsTest, KindLabels) {
  using Kind = ChatMessage::Attachment::Kind;
  struct Case {
    Kind kind;
    const char* name;
    std::optional<std::string> type;
    const char* label;
  };
  // The rows pin the order of the rules as well as the texts: logo.svg and scan.pdf are sent as
  // images but keep their format's label, while IMG_1.HEIC becomes a photo. The README rows have
  // no extension, so their content type decides, and a missing or unfamiliar type ends in "File".
  const Case cases[] = {
      {Kind::file, "Report.DOCX", std::nullopt, "Word document"},
      {Kind::file, "notes.Markdown", std::nullopt, "Markdown"},
      {Kind::image, "logo.svg", std::nullopt, "SVG image"},
      {Kind::file, "drawing", "public.svg-image", "SVG image"},
      {Kind::image, "IMG_1.HEIC", "public.heic", "Photo"},
      {Kind::file, "archive.zip", std::nullopt, ".zip file"},
      {Kind::image, "scan.pdf", std::nullopt, "PDF"},
      {Kind::file, "README", "public.plain-text", "Text file"},
      {Kind::file, "README", "com.adobe.pdf", "PDF"},
      {Kind::file, "README", std::nullopt, "File"},
      {Kind::file, "README", "com.example.unknown", "File"},
  };
  for (const Case& c : cases) {
    // The expected texts are English, so this relies on the localized lookup returning them
    // unchanged.
    EXPECT_EQ(attachmentKindLabel(c.kind, c.name, c.type), c.label) << c.name;
  }
}

TEST(AttachmentLabelsTest, ApplicationIconsOnlyForInstalledApplications) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  // Three separate ways to get no icon: no identifier, one made only of blanks, and one the
  // workspace can't match to an application.
  EXPECT_FALSE(applicationIcon(std::nullopt));
  EXPECT_FALSE(applicationIcon(std::string("   ")));
  EXPECT_FALSE(applicationIcon(std::string("com.example.NotInstalled")));
}

}  // namespace
}  // namespace ondrel
