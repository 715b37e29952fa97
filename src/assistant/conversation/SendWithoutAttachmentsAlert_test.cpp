/*
 * Drives the alert with scripted answers and counts the sends. It covers a refusal, a consent
 * without a window, and two consents on a window sheet, the second after the conversation has
 * changed. The count carries over from step to step, so each expectation depends on those before
 * it.
 */
#include "assistant/conversation/SendWithoutAttachmentsAlert.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "testing/DesktopEnvironment.h"

namespace ondrel {
namespace {

TEST(SendWithoutAttachmentsAlertTest, SendsOnlyOnConfirmationWhileTheConversationIsTheSame) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  int sends = 0;
  bool sameConversation = true;
  auto send = [&sends] { ++sends; };
  auto stillWanted = [&sameConversation] { return sameConversation; };

  platform::Alert::script([](platform::Alert&) { return platform::kAlertSecondButtonReturn; });
  presentSendWithoutAttachmentsAlert(nullptr, stillWanted, send);
  EXPECT_EQ(sends, 0);

  platform::Alert::script([](platform::Alert& alert) {
    EXPECT_EQ(alert.messageText, "This model cannot identify attachments.");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Send Without Attachments", "Cancel"}));
    return platform::kAlertFirstButtonReturn;
  });
  // Without a window the answer has arrived when the call returns, so the count is checked without
  // running the environment.
  presentSendWithoutAttachmentsAlert(nullptr, stillWanted, send);
  EXPECT_EQ(sends, 1);

  auto window = std::make_shared<platform::Window>(platform::Rect{0, 0, 400, 300},
                                                   platform::StyleMask::kTitled);
  platform::Alert::script([](platform::Alert&) { return platform::kAlertFirstButtonReturn; });
  presentSendWithoutAttachmentsAlert(window, stillWanted, send);
  env.runUntilIdle();
  EXPECT_EQ(sends, 2);  // the sheet answers on the next turn
  platform::Alert::script([](platform::Alert&) { return platform::kAlertFirstButtonReturn; });
  presentSendWithoutAttachmentsAlert(window, stillWanted, send);
  // Changed after presenting but before the answer is delivered: a condition read at presentation
  // would let this send through and give 3.
  sameConversation = false;  // another chat was opened while the sheet was up
  env.runUntilIdle();
  EXPECT_EQ(sends, 2);
  // The script is set on the class, not on one alert, so it is cleared before the test ends.
  platform::Alert::clearScript();
}

}  // namespace
}  // namespace ondrel
