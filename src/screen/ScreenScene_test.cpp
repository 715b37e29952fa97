/*
 * Plays the part of the page in front of a ScreenScene: reads the JSON the scene sends, finds
 * elements by role and label, and answers with JSON input messages. A test starts with its
 * TestEnvironment and DesktopEnvironment, then builds windows or launches applications, and
 * creates the scene when there is something to draw. Elements are looked up through byID and find,
 * pageRect turns them into page coordinates, and click or apply sends input at those points.
 * update() gives only what changed since the last send while fullScene() gives everything, so a
 * test that needs an unchanged element asks for the full scene or merges updates. Where an input's
 * effect is queued, env.runUntilIdle() has to run before it is checked.
 */
#include "screen/ScreenScene.h"

#include "screen/ScreenTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "assistant/conversation/AssistantMessageActions.h"
#include "panels/BundleIconCache.h"
#include "platform/ImageCodec.h"
#include "platform/Utf8.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AXNode.h"
#include "platform/desktop/AXValue.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Alert.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/Menu.h"
#include "platform/desktop/MenuWindow.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/SavePanel.h"
#include "platform/desktop/StatusItem.h"
#include "platform/desktop/TextMeasurer.h"
#include "platform/desktop/Window.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/TextApplication.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "testing/DesktopEnvironment.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "ui/FontFileMetrics.h"
#include "ui/HostingView.h"
#include "ui/Node.h"
#include "ui/PlatformScrollView.h"
#include "ui/TextView.h"
#include "ui/View.h"
#include "ui/markdown/MarkdownView.h"

namespace ondrel::platform::screen {
namespace {

using nlohmann::json;

// Shared by the view and the test, so that the test can check the number itself and not only its
// drawing.
struct Counter {
  ui::Observable<int> count{0};
};

// The bounds Accessibility reports for a range of a text element.
Rect boundsForRange(const AXUIElement& element, std::size_t offset, std::size_t length) {
  auto value = Accessibility::copyParameterizedAttributeValue(
      element, AXAttribute::kBoundsForRange,
      AXObject::value(
          AXValue::range({static_cast<std::int64_t>(offset), static_cast<std::int64_t>(length)})));
  // A query that fails, or one whose value is no rectangle, gives an empty Rect instead of
  // stopping the test here. A caller that must hit a real character therefore checks the width or
  // position before it clicks.
  return value && value->asValue() ? value->asValue()->rectValue().value_or(Rect()) : Rect();
}

class CounterView final : public ui::View {
 public:
  explicit CounterView(std::shared_ptr<Counter> state) : state_(std::move(state)) {}
  ui::Node body(ui::ViewContext&) const override {
    using namespace ui;
    // The button's closure takes its own shared_ptr and not `this`, so it may outlive the view
    // object that built it.
    auto state = state_;
    // Only the text is built from the count; the button's label is fixed. That is why one press
    // may change a single element in the next update.
    return VStack(HorizontalAlignment::leading, 8,
                  {Text("Count " + std::to_string(state->count.get())).id("count"),
                   Button("Add", [state] { state->count.set(state->count.peek() + 1); })})
        .padding(12);
  }

 private:
  std::shared_ptr<Counter> state_;
};

// The three widths 20, 10 and 16 differ because the test tells the images apart by width alone.
// The first two draw the same artwork, once as a template and once in its own colours; the third
// names artwork that does not exist.
class ArtworkView final : public ui::View {
 public:
  ui::Node body(ui::ViewContext&) const override {
    using namespace ui;
    return HStack(VerticalAlignment::center, 4,
                  {ui::Image("dot").renderingModeTemplate().resizable().frame(20, 20),
                   ui::Image("dot").resizable().frame(10, 10), ui::Image("missing").frame(16, 16)});
  }
};

TEST(ScreenSceneTest, ArtworkIsDrawnAtItsLaidOutSizeAndATemplateGoesAsAMask) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;  // scale 2
  testing::TemporaryDirectory resources;
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before anything reads it.
  std::ofstream(resources.path() / "dot.svg")
      << R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><circle cx="4" cy="4" )"
         R"(r="4"/></svg>)";
  testing::ScopedEnvironment folder("ONDREL_RESOURCES_DIR", resources.path().string());
  // The cache is shared by the whole process. It is emptied here so that an earlier lookup of
  // "dot" cannot hide this folder, and again at the end so that this folder's artwork does not
  // reach later tests.
  BundleIconCache::shared().removeAll();
  auto host = std::make_shared<ui::HostingView>(std::make_shared<ArtworkView>());
  auto window = std::make_shared<Window>(Rect{100, 300, 200, 80}, StyleMask::kTitled);
  window->setContentView(host);
  window->makeKeyAndOrderFront();
  env.runUntilIdle();

  ScreenScene scene;
  // What the page was told about one image. An empty pixelWidth means that the element came
  // without a "src".
  struct Seen {
    std::optional<int> pixelWidth;
    bool isTemplate = false;
  };
  std::map<double, Seen> bySide;  // the image elements by their laid-out width
  for (const auto& [id, e] : byID(parsed(scene.update()))) {
    // Elements without an image and those flagged "sym" are passed over, which leaves the artwork
    // of the view under test.
    if (!e.contains("img") || e.value("sym", false)) continue;
    Seen seen{std::nullopt, e.value("tpl", false)};
    if (e.contains("src")) {
      const std::string src = e["src"];
      // The prefix "/image/" is 7 characters and the suffix ".png" is 4, hence the 11. For
      // "/image/ab.png", 13 long, this takes 2 characters from position 7, "ab".
      auto png = scene.images()->png(src.substr(7, src.size() - 11));  // "/image/<key>.png"
      ASSERT_TRUE(png) << src;
      seen.pixelWidth = ImageCodec::decode(*png)->width;
    }
    // Two images of equal width would overwrite each other here; the count of three below would
    // then fail. The widths are whole numbers, so looking them up by a double key is exact.
    bySide[e["r"][2].get<double>()] = seen;
  }
  ASSERT_EQ(bySide.size(), 3u);
  // 20 points at scale 2 make 40 pixels, and the 10-point image makes 20. The SVG's own size of 8
  // plays no part.
  EXPECT_EQ(bySide[20].pixelWidth, 40);  // drawn at the screen's scale
  EXPECT_TRUE(bySide[20].isTemplate);
  EXPECT_EQ(bySide[10].pixelWidth, 20);
  EXPECT_FALSE(bySide[10].isTemplate);
  EXPECT_EQ(bySide[16].pixelWidth, std::nullopt);  // no such artwork: nothing to fetch
  BundleIconCache::shared().removeAll();
}

