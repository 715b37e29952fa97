#pragma once
// The root view of the assistant chat panel: the glass card with the resize bands, the drop target
// for files and images, the size limits, and inside it the stack of the transcript, the
// click-catchers that close open lists, the header (close button, drag area, new chat, history,
// pin), the composer at the bottom, the chat-history list and the rename dialog. The transcript and
// the composer are views the caller supplies; they and this view share the view-local values of
// `AIAssistantPanelViewState`, which live as long as the view (the controller builds it once).
// Main executor only.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ai/core/credentials/CredentialStoring.h"
#include "assistant/state/AIAssistantPanelState.h"
#include "assistant/state/AIAssistantRetryRequest.h"
#include "chat/AIChatHistoryPanelState.h"
#include "chat/AIChatHistoryPanelView.h"
#include "chat/ChatSession.h"
#include "chat/ChatSessionImageStore.h"
#include "chat/ChatSessionStore.h"
#include "panels/BundleIconCache.h"
#include "platform/UserDefaults.h"
#include "platform/async/Task.h"
#include "ui/DropItem.h"
#include "ui/Observable.h"
#include "ui/View.h"

namespace ondrel {

// The view-local values of the panel's parts (hover marks, expanded sets, picker flags, scroll
// anchoring, the rename draft, the history list model, the greeting).
struct AIAssistantPanelViewState {
  ui::Observable<bool> isContextDetailPresented{false};
  ui::Observable<std::optional<std::string>> copiedMessageID;
  ui::Observable<bool> isErrorMessageCopied{false};
  ui::Observable<bool> isErrorRetryHovered{false};
  ui::Observable<std::optional<std::string>> hoveredMessageID;
  ui::Observable<std::optional<std::string>> hoveredMoreActionsMessageID;
  ui::Observable<std::optional<std::string>> hoveredSourcesMessageID;
  ui::Observable<std::set<std::string>> expandedReasoningMessageIDs;
  ui::Observable<std::set<std::string>> expandedNoteSourcesMessageIDs;
  ui::Observable<std::optional<std::string>> hoveredNoteSourceURL;
  ui::Observable<std::optional<std::string>> sourcesPopoverMessageID;
  ui::Observable<std::string> draftChatTitle;
  ui::Observable<bool> isChatTitleRenamePresented{false};
  ui::Observable<bool> isChatTitleHovered{false};
  ui::Observable<bool> isContextAddHovered{false};
  ui::Observable<bool> isAssistantDropTargeted{false};
  ui::Observable<int> composerFocusBump{0};
  ui::Observable<std::optional<std::string>> composerMarkedText;
  ui::Observable<bool> isModelPickerHovered{false};
  ui::Observable<bool> isPrimaryActionHovered{false};
  ui::Observable<bool> isGreetingQuestionHovered{false};
  ui::Observable<std::optional<std::string>> anchoredUserMessageID;
  ui::Observable<bool> isMaintainingSentMessageAnchor{true};
  ui::Observable<bool> isConversationScrolling{false};
  ui::Observable<std::optional<std::string>> visibleActiveConversationStepID;
  ui::Observable<std::optional<std::string>> navigatedConversationStepID;
  ui::Observable<bool> shouldScrollSkillPickerToHighlight{false};
  ui::Observable<std::optional<platform::Point>> ignoredSkillPickerHoverMouseLocation;
  ui::Observable<platform::Point> skillPickerAnchor;
  ui::Observable<bool> isModelPickerPresented{false};
  ui::Observable<bool> isWebSearchPickerPresented{false};
  ui::Observable<bool> isRetryModelPickerPresented{false};
  ui::Observable<std::optional<std::string>> retryModelPickerUserMessageID;
  ui::Observable<std::map<std::string, std::string>> retryModelReasoningEfforts;
  std::shared_ptr<AIChatHistoryPanelState> chatHistoryState =
      std::make_shared<AIChatHistoryPanelState>();
  ui::Observable<std::string> emptyStateGreeting;
  ui::Observable<bool> isExternalWebSearchConfigured{false};
  ui::Observable<bool> isChatTitleFocused{false};
  // Bumped by every refresh of the web-search configuration; an older read does not apply.
  std::uint64_t webSearchConfigurationGeneration = 0;
};

struct AIAssistantPanelCallbacks {
  std::function<void()> onAsk;
  std::function<void(const AIAssistantRetryRequest&)> onRetry;
  std::function<void()> onStopResponse;
  std::function<void()> onTogglePin;
  std::function<void(std::optional<std::string>)> onRenameChatTitle;
  std::function<void()> onNewChat;
  std::function<void()> onUploadFile;
  std::function<void()> onUploadPhoto;
  std::function<void(const std::vector<std::filesystem::path>&)> onImportAttachments;
  std::function<void(const std::string&)> onRemovePendingAttachment;
  std::function<void()> onAddCurrentNoteContext;
  std::function<void()> onAddFocusedLineContext;
  std::function<void()> onRefreshAvailableNoteContext;
  std::function<void()> onRefreshSkills;
  std::function<void(const std::string&)> onSelectModel;
  std::function<void(const ChatSession&)> onSelectSession;
  std::function<void(const ChatSession&)> onDeleteSession;
  std::function<void()> onOpenProviderSettings;
  std::function<void()> onOpenWebSearchSettings;
  std::function<void()> onClose;
};

class AIAssistantPanelView final : public ui::View,
                                   public std::enable_shared_from_this<AIAssistantPanelView> {
 public:
  enum class ScrollAnchor { thinkingRow, bottom };

  // The parts of the panel its caller supplies: the transcript (the back layer) and the composer
  // (pinned to the bottom). Each gets this view for the shared values and the callbacks.
  struct Sections {
    std::function<ui::Node(const AIAssistantPanelView&)> conversationArea;
    std::function<ui::Node(const AIAssistantPanelView&)> composerSection;
  };
  // Turns dropped items into files; the default takes the file URLs among them.
  using DropResolver =
      std::function<platform::Task<std::vector<std::filesystem::path>>(std::vector<ui::DropItem>)>;

  struct Configuration {
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<CredentialStoring> credentials;
    // Read once by the controller when it builds the view, off the main executor.
    bool isExternalWebSearchConfigured = false;
    std::optional<std::string> initialGreeting;  // a random one when absent
    DropResolver resolveDroppedFileURLs;
    // The history list's model when the controller keeps it (a new one when null).
    std::shared_ptr<AIChatHistoryPanelState> chatHistoryState;
    // Read from the user defaults when absent.
    std::optional<std::string> assistantSendShortcutID;
    std::optional<std::string> customAIInstructions;
  };

  static std::shared_ptr<AIAssistantPanelView> create(
      std::shared_ptr<AIAssistantPanelState> state, std::shared_ptr<ChatSessionStore> store,
      std::shared_ptr<const ChatSessionImageStore> imageStore, AIAssistantPanelCallbacks callbacks,
      Sections sections, Configuration configuration);

  ui::Node body(ui::ViewContext& context) const override;

  // The template artwork the composer and the transcript draw, loaded once for the run (none
  // when it cannot be loaded).
  static std::shared_ptr<const BundleIcon> magicHatImage();
  static std::shared_ptr<const BundleIcon> commandIconImage();

  static constexpr double kCornerRadius = 30;
  static constexpr double kMinimumContentWidth = 460;
  static constexpr double kMinimumContentHeight = 620;
  static constexpr double kOuterPadding = 32;
  static constexpr double kMaximumWidth = 1000;
  static constexpr double kHistoryTopInset = 74;

  // The centred reading column, at most 800 points wide with at least 24 on each side.
  static ui::Node readableColumn(ui::Node content);
  static double conversationNavigatorTrailingInset(double width);

  // Actions of the header and the lists.
  void closeHistory() const;
  void toggleHistory() const;
  void dismissMentionPicker() const;
  void dismissTransientPanels() const;
  void closeAssistantPanel() const;
  void startNewChat() const;
  void togglePin() const;
  std::optional<std::string> displayedChatTitle() const;
  void beginChatTitleRename(const std::string& title) const;
  void commitChatTitleRename() const;
  void cancelChatTitleRename() const;
  void selectHistorySession(const ChatSession& session) const;
  // Reads the web-search configuration again off the main executor; the newest read wins.
  void refreshExternalWebSearchConfiguration() const;

  const std::shared_ptr<AIAssistantPanelState>& state() const { return state_; }
  const std::shared_ptr<AIAssistantPanelViewState>& viewState() const { return viewState_; }
  const std::shared_ptr<ChatSessionStore>& store() const { return store_; }
  const std::shared_ptr<const ChatSessionImageStore>& imageStore() const { return imageStore_; }
  const AIAssistantPanelCallbacks& callbacks() const { return callbacks_; }
  const std::string& assistantSendShortcutID() const { return assistantSendShortcutID_; }
  const std::string& customAIInstructions() const { return customAIInstructions_; }

 private:
  AIAssistantPanelView(std::shared_ptr<AIAssistantPanelState> state,
                       std::shared_ptr<ChatSessionStore> store,
                       std::shared_ptr<const ChatSessionImageStore> imageStore,
                       AIAssistantPanelCallbacks callbacks, Sections sections,
                       Configuration configuration);
  void observeStore();
  ui::Node panelLayout(const ui::EnvironmentValues& environment) const;
  ui::Node header(const ui::EnvironmentValues& environment) const;
  ui::Node buttonGroup(const ui::EnvironmentValues& environment) const;
  ui::Node chatTitleButton(const std::string& title) const;
  ui::Node chatTitleRenameDialog(const ui::EnvironmentValues& environment) const;
  ui::Node historyOverlay() const;
  bool acceptDrop(const std::vector<ui::DropItem>& items) const;

  std::shared_ptr<AIAssistantPanelState> state_;
  std::shared_ptr<ChatSessionStore> store_;
  std::shared_ptr<const ChatSessionImageStore> imageStore_;
  AIAssistantPanelCallbacks callbacks_;
  Sections sections_;
  Configuration configuration_;
  std::shared_ptr<AIAssistantPanelViewState> viewState_ =
      std::make_shared<AIAssistantPanelViewState>();
  std::string assistantSendShortcutID_;
  std::string customAIInstructions_;
};

}  // namespace ondrel
