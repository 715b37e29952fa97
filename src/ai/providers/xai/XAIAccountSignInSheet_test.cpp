/*
 * Hosts the sign-in sheet in a view and drives it through a tester, checking which nodes appear
 * for each input and which callbacks the controls run. `show` builds a fresh host and tester for
 * each state, while the press counts carry on across calls within one test. The last test reads
 * the pasteboard to tell the user's own copy from the Copy button.
 */
#include "ai/providers/xai/XAIAccountSignInSheet.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Event.h"
#include "platform/desktop/Pasteboard.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using ui::NodeQuery;

// Counts rather than flags, so a callback run twice, or reached by two routes, can be seen.
struct Presses {
  int open = 0;
  int copy = 0;
  int cancel = 0;
};

class SignInSheetTest : public ::testing::Test {
 protected:
  void show(std::optional<XAIDeviceCodeInfo> code, std::string error, bool waiting) {
    // The tester was built on the old host, so it is dropped before that host is replaced.
    tester.reset();
    // The callbacks capture the fixture by `this`, which works because the host is a member and
    // does not outlive it in these tests.
    host = std::make_shared<ui::HostingView>(std::make_shared<XAIAccountSignInSheet>(
        std::move(code), std::move(error), waiting, [this] { ++presses.open; },
        [this] { ++presses.copy; }, [this] { ++presses.cancel; }));
    tester.emplace(*host, env);
  }
  bool shows(const std::string& text) { return tester->exists(NodeQuery::text(text)); }

  // Members are destroyed in reverse order, so the tester goes before the host and the environment
  // it was built from. Keep this order when adding members.
  platform::TestEnvironment env;
  std::shared_ptr<ui::HostingView> host;
  std::optional<ui::ViewTester> tester;
  Presses presses;
  // The user code and the last field are different texts, so a test can tell the one to show from
  // the one to keep off screen.
  XAIDeviceCodeInfo code{"WXYZ-1234", "https://accounts.x.test/oauth2/device", 5, {}, "secret"};
};

TEST_F(SignInSheetTest, TheMiddleFollowsTheCodeAndTheWaitingState) {
  struct Case {
    bool hasCode;
    bool waiting;
    bool requesting;
    bool panel;
    bool waitingForAuthorization;
  };
  // Covers the four combinations of code and waiting. The requesting row needs waiting without a
  // code, the panel needs only a code, and the authorization text needs both.
  for (const auto& c : std::vector<Case>{{false, true, true, false, false},
                                         {false, false, false, false, false},
                                         {true, true, false, true, true},
                                         {true, false, false, true, false}}) {
    show(c.hasCode ? std::optional(code) : std::nullopt, "", c.waiting);
    EXPECT_TRUE(shows("Sign in with xAI"));
    EXPECT_TRUE(
        shows("Requires SuperGrok or X Premium. Enter the code below on the xAI "
              "authorization page."));
    EXPECT_EQ(shows("Requesting sign-in code…"), c.requesting);
    EXPECT_EQ(shows("Your code"), c.panel);
    EXPECT_EQ(tester->exists(NodeQuery::label("Open Browser")), c.panel);
    EXPECT_EQ(shows("Waiting for authorization…"), c.waitingForAuthorization);
    EXPECT_FALSE(tester->exists(NodeQuery::id("error")));
    EXPECT_TRUE(tester->exists(NodeQuery::label("Cancel")));
    // The device code sent with the polls is never shown.
    EXPECT_FALSE(shows("secret"));
  }
  // Measured on the last state shown, the panel without a spinner; the fixed frame decides the
  // width, not the content.
  EXPECT_EQ(host->fittingSize().width, XAIAccountSignInSheet::kWidth);
}

TEST_F(SignInSheetTest, ErrorsShowWithTheSymbolAndTheButtonsOnlyCallTheirActions) {
  show(std::nullopt, "xAI authorization was denied.", false);
  auto& error = tester->require(NodeQuery::id("error"));
  // ASSERT stops the test here on a wrong count, so the index below cannot run past the end.
  ASSERT_EQ(error.children.size(), 2u);
  EXPECT_EQ(error.children[0].data().imageExtras().imageName, "exclamationmark.circle");
  EXPECT_TRUE(shows("xAI authorization was denied."));

  show(code, "Try again.", true);
  EXPECT_TRUE(tester->exists(NodeQuery::id("error")));
  EXPECT_TRUE(tester->exists(NodeQuery::label("xAI sign-in code WXYZ-1234")));
  tester->tap(NodeQuery::label("Copy"));
  tester->tap(NodeQuery::label("Open Browser"));
  tester->tap(NodeQuery::label("Cancel"));
  // Escape reaches Cancel through its keyboard shortcut, so together with the tap above the
  // expected count is 2.
  tester->pressKey(platform::KeyCode::kEscape);
  EXPECT_EQ(presses.copy, 1);
  EXPECT_EQ(presses.open, 1);
  EXPECT_EQ(presses.cancel, 2);
  // The code is still there after two cancels, because the sheet only reports the press and leaves
  // closing to its owner.
  EXPECT_TRUE(shows("WXYZ-1234"));
}

TEST_F(SignInSheetTest, TheUserCanSelectAndCopyTheCodeThemselves) {
  testing::DesktopEnvironment desktop;
  show(code, "", true);
  // Cleared first, so the text read back below can only come from this test's key press.
  platform::Pasteboard::general().clearContents();
  tester->selectText(NodeQuery::id("userCode"));
  EXPECT_TRUE(tester->pressKey(platform::KeyCode::kC, platform::Modifier::kCommand, "c"));
  EXPECT_EQ(platform::Pasteboard::general().string(platform::Pasteboard::kString), "WXYZ-1234");
  // Command-C copies through the text selection, so the Copy button's callback must not have run.
  EXPECT_EQ(presses.copy, 0);
}

}  // namespace
}  // namespace ondrel