TEST(ScreenSceneTest, HostedPanelIsDrawnClickedAndOnlyWhatChangedIsSentAgain) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto state = std::make_shared<Counter>();
  auto host = std::make_shared<ui::HostingView>(std::make_shared<CounterView>(state));
  auto panel = std::make_shared<Panel>(Rect{300, 400, 1, 1}, StyleMask::kTitled);
  panel->setTitle("Counter");
  panel->setContentView(host);
  // The 1 by 1 frame above is just a starting value; the content is measured and the panel sized
  // to it before it is shown.
  panel->setContentSize(host->fittingSize());
  panel->makeKeyAndOrderFront();
  env.runUntilIdle();

  ScreenScene scene;
  // Kept in a variable because `window` and `button` point at elements of this map and pageRect
  // needs it again below.
  const auto first = byID(parsed(scene.update()));
  const json* window = find(first, "group", "Counter");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ((*window)["desc"], "panel");
  const json* button = find(first, "button", "Add");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(scene.update(), "");  // nothing changed, nothing to send

  // The click enters through the window server and reaches the button.
  const Rect rect = pageRect(first, *button);
  click(scene, {rect.midX(), rect.midY()});
  env.runUntilIdle();
  ASSERT_EQ(state->count.peek(), 1);
  const json update = parsed(scene.update());
  // Exactly one element may come back: the count's text. A second one would mean that the press
  // made the scene resend something that looks the same.
  ASSERT_EQ(update["set"].size(), 1u) << update.dump();
  EXPECT_EQ(update["set"][0]["runs"][0]["t"], "Count 1");
  EXPECT_TRUE(update["remove"].empty());
}

class MathView final : public ui::View {
 public:
  ui::Node body(ui::ViewContext&) const override {
    // One formula inside a line of text, one on its own between double dollars, and a piece of raw
    // HTML. The backslashes are doubled for C++, so the TeX itself has single ones.
    return ui::markdown::MarkdownText(
        "Euler: $e^{i\\pi} + 1 = 0$\n\n$$\\frac{a}{b}$$\n\n<script>alert(1)</script>");
  }
};

TEST(ScreenSceneTest, MathNodesTravelAsTeXForThePageToTypesetAndRawHTMLAsText) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto host = std::make_shared<ui::HostingView>(std::make_shared<MathView>());
  auto panel = std::make_shared<Panel>(Rect{300, 400, 400, 300}, StyleMask::kTitled);
  panel->setContentView(host);
  panel->makeKeyAndOrderFront();
  env.runUntilIdle();
  ScreenScene scene;
  std::vector<std::pair<std::string, bool>> math;
  std::vector<std::string> mathIDs, roomsFor;
  std::string texts;
  const json update = parsed(scene.update());
  // The list is read in the order it was sent, not through byID, whose map sorts by id: the
  // expected formulas are compared in order, and the first one must be the inline one.
  for (const auto& e : update["set"]) {
    if (e["k"] == "math") {
      math.emplace_back(e["tex"], e.value("display", false));
      mathIDs.push_back(e["id"]);
    }
    for (const auto& run : e.value("runs", json::array())) {
      // The runs are joined before searching, so the tag is found even if it was split over
      // several runs.
      texts += run.value("t", "");
      // An inline view leaves room in its text, naming the view the page puts there.
      if (run.contains("gap")) roomsFor.push_back(run["vid"]);
    }
  }
  EXPECT_EQ(math, (std::vector<std::pair<std::string, bool>>{{"e^{i\\pi} + 1 = 0", false},
                                                             {"\\frac{a}{b}", true}}));
  // Just the inline formula needs room inside a text; the display formula is an element of its
  // own. The run's "vid" must equal the formula's element id, or the page could not tell which
  // view belongs in the gap.
  ASSERT_EQ(roomsFor.size(), 1u);
  EXPECT_EQ(roomsFor.front(), mathIDs.front());
  EXPECT_NE(texts.find("<script>alert(1)</script>"),
            std::string::npos);  // text, escaped by the page
}

// Three ways a colour can get into the scene: numeric components, a name, and a material behind a
// text. The name in the middle is no colour but a CSS url() value, which must not be passed on.
class ColouredView final : public ui::View {
 public:
  ui::Node body(ui::ViewContext&) const override {
    using namespace ui;
    return VStack(
        {Text("Red").foregroundStyle(Color::rgb(1, 0, 0, 0.5)).id("red"),
         ColorFill(Color::named("url(https://attacker.example/x)")).frame(10, 10).id("odd"),
         Text("Card").background(Material::regular(), Shape::roundedRectangle(8)).id("card")});
  }
};

TEST(ScreenSceneTest, ColoursReachThePageOnlyAsKnownNamesOrHexValues) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto host = std::make_shared<ui::HostingView>(std::make_shared<ColouredView>());
  auto panel = std::make_shared<Panel>(Rect{300, 400, 200, 200}, StyleMask::kTitled);
  panel->setContentView(host);
  panel->makeKeyAndOrderFront();
  env.runUntilIdle();
  ScreenScene scene;
  const std::string update = scene.update();
  // The raw message is searched before it is parsed, so the name is caught in whatever field it
  // might turn up, not just in "c".
  EXPECT_EQ(update.find("attacker"), std::string::npos);
  std::vector<std::string> colours;
  bool material = false;
  const json elements = parsed(update)["set"];
  for (const auto& e : elements) {
    if (e.contains("c")) colours.push_back(e["c"]);
    if (e.value("mat", false)) material = true;
  }
  // The components 1, 0, 0 become 255, 0, 0 and the opacity is written with three decimals, so 0.5
  // gives "0.500".
  EXPECT_NE(std::find(colours.begin(), colours.end(), "rgba(255,0,0,0.500)"), colours.end());
  EXPECT_TRUE(material);
}

TEST(ScreenSceneTest, AlertSheetShowsItsMessageAndAClickOnAButtonAnswersIt) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto window = std::make_shared<Window>(Rect{200, 200, 600, 400}, StyleMask::kTitled);
  window->makeKeyAndOrderFront();
  Alert alert;
  alert.messageText = "Delete the chat?";
  alert.addButton("Delete");
  alert.addButton("Cancel");
  // Stays empty until the sheet is answered, so the comparison at the end fails both for a wrong
  // button and for no answer at all.
  std::optional<ModalResponse> answer;
  alert.beginSheetModal(window, [&](ModalResponse response) { answer = response; });
  env.runUntilIdle();

  ScreenScene scene;
  const auto drawn = byID(parsed(scene.update()));
  const json* sheet = find(drawn, "alertdialog", "Delete the chat?");
  ASSERT_NE(sheet, nullptr);
  const json* cancel = find(drawn, "button", "Cancel");
  ASSERT_NE(cancel, nullptr);
  const Rect rect = pageRect(drawn, *cancel);
  click(scene, {rect.midX(), rect.midY()});
  env.runUntilIdle();
  // Buttons answer in the order they were added, counted from kAlertFirstButtonReturn: "Delete" is
  // +0 and "Cancel" is +1.
  EXPECT_EQ(answer, kAlertFirstButtonReturn + 1);
}

