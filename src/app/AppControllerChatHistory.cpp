// The coordinator's side of the chat history: clearing all of it, asked for by the settings'
// "Clear History" after its confirmation, and applying the stored retention.
#include "app/AppController.h"
#include "assistant/AIAssistantPanelController.h"
#include "chat/ChatSessionImageStore.h"
#include "chat/ChatSessionStore.h"
#include "preferences/FeatureSettings.h"

namespace ondrel {

void AppController::clearChatHistory() {
  aiPanelController_->sessionStore->removeAll();
  aiPanelController_->sessionImageStore->deleteAllImages();
  // The conversation stays on screen; a further turn starts a new saved chat.
  aiPanelController_->state->currentSessionID.set(std::nullopt);
  chatHistorySummary_.set(aiPanelController_->chatHistorySummary());
}

void AppController::applySettings() {
  aiPanelController_->applyChatHistoryRetention(loadChatHistoryRetention(*defaults_));
  chatHistorySummary_.set(aiPanelController_->chatHistorySummary());
}

}  // namespace ondrel
