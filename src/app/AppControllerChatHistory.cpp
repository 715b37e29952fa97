// The coordinator's clearing of the whole chat history, asked for by the settings' "Clear
// History" after its confirmation.
#include "app/AppController.h"
#include "assistant/AIAssistantPanelController.h"
#include "chat/ChatSessionImageStore.h"
#include "chat/ChatSessionStore.h"

namespace ondrel {

void AppController::clearChatHistory() {
  aiPanelController_->sessionStore->removeAll();
  aiPanelController_->sessionImageStore->deleteAllImages();
  // The conversation stays on screen; a further turn starts a new saved chat.
  aiPanelController_->state->currentSessionID.set(std::nullopt);
  chatHistorySummary_.set(aiPanelController_->chatHistorySummary());
}

}  // namespace ondrel
