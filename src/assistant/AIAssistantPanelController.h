#pragma once
// The window controller of the AI chat panel. The coordinator makes exactly one at start-up and
// keeps it until the program quits. It owns the panel window (made on the first show), the root
// view's host, the panel state, the chat-history and image stores, the title service, the
// temporary files of a turn's note images and the tasks of the current turn.
//
// Results of asynchronous work are applied only while an identifier taken at their start still
// matches: the presentation identifier (renewed on every show and hide), the pending full-note
// read's identifier and the state's note-context revision. Every callback handed to the window,
// the views and the snapshot requests holds the controller weakly. Main executor only.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ai/core/chat/AINoteContext.h"
#include "ai/core/chat/ChatMessage.h"
#include "ai/core/credentials/CredentialStoring.h"
#include "assistant/conversation/AssistantConversationViewState.h"
#include "assistant/conversation/AssistantSteeringPreparation.h"
#include "assistant/internal/KeyableAIPanel.h"
#include "assistant/state/AIAssistantPanelState.h"
#include "assistant/state/AIAssistantRetryRequest.h"
#include "assistant/turn/TurnRequest.h"
#include "assistant/turn/TurnStreamEvents.h"
#include "chat/AIChatHistoryPanelState.h"
#include "chat/AttachmentImporter.h"
#include "chat/ChatHistorySummary.h"
#include "chat/ChatSessionImageStore.h"
#include "chat/ChatSessionStore.h"
#include "chat/ChatTitleGenerationService.h"
#include "notes/NotesQueryService.h"
#include "notes/content/NoteAttachmentStore.h"
#include "panels/SurfaceArbiter.h"
#include "platform/UserDefaults.h"
#include "platform/async/Task.h"
#include "platform/desktop/Geometry.h"
#include "skills/SkillsCache.h"
#include "system/Skill.h"
#include "ui/HostingView.h"
#include "ui/View.h"

namespace ondrel {

enum class ChatHistoryRetention;

class AIAssistantPanelController : public std::enable_shared_from_this<AIAssistantPanelController> {
 public:
  using SnapshotRequest = std::function<platform::Task<AINoteContextSnapshot>()>;

  // What the panel's root view calls; each entry holds the controller weakly.
  struct ViewCallbacks {
    std::function<void()> onAsk;
    std::function<void(AIAssistantRetryRequest)> onRetry;
    std::function<void()> onStopResponse;
    std::function<void()> onTogglePin;
    std::function<void(std::optional<std::string>)> onRenameChatTitle;
    std::function<void()> onNewChat;
    std::function<void()> onUploadFile;
    std::function<void()> onUploadPhoto;
    std::function<void(std::vector<std::filesystem::path>)> onImportAttachments;
    std::function<void(std::string)> onRemovePendingAttachment;
    std::function<void()> onAddCurrentNoteContext;
    std::function<void()> onAddFocusedLineContext;
    std::function<void()> onRefreshAvailableNoteContext;
    std::function<void()> onRefreshSkills;
    std::function<void(std::string)> onSelectModel;
    std::function<void(ChatSession)> onSelectSession;
    std::function<void(ChatSession)> onDeleteSession;
    std::function<void()> onOpenProviderSettings;
    std::function<void()> onOpenWebSearchSettings;
    std::function<void()> onClose;
  };

  // The root view of the panel for the state, the stores and the callbacks (the panel's chrome).
  struct RootViewInputs {
    std::shared_ptr<AIAssistantPanelState> state;
    ChatSessionStore* sessionStore = nullptr;
    const ChatSessionImageStore* sessionImageStore = nullptr;
    ViewCallbacks callbacks;
    std::string greeting;
    bool isExternalWebSearchConfigured = false;
    std::shared_ptr<AIChatHistoryPanelState> historyState;
    std::shared_ptr<AttachmentImporter> attachmentImporter;
    std::string sendShortcut;
    std::string customInstructions;
  };
  using RootViewFactory = std::function<std::shared_ptr<const ui::View>(const RootViewInputs&)>;

