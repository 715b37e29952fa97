// The other applications' windows stack in the order the applications were last active: the
// screen draws them so, a click reaches the one drawn on top, and the window list agrees.
#include "screen/ScreenScene.h"

#include "screen/ScreenTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/WindowList.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/TextApplication.h"
#include "testing/DesktopEnvironment.h"

namespace ondrel::platform::screen {
namespace {

// Three overlapping windows (page coordinates): each pair shares a part the third does not cover.
const std::map<std::string, Rect> kFrames{
    {"A", {100, 100, 400, 300}}, {"B", {300, 100, 400, 300}}, {"C", {200, 250, 400, 300}}};
const Point kUnderAll{400, 300};
const std::map<std::string, Point> kUnderPairOnly{
    {"AB", {400, 150}}, {"AC", {250, 300}}, {"BC", {550, 300}}};

struct Case {
  const char* name;
  // "+X" launches X; "X" activates it; "Ondrel" activates this application.
  std::vector<std::string> steps;
  std::vector<std::string> frontToBack;
};

// The applications' windows as the page stacks them, front to back.
std::vector<std::string> drawnFrontToBack(ScreenScene& scene) {
  std::vector<std::pair<int, std::string>> windows;
  for (const auto& [id, e] : byID(parsed(scene.update()))) {
    if (e.value("k", "") == "window" && e.value("p", "") == "" && e.contains("app"))
      windows.emplace_back(e["i"].get<int>(), e["app"].get<std::string>());
  }
  std::sort(windows.rbegin(), windows.rend());
  std::vector<std::string> names;
  for (const auto& window : windows) names.push_back(window.second);
  return names;
}

TEST(ScreenSceneWindowOrderTest, WindowsStackByLastActivationAndClicksReachTheOneDrawnOnTop) {
  const std::vector<Case> cases{
      {"launched, never active: each opens in front", {"+A", "+B", "+C"}, {"C", "B", "A"}},
      {"launched while A is active: behind A", {"+A", "A", "+B", "+C"}, {"A", "C", "B"}},
      {"activations raise one application each", {"+A", "+B", "+C", "A", "B"}, {"B", "A", "C"}},
      {"this application's activation keeps the others' order",
       {"+A", "+B", "+C", "A", "B", "Ondrel"},
       {"B", "A", "C"}},
      {"in and out of this application",
       {"+A", "+B", "+C", "C", "B", "Ondrel", "A", "Ondrel"},
       {"A", "B", "C"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnvironment env;
    testing::DesktopEnvironment desktop;
    auto& workspace = Workspace::shared();
    std::map<std::string, std::shared_ptr<apps::TextApplication>> apps;
    std::map<int, std::string> names;
    for (const auto& step : c.steps) {
      if (step == "Ondrel") {
        workspace.activate(workspace.currentApplication());
      } else if (step.starts_with('+')) {
        const std::string name = step.substr(1);
        auto app = std::make_shared<apps::TextApplication>(
            apps::TextApplicationOptions{.bundleIdentifier = "com.example." + name,
                                         .name = name,
                                         .windowFrame = kFrames.at(name)});
        names[workspace.launch(app).processIdentifier] = name;
        apps[name] = app;
      } else {
        apps.at(step)->activate();
      }
      env.runUntilIdle();
    }

    std::vector<std::string> listed;
    for (const auto& window : WindowList::onScreenWindows())
      listed.push_back(names.at(window.ownerProcessIdentifier));
    EXPECT_EQ(listed, c.frontToBack);
    ScreenScene scene;
    EXPECT_EQ(drawnFrontToBack(scene), c.frontToBack);

    // A click where all three overlap reaches the front one; that leaves the other two as they
    // were, and a click where only they overlap reaches the one of them in front.
    const auto frontmostName = [&] {
      const auto front = workspace.frontmostApplication();
      return front && names.contains(front->processIdentifier) ? names.at(front->processIdentifier)
                                                               : std::string("none");
    };
    click(scene, kUnderAll);
    env.runUntilIdle();
    EXPECT_EQ(frontmostName(), c.frontToBack[0]);
    scene.update();
    std::string pair = c.frontToBack[1] + c.frontToBack[2];
    std::sort(pair.begin(), pair.end());
    click(scene, kUnderPairOnly.at(pair));
    env.runUntilIdle();
    EXPECT_EQ(frontmostName(), c.frontToBack[1]);
    ScreenScene after;
    EXPECT_EQ(drawnFrontToBack(after),
              (std::vector<std::string>{c.frontToBack[1], c.frontToBack[0], c.frontToBack[2]}));
  }
}

}  // namespace
}  // namespace ondrel::platform::screen
