/*
 * Builds a two-button warning and turns its answer into at most one send. The caller's condition
 * is asked when the answer arrives, not when the alert opens, so a change made in between still
 * stops the send.
 */
#include "assistant/conversation/SendWithoutAttachmentsAlert.h"

#include "platform/Localization.h"

namespace ondrel {

std::shared_ptr<platform::Alert> presentSendWithoutAttachmentsAlert(
    const std::shared_ptr<platform::Window>& window, std::function<bool()> shouldSend,
    std::function<void()> sendWithoutAttachments, std::shared_ptr<SurfaceArbiter> surfaces) {
  auto alert = std::make_shared<platform::Alert>();
  alert->alertStyle = platform::AlertStyle::warning;
  alert->messageText = platform::localized("This model cannot identify attachments.");
  alert->informativeText =
      platform::localized("Send the message without the attached files or photos?");
  // Order matters: `decide` takes the first button added as consent.
  alert->addButton(platform::localized("Send Without Attachments"));
  alert->addButton(platform::localized("Cancel"));
  auto decide = [shouldSend = std::move(shouldSend),
                 send = std::move(sendWithoutAttachments)](platform::ModalResponse response) {
    if (response != platform::kAlertFirstButtonReturn) return;
    // An empty `shouldSend` counts as yes.
    if (shouldSend && !shouldSend()) return;
    if (send) send();
  };
  presentAlert(*alert, window, decide, surfaces);
  return alert;
}

}  // namespace ondrel