  struct Dependencies {
    std::shared_ptr<NotesQueryService> notesQuery;                 // may be null
    std::shared_ptr<platform::UserDefaults> defaults;              // standard store when null
    std::shared_ptr<CredentialStoring> credentials;                // the application's when null
    std::optional<std::filesystem::path> historyFile;              // the default file when absent
    std::optional<std::filesystem::path> imageDirectory;           // the default folder when absent
    std::optional<std::filesystem::path> noteAttachmentDirectory;  // the default folder when absent
    // Makes the provider of a title request; the provider factory's (usage recorded) when null.
    ChatTitleGenerationService::ProviderFactory titleProviderFactory;
    RootViewFactory rootView;  // the panel's chrome with the transcript and the composer when null
    std::shared_ptr<AttachmentImporter>
        attachmentImporter;           // one in a new temporary folder when null
    std::string openRouterAPIOrigin;  // where the model details read OpenRouter's limits; built-in
                                      // when empty
    std::shared_ptr<SkillsCache>
        skillsCache;  // the run's skills library; the pickers offer none when null
    // The run's surface arbiter: the panels the assistant opens stand in front of it. A private
    // one when null.
    std::shared_ptr<SurfaceArbiter> surfaces;
  };

  static constexpr platform::Size kPanelSize{604, 684};
  static constexpr platform::Size kMinimumPanelSize{524, 684};
  static constexpr int kPinnedWindowLevel = 4;

  static std::shared_ptr<AIAssistantPanelController> create(Dependencies dependencies = {});
  ~AIAssistantPanelController();
  std::shared_ptr<platform::ShapeLayer> presentationRevealMask() const {
    return presentationRevealMask_.lock();
  }
  AIAssistantPanelController(const AIAssistantPanelController&) = delete;
  AIAssistantPanelController& operator=(const AIAssistantPanelController&) = delete;

  // --- Installed by the coordinator
  // ---------------------------------------------------------------
  std::function<void(bool)> onVisibilityChanged;
  std::function<void(bool)> onKeyStatusChanged;
  SnapshotRequest onRequestNoteContextSnapshot;
  SnapshotRequest onRequestLightweightNoteContextSnapshot;

  // The credential store the panel's providers read their keys from (the settings write there).
  const std::shared_ptr<CredentialStoring>& credentials() const { return credentials_; }

  // --- Owned for the whole run
  // --------------------------------------------------------------------
  const std::shared_ptr<platform::UserDefaults> defaults;
  const std::shared_ptr<AIAssistantPanelState> state;
  const std::shared_ptr<ChatSessionStore> sessionStore;
  const std::shared_ptr<ChatSessionImageStore> sessionImageStore;
  const ChatTitleGenerationService titleGenerationService;
  const std::shared_ptr<NoteAttachmentStore> attachmentStore;
  // Writes pasted and dropped data to temporary files; the only files the panel deletes are its
  // own.
  const std::shared_ptr<AttachmentImporter> attachmentImporter;
  const std::shared_ptr<NotesQueryService> notesQuery;
  const std::shared_ptr<SkillsCache> skillsCache;
  const std::shared_ptr<SurfaceArbiter> surfaces;

  // --- Skills
  // ------------------------------------------------------------------------------------- Brings
  // the state's available skills up to date with the skills library (at most one refresh at a time;
  // the running one is `skillsRefreshTask`, empty when none runs).
  void refreshSkills();
  platform::Task<void> skillsRefreshTask;

  // --- Presentation
  // ------------------------------------------------------------------------------- Shows the panel
  // beside `anchorRect` (screen coordinates) with the snapshot; returns the new presentation
  // identifier. `anchorStaysBeside`: the anchor stays on screen beside the panel (the launcher),
  // and a new panel does not cover it where there is room to its side.
  std::string showPanel(const AINoteContextSnapshot& snapshot, platform::Rect anchorRect,
                        bool anchorStaysBeside = false);
  void hidePanel();
  std::shared_ptr<KeyableAIPanel> makePanel();
  void applyPanelWindowBehavior(bool treatsPanelAsKey);
  void togglePin();
  void setPanelFrame(platform::Rect frame, KeyableAIPanel& panel);
  void resetConversation(const AINoteContext& context, std::vector<NoteImage> images);
  // Brings a visible panel to the front (the coordinator, when the launcher asks for it).
  void reassertPanelPresentation();
  bool isVisible() const { return panel_ && panel_->isVisible(); }