TEST(ScreenSceneTest, StatusItemOpensItsMenuAndAMenuItemRuns) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto item = StatusBar::system().statusItem();
  item->button.accessibilityLabel = "Ondrel";
  int quits = 0;
  // Holds the menu after the action has set the item's menu back to null, so the test can still
  // ask whether it is open.
  std::shared_ptr<Menu> opened;
  // As the status item controller does: the menu is set only for the click that opens it.
  item->button.action = [&] {
    opened = std::make_shared<Menu>();
    opened->addItem(
        "Settings", [] {}, ",");
    opened->addItem(MenuItem::separator());
    opened->addItem(
        "Quit Ondrel", [&] { ++quits; }, "q");
    item->menu = opened;
    item->performClick();
    item->menu = nullptr;
  };
  ScreenScene scene;
  const auto bar = byID(parsed(scene.update()));
  const json* button = find(bar, "button", "Ondrel");
  ASSERT_NE(button, nullptr);
  const Rect rect = pageRect(bar, *button);
  click(scene, {rect.midX(), rect.midY()});

  const auto open = byID(parsed(scene.update()));
  const json* menu = find(open, "menu", "Ondrel");
  ASSERT_NE(menu, nullptr);
  const json* quit = find(open, "menuitem", "Quit Ondrel");
  ASSERT_NE(quit, nullptr);
  // The menu item was given a plain "q"; the page gets the text it shows, with the command sign
  // and a capital letter.
  EXPECT_EQ((*quit)["sc"], "⌘Q");
  // The second update holds what the click added or changed, not the whole screen. Both are
  // merged, the newer entry winning, so that pageRect has the elements of either to place the item
  // by.
  std::map<std::string, json> all = bar;
  for (const auto& [id, e] : open) all[id] = e;
  const Rect quitRect = pageRect(all, *quit);
  click(scene, {quitRect.midX(), quitRect.midY()});
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(opened->isOpen());
  const json closed = parsed(scene.update());
  // A closed menu reaches the page as its id in "remove". `menu` still points into `open`, which
  // is alive here.
  EXPECT_NE(std::find(closed["remove"].begin(), closed["remove"].end(), (*menu)["id"]),
            closed["remove"].end());
}

TEST(ScreenSceneTest, ASavePanelIsDrawnAndAPersonNamesTheFileAndSavesIt) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory folder;
  SavePanel panel;
  panel.title = "Export Markdown";
  panel.prompt = "Export";
  panel.nameFieldStringValue = "Plan.md";
  panel.directoryURL = folder.path();
  std::vector<ModalResponse> answers;
  panel.begin([&](ModalResponse response) { answers.push_back(response); });
  env.runUntilIdle();
  ASSERT_TRUE(panel.isVisible());

  ScreenScene scene;
  auto drawn = byID(parsed(scene.update()));
  ASSERT_NE(find(drawn, "dialog", "Export Markdown"), nullptr);
  const json* name = find(drawn, "textbox", "Save As");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ((*name)["v"], "Plan.md");
  // The person types over the extension: two deletes, then the new one.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(scene.apply(key("Backspace")));
  // The text goes in at the caret: "Plan.md" lost two characters to become "Plan.", and is now
  // "Plan.txt/". The slash is there on purpose, for the refusal below.
  ASSERT_TRUE(scene.apply(json{{"t", "text"}, {"text", "txt/"}}.dump()));
  env.runUntilIdle();
  // Replaces the map that `name` points into, so that pointer must not be used from here on; the
  // field is looked up again.
  drawn = byID(parsed(scene.fullScene()));
  EXPECT_EQ((*find(drawn, "textbox", "Save As"))["v"], "Plan.txt/");

  // A name with a slash cannot be saved; the panel stays until the name is one file's.
  const json* save = find(drawn, "button", "Export");
  ASSERT_NE(save, nullptr);
  const Rect saveRect = pageRect(drawn, *save);
  click(scene, {saveRect.midX(), saveRect.midY()});
  env.runUntilIdle();
  EXPECT_TRUE(answers.empty());
  // Takes off the slash, leaving "Plan.txt". The panel has stayed where it was, so the same button
  // rectangle serves for the second click.
  ASSERT_TRUE(scene.apply(key("Backspace")));
  click(scene, {saveRect.midX(), saveRect.midY()});
  env.runUntilIdle();
  // One answer for two clicks on the button: the refused name must not have called the handler.
  EXPECT_EQ(answers, std::vector<ModalResponse>{kModalResponseOK});
  EXPECT_EQ(panel.url, folder.path() / "Plan.txt");
  EXPECT_FALSE(panel.isVisible());

  // Cancel answers with no file.
  panel.begin([&](ModalResponse response) { answers.push_back(response); });
  env.runUntilIdle();
  drawn = byID(parsed(scene.update()));
  const json* cancel = find(drawn, "button", "Cancel");
  ASSERT_NE(cancel, nullptr);
  const Rect cancelRect = pageRect(drawn, *cancel);
  click(scene, {cancelRect.midX(), cancelRect.midY()});
  env.runUntilIdle();
  EXPECT_EQ(answers.back(), kModalResponseCancel);
  // The same panel was used before and held the path of "Plan.txt"; cancelling has to clear it,
  // not leave the earlier choice.
  EXPECT_TRUE(panel.url.empty());
}

