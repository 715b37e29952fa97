#include "assistant/AIAssistantPanelController.h"

#include <random>

#include "agents/CLIAvailabilityService.h"
#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/KeychainCredentialStore.h"
#include "app/settings/AppSettings.h"
#include "assistant/AIAssistantPanelFrame.h"
#include "assistant/state/ExternalWebSearchConfiguration.h"
#include "chat/AttachmentImporter.h"
#include "platform/Crypto.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/TextTrimming.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/WindowServer.h"

namespace ondrel {

namespace {

bool isBlankText(const std::string& text) { return platform::isBlank(text); }

}  // namespace

const std::vector<std::string>& AIAssistantPanelController::greetings() {
  static const std::vector<std::string> list{
      "Aloha", "Bonjour", "Ciao",     "Guten Tag", "Hello", "Hola",  "Kia ora", "Namaste", "Olá",
      "Salaam", "Sawubona", "Shalom", "Szia",     "Yassou", "こんにちは", "你好",   "안녕하세요"};
  return list;
}

std::shared_ptr<AIAssistantPanelController> AIAssistantPanelController::create(Dependencies dependencies) {
  auto controller = std::shared_ptr<AIAssistantPanelController>(
      new AIAssistantPanelController(std::move(dependencies)));
  controller->finishCreation();
  return controller;
}

AIAssistantPanelController::AIAssistantPanelController(Dependencies dependencies)
    : defaults(dependencies.defaults ? dependencies.defaults : platform::UserDefaults::standard()),
      state(std::make_shared<AIAssistantPanelState>(
          defaults, dependencies.credentials ? dependencies.credentials : makeAppCredentialStore(),
          std::make_shared<CLIAvailabilityService>())),
      sessionStore(std::make_shared<ChatSessionStore>(dependencies.historyFile)),
      sessionImageStore(std::make_shared<ChatSessionImageStore>(dependencies.imageDirectory)),
      titleGenerationService(
          defaults, std::make_shared<CLIAvailabilityService>(),
          dependencies.titleProviderFactory
              ? dependencies.titleProviderFactory
              : ChatTitleGenerationService::ProviderFactory([defaults = defaults](AIProvider provider) {
                  return AIStreamProviderFactory::makeProvider(provider, defaults, nullptr, true);
                }),
          [](AIProvider) -> platform::Task<bool> { co_return true; },
          dependencies.credentials
              ? ChatTitleGenerationService::CredentialStoreFactory([c = dependencies.credentials] { return c; })
              : nullptr),
      attachmentStore(std::make_shared<NoteAttachmentStore>(dependencies.noteAttachmentDirectory)),
      attachmentImporter(dependencies.attachmentImporter ? dependencies.attachmentImporter
                                                         : AttachmentImporter::create().value_or(nullptr)),
      notesQuery(std::move(dependencies.notesQuery)),
      credentials_(dependencies.credentials ? std::move(dependencies.credentials) : makeAppCredentialStore()),
      rootViewFactory_(std::move(dependencies.rootView)),
      presentationID_(platform::uuidV4String()),
      initialContextRevision_(platform::uuidV4String()) {}

AIAssistantPanelController::~AIAssistantPanelController() {
  responseTask.cancel();
  if (pendingFullNoteSnapshotTask_) pendingFullNoteSnapshotTask_->cancel();
  pendingFullNoteSnapshotApplyTask_.cancel();
  for (auto& [id, task] : titleGenerationTasks) task.cancel();
}

void AIAssistantPanelController::finishCreation() {
  // The composer's note mentions search the notes library through the notes service, when there
  // is one.
  auto query = notesQuery;
  state->noteMentions->searchNotes = [query](std::string text) -> platform::Task<std::vector<NoteSearchResult>> {
    if (!query) co_return std::vector<NoteSearchResult>{};
    co_return co_await query->searchComposerNotes(std::move(text));
  };
}

// --- Presentation ---------------------------------------------------------------------------------

std::shared_ptr<KeyableAIPanel> AIAssistantPanelController::makePanel() {
  auto panel = std::make_shared<KeyableAIPanel>(
      platform::Rect{{0, 0}, kPanelSize}, platform::StyleMask::kClosable | platform::StyleMask::kResizable,
      platform::BackingStoreType::buffered, false);
  panel->setTitle(platform::localized("Assistant"));
  panel->setFloatingPanel(true);
  panel->setHidesOnDeactivate(false);
  panel->setCollectionBehavior(platform::CollectionBehavior::kCanJoinAllSpaces |
                               platform::CollectionBehavior::kFullScreenAuxiliary);
  panel->setBackgroundColor("clear");
  panel->setOpaque(false);
  panel->setHasShadow(false);
  panel->setMovableByWindowBackground(false);
  panel->setContentMinSize(kMinimumPanelSize);
  panel->setMaxSize({assistant_frame::kMaximumPanelWidth, std::numeric_limits<double>::infinity()});

  std::weak_ptr<AIAssistantPanelController> weak = weak_from_this();
  panel->onEscapeKey = [weak] {
    auto self = weak.lock();
    if (!self) return false;
    auto& s = *self->state;
    if (s.isHistoryPresented.peek()) {
      s.isHistoryPresented.set(false);
      return true;
    }
    if (s.mentionSearchQuery.peek()) {
      s.mentionTrigger.set(std::nullopt);
      s.noteMentions->updateSearch(std::nullopt, false);
      s.mentionSearchQuery.set(std::nullopt);
      s.highlightedPickerItemID.set(std::nullopt);
      return true;
    }
    return self->stopResponse();
  };
  panel->onCloseCommand = [weak] {
    if (auto self = weak.lock()) self->hidePanel();
  };
  panel->onToggleChatHistory = [weak] {
    if (auto self = weak.lock()) self->state->isHistoryPresented.set(!self->state->isHistoryPresented.peek());
  };
  panel->onPasteAttachments = [weak](std::vector<std::filesystem::path> files) {
    if (auto self = weak.lock()) self->importAttachments(files, ChatMessage::Attachment::Kind::file);
  };
  // The controller is the panel's delegate.
  panel->onWillClose = [weak] {
    if (auto self = weak.lock()) self->panelWillClose();
  };
  panel->onDidBecomeKey = [weak] {
    if (auto self = weak.lock()) self->handleKeyStatusChange(true);
  };
  panel->onDidResignKey = [weak] {
    if (auto self = weak.lock()) self->handleKeyStatusChange(false);
  };
  panel->onDidMove = [weak] {
    if (auto self = weak.lock()) self->handlePanelMoveOrResize();
  };
  panel->onDidResize = [weak] {
    if (auto self = weak.lock()) self->handlePanelMoveOrResize();
  };
  return panel;
}

AIAssistantPanelController::ViewCallbacks AIAssistantPanelController::makeViewCallbacks() {
  std::weak_ptr<AIAssistantPanelController> weak = weak_from_this();
  auto with = [weak](auto action) {
    return [weak, action](auto&&... args) {
      if (auto self = weak.lock()) action(*self, std::forward<decltype(args)>(args)...);
    };
  };
  auto inTask = [weak](platform::Task<void> (AIAssistantPanelController::*command)()) {
    return [weak, command] {
      platform::spawnOnMain([weak, command]() -> platform::Task<void> {
        auto self = weak.lock();
        if (!self) co_return;
        // The command holds the controller only while it runs on the main executor.
        auto task = ((*self).*command)();
        self.reset();
        co_await task;
      });
    };
  };
  ViewCallbacks callbacks;
  callbacks.onStopResponse = with([](AIAssistantPanelController& c) { c.stopResponse(); });
  callbacks.onTogglePin = with([](AIAssistantPanelController& c) { c.togglePin(); });
  callbacks.onRenameChatTitle =
      with([](AIAssistantPanelController& c, std::optional<std::string> title) { c.renameChatTitle(title); });
  callbacks.onNewChat = with([](AIAssistantPanelController& c) { c.startNewChat(); });
  callbacks.onImportAttachments = with([](AIAssistantPanelController& c, std::vector<std::filesystem::path> files) {
    c.importAttachments(files, ChatMessage::Attachment::Kind::file);
  });
  callbacks.onRemovePendingAttachment =
      with([](AIAssistantPanelController& c, std::string id) { c.removePendingAttachment(id); });
  callbacks.onAddCurrentNoteContext = inTask(&AIAssistantPanelController::addCurrentNoteContext);
  callbacks.onAddFocusedLineContext = inTask(&AIAssistantPanelController::addFocusedLineContext);
  callbacks.onRefreshAvailableNoteContext = inTask(&AIAssistantPanelController::refreshAvailableNoteContext);
  callbacks.onSelectModel = with([](AIAssistantPanelController& c, std::string model) { c.state->selectModel(model); });
  callbacks.onSelectSession = with([](AIAssistantPanelController& c, ChatSession session) { c.selectSession(session); });
  callbacks.onDeleteSession = with([](AIAssistantPanelController& c, ChatSession session) { c.deleteSession(session); });
  callbacks.onOpenProviderSettings = [] {
    platform::NotificationCenter::defaultCenter()->post(notifications::kOpenSettingsAIProviders);
  };
  callbacks.onOpenWebSearchSettings = [] {
    platform::NotificationCenter::defaultCenter()->post(notifications::kOpenSettingsAIExtensions);
  };
  callbacks.onClose = with([](AIAssistantPanelController& c) { c.hidePanel(); });
  return callbacks;
}

std::shared_ptr<const ui::View> AIAssistantPanelController::makeRootView() {
  static thread_local std::mt19937 random{std::random_device{}()};
  const auto& list = greetings();
  greeting_ = list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random)];
  historyState_ = std::make_shared<AIChatHistoryPanelState>();
  RootViewInputs inputs;
  inputs.state = state;
  inputs.sessionStore = sessionStore.get();
  inputs.sessionImageStore = sessionImageStore.get();
  inputs.callbacks = makeViewCallbacks();
  inputs.greeting = greeting_;
  inputs.isExternalWebSearchConfigured = isExternalWebSearchConfigured(*defaults, *credentials_);
  inputs.historyState = historyState_;
  inputs.attachmentImporter = attachmentImporter;
  inputs.sendShortcut = defaults->stringValue(settings::kAssistantSendShortcut).value_or("commandReturn");
  inputs.customInstructions = defaults->stringValue(settings::kCustomAIInstructions).value_or("");
  if (rootViewFactory_) return rootViewFactory_(inputs);
  // Until the panel's chrome is given, the conversation as plain text.
  auto shownState = state;
  auto greeting = greeting_;
  return std::make_shared<ui::FunctionView>([shownState, greeting](ui::ViewContext&) {
    std::vector<ui::Node> rows;
    const auto& messages = shownState->messages.get();
    if (messages.empty()) rows.push_back(ui::Text(greeting));
    for (const auto& message : messages) rows.push_back(ui::Text(message.text));
    return ui::VStack(std::move(rows));
  });
}