  const std::shared_ptr<KeyableAIPanel>& panel() const { return panel_; }
  const std::shared_ptr<ui::HostingView>& hostingView() const { return hostingView_; }
  const std::string& presentationID() const { return presentationID_; }
  bool startsNewConversationOnNextPresentation() const {
    return startsNewConversationOnNextPresentation_;
  }
  const std::string& initialContextRevision() const { return initialContextRevision_; }
  bool didUserMovePanel() const { return didUserMovePanel_; }
  bool isSettingPanelFrame() const { return isSettingPanelFrame_; }
  const std::string& greeting() const { return greeting_; }
  ViewCallbacks makeViewCallbacks();

  // --- Panel window delegate
  // ------------------------------------------------------------------------
  void handleKeyStatusChange(bool isKey);
  void handlePanelMoveOrResize();
  // The close clean-up (the window is closing).
  void panelWillClose();
  void savePanelFrame();
  std::optional<platform::Rect> savedPanelFrame();

  // --- Note context
  // ---------------------------------------------------------------------------------
  void applyNoteContextSnapshot(const AINoteContextSnapshot& snapshot, bool updatesComposerContext);
  platform::Task<void> addCurrentNoteContext();
  platform::Task<void> addFocusedLineContext();
  platform::Task<void> refreshAvailableNoteContext();
  void updateAvailableNoteContext(const AINoteContext& candidate);
  void requestFullSnapshotIfNeeded();
  void startFullNoteSnapshotRequest();
  void cancelPendingFullNoteSnapshot();
  void resetTurnNoteImages();
  std::optional<AINoteContextSnapshot> availableNoteContextSnapshot() const;
  bool canAttachNoteContext(const AINoteContext& context);
  platform::Task<AINoteContextSnapshot> requestNoteContextSnapshot(SnapshotRequest request);
  platform::Task<AINoteContextSnapshot> resolveNoteContextSnapshot();
  platform::Task<AINoteContextSnapshot> readFullNoteContextSnapshot();
  platform::Task<void> applyPendingFullNoteSnapshot(std::string id);
  void applyFullNoteSnapshot(const AINoteContextSnapshot& snapshot,
                             const std::optional<std::string>& contextRevision);
  platform::Task<AINoteContextSnapshot> requestLightweightNoteContextSnapshot(
      SnapshotRequest request, AINoteContextSnapshot fallback);
  const std::optional<std::string>& pendingFullNoteSnapshotID() const {
    return pendingFullNoteSnapshotID_;
  }
  const std::optional<platform::Task<AINoteContextSnapshot>>& pendingFullNoteSnapshotTask() const {
    return pendingFullNoteSnapshotTask_;
  }
  const std::optional<std::string>& pendingFullNoteSnapshotContextRevision() const {
    return pendingFullNoteSnapshotContextRevision_;
  }

  // --- Composer attachments
  // -------------------------------------------------------------------------
  void importAttachments(const std::vector<std::filesystem::path>& files,
                         ChatMessage::Attachment::Kind defaultKind);
  void removePendingAttachment(const std::string& id);
  // The open panel for files (any type when `allowedContentTypes` is empty); the chosen files are
  // imported with `defaultKind`.
  void presentUploadPanel(ChatMessage::Attachment::Kind defaultKind,
                          std::vector<std::string> allowedContentTypes);

  // --- Conversation commands
  // ------------------------------------------------------------------------ The composer's send:
  // refused while a turn is being prepared or without input; the provider is asked again whether
  // the model can be used; attachments a model cannot read are sent without them only once the user
  // agrees.
  void ask();
  // The transcript's retry; refused while a turn runs.
  void retry(const AIAssistantRetryRequest& request);
  // True when a turn was running.
  bool stopResponse();
  void startNewChat();
  void selectSession(const ChatSession& session);
  void deleteSession(const ChatSession& session);
  void renameChatTitle(const std::optional<std::string>& title);

  // --- Conversation handed over by the inline AI panel
  // --------------------------------------------- One exchange of the inline panel, as the
  // coordinator hands it over ("continue in chat"): the selection, where it was, the skill or typed
  // prompt that ran, the answer, and the inline run's model input, which only the inline service
  // can build.
  struct InlineConversation {
    struct Note {
      std::optional<std::string> title;
    };
    struct OtherApplication {
      std::string name;
      std::optional<std::string> bundleID;
    };
    std::string selectedText;
    std::variant<Note, OtherApplication> source;
    Skill skill;
    std::string answer;
    // The inline run's instructions, references and request; none when they could not be built.
    std::optional<ChatTurnInput> turnInput;
    platform::Rect anchorRect;
  };
  // Shows the panel at the exchange's anchor with a new conversation that is never saved: a
  // context card naming the selection's source, the inline request and its answer. The selection
  // goes with the exchange's request; the composer starts without a note context.
  void openInlineAIConversation(const InlineConversation& conversation);
  static AINoteContext inlineConversationContext(const InlineConversation& conversation);

