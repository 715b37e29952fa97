/*
 * Runs the floating assistant panel: builds its window and views, shows and hides it, and resets
 * or keeps the conversation between showings. View callbacks and window events come back to the
 * controller through weak references, and the controller writes the results into the shared panel
 * state. Showing either starts a fresh conversation from a note snapshot or applies that snapshot
 * to the current one. Hiding and closing share one teardown, which ends the running turn before
 * its files are deleted. A flag separates the program's own frame changes from the user's, so that
 * just the latter are saved.
 */
#include "assistant/AIAssistantPanelController.h"

#include <algorithm>
#include <chrono>

#include "agents/CLIAvailabilityService.h"
#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/credentials/KeychainCredentialStore.h"
#include "aiviews/AssistantGreetings.h"
#include "assistant/AIAssistantPanelFrame.h"
#include "assistant/OpenRouterCatalogue.h"
#include "assistant/chrome/AIAssistantPanelView.h"
#include "assistant/composer/AIAssistantComposerView.h"
#include "assistant/conversation/AssistantConversationArea.h"
#include "assistant/state/ExternalWebSearchConfiguration.h"
#include "chat/AttachmentImporter.h"
#include "platform/Crypto.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/TextTrimming.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/OpenPanel.h"
#include "platform/desktop/UniformType.h"
#include "platform/desktop/WindowServer.h"
#include "preferences/AppSettings.h"

namespace ondrel {

namespace {

bool isBlankText(const std::string& text) { return platform::isBlank(text); }

}  // namespace

// Creation goes through a shared_ptr because the window handlers, view callbacks and posted tasks
// take weak_from_this, which gives an empty pointer for an object without a shared owner. The note
// search is wired in the second step, once the state exists.
std::shared_ptr<AIAssistantPanelController> AIAssistantPanelController::create(
    Dependencies dependencies) {
  auto controller = std::shared_ptr<AIAssistantPanelController>(
      new AIAssistantPanelController(std::move(dependencies)));
  controller->finishCreation();
  return controller;
}

// Missing dependencies are replaced here by defaults, so the other methods can use the stores
// without asking whether they were given. Members are initialised in the order the class declares
// them, and credentials_ moves the injected store out of dependencies; it must stay declared after
// state and titleGenerationService, which still copy from that field.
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
              : ChatTitleGenerationService::ProviderFactory([defaults =
                                                                 defaults](AIProvider provider) {
                  return AIStreamProviderFactory::makeProvider(provider, defaults, nullptr, true);
                }),
          [](AIProvider) -> platform::Task<bool> { co_return true; },
          dependencies.credentials ? ChatTitleGenerationService::CredentialStoreFactory(
                                         [c = dependencies.credentials] { return c; })
                                   : nullptr),
      attachmentStore(std::make_shared<NoteAttachmentStore>(dependencies.noteAttachmentDirectory)),
      attachmentImporter(dependencies.attachmentImporter
                             ? dependencies.attachmentImporter
                             : AttachmentImporter::create().value_or(nullptr)),
      notesQuery(std::move(dependencies.notesQuery)),
      skillsCache(std::move(dependencies.skillsCache)),
      surfaces(dependencies.surfaces ? std::move(dependencies.surfaces)
                                     : std::make_shared<SurfaceArbiter>()),
      credentials_(dependencies.credentials ? std::move(dependencies.credentials)
                                            : makeAppCredentialStore()),
      rootViewFactory_(std::move(dependencies.rootView)),
      openRouterAPIOrigin_(std::move(dependencies.openRouterAPIOrigin)),
      presentationID_(platform::uuidV4String()),
      initialContextRevision_(platform::uuidV4String()) {}

// Cancels what may still be running, including one title task for each entry in the map. It does
// not go through endPresentation, so destroying the controller neither saves the frame nor reports
// a visibility change.
AIAssistantPanelController::~AIAssistantPanelController() {
  responseTask.cancel();
  revealTask_.cancel();
  if (pendingFullNoteSnapshotTask_) pendingFullNoteSnapshotTask_->cancel();
  pendingFullNoteSnapshotApplyTask_.cancel();
  for (auto& [id, task] : titleGenerationTasks) task.cancel();
}

