// What the desktop draws itself, as a person meets it on the page: the open panel browsed and
// answered with the mouse and the keys, an application dragged from a window of ours into
// System Settings' Accessibility list, and a sheet that grows to its form.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/OpenPanel.h"
#include "platform/desktop/Window.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/SystemSettings.h"
#include "screen/ScreenScene.h"
#include "screen/ScreenTestSupport.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "ui/HostingView.h"
#include "ui/Node.h"
#include "ui/View.h"

namespace ondrel::platform::screen {
namespace {

Point centre(const std::map<std::string, json>& drawn, const json* e) {
  EXPECT_NE(e, nullptr);
  if (!e) return {};
  const Rect r = pageRect(drawn, *e);
  return {r.midX(), r.midY()};
}

std::vector<std::string> options(const std::map<std::string, json>& drawn) {
  std::vector<std::pair<int, std::string>> rows;
  for (const auto& [id, e] : drawn) {
    if (e.value("role", "") == "option") rows.emplace_back(e["r"][1].get<double>(), e["label"]);
  }
  std::ranges::sort(rows);
  std::vector<std::string> labels;
  for (const auto& [y, label] : rows) labels.push_back(label);
  return labels;
}

TEST(ScreenScenePanelsTest, APersonBrowsesTheOpenPanelAndChoosesAFolder) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory folder;
  for (const char* name : {"beta", "Alpha", ".hidden"})
    std::filesystem::create_directories(folder.path() / name);
  std::ofstream(folder.path() / "notes.txt") << "text";
  OpenPanel panel;
  panel.title = "Grant Access";
  panel.prompt = "Allow Access";
  panel.canChooseFiles = false;
  panel.canChooseDirectories = true;
  panel.directoryURL = folder.path() / "missing" / "deeper";  // the nearest folder that exists
  std::vector<ModalResponse> answers;
  const auto begin = [&] {
    panel.begin([&](ModalResponse response) { answers.push_back(response); });
    env.runUntilIdle();
  };
  begin();

  ScreenScene scene;
  auto drawn = byID(parsed(scene.fullScene()));
  ASSERT_NE(find(drawn, "dialog", "Grant Access"), nullptr);
  ASSERT_NE(find(drawn, "button", "Cancel"), nullptr);
  ASSERT_NE(find(drawn, "button", "Allow Access"), nullptr);
  const std::string name = folder.path().filename().string();
  ASSERT_NE(find(drawn, "listbox", name), nullptr);
  // Sorted without regard to case, hidden files left out, files it cannot choose dimmed.
  EXPECT_EQ(options(drawn), (std::vector<std::string>{"Alpha", "beta", "notes.txt"}));
  EXPECT_TRUE(find(drawn, "option", "notes.txt")->value("off", false));
  EXPECT_FALSE(find(drawn, "option", "beta")->value("off", false));

  // A click selects; a double click on a folder browses it; the enclosing-folder button goes back.
  click(scene, centre(drawn, find(drawn, "option", "beta")));
  drawn = byID(parsed(scene.fullScene()));
  EXPECT_TRUE(find(drawn, "option", "beta")->value("sel", false));
  const Point alpha = centre(drawn, find(drawn, "option", "Alpha"));
  click(scene, alpha);
  click(scene, alpha);
  drawn = byID(parsed(scene.fullScene()));
  ASSERT_NE(find(drawn, "listbox", "Alpha"), nullptr);
  EXPECT_TRUE(options(drawn).empty());
  click(scene, centre(drawn, find(drawn, "button", "Enclosing Folder")));
  drawn = byID(parsed(scene.fullScene()));
  ASSERT_NE(find(drawn, "listbox", name), nullptr);

  // The keys: Down selects the first entry, again the next; Return chooses it.
  ASSERT_TRUE(scene.apply(key("ArrowDown")));
  ASSERT_TRUE(scene.apply(key("ArrowDown")));
  ASSERT_TRUE(scene.apply(key("Enter")));
  env.runUntilIdle();
  EXPECT_EQ(answers, std::vector<ModalResponse>{kModalResponseOK});
  EXPECT_EQ(panel.urls, std::vector<std::filesystem::path>{folder.path() / "beta"});
  EXPECT_FALSE(panel.isVisible());