bool AIAssistantPanelController::isConversationPristine() const {
  return state->isConversationEmpty() && isBlankText(state->question.peek());
}

std::string AIAssistantPanelController::showPanel(const AINoteContextSnapshot& snapshot,
                                                  platform::Rect anchorRect) {
  auto panel = panel_ ? panel_ : makePanel();
  const bool wasVisible = panel->isVisible();
  presentationID_ = platform::uuidV4String();
  auto resetWithSnapshot = [&] {
    resetConversation(snapshot.context, snapshot.images);
    startsNewConversationOnNextPresentation_ = false;
  };
  if (!hostingView_) {
    hostingView_ = std::make_shared<ui::HostingView>(makeRootView());
    panel->setContentView(hostingView_);
    resetWithSnapshot();
  } else if (!wasVisible && (startsNewConversationOnNextPresentation_ || isConversationPristine())) {
    resetWithSnapshot();
  } else {
    applyNoteContextSnapshot(snapshot, true);
  }
  if (!wasVisible) {
    const auto layout = assistant_frame::ScreenLayout::current();
    auto frame = savedPanelFrame();
    if (!frame) frame = platform::Rect{assistant_frame::defaultPanelOrigin(anchorRect, kPanelSize, layout), kPanelSize};
    setPanelFrame(*frame, *panel);
  }
  panel_ = panel;
  applyPanelWindowBehavior(true);
  if (onVisibilityChanged) onVisibilityChanged(true);
  if (state->isPinned.peek()) {
    panel->orderFrontRegardless();
  } else {
    panel->makeKeyAndOrderFront();
  }
  if (!wasVisible) playRevealAnimation(*panel);
  panel->makeKeyWindow();
  platform::WindowServer::shared().application().activate(true);
  return presentationID_;
}