void AIAssistantPanelController::finishCreation() {
  // The composer's note mentions search the notes library through the notes service, when there
  // is one.
  auto query = notesQuery;
  // The closure keeps its own copy of query instead of the controller, so a search still waiting
  // does not depend on the controller's lifetime. Without a notes service it answers an empty
  // list, and the picker simply finds nothing.
  state->noteMentions->searchNotes =
      [query](std::string text) -> platform::Task<std::vector<NoteSearchResult>> {
    if (!query) co_return std::vector<NoteSearchResult>{};
    co_return co_await query->searchComposerNotes(std::move(text));
  };
  // A mentioned note is looked up afresh (title, open address) when it is read for a send; a
  // search after the picker was closed reads the library again first.
  if (query && query->composerLookupNote)
    state->noteMentions->resolveNote = query->composerLookupNote;
  if (query && query->refreshComposerMetadata)
    state->noteMentions->refreshSearch = query->refreshComposerMetadata;
}

// --- Presentation
// ---------------------------------------------------------------------------------

std::shared_ptr<KeyableAIPanel> AIAssistantPanelController::makePanel() {
  auto panel = std::make_shared<KeyableAIPanel>(
      platform::Rect{{0, 0}, kPanelSize},
      platform::StyleMask::kClosable | platform::StyleMask::kResizable,
      platform::BackingStoreType::buffered, false);
  panel->setTitle(platform::localized("Assistant"));
  panel->setFloatingPanel(true);
  panel->setHidesOnDeactivate(false);
  panel->setCollectionBehavior(platform::CollectionBehavior::kCanJoinAllSpaces |
                               platform::CollectionBehavior::kFullScreenAuxiliary);
  // The window itself draws no background and no shadow, so the visible shape is left to the
  // content view.
  panel->setBackgroundColor("clear");
  panel->setOpaque(false);
  panel->setHasShadow(false);
  panel->setMovableByWindowBackground(false);
  panel->setContentMinSize(kMinimumPanelSize);
  // Just the width has an upper limit; the height may grow without bound.
  panel->setMaxSize({assistant_frame::kMaximumPanelWidth, std::numeric_limits<double>::infinity()});

  // The controller holds the panel and the panel holds these handlers. A strong reference in them
  // would close a cycle and neither would ever be freed.
  std::weak_ptr<AIAssistantPanelController> weak = weak_from_this();
  // One press of Escape undoes one layer: first the open history, then a running mention search,
  // and only then the response. The result says whether the key was used; with nothing open it is
  // whatever stopResponse reports.
  panel->onEscapeKey = [weak] {
    auto self = weak.lock();
    if (!self) return false;
    auto& s = *self->state;
    if (s.isHistoryPresented.peek()) {
      s.isHistoryPresented.set(false);
      return true;
    }
    if (s.mentionSearchQuery.peek()) {
      // The trigger, the search, the query and the highlighted row belong together. Leaving one
      // set would keep part of a picker that has just been dismissed.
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
    if (auto self = weak.lock())
      self->state->isHistoryPresented.set(!self->state->isHistoryPresented.peek());
  };
  panel->onPasteAttachments = [weak](std::vector<std::filesystem::path> files) {
    if (auto self = weak.lock())
      self->importAttachments(files, ChatMessage::Attachment::Kind::file);
  };
  // The controller is the panel's delegate.
  panel->onWillClose = [weak] {
    // This arrives when the window is already closing, so it goes to panelWillClose, which tears
    // down without ordering the panel out. The close command above takes hidePanel instead.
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

// Builds the callbacks the views call. Each one that needs the controller looks it up again at the
// moment of the call, so a view that outlives the controller calls into nothing instead of a dead
// object.
AIAssistantPanelController::ViewCallbacks AIAssistantPanelController::makeViewCallbacks() {
  std::weak_ptr<AIAssistantPanelController> weak = weak_from_this();
  // Wraps an action so that it runs with a locked controller, followed by the arguments the view
  // passed. The lock lasts until the action returns, so the controller cannot vanish halfway
  // through.
  auto with = [weak](auto action) {
    return [weak, action](auto&&... args) {
      if (auto self = weak.lock()) action(*self, std::forward<decltype(args)>(args)...);
    };
  };
  // Does the same for commands that are coroutines. They are started on the main thread and not
  // waited for by the view, and the controller is looked up when the task begins, not when the
  // button is pressed.
  auto inTask = [weak](platform::Task<void> (AIAssistantPanelController::*command)()) {
    return [weak, command] {
      platform::spawnOnMain([weak, command]() -> platform::Task<void> {
        auto self = weak.lock();
        if (!self) co_return;
        // The command holds the controller only while it runs on the main executor.
        auto task = ((*self).*command)();
        // This wrapper's own strong reference is dropped before the wait; kept, it would hold the
        // controller alive for as long as the command takes.
        self.reset();
        co_await task;
      });
    };
  };
  ViewCallbacks callbacks;
  callbacks.onAsk = with([](AIAssistantPanelController& c) { c.ask(); });
  callbacks.onRetry = with(
      [](AIAssistantPanelController& c, AIAssistantRetryRequest request) { c.retry(request); });
  callbacks.onStopResponse = with([](AIAssistantPanelController& c) { c.stopResponse(); });
  callbacks.onTogglePin = with([](AIAssistantPanelController& c) { c.togglePin(); });
  callbacks.onRenameChatTitle =
      with([](AIAssistantPanelController& c, std::optional<std::string> title) {
        c.renameChatTitle(title);
      });
  callbacks.onNewChat = with([](AIAssistantPanelController& c) { c.startNewChat(); });
  callbacks.onUploadFile = with([](AIAssistantPanelController& c) {
    c.presentUploadPanel(ChatMessage::Attachment::Kind::file, {});
  });
  callbacks.onUploadPhoto = with([](AIAssistantPanelController& c) {
    c.presentUploadPanel(ChatMessage::Attachment::Kind::image,
                         {std::string(platform::UniformType::kImage)});
  });
  callbacks.onImportAttachments =
      with([](AIAssistantPanelController& c, std::vector<std::filesystem::path> files) {
        c.importAttachments(files, ChatMessage::Attachment::Kind::file);
      });
  callbacks.onRemovePendingAttachment =
      with([](AIAssistantPanelController& c, std::string id) { c.removePendingAttachment(id); });
  callbacks.onAddCurrentNoteContext = inTask(&AIAssistantPanelController::addCurrentNoteContext);
  callbacks.onAddFocusedLineContext = inTask(&AIAssistantPanelController::addFocusedLineContext);
  callbacks.onRefreshAvailableNoteContext =
      inTask(&AIAssistantPanelController::refreshAvailableNoteContext);
  callbacks.onRefreshSkills = with([](AIAssistantPanelController& c) { c.refreshSkills(); });
  callbacks.onSelectModel =
      with([](AIAssistantPanelController& c, std::string model) { c.state->selectModel(model); });
  callbacks.onSelectSession =
      with([](AIAssistantPanelController& c, ChatSession session) { c.selectSession(session); });
  callbacks.onDeleteSession =
      with([](AIAssistantPanelController& c, ChatSession session) { c.deleteSession(session); });
  // The two settings callbacks post a notification and touch nothing of the controller, so they
  // need no weak reference.
  callbacks.onOpenProviderSettings = [] {
    platform::NotificationCenter::defaultCenter()->post(notifications::kOpenSettingsAIProviders);
  };
  callbacks.onOpenWebSearchSettings = [] {
    platform::NotificationCenter::defaultCenter()->post(notifications::kOpenSettingsAIExtensions);
  };
  callbacks.onClose = with([](AIAssistantPanelController& c) { c.hidePanel(); });
  return callbacks;
}

// Collects what the panel's view needs. The settings among the inputs, such as the send shortcut
// and the custom instructions, are read once here, and showPanel calls this only while there is no
// hosting view. A changed setting therefore does not reach inputs that were already handed over.
std::shared_ptr<const ui::View> AIAssistantPanelController::makeRootView() {
  greeting_ = randomAssistantGreeting();
  historyState_ = std::make_shared<AIChatHistoryPanelState>();
  RootViewInputs inputs;
  inputs.state = state;
  // The inputs borrow both stores as plain pointers; the controller keeps owning them.
  inputs.sessionStore = sessionStore.get();
  inputs.sessionImageStore = sessionImageStore.get();
  inputs.callbacks = makeViewCallbacks();
  inputs.greeting = greeting_;
  inputs.isExternalWebSearchConfigured = isExternalWebSearchConfigured(*defaults, *credentials_);
  inputs.historyState = historyState_;
  inputs.attachmentImporter = attachmentImporter;
  inputs.sendShortcut =
      defaults->stringValue(settings::kAssistantSendShortcut).value_or("commandReturn");
  inputs.customInstructions = defaults->stringValue(settings::kCustomAIInstructions).value_or("");
  // An injected factory replaces the whole view but gets the same inputs and callbacks as the real
  // one.
  if (rootViewFactory_) return rootViewFactory_(inputs);
  return makePanelView(inputs);
}

namespace {

// The same callable for a parameter passed by reference; none stays none, so a caller's
// emptiness check still holds.
template <typename To, typename From>
std::function<To> pass(std::function<From> from) {
  if (!from) return {};
  return std::function<To>(std::move(from));
}

}  // namespace

// Translates the controller's callbacks into the panel view's own set, then supplies the
// conversation and composer sections as functions that the view calls with itself. The state and
// stores are passed on as shared objects, so view and controller work on the same data.
std::shared_ptr<const ui::View> AIAssistantPanelController::makePanelView(
    const RootViewInputs& inputs) {
  const auto& c = inputs.callbacks;
  AIAssistantPanelCallbacks callbacks;
  callbacks.onAsk = c.onAsk;
  callbacks.onRetry = pass<void(const AIAssistantRetryRequest&)>(c.onRetry);
  callbacks.onStopResponse = c.onStopResponse;
  callbacks.onTogglePin = c.onTogglePin;
  callbacks.onRenameChatTitle = c.onRenameChatTitle;
  callbacks.onNewChat = c.onNewChat;
  callbacks.onUploadFile = c.onUploadFile;
  callbacks.onUploadPhoto = c.onUploadPhoto;
  callbacks.onImportAttachments =
      pass<void(const std::vector<std::filesystem::path>&)>(c.onImportAttachments);
  callbacks.onRemovePendingAttachment = pass<void(const std::string&)>(c.onRemovePendingAttachment);
  callbacks.onAddCurrentNoteContext = c.onAddCurrentNoteContext;
  callbacks.onAddFocusedLineContext = c.onAddFocusedLineContext;
  callbacks.onRefreshAvailableNoteContext = c.onRefreshAvailableNoteContext;
  callbacks.onRefreshSkills = c.onRefreshSkills;
  callbacks.onSelectModel = pass<void(const std::string&)>(c.onSelectModel);
  callbacks.onSelectSession = pass<void(const ChatSession&)>(c.onSelectSession);
  callbacks.onDeleteSession = pass<void(const ChatSession&)>(c.onDeleteSession);
  callbacks.onOpenProviderSettings = c.onOpenProviderSettings;
  callbacks.onOpenWebSearchSettings = c.onOpenWebSearchSettings;
  callbacks.onClose = c.onClose;

  // The conversation's view state is kept in a member and is new for each view built. It gets the
  // same greeting as the configuration below, so both places show one text.
  conversationViewState_ = std::make_shared<AssistantConversationViewState>();
  conversationViewState_->emptyStateGreeting = inputs.greeting;
  // Copies three callbacks now, because the whole set is moved into the view at the end of this
  // method.
  AssistantConversationCallbacks conversationCallbacks{
      callbacks.onRetry, callbacks.onOpenProviderSettings, callbacks.onAsk};
  AIAssistantPanelView::Sections sections;
  sections.conversationArea =
      [view = conversationViewState_, conversationCallbacks,
       imageRoot = sessionImageStore->rootDirectory()](const AIAssistantPanelView& panel) {
        // The composer's height is estimated again on each call from the panel's state and the
        // text still being composed, so the conversation is laid out for the composer as it is
        // then.
        return conversationArea(AssistantConversationContext{
            panel.state(), view, conversationCallbacks, imageRoot,
            AIAssistantComposerView::estimatedComposerHeight(
                *panel.state(), panel.viewState()->composerMarkedText.get())});
      };
  // The composer's web-search control and model details: the external search service resolved
  // once per configuration change, OpenRouter limits downloaded at most once per retry delay.
  AIAssistantComposerView::Services composerServices{
      inputs.attachmentImporter, ExternalWebSearchSetup::create(defaults, credentials_),
      OpenRouterLimitRefresher::create(
          openRouterCatalogue(platform::HttpClient::shared(), openRouterAPIOrigin_), defaults)};
  sections.composerSection = [composerServices](const AIAssistantPanelView& panel) {
    return composerSection(panel, composerServices);
  };

  AIAssistantPanelView::Configuration configuration;
  configuration.defaults = defaults;
  configuration.credentials = credentials_;
  configuration.isExternalWebSearchConfigured = inputs.isExternalWebSearchConfigured;
  configuration.initialGreeting = inputs.greeting;
  configuration.resolveDroppedFileURLs =
      [importer = inputs.attachmentImporter](std::vector<ui::DropItem> items) {
        return resolveDroppedItems(importer, std::move(items));
      };
  configuration.chatHistoryState = inputs.historyState;
  configuration.assistantSendShortcutID = inputs.sendShortcut;
  configuration.customAIInstructions = inputs.customInstructions;
  return AIAssistantPanelView::create(state, sessionStore, sessionImageStore, std::move(callbacks),
                                      std::move(sections), std::move(configuration));
}

// True when there are no messages and the question is empty or just white space. showPanel may
// then reset a hidden panel without losing anything the user wrote.
bool AIAssistantPanelController::isConversationPristine() const {
  return state->isConversationEmpty() && isBlankText(state->question.peek());
}

// Shows the panel, or brings it forward if it is already visible, and returns the ID of this
// presentation. A later call or endPresentation replaces that ID, so a caller can tell whether its
// presentation is still the current one.
std::string AIAssistantPanelController::showPanel(const AINoteContextSnapshot& snapshot,
                                                  platform::Rect anchorRect,
                                                  bool anchorStaysBeside) {
  // A new panel stays in this local until its content and frame are set. panel_ is assigned
  // further down, which is why setPanelFrame takes the panel as an argument.
  auto panel = panel_ ? panel_ : makePanel();
  // Read before anything orders the panel in; the reset, the placing and the reveal animation all
  // depend on the earlier state.
  const bool wasVisible = panel->isVisible();
  presentationID_ = platform::uuidV4String();
  auto resetWithSnapshot = [&] {
    resetConversation(snapshot.context, snapshot.images);
    startsNewConversationOnNextPresentation_ = false;
  };
  // Three cases. The first showing builds the view and resets. A hidden panel resets if its last
  // presentation had messages or a running turn, or if nothing was typed. Otherwise the
  // conversation stays and only the note snapshot is applied: a visible panel keeps its messages,
  // and a hidden one with no messages but a typed question keeps that question.
  if (!hostingView_) {
    hostingView_ = std::make_shared<ui::HostingView>(makeRootView());
    panel->setContentView(hostingView_);
    resetWithSnapshot();
  } else if (!wasVisible &&
             (startsNewConversationOnNextPresentation_ || isConversationPristine())) {
    resetWithSnapshot();
  } else {
    applyNoteContextSnapshot(snapshot, true);
  }
  refreshSkills();
  // A visible panel is left where it is. A hidden one goes to its saved frame, or beside the
  // anchor in the standard size when there is none.
  if (!wasVisible) {
    const auto layout = assistant_frame::ScreenLayout::current();
    auto frame = savedPanelFrame();
    if (!frame)
      frame = platform::Rect{
          assistant_frame::defaultPanelOrigin(anchorRect, kPanelSize, layout, anchorStaysBeside),
          kPanelSize};
    setPanelFrame(*frame, *panel);
  }
  // Must come before applyPanelWindowBehavior, which does nothing while panel_ is empty. True is
  // passed because the panel is about to become key but is not yet, and would otherwise get the
  // normal level when unpinned.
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

// Uncovers the panel from its top edge with an animated mask, then takes the mask away. It gives
// up without a mask when motion is reduced, when there is no content, or when the panel is too
// small; the panel then appears at once.
void AIAssistantPanelController::playRevealAnimation(KeyableAIPanel& panel) {
  if (platform::AccessibilityDisplay::shouldReduceMotion() || !panel.contentView()) return;
  // A reveal that is still running is cleared first, so two masks never compete for the layer.
  removeRevealMask();
  auto& layer = panel.makeContentLayerBacked();
  // Layout is settled before the bounds are measured, so the content is already in place while it
  // is being uncovered.
  panel.contentView()->layoutSubtreeIfNeeded();
  const platform::Rect bounds{{0, 0}, panel.contentRect().size};
  if (bounds.width() <= 0 || bounds.height() <= 0) return;
  const auto inset = bounds.insetBy(32, 32);
  if (inset.width() <= 0 || inset.height() <= 0) return;
  // The time grows with the height inside narrow limits: 600 points take about 0.23 seconds,
  // anything below 572 takes 0.22 and anything above 728 takes 0.28.
  const double duration = std::clamp(inset.height() / 2600, 0.22, 0.28);
  auto mask = std::make_shared<platform::ShapeLayer>();
  mask->frame = bounds;
  mask->fillColor = "white";
  // The mask's own path is already the final shape, the same one the animation ends on, so the end
  // of the animation causes no jump.
  mask->path = {bounds, 30};
  layer.mask = mask;
  presentationRevealMask_ = mask;
  // From a strip along the top edge down to the whole panel.
  const double stripY = layer.isGeometryFlipped ? bounds.minY() : bounds.maxY() - 38;
  platform::PathAnimation reveal;
  reveal.from = {{bounds.minX(), stripY, bounds.width(), 38}, 3};
  reveal.to = mask->path;
  reveal.duration = duration;
  reveal.timing = {{0.22, 1.0, 0.36, 1.0}};
  mask->addAnimation(reveal, "assistantReveal");
  std::weak_ptr<AIAssistantPanelController> weak = weak_from_this();
  std::weak_ptr<platform::ShapeLayer> weakMask = mask;
  std::weak_ptr<platform::Layer> weakLayer = panel.contentLayer();
  revealTask_.cancel();
  // Waits as long as the animation runs, then removes the mask. The task holds weak references
  // only, so a panel or controller that goes away in the meantime is not kept alive by it.
  revealTask_ =
      platform::spawnOnMain([weak, weakMask, weakLayer, duration]() -> platform::Task<void> {
        co_await platform::sleepFor(std::chrono::duration_cast<platform::Duration>(
            std::chrono::duration<double>(duration)));
        auto self = weak.lock();
        if (!self) co_return;
        auto finished = weakMask.lock();
        // Compares the mask by identity: if a newer reveal has put its own mask on the layer, this
        // task leaves that one alone.
        if (auto backing = weakLayer.lock(); backing && finished && backing->mask == finished)
          backing->mask.reset();
        if (finished && self->presentationRevealMask_.lock() == finished)
          self->presentationRevealMask_.reset();
      });
}

void AIAssistantPanelController::discardTemporaryFiles(
    const std::vector<PendingChatAttachment>& attachments) const {
  // Only what the importer wrote for a paste or a drop is ever deleted; a file the user picked
  // stays where it is.
  if (!attachmentImporter) return;
  for (const auto& attachment : attachments) {
    // Both tests must pass, the attachment's own flag and the importer's recognition of the path,
    // so a wrong flag alone cannot delete a user's file.
    if (!attachment.isTemporary || !attachmentImporter->isImportedTemporaryFile(attachment.url))
      continue;
    std::error_code error;
    // With an error code a file that cannot be removed is passed over instead of throwing, and the
    // loop goes on to the next one.
    std::filesystem::remove(attachment.url, error);
  }
}

// Drops the files of the unsent question and of the active turn. endPresentation calls it after
// ending the turn, since that turn's files are among those deleted.
void AIAssistantPanelController::discardTurnFiles() {
  // Takes a copy and empties the state first, so the views no longer list an attachment whose file
  // is about to go.
  auto pending = state->pendingAttachments.peek();
  state->pendingAttachments.set({});
  discardTemporaryFiles(pending);
  discardTemporaryFiles(activeTurnPendingAttachments);
  activeTurnPendingAttachments.clear();
  activeTurnAttachmentSnapshot.reset();
  attachmentStore->reset();
}

// The teardown shared by hiding and closing. It leaves the messages in place; the next showPanel
// decides whether to clear them.
void AIAssistantPanelController::endPresentation() {
  removeRevealMask();
  // Has to be worked out before the response is stopped, because stopping may change isRunning and
  // a turn cut short should still lead to a new conversation.
  startsNewConversationOnNextPresentation_ =
      !state->messages.peek().empty() || state->isRunning.peek();
  // Hiding or closing always ends the running turn; what streamed so far is kept.
  if (!stopResponse()) cancelResponse();
  cancelPendingFullNoteSnapshot();
  // A new ID makes the one returned by showPanel out of date.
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

// The counterpart of hidePanel for a window that is closing by itself: the same teardown and
// report, without ordering it out.
void AIAssistantPanelController::panelWillClose() {
  endPresentation();
  if (onVisibilityChanged) onVisibilityChanged(false);
}

// Sets the window's level and spaces from the pin. Pinned, it floats at the raised level on every
// space; unpinned, it is raised only while it is key or treatsPanelAsKey says it is about to be.
void AIAssistantPanelController::applyPanelWindowBehavior(bool treatsPanelAsKey) {
  if (!panel_) return;
  const bool pinned = state->isPinned.peek();
  panel_->setFloatingPanel(pinned);
  panel_->setHidesOnDeactivate(false);
  panel_->setLevel(pinned || panel_->isKeyWindow() || treatsPanelAsKey
                       ? kPinnedWindowLevel
                       : platform::WindowLevel::kNormal);
  panel_->setCollectionBehavior(pinned ? platform::CollectionBehavior::kCanJoinAllSpaces |
                                             platform::CollectionBehavior::kFullScreenAuxiliary
                                       : platform::CollectionBehavior::kFullScreenAuxiliary);
}

void AIAssistantPanelController::togglePin() {
  // The pin is changed even when no panel exists yet; showPanel applies it later.
  state->isPinned.set(!state->isPinned.peek());
  if (!panel_) return;
  applyPanelWindowBehavior(false);
  if (state->isPinned.peek()) {
    panel_->orderFrontRegardless();
  } else {
    panel_->makeKeyAndOrderFront();
  }
}

// Brings a visible panel back to the front with key status, without touching the conversation or
// the frame. The raised level is set whether pinned or not, because the panel is made key right
// after. A hidden panel stays hidden.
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

// Places the panel within the current screens. While isSettingPanelFrame_ is set,
// handlePanelMoveOrResize and savePanelFrame do nothing, so a position the program chose is not
// stored as the user's choice.
void AIAssistantPanelController::setPanelFrame(platform::Rect frame, KeyableAIPanel& panel) {
  isSettingPanelFrame_ = true;
  panel.setFrame(
      assistant_frame::clampedPanelFrame(frame, assistant_frame::ScreenLayout::current()), false);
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
  if (state->isTransientConversation.peek() && current)
    sessionImageStore->deleteSessionImages(*current);
}

// Starts an empty conversation on the given note. The text, messages, error, session, title,
// skills and model choice are all put back, so nothing from the earlier conversation goes along
// with the next question.
void AIAssistantPanelController::resetConversation(const AINoteContext& context,
                                                   std::vector<NoteImage> images) {
  // Must run first: it reads the session ID and the transient mark, and both are cleared below.
  discardTransientConversationFiles();
  auto pending = state->pendingAttachments.peek();
  state->pendingAttachments.set({});
  discardTemporaryFiles(pending);
  state->noteContext.set(context);
  state->availableNoteContext.set(context);
  // The images go to two places, so the first gets a copy and only the second may move them.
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
  // Read last, so the revision remembered is the one in force when the reset is complete.
  initialContextRevision_ = state->noteContextRevision;
}

// --- Window delegate -----------------------------------------------------------------------------

void AIAssistantPanelController::handleKeyStatusChange(bool isKey) {
  // Passes false so that the level follows the window's real key status: an unpinned panel that
  // loses the keyboard drops back to the normal level.
  applyPanelWindowBehavior(false);
  if (onKeyStatusChanged) onKeyStatusChanged(isKey);
}

void AIAssistantPanelController::handlePanelMoveOrResize() {
  if (isSettingPanelFrame_) return;
  // Any move or resize outside setPanelFrame counts as the user's. The mark makes endPresentation
  // save the frame once more when the panel goes away.
  didUserMovePanel_ = true;
  savePanelFrame();
}

void AIAssistantPanelController::savePanelFrame() {
  if (isSettingPanelFrame_ || !panel_) return;
  assistant_frame::savePanelFrame(*defaults, panel_->frame());
}

// The stored frame is read against the screens present now. When none comes back, showPanel falls
// back to the default place.
std::optional<platform::Rect> AIAssistantPanelController::savedPanelFrame() {
  return assistant_frame::savedPanelFrame(*defaults, assistant_frame::ScreenLayout::current());
}

// Ends a reveal early. The member is a weak reference, so the mask may already be gone; the
// layer's mask is cleared only if it is still this one.
void AIAssistantPanelController::removeRevealMask() {
  auto mask = presentationRevealMask_.lock();
  if (mask) {
    mask->removeAllAnimations();
    if (panel_ && panel_->contentLayer() && panel_->contentLayer()->mask == mask)
      panel_->contentLayer()->mask.reset();
  }
  presentationRevealMask_.reset();
}

}  // namespace ondrel