  // Escape cancels with nothing chosen.
  begin();
  ASSERT_TRUE(scene.apply(key("Escape")));
  env.runUntilIdle();
  EXPECT_EQ(answers.back(), kModalResponseCancel);
  EXPECT_TRUE(panel.urls.empty());

  // With nothing selected the prompt's button chooses the folder shown.
  begin();
  drawn = byID(parsed(scene.fullScene()));
  click(scene, centre(drawn, find(drawn, "button", "Allow Access")));
  env.runUntilIdle();
  EXPECT_EQ(answers.back(), kModalResponseOK);
  EXPECT_EQ(panel.urls, std::vector<std::filesystem::path>{folder.path()});

  // A panel that chooses only text files: a folder's Open browses it, a file is chosen.
  panel.canChooseFiles = true;
  panel.canChooseDirectories = false;
  panel.allowedContentTypes = {"txt"};
  begin();
  drawn = byID(parsed(scene.fullScene()));
  EXPECT_TRUE(find(drawn, "button", "Allow Access")->value("off", false)) << "nothing to open";
  click(scene, centre(drawn, find(drawn, "option", "notes.txt")));
  click(scene, centre(drawn, find(drawn, "button", "Allow Access")));
  env.runUntilIdle();
  EXPECT_EQ(panel.urls, std::vector<std::filesystem::path>{folder.path() / "notes.txt"});
}

// A window of ours that starts a drag of this application's bundle on its first drag.
class BundleStrip final : public ContentView,
                          public DraggingSource,
                          public std::enable_shared_from_this<BundleStrip> {
 public:
  Size fittingSize() override { return {200, 60}; }
  void setFrameSize(Size) override {}
  void mouseEvent(const Event& event, Point) override {
    if (event.type != EventType::leftMouseDragged) return;
    PasteboardItem item;
    item.setString(std::string(Pasteboard::kFileURL),
                   "file://" + Workspace::mainBundle().bundlePath.string());
    const Point p = WindowServer::shared().mouseLocation();
    const auto icon = Workspace::shared().icon(Workspace::mainBundle().bundlePath).image;
    WindowServer::shared().beginDraggingSession({{item, Rect(p.x - 28, p.y - 28, 56, 56), icon}},
                                                weak_from_this());
  }
  DragOperationMask sourceOperationMask(DraggingContext) const override {
    return kDragOperationCopy;
  }
};

// A sheet as tall as its form grows in the layout that adds a row. A reading of the scene that
// came before the sheet's own update drew the grown form in the window's old frame: Save lay below
// the window's clipping edge, where the page cannot show it nor a click on the page place it.
TEST(ScreenScenePanelsTest, ASheetThatGrowsToItsFormIsDrawnGrownWithSaveInsideIt) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto parent = std::make_shared<Window>(Rect{200, 100, 640, 600}, StyleMask::kTitled);
  parent->setTitle("Settings");
  parent->makeKeyAndOrderFront();
  ui::Observable<int> rows{1};
  int saved = 0;
  auto host =
      std::make_shared<ui::HostingView>(std::make_shared<ui::FunctionView>([&](ui::ViewContext&) {
        std::vector<ui::Node> parts;
        for (int row = 0; row < rows.get(); ++row)
          parts.push_back(ui::Text("Model " + std::to_string(row)).frame(300, 40));
        parts.push_back(ui::Button("Save", [&] { ++saved; }).id("save"));
        return ui::VStack(ui::HorizontalAlignment::leading, 0, std::move(parts))
            .frame(ui::FrameSpec{.maxHeight = 500, .alignment = ui::Alignment::top()});
      }));
  host->fitWindowHeight(500);
  auto sheet = std::make_shared<Window>(Rect{0, 0, 320, 100}, StyleMask::kTitled);
  sheet->setTitle("Provider");
  sheet->setContentView(host);
  sheet->setContentSize({320, host->fittingSize().height});
  parent->beginSheet(sheet, [](ModalResponse) {});
  env.runUntilIdle();
  ScreenScene scene;
  scene.update();