TEST(ScreenSceneTest, TheAnswersMoreMenuOpensFromThePageIsDrawnAndItsItemsRun) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory folder("screen");
  auto notes = launchFrontmostNotes(folder.path(), env);
  auto view = std::make_shared<AssistantConversationViewState>();
  std::vector<AIAssistantRetryRequest> retries;
  ChatMessage answer;
  answer.id = "A1";
  answer.text = "The **answer**";
  // The closure captures the view state, the answer and the list of retries by reference. They are
  // declared before the host, so they are destroyed after it and are still there whenever the body
  // is built again.
  auto host =
      std::make_shared<ui::HostingView>(std::make_shared<ui::FunctionView>([&](ui::ViewContext&) {
        AssistantActionContext context;
        context.view = view;
        context.callbacks.onRetry = [&](const AIAssistantRetryRequest& r) { retries.push_back(r); };
        context.retry.availableModels = {"gpt-5"};
        context.retry.selectedModel = "gpt-5";
        return ui::HStack(messageActions(answer, true, std::string("U1"), context)).padding(10);
      }));
  // Non-activating and ordered front without being made key, so that showing the panel leaves
  // Notes the frontmost application beneath it.
  auto panel = std::make_shared<Panel>(Rect{300, 400, 1, 1}, StyleMask::kNonactivatingPanel);
  panel->setContentView(host);
  panel->setContentSize(host->fittingSize());
  panel->orderFrontRegardless();
  env.runUntilIdle();

  ScreenScene scene;
  std::map<std::string, json> all = byID(parsed(scene.update()));
  // Keeps `all` equal to what the page would hold: changed elements replace the old ones, removed
  // ones go. When nothing changed, update() sends an empty string, which arrives here as null.
  // Nodes of a std::map stay in place, so a pointer to an element survives a refresh unless that
  // element was removed.
  auto refresh = [&] {
    const json update = parsed(scene.update());
    if (update.is_null()) return;
    for (const auto& e : update["set"]) all[e["id"]] = e;
    for (const auto& id : update["remove"]) all.erase(id.get<std::string>());
  };
  auto center = [&](const json* e) { return pageRect(all, *e).center(); };
  const json* more = find(all, "button", "More");
  ASSERT_NE(more, nullptr);
  click(scene, center(more));
  env.runUntilIdle();
  ASSERT_TRUE(MenuTracking::current());
  refresh();
  const json* menu = find(all, "menu", "More");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ((*menu)["pop"], true);
  const json* copy = find(all, "menuitem", "Copy as Markdown");
  const json* retry = find(all, "menuitem", "Retry");
  ASSERT_TRUE(copy && retry);
  EXPECT_EQ((*retry)["sub"], true);
  // Drawn where the window server tracks the rows: under the button, a separator between.
  const auto menuWindow = MenuTracking::current()->windows()[0];
  // The window server counts from the bottom of the screen and the page from the top, so the row's
  // frame is converted before comparing. Row 0 is "Copy as Markdown".
  EXPECT_EQ(pageRect(all, *copy),
            toAXCoordinates(menuWindow->rowFrameOnScreen(0), desktop.server().screens()[0].frame));
  // A row's id is its menu's id followed by a slash and its index, so "/1" is the row after "Copy
  // as Markdown".
  EXPECT_NE(all.find((*menu)["id"].get<std::string>() + "/1"), all.end());
  EXPECT_EQ(all[(*menu)["id"].get<std::string>() + "/1"]["k"], "separator");

  // Pointing at "Retry" highlights it and opens its submenu; a key moves within it.
  ASSERT_TRUE(scene.apply(press("move", center(retry))));
  refresh();
  retry = find(all, "menuitem", "Retry");
  EXPECT_EQ((*retry)["hl"], true);
  EXPECT_EQ((*retry)["open"], true);
  ASSERT_NE(find(all, "menu", "Retry"), nullptr);
  const json* tryAgain = find(all, "menuitem", "Try Again");
  ASSERT_NE(tryAgain, nullptr);
  // Opening a submenu by pointing highlights nothing in it; the first ArrowDown below is what puts
  // the highlight on its first row.
  EXPECT_FALSE(tryAgain->contains("hl"));
  ASSERT_TRUE(scene.apply(key("ArrowDown")));  // the open submenu takes the keys
  refresh();
  EXPECT_EQ((*find(all, "menuitem", "Try Again"))["hl"], true);
  click(scene, center(find(all, "menuitem", "Try Again")));
  env.runUntilIdle();
  // One click must run the item once and close both levels, the submenu and the menu that opened
  // it.
  ASSERT_EQ(retries.size(), 1u);
  EXPECT_FALSE(MenuTracking::current());
  refresh();
  EXPECT_EQ(find(all, "menu", "More"), nullptr);
  EXPECT_EQ(find(all, "menu", "Retry"), nullptr);

  // Escape from the page closes it; a click on an item runs it.
  click(scene, center(find(all, "button", "More")));
  ASSERT_TRUE(scene.apply(key("Escape")));
  EXPECT_FALSE(MenuTracking::current());
  click(scene, center(find(all, "button", "More")));
  refresh();
  click(scene, center(find(all, "menuitem", "Copy as Markdown")));
  env.runUntilIdle();
  // The clipboard gets the source with its asterisks, not the text as it is drawn.
  EXPECT_EQ(Pasteboard::general().string(Pasteboard::kString), "The **answer**");
  EXPECT_FALSE(MenuTracking::current());

  // A press outside closes the menu and reaches nothing else: not the Notes editor under it.
  notes->setSelection({0, 0});
  click(scene, center(find(all, "button", "More")));
  ASSERT_TRUE(MenuTracking::current());
  const json* editor = find(all, "textbox", "Note");
  ASSERT_NE(editor, nullptr);
  const Rect text = pageRect(all, *editor);
  // 40 points into the editor's first line. Had the press gone through to Notes, the caret would
  // have moved away from 0, where it was put before the menu opened.
  click(scene, {text.minX() + 40, text.minY() + 5});
  env.runUntilIdle();
  EXPECT_FALSE(MenuTracking::current());
  EXPECT_EQ(notes->editorSelection().location, 0u);
}

// A HID tap on a thread of its own that records the keys it passes.
class RecordingTap {
 public:
  // Starts the tap's thread and returns when it can take events. The thread is assigned in the
  // body, not in an initialiser, because thread_ is declared first and its closure uses the mutex
  // and the lists declared after it.
  RecordingTap() {
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] {
      tap_ = EventTap::create(
          EventTapLocation::hid, EventTapPlacement::headInsert, EventTapOptions::defaultTap,
          quartzEventMaskBit(QuartzEventType::keyDown) | quartzEventMaskBit(QuartzEventType::keyUp),
          [this](QuartzEventType type, const QuartzEvent& e) -> std::optional<QuartzEvent> {
            // The callback runs on the tap's thread while the test reads the lists from its own,
            // so both sides take the mutex.
            std::lock_guard lock(mutex_);
            (type == QuartzEventType::keyUp ? ups_ : keys_)
                .emplace_back(e.keyCode(), e.flags() & Modifier::kShortcutMask);
            // Returning the event unchanged passes it on, so the keys still reach Notes while they
            // are being recorded.
            return e;
          });
      loop_ = RunLoop::current();
      loop_->addSource(tap_->runLoopSource());
      ready.set_value();
      loop_->run();
    });
    // Two waits: the promise says that tap_ and loop_ are set and makes them visible to this
    // thread, and the loop below holds until the run loop is really running. After that a key can
    // be sent, or the loop stopped, without racing its start.
    ready.get_future().wait();
    while (!loop_->isRunning()) std::this_thread::yield();
  }
  // The loop must stop first or join() would wait for ever, and the join cannot be left out:
  // destroying a std::thread that is still joinable ends the program.
  ~RecordingTap() {
    loop_->stop();
    thread_.join();
  }
  // Returns a copy made under the lock, so the caller can compare it while the tap goes on
  // recording.
  std::vector<std::pair<std::uint16_t, ModifierFlags>> keys() {
    std::lock_guard lock(mutex_);
    return keys_;
  }
  std::vector<std::pair<std::uint16_t, ModifierFlags>> ups() {
    std::lock_guard lock(mutex_);
    return ups_;
  }

 private:
  std::thread thread_;
  std::shared_ptr<EventTap> tap_;
  std::shared_ptr<RunLoop> loop_;
  std::mutex mutex_;
  std::vector<std::pair<std::uint16_t, ModifierFlags>> keys_;
  std::vector<std::pair<std::uint16_t, ModifierFlags>> ups_;
};