void AIAssistantPanelController::playRevealAnimation(KeyableAIPanel&) {
  // The simulated window server draws no layers, so the panel appears at once.
}

void AIAssistantPanelController::discardTemporaryFiles(const std::vector<PendingChatAttachment>& attachments) const {
  // Only what the importer wrote for a paste or a drop is ever deleted; a file the user picked
  // stays where it is.
  if (!attachmentImporter) return;
  for (const auto& attachment : attachments) {
    if (!attachment.isTemporary || !attachmentImporter->isImportedTemporaryFile(attachment.url)) continue;
    std::error_code error;
    std::filesystem::remove(attachment.url, error);
  }
}

void AIAssistantPanelController::discardTurnFiles() {
  auto pending = state->pendingAttachments.peek();
  state->pendingAttachments.set({});
  discardTemporaryFiles(pending);
  discardTemporaryFiles(activeTurnPendingAttachments);
  activeTurnPendingAttachments.clear();
  activeTurnAttachmentSnapshot.reset();
  attachmentStore->reset();
}

void AIAssistantPanelController::endPresentation() {
  removeRevealMask();
  startsNewConversationOnNextPresentation_ = !state->messages.peek().empty() || state->isRunning.peek();
  // Hiding or closing always ends the running turn; what streamed so far is kept.
  if (!stopResponse()) cancelResponse();
  cancelPendingFullNoteSnapshot();
  presentationID_ = platform::uuidV4String();
  state->isHistoryPresented.set(false);
  if (didUserMovePanel_) savePanelFrame();
  discardTurnFiles();
  resetTurnNoteImages();
}

