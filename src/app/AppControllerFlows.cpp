// The coordinator's wiring of the feature flows: each made once the coordinator is owned, with
// its services and panels and a function for each thing it asks of another feature; every
// function holds the coordinator weakly.
#include "analytics/AnalyticsService.h"
#include "app/AppController.h"
#include "formatting/MarkdownRichTextPasteboardWriter.h"
#include "platform/desktop/Pasteboard.h"
#include "preferences/FeatureSettings.h"

namespace ondrel {

void AppController::makeFeatureFlows(InlineAIService::Options inlineAI,
                                     InlineAIWriteBackService::RichTextWriter richTextWriter,
                                     std::function<platform::Task<bool>()> pasteClipboardMarkdown) {
  makeAssistantFlow();
  makeInlineAISession(std::move(inlineAI), std::move(richTextWriter));
  makeFormattingToolbarFlow();
  makeNavigationFlows();
  makeQuickOpenFlow();
  makeSelectedNoteCommands();
  makeCommandPaletteFlow(std::move(pasteClipboardMarkdown));
  makeAILauncherFlow();
  makeTypingFlows();
  makeSkillsLauncherFlow();
  installSurfaces();
}

void AppController::makeAssistantFlow() {
  std::weak_ptr<AppController> weak = weak_from_this();
  AssistantFlow::Dependencies assistant{
      .panel = aiPanelController_,
      .launcher = aiLauncherController_,
      .surfaces = surfaces_,
      .accessibilityMonitor = accessibilityMonitor_,
      .notesContent = notesContent_,
      .isNotesFrontmost =
          [weak] {
            auto self = weak.lock();
            return self && self->isNotesFrontmost_.peek();
          },
      .frontmostAppName =
          [weak] {
            auto self = weak.lock();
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
            AnalyticsService::shared()->track(
                AnalyticsEvent::assistantMessageSent,
                {{"provider", std::string(rawValue(provider))}, {"model", model}});
          },
      .webFetchCompleted =
          [](const std::map<std::string, std::string>& parameters) {
            AnalyticsService::shared()->track(AnalyticsEvent::webFetchCompleted, parameters);
          },
  };
  assistant_ = AssistantFlow::create(std::move(assistant), weak);
}

void AppController::makeInlineAISession(InlineAIService::Options options,
                                        InlineAIWriteBackService::RichTextWriter richTextWriter) {
  if (!options.userDefaults) options.userDefaults = defaults_;
  std::weak_ptr<AppController> weak = weak_from_this();
  InlineAISession::Dependencies session{
      .service = InlineAIService::create(std::move(options)),
      .panel = InlineAIPanelController::create(),
      .writeBack = InlineAIWriteBackService::create({accessibilityMonitor_->notesEditor(),
                                                     selectionWriteBack_, pasteboardRestoration_,
                                                     std::move(richTextWriter)}),
      .selectionWriteBack = selectionWriteBack_,
      .accessibilityMonitor = accessibilityMonitor_,
      .feedback = commandFeedbackPanelController_,
      .defaults = defaults_,
      .isNotesFrontmost =
          [weak] {
            auto self = weak.lock();
            return self && self->isNotesFrontmost_.peek();
          },
      .currentNoteTitle = [weak]() -> platform::Task<std::optional<std::string>> {
        auto self = weak.lock();
        if (!self) co_return std::nullopt;
        co_return co_await self->currentNoteTitle();
      },
      .closeFormattingToolbar =
          [weak] {
            if (auto self = weak.lock()) self->closeInlineToolbar();
          },
      .giveWayToPanel =
          [weak] {
            if (auto self = weak.lock()) self->surfaces_->present(Surface::inlinePanel);
          },
      .requestSubmitted =
          [](const InlineAIRequest& request) {
            AnalyticsService::shared()->track(AnalyticsEvent::inlineAIRequestSubmitted,
                                              {{"skill", request.skill.analyticsIdentifier()}});
          },
      .continueInChat =
          [weak](const InlineAIRequest& request, std::string answer, platform::Rect anchor) {
            auto self = weak.lock();
            if (!self) return;
            self->assistant_->setRetainsAILauncherForAssistant(false);
            self->aiLauncherController_->hide();
            self->aiPanelController_->openInlineAIConversation(
                inlineConversation(request, std::move(answer), anchor));
          },
      .fallbackAnchor = [] { return visibleFrameOfScreenUnderMouse(); },
  };
  inlineAI_ = InlineAISession::create(std::move(session), weak);
}

void AppController::makeFormattingToolbarFlow() {
  std::weak_ptr<AppController> weak = weak_from_this();
  FormattingToolbarFlow::Dependencies toolbar{
      .toolbar = InlineFormattingToolbarController::create(),
      .accessibilityMonitor = accessibilityMonitor_,
      .notesFormatting = notesFormatting_,
      .defaults = defaults_,
      .isNotesFrontmost =
          [weak] {
            auto self = weak.lock();
            return self && self->isNotesFrontmost_.peek();
          },
      .notesProcessIdentifier = [weak]() -> std::optional<std::int32_t> {
        auto self = weak.lock();
        return self ? self->notesProcessIdentifier_.peek() : std::nullopt;
      },
      .isBlocked =
          [weak] {
            auto self = weak.lock();
            return !self || self->isAILauncherBlocked();
          },
      .syncInlineAIPanel =
          [weak] {
            if (auto self = weak.lock()) self->syncInlineAIPanelWithNotesActivation();
          },
      .offeredSkills =
          [weak] {
            auto self = weak.lock();
            if (!self) return FormattingToolbarFlow::OfferedSkills{};
            const auto& cached = self->skillsCache_->cache->cachedValue();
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
            if (auto self = weak.lock()) (void)self->startInlineAI(skill, context);
          },
      .submitPrompt =
          [weak](std::string prompt, const NotesAccessibilityContext& context) {
            if (auto self = weak.lock())
              (void)self->submitInlineAIPrompt(std::move(prompt), context);
          },
      .openSkillSettings =
          [weak] {
            if (auto self = weak.lock()) self->openSkillSettings();
          },
  };
  formattingToolbar_ = FormattingToolbarFlow::create(std::move(toolbar), weak);
}

void AppController::makeNavigationFlows() {
  std::weak_ptr<AppController> weak = weak_from_this();
  auto isNotesFrontmost = [weak] {
    auto self = weak.lock();
    return self && self->isNotesFrontmost_.peek();
  };
  BacklinksFlow::Dependencies backlinks{
      .panel = BacklinksPanelController::create(),
      .index = backlinksIndex_,
      .launcher = aiLauncherController_,
      .accessibilityMonitor = accessibilityMonitor_,
      .currentNoteResolver = [weak]() -> std::shared_ptr<CurrentNoteResolver> {
        auto self = weak.lock();
        return self ? self->currentNoteResolver_ : nullptr;
      },
      .isEnabled =
          [weak] {
            auto self = weak.lock();
            return self &&
                   self->aiLauncher_->actions().peek().contains(AILauncherAction::backlinks);
          },
      .isNotesFrontmost = isNotesFrontmost,
      .hasNotesDatabaseAccess =
          [weak] {
            auto self = weak.lock();
            return self && self->hasNotesDatabaseAccess_.peek();
          },
      .giveWayToPanel =
          [weak] {
            if (auto self = weak.lock()) self->surfaces_->present(Surface::backlinks);
          },
      .dismissTableOfContents =
          [weak] {
            if (auto self = weak.lock()) self->tableOfContents_->dismiss();
          },
  };
  backlinks_ = BacklinksFlow::create(std::move(backlinks), weak);
  TableOfContentsFlow::Dependencies tableOfContents{
      .panel = TableOfContentsPanelController::create(),
      .launcher = aiLauncherController_,
      .accessibilityMonitor = accessibilityMonitor_,
      .isNotesContext =
          [weak] {
            auto self = weak.lock();
            return self && (self->isNotesFrontmost_.peek() ||
                            (self->assistant_->retainsLauncher() &&
                             self->assistant_->isAIAssistantVisible().peek()));
          },
      .giveWayToPanel =
          [weak] {
            if (auto self = weak.lock()) self->surfaces_->present(Surface::tableOfContents);
          },
  };
  tableOfContents_ = TableOfContentsFlow::create(std::move(tableOfContents), weak);
}

void AppController::makeQuickOpenFlow() {
  std::weak_ptr<AppController> weak = weak_from_this();
  QuickOpenFlow::Dependencies quickOpen{
      .panel = QuickOpenPanelController::create(defaults_),
      .session = QuickOpenSessionService::create(notesQuickOpen_),
      .notesQuickOpen = notesQuickOpen_,
      .accessibilityMonitor = accessibilityMonitor_,
      .giveWayToPanel =
          [weak] {
            if (auto self = weak.lock()) self->surfaces_->present(Surface::quickOpen);
          },
      .opened =
          [](const std::string& source) {
            AnalyticsService::shared()->track(AnalyticsEvent::quickOpenOpened,
                                              {{"source", source}});
          },
      .resultOpened =
          [weak](bool isNote) {
            AnalyticsService::shared()->track(AnalyticsEvent::quickOpenResultOpened,
                                              {{"resultType", isNote ? "note" : "folder"}});
            if (auto self = weak.lock()) {
              AnalyticsService::shared()->recordFirstNotesAction(FirstNotesAction::quickOpen,
                                                                 *self->defaults_);
            }
          },
      .screenUnderPointer = [] { return visibleFrameOfScreenUnderMouse(); },
  };
  quickOpen_ = QuickOpenFlow::create(std::move(quickOpen), weak);
}

void AppController::makeSelectedNoteCommands() {
  std::weak_ptr<AppController> weak = weak_from_this();
  SelectedNoteCommands::Dependencies commands{
      .palette = commandPalettePanelController_,
      .notesContent = notesContent_,
      .notesQuickOpen = notesQuickOpen_,
      .showFeedback =
          [weak](const std::string& message) {
            if (auto self = weak.lock()) self->showCommandFeedback(message);
          },
      .setExportSavePanelPresented =
          [weak](bool presented) {
            if (auto self = weak.lock()) self->setCommandPaletteExportSavePanelPresented(presented);
          },
  };
  noteCommands_ = SelectedNoteCommands::create(std::move(commands), weak);
}

void AppController::makeCommandPaletteFlow(
    std::function<platform::Task<bool>()> pasteClipboardMarkdown) {
  if (!pasteClipboardMarkdown) {
    pasteClipboardMarkdown = [restoration = pasteboardRestoration_] {
      return MarkdownRichTextPasteboardWriter::pasteClipboardMarkdown(
          restoration, platform::Pasteboard::general());
    };
  }
  std::weak_ptr<AppController> weak = weak_from_this();
  CommandPaletteFlow::Dependencies palette{
      .palette = commandPalettePanelController_,
      .noteCommands = noteCommands_,
      .accessibilityMonitor = accessibilityMonitor_,
      .currentNoteResolver = [weak]() -> std::shared_ptr<CurrentNoteResolver> {
        auto self = weak.lock();
        return self ? self->currentNoteResolver_ : nullptr;
      },
      .hasAccessibilityPermission =
          [weak] {
            auto self = weak.lock();
            return self && self->hasAccessibilityPermission_.peek();
          },
      .hasNotesDatabaseAccess =
          [weak] {
            auto self = weak.lock();
            return self && self->hasNotesDatabaseAccess_.peek();
          },
      .quickOpenShortcut = [weak]() -> std::optional<QuickOpenKeyboardShortcut> {
        auto self = weak.lock();
        return self ? self->quickOpenShortcut_.peek() : std::nullopt;
      },
      .caretAnchor = [weak]() -> std::optional<platform::Rect> {
        auto self = weak.lock();
        return self ? self->assistantAnchorAtCaret() : std::nullopt;
      },
      .screenUnderPointer = [] { return visibleFrameOfScreenUnderMouse(); },
      .giveWayToPalette =
          [weak] {
            if (auto self = weak.lock()) self->surfaces_->present(Surface::commandPalette);
          },
      .openQuickOpen =
          [weak] {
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
  commandPalette_ = CommandPaletteFlow::create(std::move(palette), weak);
}

void AppController::makeAILauncherFlow() {
  std::weak_ptr<AppController> weak = weak_from_this();
  AILauncherFlow::Dependencies launcher{
      .launcher = aiLauncherController_,
      .accessibilityMonitor = accessibilityMonitor_,
      .defaults = defaults_,
      .isNotesFrontmost =
          [weak] {
            auto self = weak.lock();
            return self && self->isNotesFrontmost_.peek();
          },
      .isNotesTextAreaFocused =
          [weak] {
            auto self = weak.lock();
            return self && self->isNotesTextAreaFocusedCached_.peek();
          },
      .notesContext = [weak]() -> std::optional<NotesAccessibilityContext> {
        auto self = weak.lock();
        return self ? self->notesAccessibilityContext_.peek() : std::nullopt;
      },
      .isRetainedForAssistant =
          [weak] {
            auto self = weak.lock();
            return self && self->assistant_->retainsLauncher() &&
                   self->assistant_->isAIAssistantVisible().peek();
          },
      .isBlocked =
          [weak] {
            auto self = weak.lock();
            return !self || self->isAILauncherBlocked();
          },
      .performAction =
          [weak](AILauncherAction action) {
            if (auto self = weak.lock()) self->handleAILauncherAction(action);
          },
      .afterUpdate =
          [weak] {
            if (auto self = weak.lock()) self->backlinks_->afterAILauncherUpdate();
          },
      .screenUnderPointer = [] { return visibleFrameOfScreenUnderMouse(); },
  };
  aiLauncher_ = AILauncherFlow::create(std::move(launcher));
}

void AppController::makeTypingFlows() {
  std::weak_ptr<AppController> weak = weak_from_this();
  SlashCommandSession::Dependencies slash{
      .panel = FloatingCommandPanelController::create(),
      .accessibilityMonitor = accessibilityMonitor_,
      .noteTemplates = noteTemplateCache_,
      .pasteboardRestoration = pasteboardRestoration_,
      .defaults = defaults_,
      .preferredLanguages = preferredLanguages_,
      .hasNotesDatabaseAccess =
          [weak] {
            auto self = weak.lock();
            return self && self->hasNotesDatabaseAccess_.peek();
          },
      .giveWayToList =
          [weak] {
            if (auto self = weak.lock()) self->closeInlineToolbar();
          },
      .applyFormatting = [weak](InlineFormattingAction action) -> platform::Task<bool> {
        auto self = weak.lock();
        if (!self) co_return false;
        co_return co_await self->formattingToolbar_->applyFormattingCommand(action, false);
      },
      .openAssistant =
          [weak] {
            if (auto self = weak.lock()) self->openAIAssistant();
          },
  };
  slash_ = SlashCommandSession::create(std::move(slash), weak);
  TypingTriggers::Dependencies typing{
      .slash = slash_,
      .accessibilityMonitor = accessibilityMonitor_,
      .notesFormatting = notesFormatting_,
      .defaults = defaults_,
      .isNotesFrontmost =
          [weak] {
            auto self = weak.lock();
            return self && self->isNotesFrontmost_.peek();
          },
      .isNotesTextAreaFocused =
          [weak] {
            auto self = weak.lock();
            return self && self->isNotesTextAreaFocusedCached_.peek();
          },
  };
  typing_ = TypingTriggers::create(std::move(typing), weak);
}

void AppController::makeSkillsLauncherFlow() {
  std::weak_ptr<AppController> weak = weak_from_this();
  SkillsLauncherFlow::Dependencies launcher{
      .panel = SkillsLauncherPanelController::create(),
      .skillsCache = skillsCache_,
      .selectionCapture = selectionCapture_,
      .surfaces = surfaces_,
      .defaults = defaults_,
      .isNotesFrontmost =
          [weak] {
            auto self = weak.lock();
            return self && self->isNotesFrontmost_.peek();
          },
      .showFeedback =
          [weak](const std::string& message) {
            if (auto self = weak.lock()) self->showCommandFeedback(message);
          },
      .runSkill =
          [weak](const Skill& skill, const SelectionPayload& selection,
                 std::optional<platform::Rect> frame) {
            if (auto self = weak.lock()) self->startInlineAI(skill, selection, frame);
          },
      .submitPrompt =
          [weak](std::string prompt, const SelectionPayload& selection,
                 std::optional<platform::Rect> frame) {
            if (auto self = weak.lock())
              self->submitSkillsLauncherPrompt(std::move(prompt), selection, frame);
          },
      .openSkillSettings =
          [weak] {
            if (auto self = weak.lock()) self->openSkillSettings();
          },
      .skillsRefreshed =
          [weak] {
            if (auto self = weak.lock()) self->formattingToolbar_->refreshForLastContext();
          },
  };
  skillsLauncher_ = SkillsLauncherFlow::create(std::move(launcher), weak);
}

void AppController::installSurfaces() {
  std::weak_ptr<AppController> weak = weak_from_this();
  // Each hook reaches the coordinator weakly and does nothing once it is gone.
  auto showing = [weak](bool (*test)(AppController&)) {
    return [weak, test] {
      auto self = weak.lock();
      return self && test(*self);
    };
  };
  auto action = [weak](void (*run)(AppController&)) {
    return [weak, run] {
      if (auto self = weak.lock()) run(*self);
    };
  };
  auto& arbiter = *surfaces_;
  arbiter.onLauncherChange = action([](AppController& self) { self.updateAILauncher(); });
  arbiter.onKeyInterceptionChange =
      action([](AppController& self) { self.updateKeyboardInterception(); });
  using enum Surface;
  arbiter.attach(quickOpen,
                 {.isShowing = showing([](AppController& self) {
                    return self.quickOpenPanelController()->isShowing();
                  }),
                  .hide = action([](AppController& self) { self.hideQuickOpenPanel(); })});
  arbiter.attach(commandPalette, {.isShowing = showing([](AppController& self) {
                                    return self.commandPalettePanelController_->isShowing();
                                  }),
                                  .hide = action([](AppController& self) {
                                    self.commandPalettePanelController_->hide(true);
                                  })});
  arbiter.attach(backlinks,
                 {.isShowing = showing([](AppController& self) {
                    return self.backlinksPanelController()->isPresented();
                  }),
                  .hide = action([](AppController& self) { self.backlinks_->dismiss(); })});
  arbiter.attach(tableOfContents,
                 {.isShowing = showing([](AppController& self) {
                    return self.tableOfContentsPanelController()->isPresented();
                  }),
                  .hide = action([](AppController& self) { self.tableOfContents_->dismiss(); })});
  arbiter.attach(
      skillsLauncher,
      {.isShowing = showing(
           [](AppController& self) { return self.skillsLauncherController()->isShowing(); }),
       .hide = action([](AppController& self) { self.skillsLauncherController()->hide(); }),
       .window = [weak]() -> std::shared_ptr<platform::Window> {
         auto self = weak.lock();
         return self ? self->skillsLauncherController()->panel() : nullptr;
       }});
  arbiter.attach(formattingToolbar,
                 {.isShowing = showing([](AppController& self) {
                    return self.inlineToolbarController()->isShowing();
                  }),
                  .hide = action([](AppController& self) { self.closeInlineToolbar(); })});
  arbiter.attach(launcher,
                 {.isShowing = showing(
                      [](AppController& self) { return self.aiLauncherController_->isVisible(); }),
                  .hide = action([](AppController& self) { self.aiLauncherController_->hide(); })});
  // The session counts from the request until its end, also while its answer is on the way.
  arbiter.attach(inlinePanel, {.isShowing = showing([](AppController& self) {
                                 return self.inlineAI_->keepsLauncherAway();
                               })});
  arbiter.attach(slashList,
                 {.isShowing = showing([](AppController& self) { return self.slash_->isOpen(); }),
                  .hide = action([](AppController& self) { self.resetSlashCommandState(); })});
  arbiter.attach(assistant, {.isShowing = showing([](AppController& self) {
                               return self.aiPanelController_->isVisible();
                             }),
                             .window = [weak]() -> std::shared_ptr<platform::Window> {
                               auto self = weak.lock();
                               return self ? self->aiPanelController_->panel() : nullptr;
                             }});
}

platform::Task<std::optional<std::string>> AppController::currentNoteTitle() {
  auto self = shared_from_this();
  if (!currentNoteResolver_) co_return std::nullopt;
  std::optional<CurrentNoteResolution> resolution;
  try {
    resolution = co_await currentNoteResolver_->resolve(true);
  } catch (const platform::CancellationError&) {
    throw;
  } catch (...) {
    co_return std::nullopt;
  }
  if (!resolution || !lastResolvedNoteMetadata_ ||
      lastResolvedNoteMetadata_->id != resolution->noteID) {
    co_return std::nullopt;
  }
  co_return lastResolvedNoteMetadata_->title;
}

AIAssistantPanelController::InlineConversation AppController::inlineConversation(
    const InlineAIRequest& request, std::string answer, platform::Rect anchor) {
  using Conversation = AIAssistantPanelController::InlineConversation;
  Conversation conversation;
  conversation.selectedText = request.selectedText;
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
    conversation.turnInput =
        ChatTurnInput{input.taskInstructions, input.referenceContext, input.request, std::nullopt};
  } catch (const std::exception&) {
  }
  conversation.anchorRect = anchor;
  return conversation;
}

}  // namespace ondrel