TEST(ScreenSceneTest, ClicksAndKeysFromThePageReachNotesThroughTheDesktopsInputPath) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory folder("screen");
  auto notes = launchFrontmostNotes(folder.path(), env);
  RecordingTap tap;

  ScreenScene scene;
  const auto drawn = byID(parsed(scene.update()));
  const auto keys = notes->noteListKeys();
  ASSERT_GE(keys.size(), 2u);
  const json* row = find(drawn, "option", notes->note(keys[1])->title);
  ASSERT_NE(row, nullptr);
  const Rect rowRect = pageRect(drawn, *row);
  click(scene, {rowRect.midX(), rowRect.midY()});
  env.runUntilIdle();
  EXPECT_EQ(notes->selectedNoteKey(), keys[1]);

  // A click on the first line of the editor, after its end, puts the caret there.
  const auto current = byID(parsed(scene.fullScene()));
  const json* editor = find(current, "textbox", "Note");
  ASSERT_NE(editor, nullptr);
  const Rect editorRect = pageRect(current, *editor);
  click(scene, {editorRect.maxX() - 5, editorRect.minY() + 3});
  const std::u16string before = notes->editorText();
  const auto lineEnd = before.find(u'\n');
  // With no line break in the note the end of its first line is the end of the text, hence the two
  // cases.
  EXPECT_EQ(notes->editorSelection().location,
            lineEnd == std::u16string::npos ? before.size() : lineEnd);

  // A double click selects the word under the pointer.
  ASSERT_TRUE(scene.apply(json{
      {"t", "down"},
      {"x", editorRect.minX() + 3 * 7},
      {"y", editorRect.minY() + 3},
      {"b", 0},
      {"n", 2}}.dump()));
  ASSERT_TRUE(scene.apply(json{
      {"t", "up"},
      {"x", editorRect.minX() + 3 * 7},
      {"y", editorRect.minY() + 3},
      {"b", 0},
      {"n", 2}}.dump()));
  const auto word = notes->editorSelection();
  const std::u16string firstLine = before.substr(0, lineEnd);
  EXPECT_EQ(before.substr(word.location, word.length), firstLine.substr(0, firstLine.find(u' ')));
  // Drops the word's selection and puts the caret back at the line's end; otherwise the first
  // typed key would replace the word.
  click(scene, {editorRect.maxX() - 5, editorRect.minY() + 3});

  // One key press as the page reports it, beside what the tap should see. `code` names the
  // physical key and `key` the character it typed; a `modifiers` value of 1 must arrive as Shift.
  struct Key {
    const char* code;
    const char* key;
    int modifiers;
    std::uint16_t macCode;
    ModifierFlags flags;
  };
  const Key typed[] = {{"KeyA", "a", 0, KeyCode::kA, 0},
                       {"KeyB", "B", 1, KeyCode::kB, Modifier::kShift},
                       {"Digit1", "!", 1, KeyCode::k1, Modifier::kShift}};
  for (const auto& key : typed) {
    ASSERT_TRUE(scene.apply(
        json{{"t", "key"}, {"code", key.code}, {"key", key.key}, {"m", key.modifiers}}.dump()));
  }
  env.runUntilIdle();
  std::vector<std::pair<std::uint16_t, ModifierFlags>> expected;
  for (const auto& key : typed) expected.emplace_back(key.macCode, key.flags);
  // The whole list is compared, so a lost, doubled or reordered key fails as well as a wrong code
  // or flag.
  EXPECT_EQ(tap.keys(), expected);
  // Releases of other keys than modifiers pass the taps as key-ups; they type nothing.
  ASSERT_TRUE(scene.apply(json{{"t", "keyup"}, {"code", "KeyB"}, {"key", "B"}, {"m", 1}}.dump()));
  env.runUntilIdle();
  // One release in all, the "KeyB" just sent: the three "key" messages above produced key-downs
  // and no key-ups of their own.
  EXPECT_EQ(
      tap.ups(),
      (std::vector<std::pair<std::uint16_t, ModifierFlags>>{{KeyCode::kB, Modifier::kShift}}));
  const std::u16string after = notes->editorText();
  EXPECT_NE(after.find(u"aB!"), std::u16string::npos);
  const json update = parsed(scene.update());
  bool editorChanged = false;
  for (const auto& e : update["set"]) editorChanged = editorChanged || e["k"] == "editor";
  EXPECT_TRUE(editorChanged);
}

TEST(ScreenSceneTest, ATextEditorsSelectionIsDrawnAndADragAcrossItsTextSelects) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto editor = std::make_shared<apps::TextApplication>();
  Workspace::shared().launch(editor);
  editor->activate();
  editor->setText("Their going home.", {0, 0});
  env.runUntilIdle();

  ScreenScene scene;
  const auto drawn = byID(parsed(scene.update()));
  const json* text = nullptr;
  for (const auto& [id, e] : drawn) {
    // `e` is a reference to the map's own element, so its address stays good for as long as
    // `drawn` lives.
    if (e.value("k", "") == "editor" && e.value("v", "") == "Their going home.") text = &e;
  }
  ASSERT_NE(text, nullptr);
  EXPECT_EQ((*text)["sel"], json::array({0, 0}));
  const Rect rect = pageRect(drawn, *text);
  // From the start of the line to after its fifth character, by the text's 7-point advance.
  ASSERT_TRUE(scene.apply(press("down", {rect.minX() + 1, rect.minY() + 8})));
  // 5 * 7 + 2 is 37 points, just past the boundary at 35 between the fifth and sixth characters,
  // so the nearest caret position is 5. The press at 1 point is likewise nearest to 0.
  ASSERT_TRUE(scene.apply(press("drag", {rect.minX() + 5 * 7 + 2, rect.minY() + 8})));
  ASSERT_TRUE(scene.apply(press("up", {rect.minX() + 5 * 7 + 2, rect.minY() + 8})));
  env.runUntilIdle();
  EXPECT_EQ(editor->selection(), (AXRange{0, 5}));
  const auto update = parsed(scene.update());
  bool drawnSelection = false;
  for (const auto& e : update["set"]) {
    if (e.value("k", "") == "editor") drawnSelection = e["sel"] == json::array({0, 5});
  }
  EXPECT_TRUE(drawnSelection) << update.dump();
}

TEST(ScreenSceneTest, TheNoteEditorCarriesEachParagraphsStyleMarkerAndCharacterFormats) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory folder("screen");
  auto notes = launchFrontmostNotes(folder.path(), env);
  // Gives -1 when no note has the title; showNote is then asserted on, so a misspelt title ends
  // the test at once.
  auto keyOf = [&](const std::string& title) {
    for (const auto& note : notes->notes()) {
      if (note.title == title) return note.key;
    }
    return std::int64_t{-1};
  };
  struct Case {
    const char* note;
    std::size_t line;
    const char* paragraph;  // the line's whole entry
  };
  // Entries are compared whole, so a field that should be absent has to be absent. Of the two
  // checklist lines, for example, the ticked one has "ck" and the other leaves it out instead of
  // sending false.
  const Case cases[] = {
      {"Welcome to Notes", 0, R"({"st":"t"})"},
      {"Welcome to Notes", 1, R"({"st":"h"})"},
      {"Welcome to Notes", 2, R"({"st":"b","f":[[45,56,1]]})"},
      {"Welcome to Notes", 4, R"({"st":"b","q":true})"},
      {"Welcome to Notes", 5, R"({"st":"b","f":[[18,43,0,"https://example.com/notes"]]})"},
      {"Groceries", 1, R"({"st":"cl","ck":true})"},
      {"Groceries", 2, R"({"st":"cl"})"},
      {"Pancakes", 1, R"({"st":"sh"})"},
      {"Pancakes", 2, R"({"st":"ul","mk":"•"})"},
      {"Pancakes", 5, R"({"st":"nl","mk":"1."})"},
      {"Pancakes", 6, R"({"st":"nl","mk":"2."})"},
      {"Launch plan", 3, R"({"st":"m"})"},
  };
  ScreenScene scene;
  for (const auto& c : cases) {
    ASSERT_TRUE(notes->showNote(keyOf(c.note))) << c.note;
    env.runUntilIdle();
    const auto drawn = byID(parsed(scene.fullScene()));
    const json* editor = find(drawn, "textbox", "Note");
    ASSERT_NE(editor, nullptr);
    // Checked first because reading past the end of a const JSON array is undefined, not an error
    // that the test could report.
    ASSERT_GT((*editor)["ps"].size(), c.line) << c.note;
    EXPECT_EQ((*editor)["ps"][c.line], json::parse(c.paragraph)) << c.note << " line " << c.line;
  }

  // Bold typed over a selection reaches the page as a format of that line.
  ASSERT_TRUE(notes->showNote(keyOf("Groceries")));
  notes->focusEditor();
  notes->setSelection({10, 4});  // "Milk"
  ASSERT_TRUE(notes->clickMenuItem("Format", "Font", "Bold"));
  env.runUntilIdle();
  const auto drawn = byID(parsed(scene.fullScene()));
  const json* editor = find(drawn, "textbox", "Note");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ((*editor)["ps"][1], json::parse(R"({"st":"cl","ck":true,"f":[[0,4,1]]})"));
}