void AIAssistantPanelController::hidePanel() {
  endPresentation();
  if (panel_) panel_->orderOut();
  if (onVisibilityChanged) onVisibilityChanged(false);
}

void AIAssistantPanelController::panelWillClose() {
  endPresentation();
  if (onVisibilityChanged) onVisibilityChanged(false);
}

void AIAssistantPanelController::applyPanelWindowBehavior(bool treatsPanelAsKey) {
  if (!panel_) return;
  const bool pinned = state->isPinned.peek();
  panel_->setFloatingPanel(pinned);
  panel_->setHidesOnDeactivate(false);
  panel_->setLevel(pinned || panel_->isKeyWindow() || treatsPanelAsKey ? kPinnedWindowLevel
                                                                        : platform::WindowLevel::kNormal);
  panel_->setCollectionBehavior(pinned ? platform::CollectionBehavior::kCanJoinAllSpaces |
                                             platform::CollectionBehavior::kFullScreenAuxiliary
                                       : platform::CollectionBehavior::kFullScreenAuxiliary);
}

void AIAssistantPanelController::togglePin() {
  state->isPinned.set(!state->isPinned.peek());
  if (!panel_) return;
  applyPanelWindowBehavior(false);
  if (state->isPinned.peek()) {
    panel_->orderFrontRegardless();
  } else {
    panel_->makeKeyAndOrderFront();
  }
}