  // Two rows more, read before the sheet's update has run (as the page's next frame is read
  // at the end of the click that added them).
  rows.set(3);
  const auto drawn = byID(parsed(scene.fullScene()));
  const json* window = find(drawn, "dialog", "Provider");
  const json* save = find(drawn, "button", "Save");
  ASSERT_NE(window, nullptr);
  ASSERT_NE(save, nullptr);
  const Rect frame = pageRect(drawn, *window);
  const Rect button = pageRect(drawn, *save);
  EXPECT_EQ(frame.height(), sheet->frame().height());
  EXPECT_GE(frame.maxY(), button.maxY()) << "Save is drawn below the sheet's edge";
  click(scene, {button.midX(), button.midY()});
  env.runUntilIdle();
  EXPECT_EQ(saved, 1);
}

TEST(ScreenScenePanelsTest, ADragFromThePageCarriesTheIconIntoTheAccessibilityList) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  AccessibilityServer::shared().setProcessTrusted(false);
  auto settings = std::make_shared<apps::SystemSettings>();
  Workspace::shared().launch(settings);
  Workspace::shared().openURL("x-apple.systempreferences:" +
                              std::string(apps::SystemSettings::kAccessibilityPane));
  auto strip = std::make_shared<BundleStrip>();
  auto window = std::make_shared<Panel>(Rect{500, 40, 200, 60}, StyleMask::kNonactivatingPanel);
  window->setContentView(strip);
  window->orderFrontRegardless();
  env.runUntilIdle();

  ScreenScene scene;
  auto drawn = byID(parsed(scene.fullScene()));
  const json* list = find(drawn, "list", "Accessibility");
  ASSERT_NE(list, nullptr);
  ASSERT_NE(find(drawn, "heading", ""), nullptr);
  EXPECT_EQ(find(drawn, "checkbox", "Ondrel"), nullptr) << "not listed before the drop";
  const Point target = centre(drawn, list);
  const Point start{600, 900 - 70};
  ASSERT_TRUE(scene.apply(press("down", start)));
  ASSERT_TRUE(scene.apply(press("drag", {start.x + 10, start.y - 10})));
  ASSERT_TRUE(scene.apply(press("drag", target)));
  // The icon follows the pointer; the pointer says the list takes it.
  drawn = byID(parsed(scene.fullScene()));
  ASSERT_TRUE(drawn.contains("drag"));
  EXPECT_TRUE(drawn["drag"]["src"].get<std::string>().starts_with("/image/"));
  EXPECT_EQ(pageRect(drawn, drawn["drag"]), Rect(target.x - 28, target.y - 28, 56, 56));
  EXPECT_EQ(drawn["cursor"]["cur"], "copy");
  EXPECT_EQ((*find(drawn, "list", "Accessibility"))["lw"], 3) << "the list shows it takes the drop";
  ASSERT_TRUE(scene.apply(press("up", target)));
  env.runUntilIdle();

  EXPECT_TRUE(AccessibilityServer::shared().isProcessTrusted());
  drawn = byID(parsed(scene.fullScene()));
  EXPECT_FALSE(drawn.contains("drag"));
  const json* toggle = find(drawn, "checkbox", "Ondrel");
  ASSERT_NE(toggle, nullptr);
  EXPECT_TRUE(toggle->value("on", false));
  // A click on the switch turns the permission off again.
  click(scene, centre(drawn, toggle));
  env.runUntilIdle();
  EXPECT_FALSE(AccessibilityServer::shared().isProcessTrusted());
  drawn = byID(parsed(scene.fullScene()));
  EXPECT_FALSE(find(drawn, "checkbox", "Ondrel")->value("on", true));
}

}  // namespace
}  // namespace ondrel::platform::screen