// With the screen's font files, as in the program: a click on a character's left half (by the
// bounds Accessibility reports for it) puts the caret before it, on its right half after it, in
// every style; the caret the page is sent stands at the same x, and the title's line is taller.
TEST(ScreenSceneTest, ClicksInTheNoteLandWhereAccessibilityAndThePageSayTheCharactersAre) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory folder("screen");
  // Set before Notes is launched, so that its text is measured with the font files from its first
  // layout on.
  setTextMeasurer(ui::fontFileTextMeasurer());
  auto notes = launchFrontmostNotes(folder.path(), env);
  for (const auto& note : notes->notes()) {
    if (note.title == "Welcome to Notes") notes->showNote(note.key);
  }
  notes->focusEditor();
  env.runUntilIdle();
  const std::u16string text = notes->editorText();
  const AXUIElement editor = notes->editorNode()->element();
  auto boundsOf = [&](std::size_t offset) { return boundsForRange(editor, offset, 1); };
  const char16_t* words[] = {u"Notes", u"started", u"Select", u"tables", u"often", u"example"};
  ScreenScene scene;
  scene.update();
  for (const char16_t* word : words) {
    // The second character of the word, so that the caret positions on both sides of it lie inside
    // or next to the word's own letters. For a word found at 11 the clicks aim at character 12 and
    // should give the carets 12 and 13.
    const std::size_t offset = text.find(word) + 1;
    const Rect glyph = boundsOf(offset);
    ASSERT_GT(glyph.width(), 0) << utf8FromUTF16(word);
    // A quarter of the way across is clearly in the left half, and three quarters, further down,
    // clearly in the right. The middle, where rounding would decide, is avoided.
    click(scene, {glyph.minX() + glyph.width() / 4, glyph.midY()});
    EXPECT_EQ(notes->editorSelection(), (notes::TextRange{offset, 0})) << utf8FromUTF16(word);
    const auto elements = byID(parsed(scene.fullScene()));
    const json* drawn = find(elements, "textbox", "Note");
    ASSERT_NE(drawn, nullptr);
    // "cr" is measured from the editor's own corner and Accessibility's bounds from the screen's,
    // so the editor's left edge is subtracted before comparing.
    EXPECT_NEAR((*drawn)["cr"][0].get<double>(), glyph.minX() - pageRect(elements, *drawn).minX(),
                0.01);
    click(scene, {glyph.minX() + glyph.width() * 3 / 4, glyph.midY()});
    EXPECT_EQ(notes->editorSelection(), (notes::TextRange{offset + 1, 0})) << utf8FromUTF16(word);
  }
  // A drag from the left half of one character to the right half of another selects both.
  const std::size_t from = text.find(u"checklists");
  const Rect first = boundsOf(from);
  const Rect last = boundsOf(from + 9);
  ASSERT_TRUE(scene.apply(press("down", {first.minX() + 1, first.midY()})));
  ASSERT_TRUE(scene.apply(press("drag", {last.maxX() - 1, last.midY()})));
  ASSERT_TRUE(scene.apply(press("up", {last.maxX() - 1, last.midY()})));
  EXPECT_EQ(notes->editorSelection(), (notes::TextRange{from, 10}));
  EXPECT_GT(boundsOf(0).height(), boundsOf(from).height());
}

// The page's wheel over a long note scrolls Notes' text: the page is sent the lines in view
// (the first one no longer the note's first), and a click on a character drawn there, where
// Accessibility reports it, lands on that character, where the caret is then drawn.
TEST(ScreenSceneTest, TheWheelOverTheNoteScrollsItsTextAndClicksLandOnWhatIsDrawn) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory folder("screen");
  auto notes = launchFrontmostNotes(folder.path(), env);
  notes->focusEditor();
  const AXUIElement editor = notes->editorNode()->element();
  std::string text;
  // Two hundred lines make the note far taller than its frame, so that a wheel turn of 1000 can be
  // carried out in full.
  for (int i = 1; i <= 200; ++i) text += "Line " + std::to_string(i) + "\n";
  ASSERT_EQ(Accessibility::setAttributeValue(editor, AXAttribute::kValue, AXObject::string(text)),
            AXError::success);
  env.runUntilIdle();
  ScreenScene scene;
  auto drawn = byID(parsed(scene.fullScene()));
  const json* shown = find(drawn, "textbox", "Note");
  ASSERT_NE(shown, nullptr);
  const Rect editorRect = pageRect(drawn, *shown);
  EXPECT_EQ((*shown)["ls"][0][0], 0);

  ASSERT_TRUE(scene.apply(json{
      {"t", "wheel"}, {"x", editorRect.midX()}, {"y", editorRect.midY()}, {"dx", 0}, {"dy", 1000}}
                              .dump()));
  EXPECT_EQ(notes->editorScrollOffset(), 1000);
  drawn = byID(parsed(scene.fullScene()));
  shown = find(drawn, "textbox", "Note");
  ASSERT_NE(shown, nullptr);
  // A reference into `drawn`, good only until the map is replaced after the click; `target` is
  // copied out before that.
  const auto& lines = (*shown)["ls"];
  const std::u16string note = notes->editorText();
  // The first line drawn is the one the frame's top cuts, where Accessibility says it is.
  const Rect first = boundsForRange(editor, lines[0][0].get<std::size_t>(), 0);
  EXPECT_GT(lines[0][0].get<std::size_t>(), 0u);
  EXPECT_LE(first.minY(), editorRect.minY());
  EXPECT_GT(first.maxY(), editorRect.minY());
  EXPECT_NEAR(lines[0][3].get<double>(), first.minY() - editorRect.minY(), 0.01);
  // The last line sent begins above the frame's lower edge, so lines wholly below the view are not
  // sent.
  EXPECT_LT(lines.back()[3].get<double>(), editorRect.height());

  // A character a few lines further down, drawn inside the frame.
  const std::size_t target = lines[4][0].get<std::size_t>() + 2;
  const Rect glyph = boundsForRange(editor, target, 1);
  ASSERT_GT(glyph.minY(), editorRect.minY());
  ASSERT_LT(glyph.maxY(), editorRect.maxY());
  click(scene, {glyph.minX() + glyph.width() / 4, glyph.midY()});
  EXPECT_EQ(notes->editorSelection(), (notes::TextRange{target, 0}));
  drawn = byID(parsed(scene.fullScene()));
  shown = find(drawn, "textbox", "Note");
  EXPECT_NEAR((*shown)["cr"][1].get<double>(), glyph.minY() - editorRect.minY(), 0.01);
}