void AIAssistantPanelController::reassertPanelPresentation() {
  if (!panel_ || !panel_->isVisible()) return;
  const bool pinned = state->isPinned.peek();
  panel_->setFloatingPanel(pinned);
  panel_->setHidesOnDeactivate(false);
  panel_->setLevel(kPinnedWindowLevel);
  panel_->setCollectionBehavior(pinned ? platform::CollectionBehavior::kCanJoinAllSpaces |
                                             platform::CollectionBehavior::kFullScreenAuxiliary
                                       : platform::CollectionBehavior::kFullScreenAuxiliary);
  if (pinned) {
    panel_->orderFrontRegardless();
  } else {
    panel_->makeKeyAndOrderFront();
  }
  panel_->makeKeyWindow();
  platform::WindowServer::shared().application().activate(true);
}

void AIAssistantPanelController::setPanelFrame(platform::Rect frame, KeyableAIPanel& panel) {
  isSettingPanelFrame_ = true;
  panel.setFrame(assistant_frame::clampedPanelFrame(frame, assistant_frame::ScreenLayout::current()), false);
  // The move and resize reports of this change arrive before the flag is cleared.
  std::weak_ptr<AIAssistantPanelController> weak = weak_from_this();
  platform::postToMain([weak] {
    if (auto self = weak.lock()) self->isSettingPanelFrame_ = false;
  });
}

void AIAssistantPanelController::resetNoteMentions() { state->noteMentions->reset(); }

void AIAssistantPanelController::discardTransientConversationFiles() {
  // A handed-over conversation is never saved, so nothing else would ever remove what its turns
  // wrote under its session.
  const auto& current = state->currentSessionID.peek();
  if (state->isTransientConversation.peek() && current) sessionImageStore->deleteSessionImages(*current);
}

void AIAssistantPanelController::resetConversation(const AINoteContext& context, std::vector<NoteImage> images) {
  discardTransientConversationFiles();
  auto pending = state->pendingAttachments.peek();
  state->pendingAttachments.set({});
  discardTemporaryFiles(pending);
  state->noteContext.set(context);
  state->availableNoteContext.set(context);
  state->noteImages.set(images);
  state->availableNoteImages.set(std::move(images));
  state->question.set("");
  state->pendingAttachments.set({});
  resetNoteMentions();
  state->messages.set({});
  state->noteExcerptsByMessageID.set({});
  state->presentedError.set(std::nullopt);
  state->currentSessionID.set(std::nullopt);
  state->codexThreadID.set(std::nullopt);
  state->chatTitle.set(std::nullopt);
  state->isTransientConversation.set(false);
  state->selectedSkillIDs.set({});
  state->mentionSearchQuery.set(std::nullopt);
  state->highlightedPickerItemID.set(std::nullopt);
  state->sessionID.set(platform::uuidV4String());
  state->resetModelSelection();
  initialContextRevision_ = state->noteContextRevision;
}

// --- Window delegate -----------------------------------------------------------------------------

void AIAssistantPanelController::handleKeyStatusChange(bool isKey) {
  applyPanelWindowBehavior(false);
  if (onKeyStatusChanged) onKeyStatusChanged(isKey);
}

void AIAssistantPanelController::handlePanelMoveOrResize() {
  if (isSettingPanelFrame_) return;
  didUserMovePanel_ = true;
  savePanelFrame();
}

void AIAssistantPanelController::savePanelFrame() {
  if (isSettingPanelFrame_ || !panel_) return;
  assistant_frame::savePanelFrame(*defaults, panel_->frame());
}

std::optional<platform::Rect> AIAssistantPanelController::savedPanelFrame() {
  return assistant_frame::savedPanelFrame(*defaults, assistant_frame::ScreenLayout::current());
}

void AIAssistantPanelController::removeRevealMask() {
  // Nothing is masked while the panel appears at once.
}

}  // namespace ondrel
