// The checks a send passes before it reaches the turn pipeline.
#include <algorithm>

#include "ai/core/models/AIProviderCapabilities.h"
#include "assistant/AIAssistantPanelController.h"
#include "assistant/conversation/SendWithoutAttachmentsAlert.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"

namespace ondrel {

namespace {

using State = AIAssistantPanelState;

// Whether the user messages of the turn in progress (after the last answer, the streaming answer
// left out) carry files or photos.
bool turnInProgressCarriesAttachments(const std::vector<ChatMessage>& messages,
                                      const std::optional<std::string>& streamingID) {
  for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
    if (streamingID && message->id == *streamingID) continue;
    if (message->role != ChatMessage::Role::user) break;
    if (!message->attachments.empty() || !message->imageAttachments.empty()) return true;
  }
  return false;
}

State::PresentedError attachmentsNotSupported() {
  return State::PresentedError{
      platform::localized("This model cannot identify attachments. Choose a model that supports "
                          "attachments or remove the attachments before sending."),
      std::nullopt};
}

}  // namespace

void AIAssistantPanelController::ask() {
  State& s = *state;
  const bool isStreaming = s.isRunning.peek() && s.hasActiveResponse();
  // A turn that is still being prepared takes no second send.
  if (s.isRunning.peek() && !isStreaming) return;
  const bool hasQuestion = !platform::isBlank(s.question.peek());
  const bool hasAttachments = !s.pendingAttachments.peek().empty();
  if (!hasQuestion && !hasAttachments) return;
  s.presentedError = std::nullopt;
  const auto& models = s.availableModels.peek();
  const auto model = s.selectedModel.peek();
  // The list may be older than the settings: the provider is asked again now, before any
  // question about attachments is put to the user.
  if (std::find(models.begin(), models.end(), model) == models.end() || !s.selectedProvider() ||
      !s.isSelectedModelAvailable()) {
    s.presentedError = State::PresentedError{
        platform::localized("Enable an AI provider in Settings first."), std::nullopt};
    return;
  }
  if (supportsImageInput(model)) {
    submit(true);
    return;
  }
  // A steering message joins the turn in progress, whose attachments this model cannot read.
  if (isStreaming &&
      turnInProgressCarriesAttachments(s.messages.peek(), s.activeResponseMessageID.peek())) {
    s.presentedError = attachmentsNotSupported();
    return;
  }
  if (!hasAttachments) {
    submit(false);
    return;
  }
  if (!hasQuestion) {
    s.presentedError = attachmentsNotSupported();
    return;
  }
  std::weak_ptr<AIAssistantPanelController> weak = weak_from_this();
  const auto sessionID = s.sessionID.peek();
  // The sheet takes the keys on the panel it was opened from, through the surface table.
  presentSendWithoutAttachmentsAlert(
      panel_,
      [weak, sessionID] {
        auto self = weak.lock();
        return self && self->state->sessionID.peek() == sessionID;
      },
      [weak] {
        if (auto self = weak.lock()) self->submit(false);
      },
      surfaces);
}

void AIAssistantPanelController::retry(const AIAssistantRetryRequest& request) {
  // A retry in place of the running turn would cancel it; the transcript offers none then.
  if (state->isRunning.peek()) return;
  retryTurn(request.userMessageID, request.modelOverride, request.reasoningEffortOverride);
}

}  // namespace ondrel