TEST(ScreenSceneTest, TheFrontmostApplicationsMenusOpenFromTheMenuBarAndTheirItemsArePressed) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory folder("screen");
  auto notes = launchFrontmostNotes(folder.path(), env);
  // Starts from an empty selection, so a selection as long as the text can only come from the menu
  // item.
  notes->setSelection({0, 0});
  ScreenScene scene;
  const auto bar = byID(parsed(scene.update()));
  const json* edit = find(bar, "menuitem", "Edit");
  ASSERT_NE(edit, nullptr);
  const Rect title = pageRect(bar, *edit);
  click(scene, {title.midX(), title.midY()});

  const auto open = byID(parsed(scene.update()));
  ASSERT_NE(find(open, "menu", "Edit"), nullptr);
  const json* selectAll = find(open, "menuitem", "Select All");
  ASSERT_NE(selectAll, nullptr);
  EXPECT_EQ((*selectAll)["sc"], "⌘A");
  std::map<std::string, json> all = bar;
  for (const auto& [id, e] : open) all[id] = e;
  const Rect item = pageRect(all, *selectAll);
  click(scene, {item.midX(), item.midY()});
  env.runUntilIdle();
  EXPECT_EQ(notes->editorSelection().length, notes->editorText().size());
  const auto closed = byID(parsed(scene.fullScene()));
  EXPECT_EQ(find(closed, "menu", "Edit"), nullptr);
}

// Escape from the page closes the menu this screen opened (the status menu, an application's
// menu) and reaches no application: the note's text and selection stay as they were.
TEST(ScreenSceneTest, EscapeClosesTheOpenMenuOfTheMenuBar) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory folder("screen");
  auto notes = launchFrontmostNotes(folder.path(), env);
  // A selection of three characters that has to last through both rounds; an Escape that got
  // through to Notes could change it.
  notes->setSelection({0, 3});
  auto item = StatusBar::system().statusItem();
  item->button.accessibilityLabel = "Ondrel";
  std::shared_ptr<Menu> opened;
  item->button.action = [&] {
    opened = std::make_shared<Menu>();
    opened->addItem(
        "Settings", [] {}, ",");
    item->menu = opened;
    item->performClick();
    item->menu = nullptr;
  };
  ScreenScene scene;
  const auto bar = byID(parsed(scene.update()));
  // Both kinds of menu go through the same steps. The status item is found as a button and an
  // application's menu title as a menu item, hence the choice of role.
  for (const char* title : {"Ondrel", "Edit"}) {
    const json* opener = find(bar, std::string(title) == "Ondrel" ? "button" : "menuitem", title);
    ASSERT_NE(opener, nullptr) << title;
    const Rect rect = pageRect(bar, *opener);
    click(scene, {rect.midX(), rect.midY()});
    // The map searched here is a temporary that is gone after the statement, so the result is
    // compared with null and not kept.
    ASSERT_NE(find(byID(parsed(scene.fullScene())), "menu", title), nullptr) << title;
    ASSERT_TRUE(scene.apply(key("Escape")).has_value());
    env.runUntilIdle();
    EXPECT_EQ(find(byID(parsed(scene.fullScene())), "menu", title), nullptr) << title;
  }
  EXPECT_FALSE(opened->isOpen());
  EXPECT_EQ(notes->editorSelection().length, 3u);
}

TEST(ScreenSceneTest, TitleBarsMoveTheirWindowsAndTheCloseButtonCloses) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory folder("screen");
  auto notes = launchFrontmostNotes(folder.path(), env);
  auto window = std::make_shared<Window>(Rect{1120, 100, 250, 200},
                                         StyleMask::kTitled | StyleMask::kClosable);
  window->setTitle("Ours");
  window->makeKeyAndOrderFront();
  env.runUntilIdle();
  ScreenScene scene;
  scene.update();

  // Our window, beside Notes': 900 - (100 + 200 + 28) from the top of the page.
  const Point title{1170, 572 + 14};
  ASSERT_TRUE(scene.apply(press("down", title)));
  ASSERT_TRUE(scene.apply(press("drag", {title.x + 40, title.y - 30})));
  ASSERT_TRUE(scene.apply(press("up", {title.x + 40, title.y - 30})));
  // The page counts down and window frames count up: dragging 30 points towards the top of the
  // page raises y from 100 to 130, and 40 to the right takes x from 1120 to 1160.
  EXPECT_EQ(window->frame().origin, (Point{1160, 130}));
  scene.update();
  // The close button's point, 14 points in and 14 down from the window's new top-left corner. That
  // corner lies at 900 - 130 - 228 = 542, where 228 is the content's 200 and the title bar's 28.
  click(scene, {1160 + 14, 900 - 130 - 228 + 14});
  env.runUntilIdle();
  EXPECT_FALSE(window->isVisible());
  // Notes' window, by its title bar (Accessibility frame 200, 120, 900 × 600).
  scene.update();
  ASSERT_TRUE(scene.apply(press("down", {400, 130})));
  ASSERT_TRUE(scene.apply(press("drag", {380, 150})));
  ASSERT_TRUE(scene.apply(press("up", {380, 150})));
  env.runUntilIdle();
  auto frame = notes->mainWindowNode()->value(AXAttribute::kPosition);
  ASSERT_TRUE(frame);
  // Accessibility counts from the top as the page does, so the drag of -20 and +20 is added as it
  // is: 200, 120 becomes 180, 140.
  EXPECT_EQ(*frame->asValue()->pointValue(), (Point{180, 140}));
  EXPECT_TRUE(notes->isActive());
}

TEST(ScreenSceneTest, MalformedInputGetsATypedErrorAndChangesNothing) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  ScreenScene scene;
  scene.update();
  // Each message fails in its own way: no JSON, no object, no "t", a coordinate that is a string,
  // an unknown type, and a key that is well formed but matches no known key.
  for (const char* message :
       {"not json", "[1]", R"({"x":1})", R"({"t":"down","x":"a","y":1})", R"({"t":"teleport"})",
        R"({"t":"key","code":"Nothing","key":"Unidentified"})"}) {
    EXPECT_FALSE(scene.apply(message)) << message;
  }
  EXPECT_EQ(scene.update(), "");
}

