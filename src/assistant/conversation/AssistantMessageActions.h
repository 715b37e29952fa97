#pragma once
// The actions on messages: under a finished answer a copy button, a "More" menu ("Copy as
// Markdown", "Retry" with "Try Again" and "Switch Model") and the "Sources" button; the copies of
// a message with their short "copied" feedback; the error entry's text, copy button and "Retry"
// menu. Retries leave through `AssistantConversationCallbacks::onRetry`.
//
// A copy shows its copied look only when the pasteboard took the text; when it did not, the
// alert sound plays instead. Main executor only.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "platform/desktop/Menu.h"

#include "ai/core/chat/ChatMessage.h"
#include "assistant/conversation/AssistantConversationViewState.h"
#include "ui/Node.h"

namespace ondrel::platform {
class UserDefaults;
}

namespace ondrel {

// The models a retry may pick from and the efforts saved per model.
struct AssistantRetryChoices {
  std::vector<std::string> availableModels;
  std::string selectedModel;
  std::function<std::map<std::string, std::string>()> storedReasoningEffortsByModel;
  std::shared_ptr<platform::UserDefaults> defaults;  // the model list's grouping and details
};

struct AssistantActionContext {
  std::shared_ptr<AssistantConversationViewState> view;
  AssistantConversationCallbacks callbacks;
  AssistantRetryChoices retry;
};

// The message text with Apple Notes links to the notes its searches found kept, other Apple Notes
// links reduced to their label.
std::string markdownForCopying(const ChatMessage& message);
// Each puts its text on the general pasteboard and shows the feedback (or beeps).
void copyMessageAsRichText(const ChatMessage& message,
                           const std::shared_ptr<AssistantConversationViewState>& view);
void copyMessageAsMarkdown(const ChatMessage& message,
                           const std::shared_ptr<AssistantConversationViewState>& view);
void copyMessageText(const ChatMessage& message,
                     const std::shared_ptr<AssistantConversationViewState>& view);
void copyErrorMessage(const std::string& text,
                      const std::shared_ptr<AssistantConversationViewState>& view);

// The controls present for a finished answer, in order: copy, "More", "Sources".
std::vector<ui::Node> messageActions(const ChatMessage& message, bool hasText,
                                     const std::optional<std::string>& retryUserMessageID,
                                     const AssistantActionContext& context);
// The "Retry" menu for a user message: "Try Again" and "Switch Model". Built as it opens.
std::shared_ptr<platform::Menu> retryMenu(const std::string& userMessageID,
                                          const AssistantActionContext& context);
// The error text and its actions (copy, and "Retry" when the error names a retryable turn).
std::vector<ui::Node> errorMessageContent(const std::string& text,
                                          const std::optional<std::string>& retryUserMessageID,
                                          const AssistantActionContext& context);

void retryWithCurrentModel(const std::string& userMessageID, const AssistantActionContext& context);
void presentRetryModelPicker(const std::string& userMessageID,
                             const AssistantActionContext& context);
// The picker's effort choice for a model, kept until the next "Switch Model".
void setRetryReasoningEffort(const std::string& effort, const std::string& model,
                             AssistantConversationViewState& view);
void retryWithPickedModel(const std::string& model, const AssistantActionContext& context);

}  // namespace ondrel
