/*
 * Hosts one round icon button in a test view and takes it through its help displays and the
 * disabled state, checking the tooltip text, the bubble, the hover highlight and the click count.
 * The steps share one host and one pointer position, so their order matters: the hover set early
 * is not ended, and the later checks of the bubble rest on it.
 */
#include "aiviews/AssistantRoundIconButton.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using Options = AssistantRoundIconButtonOptions;
using ui::NodeQuery;

TEST(AssistantRoundIconButtonTest, HelpShowsWhereItsDisplaySaysAndDisabledButtonsIgnoreClicks) {
  platform::TestEnvironment env;
  int clicks = 0;
  ui::Observable<Options::HelpDisplay> display{Options::HelpDisplay::systemAndVisible};
  ui::Observable<bool> disabled{false};
  auto host =
      std::make_shared<ui::HostingView>(std::make_shared<ui::FunctionView>([&](ui::ViewContext&) {
        return AssistantRoundIconButton({.systemImage = "plus",
                                         .help = "New chat (tooltip)",
                                         .helpDisplay = display.get(),
                                         .visibleHelp = "New chat",
                                         .isDisabled = disabled.get(),
                                         .action = [&clicks] { ++clicks; }});
      }));
  ui::ViewTester tester(*host, env);
  EXPECT_EQ(host->fittingSize().width, 32);
  auto button = NodeQuery::kind(ui::NodeKind::button);
  // The tooltip and the bubble get different strings, so a mix-up of `help` and `visibleHelp`
  // fails here or at the "New chat" check.
  EXPECT_EQ(tester.require(button).accessibilityExtras().helpText, "New chat (tooltip)");
  EXPECT_FALSE(tester.exists(NodeQuery::id("round.bubble")));
  tester.hover(button);
  EXPECT_TRUE(tester.exists(NodeQuery::id("round.bubble")));
  EXPECT_TRUE(tester.exists(NodeQuery::text("New chat")));
  EXPECT_TRUE(tester.exists(NodeQuery::id("round.hover")));
  tester.tap(button);
  EXPECT_EQ(clicks, 1);

  display.set(Options::HelpDisplay::visibleOnly);
  tester.settle();
  EXPECT_EQ(tester.require(button).accessibilityExtras().helpText, "");
  EXPECT_TRUE(tester.exists(NodeQuery::id("round.bubble")));
  display.set(Options::HelpDisplay::hidden);
  tester.settle();
  EXPECT_FALSE(tester.exists(NodeQuery::id("round.bubble")));

  // A display that allows the bubble is set again first, so that its absence below can come only
  // from the disabled state.
  display.set(Options::HelpDisplay::systemAndVisible);
  disabled.set(true);
  tester.settle();
  EXPECT_FALSE(tester.exists(NodeQuery::id("round.bubble")));
  EXPECT_FALSE(tester.exists(NodeQuery::id("round.hover")));
  tester.tap(button);
  EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace ondrel
