#pragma once
// The question asked before a message goes to a model that cannot read its attached files or
// photos: a warning alert, as a sheet on the panel window (application-modal without one), whose
// "Send Without Attachments" sends the message again without them, but only while `shouldSend`
// still answers true (the same conversation is shown). It shows through `presentAlert` with
// `surfaces` (the run's surface arbiter, where the caller holds it). Main executor only.
#include <functional>
#include <memory>

#include "panels/SurfaceArbiter.h"
#include "platform/desktop/Alert.h"
#include "platform/desktop/Window.h"

namespace ondrel {

// `sendWithoutAttachments` holds the panel controller weakly and does nothing once it is gone.
std::shared_ptr<platform::Alert> presentSendWithoutAttachmentsAlert(
    const std::shared_ptr<platform::Window>& window, std::function<bool()> shouldSend,
    std::function<void()> sendWithoutAttachments,
    std::shared_ptr<SurfaceArbiter> surfaces = nullptr);

}  // namespace ondrel
