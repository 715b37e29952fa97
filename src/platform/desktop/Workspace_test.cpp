/*
 * Drives the shared workspace with simulated applications that record the URLs, keys and
 * activations reaching them, then goes on to bundle icons and distributed notifications. Calls
 * such as `launch`, `activate` and `openURL` change the workspace at once, while notifications and
 * Apple events wait for the main executor, so some expectations come in pairs around
 * `env.runUntilIdle()`. The workspace is one object for the whole process; the fixture supplies
 * the desktop around it for each test.
 */
#include "platform/desktop/Workspace.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/IconFamily.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AppleEvents.h"
#include "platform/desktop/SimulatedApplication.h"
#include "testing/DesktopEnvironment.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "testing/TestImages.h"

namespace ondrel::platform {
namespace {

// An application that claims a scheme and records what reaches it.
class RecordingApp final : public SimulatedApplication {
 public:
  RecordingApp(std::string bundleIdentifier, std::optional<std::string> name,
               std::string scheme = {})
      : SimulatedApplication(std::move(bundleIdentifier), std::move(name)),
        scheme_(std::move(scheme)) {}
  // Without a scheme the list is empty rather than holding one blank entry, so the application
  // claims no URLs.
  std::vector<std::string> urlSchemes() const override {
    return scheme_.empty() ? std::vector<std::string>{} : std::vector<std::string>{scheme_};
  }
  // The URL is recorded before the answer is given, so a declined URL still shows in `urls`. That
  // tells a decline from a refusal by the workspace, which never gets this far.
  bool openURL(const std::string& url) override {
    urls.push_back(url);
    return acceptsURLs;
  }
  void handleKeyEvent(const Event& event) override { keys.push_back(event.keyCode); }
  void didBecomeActive() override { ++activations; }
  std::vector<std::string> urls;
  std::vector<std::uint16_t> keys;
  bool acceptsURLs = true;
  int activations = 0;

