/*
 * Drives the simulated System Events and System Settings applications through the shared
 * workspace, script host and accessibility server, then checks the effects from outside. The first
 * test sends a menu script that ends in a press action on a node of MenuApp, which records the
 * titles pressed. The second opens a settings pane by URL, grants the permission by a drop and
 * reads the window back as an accessibility client. Both depend on order: launches, permission
 * changes and clicks alter shared state that later expectations read.
 */
#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/SystemEvents.h"
#include "platform/desktop/apps/SystemSettings.h"
#include "testing/DesktopEnvironment.h"

namespace ondrel::platform::apps {
namespace {

// An application with a menu bar: Apple ▸ About, Format ▸ Title / Heading, Font ▸ … under Format.
class MenuApp final : public SimulatedApplication {
 public:
  // The name "Notes" is what `tell process "Notes"` in clickScript looks up.
  MenuApp() : SimulatedApplication("com.apple.Notes", "Notes") {}
  void didLaunch() override {
    const int pid = processIdentifier();
    auto item = [&](const std::string& title) {
      auto node = AXNode::create(pid, AXRole::kMenuItem);
      node->set(AXAttribute::kTitle, AXObject::string(title));
      // A press leaves a trace in `clicked`, so a test can tell which item was reached and how
      // often.
      node->setAction(AXAction::kPress, [this, title] {
        std::lock_guard lock(mutex);
        clicked.push_back(title);
        return AXError::success;
      });
      return node;
    };
    auto menu = [&](std::vector<std::shared_ptr<AXNode>> items) {
      auto node = AXNode::create(pid, AXRole::kMenu);
      node->setChildren(std::move(items));
      return node;
    };
    auto barItem = [&](const std::string& title, std::shared_ptr<AXNode> m) {
      auto node = AXNode::create(pid, AXRole::kMenuBarItem);
      node->set(AXAttribute::kTitle, AXObject::string(title));
      node->setChildren({std::move(m)});
      return node;
    };
    auto bar = AXNode::create(pid, AXRole::kMenuBar);
    bar->setChildren({barItem("Apple", menu({item("About")})),
                      barItem("Format", menu({item("Title"), item("Heading")}))});
    // The script interpreter starts from this attribute, not from the children set on the next
    // line; without it the script would find no menu bar items.
    accessibilityApplication()->set(AXAttribute::kMenuBar, AXObject::element(bar->element()));
    accessibilityApplication()->setChildren({bar});
  }
  std::mutex mutex;
  std::vector<std::string> clicked;
};

// The menu click script, with the block indents as the system sends them.
std::string clickScript(const std::string& formatTitles, const std::string& itemTitles) {
  // Both arguments are pasted in as AppleScript list literals with their braces and quotes, e.g.
  // {"Titel", "Heading"}. The list's order sets the priority: the loop leaves after the first
  // title that exists in the menu.
  return "tell application \"System Events\"\n  tell process \"Notes\"\n    set formatMenu to "
         "missing value\n"
         "repeat with menuBarItem in menu bar items of menu bar 1\n"
         "  if " +
         formatTitles +
         " contains (name of menuBarItem as text) then\n"
         "    set formatMenu to menu 1 of menuBarItem\n    exit repeat\n  end if\nend repeat\n"
         "if formatMenu is missing value then error \"Notes format menu is unavailable\"\n"
         "set clickedItem to false\nrepeat with itemName in " +
         itemTitles +
         "\n"
         "  set itemTitle to itemName as text\n  if exists menu item itemTitle of formatMenu then\n"
         "    click menu item itemTitle of formatMenu\n    set clickedItem to true\n    exit "
         "repeat\n  end if\n"
         "end repeat\nif clickedItem is false then error \"Notes format menu item is "
         "unavailable\"\n  end tell\nend tell\n";
}

// A new fixture is built for each test. Members are constructed in the order declared, so
// `desktop` is set up after `env` and torn down before it.
struct OtherApplicationsTest : ::testing::Test {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
};

TEST_F(OtherApplicationsTest, SystemEventsClicksTheFirstMenuItemFoundThroughAccessibility) {
  auto systemEvents = std::make_shared<SystemEvents>();
  auto notes = std::make_shared<MenuApp>();
  Workspace::shared().launch(systemEvents);
  auto& host = AppleScriptHost::shared();

  // Only System Events is running here, so the lookup of the process fails before any statement in
  // the tell block runs.
  EXPECT_EQ(
      host.run(clickScript("{\"Format\"}", "{\"Title\"}")).error(),
      (AppleScriptError{AppleScriptErrorNumber::kNoSuchObject, "Can’t get process \"Notes\"."}));
  Workspace::shared().launch(notes);
  // "Formát" and "Titel" match nothing and are passed over. "Heading" is then clicked although
  // "Title" stands first in the menu, because the script's list is walked in its own order.
  auto clicked =
      host.run(clickScript("{\"Formát\", \"Format\"}", "{\"Titel\", \"Heading\", \"Title\"}"));
  ASSERT_TRUE(clicked) << clicked.error().message;
  // Success carries no value, as the script returns none.
  EXPECT_EQ(*clicked, std::nullopt);
  EXPECT_EQ(notes->clicked, std::vector<std::string>{"Heading"});

  // The menu is found, but no item is called "Table", so clickedItem stays false and the script
  // raises its own error after the loop.
  EXPECT_EQ(host.run(clickScript("{\"Format\"}", "{\"Table\"}")).error(),
            (AppleScriptError{AppleScriptErrorNumber::kUserError,
                              "Notes format menu item is unavailable"}));
  // No menu bar item matches, so formatMenu is still missing value when the script tests it.
  EXPECT_EQ(host.run(clickScript("{\"Formatieren\"}", "{\"Title\"}")).error().message,
            "Notes format menu is unavailable");
  host.setAutomationPermitted("System Events", false);
  EXPECT_EQ(host.run(clickScript("{\"Format\"}", "{\"Title\"}")).error().number,
            AppleScriptErrorNumber::kNotPermitted);
  // Still the single click from above: the failing runs pressed nothing.
  EXPECT_EQ(notes->clicked.size(), 1u);
  // System Events never comes to the front.
  EXPECT_FALSE(systemEvents->activate());
}

TEST_F(OtherApplicationsTest, SystemSettingsOpensThePrivacyPaneAndGrantsTrustForOurBundle) {
  auto settings = std::make_shared<SystemSettings>();
  Workspace::shared().launch(settings);
  // Trust is withdrawn before the pane opens, so that the drop further down is what grants it.
  AccessibilityServer::shared().setProcessTrusted(false);
  const std::string url =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
  ASSERT_TRUE(Workspace::shared().openURL(url));
  EXPECT_EQ(settings->shownPane(), std::string(SystemSettings::kAccessibilityPane));
  EXPECT_EQ(Workspace::shared().frontmostApplication()->bundleIdentifier,
            "com.apple.systempreferences");
  auto windows = Accessibility::copyAttributeValue(
      AXUIElement::application(settings->processIdentifier()), AXAttribute::kWindows);
  // The window exists by now; it is the missing trust that makes the read fail.
  EXPECT_EQ(windows.error(), AXError::apiDisabled);  // we are not trusted yet

  // A foreign bundle is refused and leaves the trust as it was.
  EXPECT_FALSE(settings->dropApplication("/Applications/Other.app"));
  EXPECT_FALSE(Accessibility::isProcessTrusted());
  EXPECT_TRUE(settings->dropApplication(Workspace::mainBundle().bundlePath));
  EXPECT_TRUE(Accessibility::isProcessTrusted());
  // Read again, since the earlier result holds the error and not the window list.
  windows = Accessibility::copyAttributeValue(
      AXUIElement::application(settings->processIdentifier()), AXAttribute::kWindows);
  ASSERT_TRUE(windows && windows->asElementArray());
  EXPECT_EQ(windows->asElementArray()->size(), 1u);

  // The window's node is updated in place, so the element obtained before the move reports the new
  // origin.
  settings->moveWindow({10, 30});
  auto position =
      Accessibility::copyAttributeValue(windows->asElementArray()->front(), AXAttribute::kPosition);
  EXPECT_EQ(position->asValue()->pointValue(), (Point{10, 30}));
  // Closing destroys the node, so the element still held here turns invalid.
  settings->closeWindow();
  EXPECT_EQ(settings->shownPane(), std::nullopt);
  EXPECT_EQ(
      Accessibility::copyAttributeValue(windows->asElementArray()->front(), AXAttribute::kPosition)
          .error(),
      AXError::invalidUIElement);
}

}  // namespace
}  // namespace ondrel::platform::apps