  // --- Cancellation and upkeep
  // ----------------------------------------------------------------------
  void cancelResponse();
  void playRevealAnimation(KeyableAIPanel& panel);
  void removeRevealMask();
  ChatHistorySummary chatHistorySummary() const;
  void applyChatHistoryRetention(ChatHistoryRetention retention);

  // Turn pipeline
  // A send: checked, frozen into a submission, prepared (full note, mentioned notes, note images
  // as files), assembled, committed to the conversation and saved, then streamed and finished.
  using PreparedStreamRequest = ondrel::PreparedStreamRequest;
  // The retry in progress: the old answer, kept whole until the new one succeeds.
  struct ActiveRetry {
    AIAssistantPanelState::RetryTransaction transaction;
    std::string sessionID;
  };
  // (session id, messages) of a conversation that should get a generated title.
  using TitleRequest = std::pair<std::string, std::vector<ChatMessage>>;

  void submit(bool includesAttachments);
  AIAssistantPanelState::Submission makeSubmission();
  void beginPreparation(AIAssistantPanelState::Submission submission, bool includesAttachments);
  void startTurn(AIAssistantPanelState::Submission submission, bool includesAttachments,
                 bool isSteering,
                 std::optional<AIAssistantPanelState::Submission::PreparedContent> preparedContent);
  void continueSteering(AIAssistantPanelState::Submission::PreparedContent preparedContent,
                        bool isSteering, AIAssistantPanelState::Submission submission,
                        bool includesAttachments);
  void presentPreparationFailure(std::exception_ptr error);
  // Removes the answer that streams (a steering message replaces it); true when it did.
  bool interruptActiveResponse();
  void startStream(PreparedStreamRequest prepared, AIProvider provider, std::string webSearchQuery,
                   std::string assistantMessageID, std::string sessionID,
                   std::optional<std::vector<NoteImage>> noteImages);
  void finishRunningToolCalls(const std::string& messageID, ChatMessage::ToolCall::Status status);
  // The answer `messageID`, still streaming, waits for the transport's retry `retry` of `retries`.
  void showTransportRetry(const std::string& messageID, int retry, std::size_t retries);
  std::optional<TitleRequest> finalizeResponse(const std::string& assistantMessageID,
                                               bool didReceiveText, std::exception_ptr error,
                                               std::optional<std::vector<NoteImage>> noteImages);
  void saveCurrentSession(std::optional<std::vector<NoteImage>> noteImages);
  std::vector<ChatSessionImage> sessionNoteImages(const std::string& sessionID,
                                                  const std::vector<NoteImage>& noteImages);
  void startTitleGeneration(std::string sessionID, std::vector<ChatMessage> messages);
  void applyGeneratedTitle(const std::string& title, const std::string& sessionID);
  // Runs the last turn again in place of the running task, optionally with another model and
  // effort; the old answer stays until the new one succeeds.
  void retryTurn(std::string userMessageID, std::optional<std::string> modelOverride,
                 std::optional<std::string> reasoningEffortOverride);
  static platform::Task<void> runRetry(std::weak_ptr<AIAssistantPanelController> weak,
                                       std::string userMessageID,
                                       std::optional<std::string> modelOverride,
                                       std::optional<std::string> reasoningEffortOverride);
  void commitActiveRetry(const std::string& assistantMessageID);
  void rollbackActiveRetry(std::optional<std::string> assistantMessageID);
  void presentRetryFailure(std::string message, std::optional<std::string> retryUserMessageID);
  // Whether a session is still the one on screen; holds the controller weakly.
  std::function<bool(const std::string&)> isCurrentSession();

  // The files a conversation that is not kept in the history wrote, removed when it is replaced
  // and when the application quits with it open.
  void discardTransientConversationFiles();