// A bridged text view (a prompt in its scroll view) is drawn with its placeholder while empty,
// then its text, and the caret or selection only while it has the keys.
TEST(ScreenSceneTest, ATextViewIsDrawnWithItsTextPlaceholderAndSelection) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto text = std::make_shared<ui::TextView>();
  text->placeholder = "Ask anything";
  auto scroll = std::make_shared<ui::PlatformScrollView>();
  scroll->setDocumentView(text);
  auto bridge = std::make_shared<FixedViewBridge>(scroll);
  auto host = std::make_shared<ui::HostingView>(std::make_shared<ui::FunctionView>(
      [bridge](ui::ViewContext&) { return ui::PlatformViewNode(bridge).frame(200, 60); }));
  auto panel = std::make_shared<Panel>(Rect{300, 400, 240, 100}, StyleMask::kTitled);
  panel->setContentView(host);
  panel->makeKeyAndOrderFront();
  env.runUntilIdle();
  ScreenScene scene;
  auto drawn = [&] {
    for (const auto& [id, e] : byID(parsed(scene.fullScene()))) {
      if (e["k"] == "platformView") return e;
    }
    return json();
  };
  json e = drawn();
  // The default "?" keeps an empty text apart from a missing field: an empty view must still send
  // "tv".
  EXPECT_EQ(e.value("tv", "?"), "");
  EXPECT_EQ(e.value("ph", ""), "Ask anything");
  EXPECT_FALSE(e.contains("ss"));  // not the first responder: no caret

  panel->makeFirstResponder(text);
  // Eight UTF-16 units, so the selection of 5 from 3 is "wörld" and ends at 8. Counted in UTF-8
  // bytes the word would start at 4, since "é" takes two.
  text->insertText("Hé wörld");
  text->setSelectedRange({3, 5});
  e = drawn();
  EXPECT_EQ(e.value("tv", ""), "Hé wörld");
  EXPECT_FALSE(e.contains("ph"));
  EXPECT_EQ(e.value("ss", -1.0), 3.0);  // UTF-16 offsets, as the page's strings count
  EXPECT_EQ(e.value("se", -1.0), 8.0);

  // An attachment with pixels is drawn in its character's place; one known only by a name the
  // page cannot draw is left to its character.
  auto pixels = std::make_shared<const platform::Image>(
      platform::Image{2, 2, std::vector<std::uint8_t>(16, 255)});
  text->insertAttachment({"Notes", {13, 13}, -2, pixels}, 2);
  // Inserted at the start, this one pushes the first attachment from 2 to 3, the offset expected
  // below. It has no pixels and so adds no entry to "att", though its character still counts.
  text->insertAttachment({"unknown", {10, 10}, 0, nullptr}, 0);
  e = drawn();
  ASSERT_EQ(e["att"].size(), 1u);
  EXPECT_EQ(e["att"][0].value("at", -1.0), 3.0);
  EXPECT_EQ(e["att"][0].value("w", 0.0), 13.0);
  EXPECT_TRUE(e["att"][0].value("src", "").starts_with("/image/"));
}

// A fading mask of stacked fills (a scrolled list's edges) reaches the page as a CSS mask over
// the node's height, so content scrolled under a header fades out there instead of covering it.
TEST(ScreenSceneTest, AFadingMaskTravelsAsAMaskImage) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto host =
      std::make_shared<ui::HostingView>(std::make_shared<ui::FunctionView>([](ui::ViewContext&) {
        using namespace ui;
        // The spacing is 0 and the outer fills have fixed heights of 20 and 30, so the plain fill
        // between them takes the remaining 50 of the text's 100 points.
        Node fade = VStack(
            HorizontalAlignment::center, 0,
            {ColorFill(Gradient::linear({"clear", "black"}, UnitPoint::top(), UnitPoint::bottom()))
                 .frame(std::nullopt, 20),
             ColorFill(Color::black()),
             ColorFill(Gradient::linear({"black", "clear"}, UnitPoint::top(), UnitPoint::bottom()))
                 .frame(std::nullopt, 30)});
        return Text("Scrolled").frame(100, 100).mask(fade).id("faded");
      }));
  auto panel = std::make_shared<Panel>(Rect{300, 400, 100, 100}, StyleMask::kBorderless);
  panel->setContentView(host);
  panel->makeKeyAndOrderFront();
  env.runUntilIdle();
  ScreenScene scene;
  std::vector<std::string> masks;
  for (const auto& [id, e] : byID(parsed(scene.fullScene()))) {
    if (e.contains("mask")) masks.push_back(e["mask"]);
  }
  // Each fill adds its own two stops: 0 to 20, 20 to 70 and 70 to 100. The positions 20 and 70
  // therefore appear twice, with equal opacity on both sides so that no edge shows.
  EXPECT_EQ(masks, (std::vector<std::string>{
                       "linear-gradient(to bottom,rgba(0,0,0,0.000) 0.0px,rgba(0,0,0,1.000) "
                       "20.0px,rgba(0,0,0,1.000) 20.0px,rgba(0,0,0,1.000) 70.0px,rgba(0,0,0,1.000) "
                       "70.0px,rgba(0,0,0,0.000) 100.0px)"}));
}

// A long text pasted into the page arrives in pieces and lands in Notes whole, as one paste from
// the desktop's clipboard; a paste beyond the bound is refused with a message and changes nothing.
TEST(ScreenSceneTest, ALongPasteArrivesInPiecesAndLandsWhole) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory folder("screen");
  auto notes = launchFrontmostNotes(folder.path(), env);
  notes->focusEditor();
  // The caret is put at the very start, so the pasted text must be the beginning of the note when
  // it is compared below.
  notes->setSelection({0, 0});
  env.runUntilIdle();
  ScreenScene scene;
  std::string text;
  for (int line = 0; line < 4000; ++line)
    text += "Line " + std::to_string(line) + " of the paste\n";
  // The text is 90,890 bytes, so it goes as four pieces of 20,000 and a last one of 10,890, the
  // only one with "more" false. It is plain ASCII, so a cut cannot fall inside a character.
  const std::size_t piece = 20000;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    const bool more = at + piece < text.size();
    ASSERT_TRUE(
        scene.apply(json{{"t", "paste"}, {"text", text.substr(at, piece)}, {"more", more}}.dump()));
  }
  env.runUntilIdle();
  const std::string shown = utf8FromUTF16(notes->editorText());
  EXPECT_EQ(shown.substr(0, text.size()), text);
  // The clipboard holds the whole text and not the last piece, as it would if each piece were
  // pasted by itself.
  EXPECT_EQ(Pasteboard::general().string(Pasteboard::kString), text);

  const std::u16string before = notes->editorText();
  const std::string big(1024 * 1024, 'x');
  // A default-made std::expected<void, …> holds success, which lets the loop begin. Sixteen pieces
  // of 1 MB just reach the bound and the seventeenth goes over it; the loop ends at the first
  // refusal, keeping its message.
  std::expected<void, std::string> refused;
  for (int i = 0; i < 17 && refused; ++i)
    refused = scene.apply(json{{"t", "paste"}, {"text", big}, {"more", true}}.dump());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The pasted text is too large (at most 16 MB).");
  env.runUntilIdle();
  EXPECT_EQ(notes->editorText(), before);
}

}  // namespace
}  // namespace ondrel::platform::screen
