// The coordinator's wiring of the feature flows: each made once the coordinator is owned, with
// its services and panels and a function for each thing it asks of another feature; every
// function holds the coordinator weakly.
#include "analytics/AnalyticsService.h"
#include "app/AppController.h"
#include "formatting/MarkdownRichTextPasteboardWriter.h"
#include "notes/interaction/NotesPresenceState.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/Workspace.h"
#include "preferences/FeatureSettings.h"

namespace ondrel {

// The wiring of each flow, with the coordinator's parts at hand.
struct FeatureFlowWiring {
  // A flag of the coordinator as a flow reads it: false once the coordinator is gone.
  static std::function<bool()> flag(std::weak_ptr<AppController> weak,
                                    ui::Observable<bool> AppController::*member) {
    // The member pointer is bound together with the weak reference, and the value is read at each
    // call. A flow thus sees the flag's present state, not the one it had when the flow was made.
    return [weak = std::move(weak), member] {
      auto self = weak.lock();
      return self && ((*self).*member).peek();
    };
  }
  static void makeAssistantFlow(AppController& app);
  static void makeInlineAISession(AppController& app, InlineAIService::Options options,
                                  InlineAIWriteBackService::RichTextWriter richTextWriter);
  static void makeFormattingToolbarFlow(AppController& app);
  static void makeNavigationFlows(AppController& app);
  static void makeQuickOpenFlow(AppController& app);
  static void makeSelectedNoteCommands(AppController& app);
  static void makeCommandPaletteFlow(AppController& app,
                                     std::function<platform::Task<bool>()> pasteClipboardMarkdown);
  static void makeAILauncherFlow(AppController& app);
  static void makeTypingFlows(AppController& app);
  static void makeSkillsLauncherFlow(AppController& app);
  // Attaches every floating surface to the arbiter: how it shows, how it is put away, its window.
  static void installSurfaces(AppController& app);
  // The launcher stays beside the assistant it opened, away from Notes, while the person is in
  // Notes or in our own windows. Once another application is frontmost its windows may lie over
  // Notes' corner, and a surface of Notes is never drawn over another application's window.
  static bool launcherRetainedForAssistant(const AppController& app);
  // The title of the note open in Notes, when the last note read is still the one open.
  static platform::Task<std::optional<std::string>> currentNoteTitle(
      std::shared_ptr<AppController> self);
};

// Builds the flows in dependency order. The coordinator must already be owned by a shared pointer,
// or weak_from_this gives an empty reference and the callbacks behave as if the coordinator were
// gone.
void AppController::makeFeatureFlows(InlineAIService::Options inlineAI,
                                     InlineAIWriteBackService::RichTextWriter richTextWriter,
                                     std::function<platform::Task<bool>()> pasteClipboardMarkdown) {
  FeatureFlowWiring::makeAssistantFlow(*this);
  FeatureFlowWiring::makeInlineAISession(*this, std::move(inlineAI), std::move(richTextWriter));
  FeatureFlowWiring::makeFormattingToolbarFlow(*this);
  FeatureFlowWiring::makeNavigationFlows(*this);
  FeatureFlowWiring::makeQuickOpenFlow(*this);
  // The note commands come before the command palette, which copies the noteCommands_ pointer when
  // it is made. Most other links between flows go through the weak coordinator at call time, so
  // they may point to flows made later.
  FeatureFlowWiring::makeSelectedNoteCommands(*this);
  FeatureFlowWiring::makeCommandPaletteFlow(*this, std::move(pasteClipboardMarkdown));
  FeatureFlowWiring::makeAILauncherFlow(*this);
  FeatureFlowWiring::makeTypingFlows(*this);
  FeatureFlowWiring::makeSkillsLauncherFlow(*this);
  // The surfaces come last because their hooks go straight through the flow pointers without
  // testing them. By now each flow they reach has been made.
  FeatureFlowWiring::installSurfaces(*this);
}

void FeatureFlowWiring::makeAssistantFlow(AppController& app) {
  std::weak_ptr<AppController> weak = app.weak_from_this();
  // The services are copied into the dependencies as pointers, while changing state is passed as
  // functions that look it up again. Designated initializers must follow the order in which the
  // struct declares its fields.
  AssistantFlow::Dependencies assistant{
      .panel = app.aiPanelController_,
      .launcher = app.aiLauncherController_,
      .surfaces = app.surfaces_,
      .accessibilityMonitor = app.accessibilityMonitor_,
      .notesContent = app.notesContent_,
      .isNotesFrontmost = flag(weak, &AppController::isNotesFrontmost_),
      .frontmostAppName =
          [weak] {
            auto self = weak.lock();
            // An empty name stands for a coordinator that is gone, just as the flags then read
            // false and the notes context reads as absent.
            return self ? self->frontmostAppName_.peek() : std::string();
          },
      .notesContext = [weak]() -> std::optional<NotesAccessibilityContext> {
        auto self = weak.lock();
        return self ? self->notesAccessibilityContext_.peek() : std::nullopt;
      },
      .updateActivationPolicy =
          [weak] {
            if (auto self = weak.lock()) self->updateActivationPolicy();
          },
      .opened = [] { AnalyticsService::shared()->track(AnalyticsEvent::assistantOpened); },
      .messageSent =
          [](AIProvider provider, const std::string& model) {
            // The event carries the provider and the model name, not the message. It needs nothing
            // from the coordinator, so the lambda captures nothing.
            AnalyticsService::shared()->track(
                AnalyticsEvent::assistantMessageSent,
                {{"provider", std::string(rawValue(provider))}, {"model", model}});
          },
      .webFetchCompleted =
          [](const std::map<std::string, std::string>& parameters) {
            AnalyticsService::shared()->track(AnalyticsEvent::webFetchCompleted, parameters);
          },
  };
  app.assistant_ = AssistantFlow::create(std::move(assistant), weak);
}

void FeatureFlowWiring::makeInlineAISession(
    AppController& app, InlineAIService::Options options,
    InlineAIWriteBackService::RichTextWriter richTextWriter) {
  // Defaults supplied by the caller win; only an unset pointer is filled with the coordinator's
  // own. This has to happen before options is moved into the service below.
  if (!options.userDefaults) options.userDefaults = app.defaults_;
  std::weak_ptr<AppController> weak = app.weak_from_this();
  // The service, the panel and the note write-back are created here and handed over, so the
  // coordinator reaches them only through the session. The selection write-back is shared: the
  // session and the note write-back get the same object.
  InlineAISession::Dependencies session{
      .service = InlineAIService::create(std::move(options)),
      .panel = InlineAIPanelController::create(),
      .writeBack = InlineAIWriteBackService::create(
          {app.accessibilityMonitor_->notesEditor(), app.selectionWriteBack_,
           app.pasteboardRestoration_, std::move(richTextWriter)}),
      .selectionWriteBack = app.selectionWriteBack_,
      .accessibilityMonitor = app.accessibilityMonitor_,
      .feedback = app.commandFeedbackPanelController_,
      .defaults = app.defaults_,
      .isNotesFrontmost = flag(weak, &AppController::isNotesFrontmost_),
      .currentNoteTitle = [weak]() -> platform::Task<std::optional<std::string>> {
        // The locked reference is passed on to the title coroutine, which keeps the coordinator
        // alive while the resolver is awaited.
        auto self = weak.lock();
        if (!self) co_return std::nullopt;
        co_return co_await currentNoteTitle(self);
      },
      .closeFormattingToolbar =
          [weak] {
            // The toolbar flow is made after this session, so it is looked up when the callback
            // runs. The callback must not be called before makeFeatureFlows has finished.
            if (auto self = weak.lock()) self->formattingToolbar_->closeInlineToolbar();
          },
      .surfaces = app.surfaces_,
      .requestSubmitted =
          [](const InlineAIRequest& request) {
            AnalyticsService::shared()->track(AnalyticsEvent::inlineAIRequestSubmitted,
                                              {{"skill", request.skill.analyticsIdentifier()}});
          },
      .continueInChat =
          [weak](const InlineAIRequest& request, std::string answer, platform::Rect anchor) {
            auto self = weak.lock();
            if (!self) return;
            // Retention is dropped before the launcher is hidden, so an update in between finds no
            // reason to keep it. Only then does the chat open with the answer, which is moved into
            // the conversation.
            self->assistant_->setRetainsAILauncherForAssistant(false);
            self->aiLauncherController_->hide();
            self->aiPanelController_->openInlineAIConversation(
                AppController::inlineConversation(request, std::move(answer), anchor));
          },
      .fallbackAnchor = [] { return AppController::visibleFrameOfScreenUnderMouse(); },
  };
  app.inlineAI_ = InlineAISession::create(std::move(session), weak);
}

void FeatureFlowWiring::makeFormattingToolbarFlow(AppController& app) {
  std::weak_ptr<AppController> weak = app.weak_from_this();
  FormattingToolbarFlow::Dependencies toolbar{
      .toolbar = InlineFormattingToolbarController::create(),
      .accessibilityMonitor = app.accessibilityMonitor_,
      .notesFormatting = app.notesFormatting_,
      .defaults = app.defaults_,
      .isNotesFrontmost = flag(weak, &AppController::isNotesFrontmost_),
      .notesProcessIdentifier = [weak]() -> std::optional<std::int32_t> {
        // The process identifier is optional twice over: it is absent when the coordinator has
        // none recorded and also when the coordinator is gone.
        auto self = weak.lock();
        return self ? self->notesProcessIdentifier_.peek() : std::nullopt;
      },
      .surfaces = app.surfaces_,
      .syncInlineAIPanel =
          [weak] {
            if (auto self = weak.lock()) self->inlineAI_->syncInlineAIPanelWithNotesActivation();
          },
      .offeredSkills =
          [weak] {
            // Gives the toolbar whatever skills are cached, without waiting for a load, together
            // with a flag that more may be coming. Before the first load finishes that is an empty
            // list with the flag true.
            auto self = weak.lock();
            if (!self) return FormattingToolbarFlow::OfferedSkills{};
            const auto& cached = self->skillsCache_->cache->cachedValue();
            // The order and visibility come from the stored defaults at each call, so a changed
            // setting shows the next time the list is asked for. The flag is true for a refresh by
            // the skills launcher as well as for a load by the cache itself.
            return FormattingToolbarFlow::OfferedSkills{
                visibleSkillsInPickerOrder(cached ? cached->skills : std::vector<Skill>{},
                                           *self->defaults_),
                self->skillsLauncher_->isRefreshingSkills() ||
                    self->skillsCache_->cache->isLoading()};
          },
      .refreshSkills =
          [weak] {
            if (auto self = weak.lock()) self->startSkillsRefreshIfIdle(false);
          },
      .startInlineAI =
          [weak](const Skill& skill, const NotesAccessibilityContext& context) {
            // Whatever startInlineAI returns is discarded deliberately: the toolbar starts the run
            // and does not follow its outcome.
            if (auto self = weak.lock()) (void)self->inlineAI_->startInlineAI(skill, context);
          },
      .submitPrompt =
          [weak](std::string prompt, const NotesAccessibilityContext& context) {
            if (auto self = weak.lock())
              (void)self->inlineAI_->submitInlineAIPrompt(std::move(prompt), context);
          },
      .openSkillSettings =
          [weak] {
            if (auto self = weak.lock()) self->openSkillSettings();
          },
  };
  app.formattingToolbar_ = FormattingToolbarFlow::create(std::move(toolbar), weak);
}

void FeatureFlowWiring::makeNavigationFlows(AppController& app) {
  std::weak_ptr<AppController> weak = app.weak_from_this();
  auto isNotesFrontmost = flag(weak, &AppController::isNotesFrontmost_);
  BacklinksFlow::Dependencies backlinks{
      .panel = BacklinksPanelController::create(),
      .index = app.backlinksIndex_,
      .launcher = app.aiLauncherController_,
      .accessibilityMonitor = app.accessibilityMonitor_,
      .currentNoteResolver = [weak]() -> std::shared_ptr<CurrentNoteResolver> {
        // The resolver is asked for at each use because it may be unset, as the title lookup below
        // also allows for. The flow has to accept a null pointer.
        auto self = weak.lock();
        return self ? self->currentNoteResolver_ : nullptr;
      },
      .isEnabled =
          [weak] {
            // Backlinks count as enabled only while the launcher offers their action. The launcher
            // flow is made after this one, so the test is valid only once all flows exist.
            auto self = weak.lock();
            return self &&
                   self->aiLauncher_->actions().peek().contains(AILauncherAction::backlinks);
          },
      .isNotesFrontmost = isNotesFrontmost,
      .hasNotesDatabaseAccess = flag(weak, &AppController::hasNotesDatabaseAccess_),
      .surfaces = app.surfaces_,
      .dismissTableOfContents =
          [weak] {
            // Backlinks can put the table of contents away, though that flow is created only a few
            // lines further down. Looking it up through the coordinator is what makes this order
            // possible.
            if (auto self = weak.lock()) self->tableOfContents_->dismiss();
          },
  };
  app.backlinks_ = BacklinksFlow::create(std::move(backlinks), weak);
  TableOfContentsFlow::Dependencies tableOfContents{
      .panel = TableOfContentsPanelController::create(),
      .launcher = app.aiLauncherController_,
      .accessibilityMonitor = app.accessibilityMonitor_,
      .isNotesContext =
          [weak] {
            // The table of contents also counts as being in Notes while the launcher is retained
            // beside the assistant. Our own panel may then be in front, and testing for Notes
            // alone would give false.
            auto self = weak.lock();
            return self && (self->isNotesFrontmost_.peek() || launcherRetainedForAssistant(*self));
          },
      .surfaces = app.surfaces_,
  };
  app.tableOfContents_ = TableOfContentsFlow::create(std::move(tableOfContents), weak);
}

void FeatureFlowWiring::makeQuickOpenFlow(AppController& app) {
  std::weak_ptr<AppController> weak = app.weak_from_this();
  // The session service and the flow receive the same notesQuickOpen_ object, so both work on one
  // source and whatever state it holds.
  QuickOpenFlow::Dependencies quickOpen{
      .panel = QuickOpenPanelController::create(app.defaults_),
      .session = QuickOpenSessionService::create(app.notesQuickOpen_),
      .notesQuickOpen = app.notesQuickOpen_,
      .accessibilityMonitor = app.accessibilityMonitor_,
      .surfaces = app.surfaces_,
      .opened =
          [](const std::string& source) {
            AnalyticsService::shared()->track(AnalyticsEvent::quickOpenOpened,
                                              {{"source", source}});
          },
      .resultOpened =
          [weak](bool isNote) {
            // The opened result is counted before the coordinator is looked up, so this event does
            // not depend on it. Only a kind is sent, note or folder, and no title.
            AnalyticsService::shared()->track(AnalyticsEvent::quickOpenResultOpened,
                                              {{"resultType", isNote ? "note" : "folder"}});
            // Recording the first action in Notes needs the coordinator's defaults, so this part
            // is skipped once it is gone.
            if (auto self = weak.lock()) {
              AnalyticsService::shared()->recordFirstNotesAction(FirstNotesAction::quickOpen,
                                                                 *self->defaults_);
            }
          },
      .screenUnderPointer = [] { return AppController::visibleFrameOfScreenUnderMouse(); },
  };
  app.quickOpen_ = QuickOpenFlow::create(std::move(quickOpen), weak);
}

void FeatureFlowWiring::makeSelectedNoteCommands(AppController& app) {
  std::weak_ptr<AppController> weak = app.weak_from_this();
  // The commands share the palette's panel controller with the command palette flow, so both act
  // on the same window.
  SelectedNoteCommands::Dependencies commands{
      .palette = app.commandPalettePanelController_,
      .notesContent = app.notesContent_,
      .notesQuickOpen = app.notesQuickOpen_,
      .showFeedback =
          [weak](const std::string& message) {
            if (auto self = weak.lock()) self->showCommandFeedback(message);
          },
      .setExportSavePanelPresented =
          [weak](bool presented) {
            // The palette flow keeps the mark that an export's save panel is open, and the
            // palette's park hook reads it to decide whether to hide or to close. That flow is
            // made after these commands, hence the lookup at call time.
            if (auto self = weak.lock())
              self->commandPalette_->setCommandPaletteExportSavePanelPresented(presented);
          },
      .surfaces = app.surfaces_,
  };
  app.noteCommands_ = SelectedNoteCommands::create(std::move(commands), weak);
}

void FeatureFlowWiring::makeCommandPaletteFlow(
    AppController& app, std::function<platform::Task<bool>()> pasteClipboardMarkdown) {
  // An empty function selects the standard paste from the general pasteboard; a caller can supply
  // its own instead. The standard one captures only the restoration service, so it needs neither
  // the coordinator nor a weak check.
  if (!pasteClipboardMarkdown) {
    pasteClipboardMarkdown = [restoration = app.pasteboardRestoration_] {
      return MarkdownRichTextPasteboardWriter::pasteClipboardMarkdown(
          restoration, platform::Pasteboard::general());
    };
  }
  std::weak_ptr<AppController> weak = app.weak_from_this();
  CommandPaletteFlow::Dependencies palette{
      .palette = app.commandPalettePanelController_,
      .noteCommands = app.noteCommands_,
      .accessibilityMonitor = app.accessibilityMonitor_,
      .currentNoteResolver = [weak]() -> std::shared_ptr<CurrentNoteResolver> {
        auto self = weak.lock();
        return self ? self->currentNoteResolver_ : nullptr;
      },
      .hasAccessibilityPermission = flag(weak, &AppController::hasAccessibilityPermission_),
      .hasNotesDatabaseAccess = flag(weak, &AppController::hasNotesDatabaseAccess_),
      .quickOpenShortcut = [weak]() -> std::optional<QuickOpenKeyboardShortcut> {
        // The shortcut is read afresh at each call, so the palette can show a changed one without
        // being rebuilt.
        auto self = weak.lock();
        return self ? self->shortcuts_.quickOpen : std::nullopt;
      },
      .caretAnchor = [weak]() -> std::optional<platform::Rect> {
        // The caret's place comes from the assistant flow, which is made first of all. With no
        // caret the result is empty, and the palette also has the screen under the pointer to go
        // by.
        auto self = weak.lock();
        return self ? self->assistant_->assistantAnchorAtCaret() : std::nullopt;
      },
      .screenUnderPointer = [] { return AppController::visibleFrameOfScreenUnderMouse(); },
      .surfaces = app.surfaces_,
      .openQuickOpen =
          [weak] {
            // The absent second argument means the palette names no particular value for it; the
            // palette itself passes nothing on from its own state.
            if (auto self = weak.lock()) self->openQuickOpen(false, std::nullopt);
          },
      .showBacklinks =
          [weak] {
            if (auto self = weak.lock()) self->showBacklinksPanel();
          },
      .openAssistant =
          [weak] {
            if (auto self = weak.lock()) self->openAIAssistant();
          },
      .openSettings =
          [weak] {
            if (auto self = weak.lock()) self->openGeneralSettings();
          },
      .pasteClipboardMarkdown = std::move(pasteClipboardMarkdown),
      .showFeedback =
          [weak](const std::string& message) {
            if (auto self = weak.lock()) self->showCommandFeedback(message);
          },
  };
  app.commandPalette_ = CommandPaletteFlow::create(std::move(palette), weak);
}

void FeatureFlowWiring::makeAILauncherFlow(AppController& app) {
  std::weak_ptr<AppController> weak = app.weak_from_this();
  // The launcher controller is shared with the assistant, backlinks and table of contents flows,
  // so a change to its visibility here is seen by all of them.
  AILauncherFlow::Dependencies launcher{
      .launcher = app.aiLauncherController_,
      .accessibilityMonitor = app.accessibilityMonitor_,
      .defaults = app.defaults_,
      .isNotesFrontmost = flag(weak, &AppController::isNotesFrontmost_),
      .isNotesTextAreaFocused = flag(weak, &AppController::isNotesTextAreaFocusedCached_),
      .notesContext = [weak]() -> std::optional<NotesAccessibilityContext> {
        auto self = weak.lock();
        return self ? self->notesAccessibilityContext_.peek() : std::nullopt;
      },
      .isRetainedForAssistant =
          [weak] {
            auto self = weak.lock();
            // The same rule decides here, in the table of contents and in the launcher's park hook
            // whether the launcher may stay. Changing it in one place only would let them
            // disagree.
            return self && launcherRetainedForAssistant(*self);
          },
      .isBlocked =
          [weak] {
            auto self = weak.lock();
            // This test answers true once the coordinator is gone, the reverse of the other flags.
            // A launcher without a coordinator must count as blocked, where false would allow it
            // to appear.
            return !self || self->isAILauncherBlocked();
          },
      .performAction =
          [weak](AILauncherAction action) {
            if (auto self = weak.lock()) self->handleAILauncherAction(action);
          },
      .afterUpdate =
          [weak] {
            // Backlinks follow each launcher update, since their flow works with the same launcher
            // controller and their availability depends on the launcher's actions.
            if (auto self = weak.lock()) self->backlinks_->afterAILauncherUpdate();
          },
      .screenUnderPointer = [] { return AppController::visibleFrameOfScreenUnderMouse(); },
  };
  app.aiLauncher_ = AILauncherFlow::create(std::move(launcher));
}

void FeatureFlowWiring::makeTypingFlows(AppController& app) {
  std::weak_ptr<AppController> weak = app.weak_from_this();
  // The slash session gets its own panel but shares the template cache, the pasteboard restoration
  // and the defaults with the coordinator.
  SlashCommandSession::Dependencies slash{
      .panel = FloatingCommandPanelController::create(),
      .accessibilityMonitor = app.accessibilityMonitor_,
      .noteTemplates = app.noteTemplateCache_,
      .pasteboardRestoration = app.pasteboardRestoration_,
      .defaults = app.defaults_,
      .preferredLanguages = app.preferredLanguages_,
      .hasNotesDatabaseAccess = flag(weak, &AppController::hasNotesDatabaseAccess_),
      .surfaces = app.surfaces_,
      .applyFormatting = [weak](InlineFormattingAction action) -> platform::Task<bool> {
        // The local reference stays in the coroutine's frame and keeps the coordinator alive until
        // the formatting is done. If it is already gone, the result is false, as for a command
        // that was not applied.
        auto self = weak.lock();
        if (!self) co_return false;
        co_return co_await self->formattingToolbar_->applyFormattingCommand(action, false);
      },
      .openAssistant =
          [weak] {
            if (auto self = weak.lock()) self->openAIAssistant();
          },
  };
  // Must be assigned before the typing triggers are built just below, because they copy this
  // pointer instead of looking it up later.
  app.slash_ = SlashCommandSession::create(std::move(slash), weak);
  TypingTriggers::Dependencies typing{
      .slash = app.slash_,
      .accessibilityMonitor = app.accessibilityMonitor_,
      .notesFormatting = app.notesFormatting_,
      .defaults = app.defaults_,
      .isNotesFrontmost = flag(weak, &AppController::isNotesFrontmost_),
      .isNotesTextAreaFocused = flag(weak, &AppController::isNotesTextAreaFocusedCached_),
  };
  app.typing_ = TypingTriggers::create(std::move(typing), weak);
}

void FeatureFlowWiring::makeSkillsLauncherFlow(AppController& app) {
  std::weak_ptr<AppController> weak = app.weak_from_this();
  SkillsLauncherFlow::Dependencies launcher{
      .panel = SkillsLauncherPanelController::create(),
      .skillsCache = app.skillsCache_,
      .selectionCapture = app.selectionCapture_,
      .surfaces = app.surfaces_,
      .defaults = app.defaults_,
      .isNotesFrontmost = flag(weak, &AppController::isNotesFrontmost_),
      .showFeedback =
          [weak](const std::string& message) {
            if (auto self = weak.lock()) self->showCommandFeedback(message);
          },
      .runSkill =
          [weak](const Skill& skill, const SelectionPayload& selection,
                 std::optional<platform::Rect> frame) {
            // The selection and its optional frame are passed through as captured. The inline
            // session takes them from there, and this is a different overload from the one the
            // toolbar calls with a Notes context.
            if (auto self = weak.lock()) self->inlineAI_->startInlineAI(skill, selection, frame);
          },
      .submitPrompt =
          [weak](std::string prompt, const SelectionPayload& selection,
                 std::optional<platform::Rect> frame) {
            if (auto self = weak.lock())
              self->inlineAI_->submitSkillsLauncherPrompt(std::move(prompt), selection, frame);
          },
      .openSkillSettings =
          [weak] {
            if (auto self = weak.lock()) self->openSkillSettings();
          },
      .skillsRefreshed =
          [weak] {
            // The toolbar offers skills from the same cache, so it is refreshed for its last
            // context when the launcher has fetched new ones. Otherwise it would go on showing the
            // old list.
            if (auto self = weak.lock()) self->formattingToolbar_->refreshForLastContext();
          },
  };
  app.skillsLauncher_ = SkillsLauncherFlow::create(std::move(launcher), weak);
}

void FeatureFlowWiring::installSurfaces(AppController& app) {
  std::weak_ptr<AppController> weak = app.weak_from_this();
  // Each hook reaches the coordinator weakly and does nothing once it is gone.
  auto showing = [weak](bool (*test)(AppController&)) {
    // Each test is a plain function pointer, so the lambdas given to it below can capture nothing
    // and must reach everything through the coordinator passed in. A coordinator that is gone
    // counts as not showing.
    return [weak, test] {
      auto self = weak.lock();
      return self && test(*self);
    };
  };
  auto action = [weak](void (*run)(AppController&)) {
    // The counterpart for hooks that act and return nothing. The lock lasts for the whole call, so
    // the coordinator cannot be destroyed halfway through a hook.
    return [weak, run] {
      if (auto self = weak.lock()) run(*self);
    };
  };
  auto& arbiter = *app.surfaces_;
  // Written out and not made with the action helper, because this hook has an argument to pass on.
  arbiter.onLauncherChange = [weak](bool inPlace) {
    if (auto self = weak.lock()) self->updateAILauncher(inPlace);
  };
  arbiter.onKeyInterceptionChange =
      action([](AppController& self) { self.updateKeyboardInterception(); });
  using enum Surface;
  // Only showing and hiding are given for quick open. The arbiter gets no park or restore hook for
  // it, and no window.
  arbiter.attach(
      quickOpen,
      {.isShowing =
           showing([](AppController& self) { return self.quickOpen_->panel()->isShowing(); }),
       .hide = action([](AppController& self) { self.quickOpen_->hideQuickOpenPanel(); })});
  arbiter.attach(
      commandPalette,
      {.isShowing = showing(
           [](AppController& self) { return self.commandPalettePanelController_->isShowing(); }),
       .hide = action([](AppController& self) { self.commandPalettePanelController_->hide(true); }),
       // Out of sight only for its export's save panel: else it goes.
       .park = action([](AppController& self) {
         // While the export's save panel is open the palette is only put out of sight, so that the
         // restore hook can bring it back. In other cases it is closed in the same way as by its
         // hide hook.
         auto& palette = *self.commandPalettePanelController_;
         if (self.commandPalette_->isCommandPaletteExportSavePanelPresented()) {
           palette.hideForNotesDeactivation();
         } else {
           palette.hide(true);
         }
       }),
       .restore = action([](AppController& self) {
         self.commandPalettePanelController_->restoreAfterNotesActivation();
       })});
  // Hiding goes through the flow's dismiss and not straight to its panel, which leaves the flow to
  // end its own state together with the window.
  arbiter.attach(backlinks,
                 {.isShowing = showing(
                      [](AppController& self) { return self.backlinks_->panel()->isPresented(); }),
                  .hide = action([](AppController& self) { self.backlinks_->dismiss(); })});
  arbiter.attach(tableOfContents,
                 {.isShowing = showing([](AppController& self) {
                    return self.tableOfContents_->panel()->isPresented();
                  }),
                  .hide = action([](AppController& self) { self.tableOfContents_->dismiss(); })});
  arbiter.attach(
      skillsLauncher,
      {.isShowing =
           showing([](AppController& self) { return self.skillsLauncher_->panel()->isShowing(); }),
       .hide = action([](AppController& self) { self.skillsLauncher_->panel()->hide(); }),
       .window = [weak]() -> std::shared_ptr<platform::Window> {
         // The window is looked up on each request and is null once the coordinator is gone, so
         // the arbiter must be ready for no window.
         auto self = weak.lock();
         return self ? self->skillsLauncher_->panel()->panel() : nullptr;
       }});
  // Hiding closes the toolbar, while parking uses the flow's separate path for leaving Notes and
  // pairs with the restore hook. Parking with the close call would leave restore with a toolbar
  // already closed.
  arbiter.attach(
      formattingToolbar,
      {.isShowing = showing(
           [](AppController& self) { return self.formattingToolbar_->toolbar()->isShowing(); }),
       .hide = action([](AppController& self) { self.formattingToolbar_->closeInlineToolbar(); }),
       .park =
           action([](AppController& self) { self.formattingToolbar_->hideForNotesDeactivation(); }),
       .restore = action([](AppController& self) {
         self.formattingToolbar_->toolbar()->restoreAfterNotesActivation();
       })});
  arbiter.attach(launcher,
                 {.isShowing = showing(
                      [](AppController& self) { return self.aiLauncherController_->isVisible(); }),
                  .hide = action([](AppController& self) { self.aiLauncherController_->hide(); }),
                  .park = action([](AppController& self) {
                    // On leaving Notes the launcher is updated in place of being hidden if the
                    // assistant still retains it. It has no restore hook: it comes back through
                    // its ordinary update.
                    if (launcherRetainedForAssistant(self)) {
                      self.updateAILauncher(false);
                    } else {
                      self.aiLauncherController_->hide();
                    }
                  })});
  // The session counts from the request until its end, also while its answer is on the way.
  arbiter.attach(inlinePanel, {.isShowing = showing([](AppController& self) {
                                 return self.inlineAI_->keepsLauncherAway();
                               })});
  // Hiding resets the slash command's state and so ends the command. Parking and restoring go to
  // the session itself, which lets an open list survive a short absence from Notes.
  arbiter.attach(
      slashList,
      {.isShowing = showing([](AppController& self) { return self.slash_->isOpen(); }),
       .hide = action([](AppController& self) { self.resetSlashCommandState(); }),
       .park = action([](AppController& self) { self.slash_->parkForNotesDeactivation(); }),
       .restore = action([](AppController& self) { self.slash_->restoreAfterNotesActivation(); })});
  // The assistant has no hide or park hook, so leaving Notes does not put it away through the
  // arbiter, which learns only whether it is visible and which window it has.
  arbiter.attach(assistant, {.isShowing = showing([](AppController& self) {
                               return self.aiPanelController_->isVisible();
                             }),
                             .window = [weak]() -> std::shared_ptr<platform::Window> {
                               auto self = weak.lock();
                               return self ? self->aiPanelController_->panel() : nullptr;
                             }});
}

bool FeatureFlowWiring::launcherRetainedForAssistant(const AppController& app) {
  // An unknown frontmost application does not count as another one. With the assistant visible and
  // retaining, the result is true for Notes, for our own bundle and for no value, but false once a
  // browser is in front.
  const auto& frontmost = app.frontmostBundleIdentifier_;
  const bool anotherApplication = frontmost && *frontmost != kNotesBundleIdentifier &&
                                  *frontmost != platform::Workspace::mainBundle().bundleIdentifier;
  // Retention alone is not enough: the assistant must also be visible at this moment, so a flag
  // left set after the panel has closed does not keep the launcher.
  return !anotherApplication && app.assistant_->retainsLauncher() &&
         app.assistant_->isAIAssistantVisible().peek();
}

// The shared pointer is taken by value so that it lives in the coroutine's frame. The members read
// after the await are then still there, even if the caller's reference is gone.
platform::Task<std::optional<std::string>> FeatureFlowWiring::currentNoteTitle(
    std::shared_ptr<AppController> self) {
  if (!self->currentNoteResolver_) co_return std::nullopt;
  std::optional<CurrentNoteResolution> resolution;
  try {
    resolution = co_await self->currentNoteResolver_->resolve(true);
  } catch (const platform::CancellationError&) {
    // Cancellation is passed on so that the waiting task ends, while any other failure only means
    // that no title is known.
    throw;
  } catch (...) {
    co_return std::nullopt;
  }
  // The remembered metadata is read after the await and may belong to another note. If the
  // resolver gives note B while the metadata is for note A, the result is empty, since A's title
  // would be wrong for B.
  if (!resolution || !self->lastResolvedNoteMetadata_ ||
      self->lastResolvedNoteMetadata_->id != resolution->noteID) {
    co_return std::nullopt;
  }
  co_return self->lastResolvedNoteMetadata_->title;
}

// Turns a finished inline run into the starting point of a chat: what was selected, where it came
// from, the skill, the answer and the place for the panel. It only builds the value;
// openInlineAIConversation shows it.
AIAssistantPanelController::InlineConversation AppController::inlineConversation(
    const InlineAIRequest& request, std::string answer, platform::Rect anchor) {
  using Conversation = AIAssistantPanelController::InlineConversation;
  Conversation conversation;
  conversation.selectedText = request.selectedText;
  // The pointer form of get_if tests for a note without throwing. The other branch uses std::get,
  // which throws for anything but an external application, so a further kind of source would need
  // its own branch here.
  if (const auto* note = std::get_if<AISourceContext::Note>(&request.source.value)) {
    conversation.source = Conversation::Note{note->title};
  } else {
    const auto& application = std::get<AISourceContext::ExternalApp>(request.source.value);
    conversation.source = Conversation::OtherApplication{application.name, application.bundleID};
  }
  conversation.skill = request.skill;
  conversation.answer = std::move(answer);
  // The chat sends the exchange's request again as history, so it keeps the inline run's own
  // instructions and the selection as its reference; a skill whose note does not parse has none.
  try {
    const auto input = InlineAIService::chatHandoffModelInput(request);
    // The last field is left empty, as no value is at hand for it. If building the input throws,
    // turnInput keeps its initial value and the conversation is still returned with its selection,
    // skill and answer.
    conversation.turnInput =
        ChatTurnInput{input.taskInstructions, input.referenceContext, input.request, std::nullopt};
  } catch (const std::exception&) {
  }
  conversation.anchorRect = anchor;
  return conversation;
}

}  // namespace ondrel