  std::optional<ActiveRetry> activeRetry;
  // The one pending preparation of a message sent while an answer streams.
  const std::shared_ptr<AssistantSteeringPreparation> steeringPreparation =
      AssistantSteeringPreparation::make();
  // "Ondrel.assistantMessageSent" (provider, model); the coordinator points it at analytics.
  std::function<void(AIProvider, const std::string&)> onAssistantMessageSent;
  WebFetchAnalytics onWebFetchCompleted;

 private:
  static platform::Task<void> runTurn(
      std::weak_ptr<AIAssistantPanelController> weak, AIAssistantPanelState::Submission submission,
      std::string preparationID, bool includesAttachments, bool isSteering,
      std::optional<AIAssistantPanelState::Submission::PreparedContent> preparedContent);
  static platform::Task<void> runResponseStream(std::weak_ptr<AIAssistantPanelController> weak,
                                                PreparedStreamRequest prepared,
                                                AIEventStream stream,
                                                std::string assistantMessageID,
                                                std::string sessionID,
                                                std::optional<std::vector<NoteImage>> noteImages);
  static platform::Task<std::optional<std::vector<NoteImage>>> loadRetryNoteImages(
      std::weak_ptr<AIAssistantPanelController> weak, ChatMessage userMessage);
  void applyStreamEvent(const AIStreamEvent& event, const std::string& assistantMessageID,
                        const std::string& sessionID, TurnStreamProgress& progress,
                        AIPerformanceTrace& trace);
  void clearSubmittedComposerInput(const AIAssistantPanelState::Submission& submission,
                                   bool questionUnchanged);
  // The turn's note images, temporary attachment files and note-image files, let go.
  void releaseTurnResources();
  bool currentSessionHasGeneratedTitle() const;
  bool isActivePreparation(const std::string& preparationID, bool isCancelled) const;
  void finishPreparation(const std::string& preparationID);
  void stopRunning();

 public:
  // End of turn pipeline

  // --- Fields of the turn in progress, shared with the turn pipeline
  // ------------------------------
  platform::Task<void> responseTask;
  std::vector<NoteImage> activeTurnNoteImages;
  std::shared_ptr<const AIAssistantPanelState::AttachmentSnapshot> activeTurnAttachmentSnapshot;
  std::vector<PendingChatAttachment> activeTurnPendingAttachments;
  std::map<std::string, platform::Task<void>> titleGenerationTasks;

 private:
  explicit AIAssistantPanelController(Dependencies dependencies);
  void finishCreation();
  std::shared_ptr<const ui::View> makeRootView();
  // The panel's chrome with the transcript and the composer.
  std::shared_ptr<const ui::View> makePanelView(const RootViewInputs& inputs);
  // The mention search, known mentions, loaded notes and reads of the composer, emptied.
  void resetNoteMentions();
  // Empties the composer's and the turn's attachments (deleting their temporary files) and the
  // note-image files of the turn.
  void discardTurnFiles();
  // What hiding and closing share: the turn ended, pending reads dropped, files released.
  void endPresentation();
  void discardTemporaryFiles(const std::vector<PendingChatAttachment>& attachments) const;
  bool isConversationPristine() const;
  // The capture of a read that outlived the controller: Apple Notes, nothing in it, now.
  static AINoteContextSnapshot emptyAppleNotesContextSnapshot();

  std::shared_ptr<CredentialStoring> credentials_;
  RootViewFactory rootViewFactory_;
  std::string openRouterAPIOrigin_;
  std::shared_ptr<KeyableAIPanel> panel_;
  std::shared_ptr<ui::HostingView> hostingView_;
  std::shared_ptr<AIChatHistoryPanelState> historyState_;
  // The transcript's own view values, made with each root view.
  std::shared_ptr<AssistantConversationViewState> conversationViewState_;
  std::string greeting_;
  std::optional<platform::Task<AINoteContextSnapshot>> pendingFullNoteSnapshotTask_;
  std::optional<std::string> pendingFullNoteSnapshotID_;
  std::optional<std::string> pendingFullNoteSnapshotContextRevision_;
  platform::Task<void> pendingFullNoteSnapshotApplyTask_;
  std::string presentationID_;
  std::string initialContextRevision_;
  bool startsNewConversationOnNextPresentation_ = false;
  bool isSettingPanelFrame_ = false;
  bool didUserMovePanel_ = false;
  std::weak_ptr<platform::ShapeLayer> presentationRevealMask_;
  platform::Task<void> revealTask_;
};

}  // namespace ondrel