 private:
  std::string scheme_;
};

// Members are destroyed in reverse order, so the desktop goes away while `env`, which drives the
// main executor, still exists.
struct WorkspaceTest : ::testing::Test {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  Workspace& workspace = Workspace::shared();
};

TEST_F(WorkspaceTest, LaunchQuitAndRelaunchGiveLookupsAndNotificationsOnMain) {
  std::vector<std::pair<std::string, RunningApplication>> seen;
  // The parameter is only a view, so the handler keeps its own string copy. `seen` is captured by
  // reference and has to outlive the observers; it does, being declared before them.
  auto observe = [&](std::string_view name) {
    return workspace.notificationCenter()->addObserver(
        std::string(name), [&, name = std::string(name)](const Notification& n) {
          auto it = n.userInfo.find(std::string(WorkspaceNotification::kApplicationKey));
          // A fatal assertion returns from the handler alone, not from the test body. The cast
          // below throws unless the value is exactly a `RunningApplication`.
          ASSERT_NE(it, n.userInfo.end());
          seen.emplace_back(name, std::any_cast<RunningApplication>(it->second));
        });
  };
  auto activated = observe(WorkspaceNotification::kDidActivateApplication);
  auto terminated = observe(WorkspaceNotification::kDidTerminateApplication);
  auto notes = std::make_shared<RecordingApp>("com.apple.Notes", "Notes");

  const RunningApplication first = workspace.launch(notes);
  EXPECT_GT(first.processIdentifier, 0);
  EXPECT_NE(first.processIdentifier, Workspace::currentProcessIdentifier());
  // Compares whole snapshots: names, bundle identifier and `isTerminated` must match as well as
  // the pid.
  EXPECT_EQ(workspace.runningApplication(first.processIdentifier), first);
  ASSERT_EQ(workspace.runningApplications("com.apple.Notes").size(), 1u);
  EXPECT_EQ(workspace.runningApplications().front(), workspace.currentApplication());

  ASSERT_TRUE(notes->activate());
  EXPECT_EQ(workspace.frontmostApplication(), first);
  EXPECT_FALSE(desktop.application().isActive());
  EXPECT_TRUE(seen.empty());  // not before the main executor runs
  env.runUntilIdle();
  // One entry, because launching by itself is not an activation; it comes from `activate()`.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].second, first);
  EXPECT_EQ(notes->activations, 1);

  const RunningApplication second = workspace.relaunch(notes);
  EXPECT_NE(second.processIdentifier, first.processIdentifier);
  EXPECT_FALSE(workspace.runningApplication(first.processIdentifier));
  env.runUntilIdle();
  // Only the termination was added. Starting again gives a new pid but does not activate the
  // application, even though it was frontmost when it quit.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].first, WorkspaceNotification::kDidTerminateApplication);
  EXPECT_TRUE(seen[1].second.isTerminated);
  EXPECT_EQ(seen[1].second.processIdentifier, first.processIdentifier);

  // Our own activation makes us frontmost again and is announced too.
  desktop.application().activate();
  EXPECT_EQ(workspace.frontmostApplication()->processIdentifier,
            Workspace::currentProcessIdentifier());
  env.runUntilIdle();
  EXPECT_EQ(seen.back().second.processIdentifier, Workspace::currentProcessIdentifier());
}

TEST_F(WorkspaceTest, KeysGoToTheFrontmostSimulatedApplicationOnlyWhileItIsFrontmost) {
  auto editor = std::make_shared<RecordingApp>("com.apple.TextEdit", "TextEdit");
  workspace.launch(editor);
  desktop.server().pressKey(KeyCode::kA);
  EXPECT_TRUE(editor->keys.empty());  // we are frontmost
  editor->activate();
  env.runUntilIdle();
  desktop.server().pressKey(KeyCode::kB);
  // Exactly one code: the earlier kA was not held back for the editor, and one press is recorded
  // once.
  EXPECT_EQ(editor->keys, std::vector<std::uint16_t>{KeyCode::kB});
}

TEST_F(WorkspaceTest, OpenURLRoutesBySchemeAndCanBeRefused) {
  auto notes = std::make_shared<RecordingApp>("com.apple.Notes", "Notes", "applenotes");
  workspace.launch(notes);
  const std::string show = "applenotes://showNote?identifier=1F3C";
  // Launching left Notes in the background; it is the URL that brings it to the front, with no
  // `activate()` in the test.
  ASSERT_TRUE(workspace.openURL(show));
  EXPECT_EQ(notes->urls, std::vector<std::string>{show});
  EXPECT_EQ(workspace.frontmostApplication()->bundleIdentifier, "com.apple.Notes");

  notes->acceptsURLs = false;
  // Notes receives this URL and answers no, and `openURL` passes that answer on.
  EXPECT_FALSE(workspace.openURL("applenotes:note/p7?ownerIdentifier=x"));

  workspace.refuseURLs([](const std::string& url) { return url.starts_with("applenotes:"); });
  EXPECT_FALSE(workspace.openURL(show));
  EXPECT_EQ(notes->urls.size(), 2u);  // the refused one never reached Notes
  // The refusal matches by prefix, so this URL gets past it. No application here claims its
  // scheme, and it counts as opened.
  EXPECT_TRUE(workspace.openURL("https://example.com"));
  EXPECT_EQ(workspace.openedURLs().back(), "https://example.com");
}

TEST_F(WorkspaceTest, OwnSchemeArrivesAsAGetURLAppleEventOnMain) {
  std::vector<std::string> received;
  AppleEventManager::shared().setEventHandler(
      AppleEventCode::kInternetEventClass, AppleEventCode::kGetURL, [&](const AppleEvent& event) {
        received.push_back(event.stringParameter(AppleEventCode::kDirectObject).value_or(""));
      });
  // True is returned before the handler has run, so success here does not mean that the URL was
  // already handled.
  ASSERT_TRUE(workspace.openURL("ondrel://skills?handoff=ABC"));
  EXPECT_TRUE(received.empty());
  env.runUntilIdle();
  EXPECT_EQ(received, std::vector<std::string>{"ondrel://skills?handoff=ABC"});
}

TEST_F(WorkspaceTest, MainBundleCanBeReplacedByTests) {
  MainBundle bundle = Workspace::mainBundle();
  EXPECT_EQ(bundle.bundleIdentifier, "com.ondrel.Ondrel");
  EXPECT_EQ(bundle.name, "Ondrel");
  // Only the executable path changes. `bundlePath` stays as it was, so the icon lookup below still
  // finds this application by it.
  bundle.executablePath = "/tmp/elsewhere/Ondrel";
  Workspace::setMainBundle(bundle);
  EXPECT_EQ(Workspace::mainBundleExecutable(), std::filesystem::path("/tmp/elsewhere/Ondrel"));
  const ApplicationIcon icon = workspace.icon(bundle.bundlePath);
  EXPECT_EQ(icon.name, "Ondrel");
  EXPECT_EQ(icon.image.width, 64);
  EXPECT_EQ(icon.image.rgba[3], 0);  // a rounded corner
  // Pixels are four bytes each, row by row: row 32, column 32 starts at (32 * 64 + 32) * 4 = 8320,
  // and + 3 is its alpha, opaque at the centre of the tile.
  EXPECT_EQ(icon.image.rgba[(32 * 64 + 32) * 4 + 3], 255);
  EXPECT_NE(icon, workspace.icon("/nowhere"));
}

TEST_F(WorkspaceTest, ApplicationIconsComeFromTheirIconFamilyFiles) {
  ::ondrel::testing::TemporaryDirectory resources;
  ::ondrel::testing::ScopedEnvironment folder("ONDREL_RESOURCES_DIR", resources.path().string());
  std::filesystem::create_directories(resources.path() / "ApplicationIcons");
  // The green value marks the entry an icon was read from: 1 for 32 pixels, 2 for 64, 3 for 128.
  auto square = [](int side, std::uint8_t green) {
    return ::ondrel::testing::makePNG(::ondrel::testing::makeImage(side, side, [&](int, int) {
      return ::ondrel::testing::Rgba{0, green, 0, 255};
    }));
  };
  // The temporary stream closes at the end of the statement, so the file is complete before an
  // icon is read from it.
  std::ofstream(resources.path() / "ApplicationIcons" / "com.example.Drawn.icns", std::ios::binary)
      << IconFamily::write(
             {{"icp5", square(32, 1)}, {"icp6", square(64, 2)}, {"ic07", square(128, 3)}});
  // Just four signature bytes with no length or entries after them: the file exists but cannot be
  // read as a family.
  std::ofstream(resources.path() / "ApplicationIcons" / "com.example.Broken.icns") << "icns";
  auto drawn = std::make_shared<RecordingApp>("com.example.Drawn", "Drawn");
  auto broken = std::make_shared<RecordingApp>("com.example.Broken", "Broken");
  workspace.launch(drawn);
  workspace.launch(broken);

  const ApplicationIcon icon = workspace.icon(drawn->bundlePath());
  EXPECT_EQ(icon.name, "Drawn");
  EXPECT_EQ(icon.image.width, 64);  // the 64-pixel entry
  // Byte 1 is the first pixel's green. Scaling the 32 or 128 entry could also give a width of 64,
  // but with a green of 1 or 3.
  EXPECT_EQ(icon.image.rgba[1], 2);
  // A file that does not read gives the application's own tile, as no file does.
  EXPECT_EQ(workspace.icon(broken->bundlePath()),
            ApplicationIcon::generated("Broken", "com.example.Broken"));
  EXPECT_FALSE(Workspace::imageWithContentsOfFile(resources.path() / "nothing.icns"));
  EXPECT_EQ(Workspace::imageWithContentsOfFile(resources.path() / "ApplicationIcons" /
                                               "com.example.Drawn.icns")
                ->width,
            64);
}

TEST_F(WorkspaceTest, DistributedNotificationsCarrySenderAndFilterByObject) {
  std::vector<DistributedNotification> seen;
  auto token = DistributedNotificationCenter::shared().addObserver(
      "com.ondrel.Ondrel.popclipHandoff", "A1",
      [&](const DistributedNotification& n) { seen.push_back(n); });
  // Same name, other object: the observer asked for "A1", so of the two posts only the next one
  // may reach `seen`.
  DistributedNotificationCenter::shared().post(
      {"com.ondrel.Ondrel.popclipHandoff", "B2", {}, "com.example.handoff"});
  DistributedNotificationCenter::shared().post(
      {"com.ondrel.Ondrel.popclipHandoff", "A1", {{"k", "v"}}, "com.example.handoff"});
  env.runUntilIdle();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].sender, "com.example.handoff");
  EXPECT_EQ(seen[0].userInfo.at("k"), "v");
}

}  // namespace
}  // namespace ondrel::platform
