#pragma once
// The coordinator: creates the long-lived services and panels once, in a fixed order, owns them
// for the whole run, holds the running state the settings window and the status item observe, and
// is started once after launch and stopped once at termination by the application delegate.
//
// Construction starts nothing. Every closure handed to a service holds the coordinator weakly.
// State fields are `ui::Observable` and notify only on change. Destruction stops nothing: `stop`
// must have run. Main executor only. docs/architecture.md ("Application shell") lists the
// services in the order they are made.
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/ReleaseAnnouncementWindowController.h"
#include "skillslauncher/SkillsLauncherFlow.h"
#include "assistant/AIAssistantPanelController.h"
#include "assistant/AssistantFlow.h"
#include "chat/ChatHistorySummary.h"
#include "editing/TypingTriggers.h"
#include "formatting/FormattingToolbarFlow.h"
#include "formatting/MarkdownRichTextPasteboardWriter.h"
#include "inline/InlineAISession.h"
#include "navigation/BacklinksFlow.h"
#include "navigation/QuickOpenFlow.h"
#include "navigation/TableOfContentsFlow.h"
#include "notes/NotesQueryService.h"
#include "notes/NotesQuickOpenService.h"
#include "notes/backlinks/BacklinksIndex.h"
#include "notes/content/CurrentNoteResolver.h"
#include "notes/content/NotesContentService.h"
#include "notes/interaction/InlineToolbarMenuStateCache.h"
#include "notes/interaction/NotesAccessibilityContext.h"
#include "notes/interaction/NotesFormattingService.h"
#include "notes/interaction/NotesPresenceService.h"
#include "notes/interaction/QuickOpenKeyboardShortcut.h"
#include "panels/AILauncher.h"
#include "panels/AILauncherFlow.h"
#include "panels/CommandFeedbackPanelController.h"
#include "panels/CommandPaletteFlow.h"
#include "panels/SelectedNoteCommands.h"
#include "panels/SurfaceArbiter.h"
#include "platform/desktop/LoginItemService.h"
#include "platform/desktop/ModalResponse.h"
#include "platform/desktop/Screen.h"
#include "preferences/SettingsEnumerations.h"
#include "settings/SettingsHost.h"
#include "settings/SettingsPane.h"
#include "skills/NoteTemplateCache.h"
#include "skills/NoteTemplatePaste.h"
#include "skills/SkillsCache.h"
#include "system/AccessibilityMonitor.h"
#include "system/AccessibilityPermissionGuideController.h"
#include "system/KeyboardConsumeStore.h"
#include "system/KeyboardMonitor.h"
#include "system/PasteboardRestoration.h"
#include "system/PopClipHandoff.h"
#include "system/SelectionCapture.h"
#include "system/SelectionWriteBack.h"
#include "ui/Observable.h"

namespace ondrel {

namespace platform {
class OpenPanel;
class UserDefaults;
}  // namespace platform

// Why a folder the user picked was not saved as the Notes store grant. The message is the status
// text the user sees.
class ShortcutRecordingSession;

class NotesDatabaseGrantError : public std::exception {
 public:
  enum class Case {
    wrongFolder,     // not the Notes container folder
    bookmarkFailed,  // the grant could not be created
  };
  explicit NotesDatabaseGrantError(Case kind);
  Case kind() const { return kind_; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  Case kind_;
  std::string message_;
};

class AIAccountConnection;

class AppController : public SettingsHost,
                      public FeatureFlowHost,
                      public std::enable_shared_from_this<AppController> {
 public:
  // --- Creation ---------------------------------------------------------------------------------
  struct Dependencies {
    std::shared_ptr<platform::UserDefaults> defaults;                  // standard store when null
    std::shared_ptr<platform::LoginItemService> loginItems;            // the main app's when null
    ReleaseAnnouncementWindowController::Options releaseAnnouncement;  // defaults: as above
    // Languages the system prefers, used when no interface language is stored.
    std::vector<std::string> preferredLanguages;
    // The folder the Notes store grant must name; the Notes container when empty.
    std::filesystem::path notesContainerURL;
    // Checks the Notes store through a grant; the notes index's check when null.
    std::function<platform::Task<bool>(std::optional<NotesBookmarkData>)> verifyNotesDatabaseAccess;
    // Where the assistant keeps its history and files, and its credential store (the defaults
    // above and the notes query service are filled in).
    AIAssistantPanelController::Dependencies assistantPanel;
    // The inline AI service's parts; the coordinator's defaults when no store is given.
    InlineAIService::Options inlineAI;
    // Pastes an inline AI result into Notes as rich text; the pasteboard writer when empty.
    InlineAIWriteBackService::RichTextWriter inlineAIRichTextWriter;
    // The skills snapshot file; "skills-snapshot.json" in the application-support folder when
    // empty.
    std::filesystem::path skillsSnapshotFile;
    // Reads the note selected in Notes; the AppleScript runner's service when null.
    std::shared_ptr<NotesContentService> notesContent;
    // The palette's rich-text paste: the general pasteboard's Markdown pasted as rich text, true
    // when it pasted; `MarkdownRichTextPasteboardWriter::pasteClipboardMarkdown` on the general
    // pasteboard with the coordinator's restoration when empty.
    std::function<platform::Task<bool>()> pasteClipboardMarkdown;
  };

  static std::shared_ptr<AppController> create(Dependencies dependencies = {});
  AppController(const AppController&) = delete;
  AppController& operator=(const AppController&) = delete;

  // --- Lifecycle --------------------------------------------------------------------------------
  void start();
  void stop();
  bool isStarted() const { return started_; }

  // --- User actions -----------------------------------------------------------------------------
  // The Notes store folder grant. Asks the user to pick the Notes container folder in an open
  // panel; returns at once.
  void requestNotesDatabaseAccess() override;
  // Re-checks the store through the saved grant off the main thread; returns at once.
  void refreshNotesDatabaseAccess() override;
  // Checks the saved grant now and applies the result when the check ends, whatever check is newer.
  platform::Task<void> refreshNotesDatabaseAccessNow();

  // Re-reads the Accessibility trust; polls every 0.5 s while it is missing.
  void updateAccessibilityState();
  // Shows the Accessibility list of System Settings with the guide over it when the permission is
  // missing. The guide is made on demand and dropped once the permission is there.
  void requestAccessibilityPermission() override;
  // Dismisses and drops the guide (the window that asked for it is going away).
  void dismissAccessibilityPermissionGuide();

  void setLaunchAtLogin(bool enabled) override;
  // Re-reads the login item's registration (the user may have changed it in System Settings).
  void refreshLaunchAtLoginState() override;
  void setAppLanguage(const std::string& rawValue) override;
  void relaunchApplication() override;

  void updateActivationPolicy();
  static bool hasVisibleNonStatusBarWindow();
  // Shows the pending announcement when it is due; true when it did.
  bool presentReleaseAnnouncementIfDue(std::optional<platform::Screen> screen);
  // Shows the announcement (or the release-notes page) whether or not it is due.
  void showReleaseAnnouncement();

  // The pane the settings window shows.
  void selectSettingsPane(SettingsPane pane) override;
  // --- Settings window (AppControllerSettings.cpp) ----------------------------------------------
  // Reads the five shortcuts from the user defaults, then republishes the key snapshot.
  void loadShortcutSettings() override;
  // The one recording session of the run, made on first use; while it records, the key tap
  // neither swallows nor dispatches a key.
  const std::shared_ptr<ShortcutRecordingSession>& shortcutRecordingSession() override;
  // The toolbar settings changed: the cached menu state and the kept position go, and a shown
  // toolbar fades out, so the next selection shows it with the new settings.
  void resetInlineToolbarAfterSettingsChange() override;
  void openGeneralSettings();
  // The toolbar's and the launcher's gear: the settings window on its Skills pane, the toolbar
  // and the launcher out of the way.
  void openSkillSettings();
  // Re-reads both launcher settings and re-decides the launcher at once.
  void applyAILauncherSettings() override;

  // Acts on one external request (a PopClip hand-off); done once it has been acted on.
  platform::Task<void> handleExternalRequest(OndrelExternalURLRequest request);

  // The command palette and the commands it and the launcher offer.
  void openCommandPalette() { commandPalette_->openCommandPalette(); }
  // The selected note's commands (src/panels), one at a time: starting one cancels the one that
  // runs, and each returns once its task has ended.
  platform::Task<void> copySelectedNoteAsMarkdown() {
    return noteCommands_->copySelectedNoteAsMarkdown();
  }
  platform::Task<void> copySelectedNoteAsPlainText() {
    return noteCommands_->copySelectedNoteAsPlainText();
  }
  platform::Task<void> copySelectedNoteDeeplink() {
    return noteCommands_->copySelectedNoteDeeplink();
  }
  platform::Task<void> exportSelectedNote(bool asPDF) {
    return noteCommands_->exportSelectedNote(asPDF);
  }
  // Hides the palette, focuses the Notes editor (a failed focus stops here and says so) and pastes
  // the clipboard's Markdown as rich text.
  void pasteMarkdownFromClipboard() { commandPalette_->pasteMarkdownFromClipboard(); }
  void handleAILauncherAction(AILauncherAction action);
  // Counts the request and opens the assistant at the caret.
  void openAIAssistant() { assistant_->openAIAssistant(); }
  // Quick open over the focused Notes window, or (global) on the screen under the pointer; other
  // floating surfaces close first. `source` names the opener in the usage event.
  void openQuickOpen(bool isGlobal, std::optional<std::string> source) {
    quickOpen_->openQuickOpen(isGlobal, std::move(source));
  }
  // Stops the quick-open search and closes its panel (with its close callback); for the surfaces
  // that must not show together with it.
  void hideQuickOpenPanel() { quickOpen_->hideQuickOpenPanel(); }
  // Backlinks of the open note and its outline, in panels grown out of the launcher (flows of
  // src/navigation).
  void showBacklinksPanel() { backlinks_->showBacklinksPanel(); }
  void showTableOfContentsPanel();
  platform::Task<void> showTableOfContents() { return tableOfContents_->showTableOfContents(); }
  const std::shared_ptr<BacklinksFlow>& backlinksFlow() const { return backlinks_; }
  const std::shared_ptr<BacklinksPanelController>& backlinksPanelController() const {
    return backlinks_->panel();
  }
  const std::shared_ptr<TableOfContentsPanelController>& tableOfContentsPanelController() const {
    return tableOfContents_->panel();
  }
  const std::shared_ptr<BacklinksIndex>& backlinksIndex() const { return backlinksIndex_; }
  const BacklinksFlowState& backlinksState() const { return backlinks_->state(); }
  void refreshAILauncherBacklinksBadge(std::int64_t delayMilliseconds) {
    backlinks_->refreshAILauncherBacklinksBadge(delayMilliseconds);
  }
  void applyAILauncherBacklinksBadge(std::optional<AILauncherBacklinksBadge> badge,
                                     bool markResolved) {
    backlinks_->applyAILauncherBacklinksBadge(badge, markResolved);
  }
  void resetAILauncherBacklinksBadge() { backlinks_->resetAILauncherBacklinksBadge(); }
  void invalidateAILauncherBacklinksBadge() { backlinks_->invalidateAILauncherBacklinksBadge(); }
  void warmUpBacklinksIndex() { backlinks_->warmUpBacklinksIndex(); }

  // The assistant (src/assistant). Shows the panel at the caret at once, then hands the note's
  // identity over while the same presentation lasts.
  const std::shared_ptr<AssistantFlow>& assistantFlow() const { return assistant_; }
  void openAIAssistantPanel() { assistant_->openAIAssistantPanel(); }
  void openAssistantFromMenuBar() { assistant_->openAssistantFromMenuBar(); }
  void openAIAssistantFromLauncher() { assistant_->openAIAssistantFromLauncher(); }

  // The skills launcher ("Actions") over a selection in another application. Starts the flow for
  // the frontmost application's selection; a second call while one runs replaces it.
  const std::shared_ptr<SkillsLauncherFlow>& skillsLauncher() const { return skillsLauncher_; }
  void launchGlobalSkillsLauncher() { skillsLauncher_->launchGlobalSkillsLauncher(); }
  void showSkillsLauncher(const SelectionPayload& payload) {
    skillsLauncher_->showSkillsLauncher(payload);
  }
  platform::Task<void> openSkillsLauncherForExternalSelection() {
    return skillsLauncher_->openSkillsLauncherForExternalSelection();
  }
  void startSkillsRefreshIfIdle(bool databaseOnly) {
    skillsLauncher_->startSkillsRefreshIfIdle(databaseOnly);
  }

  // Inline AI, one session at a time: a skill or a typed instruction for the Notes selection the
  // context describes (the formatting toolbar's), or for a selection captured in another
  // application (the skills launcher's); then the session's actions.
  // The session lives in src/inline; these forward to it.
  const std::shared_ptr<InlineAISession>& inlineAISession() const { return inlineAI_; }
  platform::Task<void> startInlineAI(Skill skill, NotesAccessibilityContext context) {
    return inlineAI_->startInlineAI(std::move(skill), std::move(context));
  }
  void startInlineAI(Skill skill, SelectionPayload selection,
                     std::optional<platform::Rect> replacementFrame) {
    inlineAI_->startInlineAI(std::move(skill), std::move(selection), replacementFrame);
  }
  platform::Task<void> submitInlineAIPrompt(std::string prompt, NotesAccessibilityContext context) {
    return inlineAI_->submitInlineAIPrompt(std::move(prompt), std::move(context));
  }
  void submitSkillsLauncherPrompt(std::string prompt, SelectionPayload selection,
                                  std::optional<platform::Rect> replacementFrame) {
    inlineAI_->submitSkillsLauncherPrompt(std::move(prompt), std::move(selection),
                                          replacementFrame);
  }
  void stopInlineAI() { inlineAI_->stopInlineAI(); }
  void endInlineAISession(bool cancelTask) { inlineAI_->endInlineAISession(cancelTask); }
  void copyInlineAIResult(std::string text) { inlineAI_->copyInlineAIResult(std::move(text)); }
  void continueInlineAIInChat() { inlineAI_->continueInlineAIInChat(); }
  void retryInlineAI(std::optional<std::string> model = std::nullopt) {
    inlineAI_->retryInlineAI(std::move(model));
  }
  platform::Task<void> applyInlineAIWriteBack(bool insertBelow) {
    return inlineAI_->applyInlineAIWriteBack(insertBelow);
  }

  // --- Accessors: the services and the state the shell's windows observe and tests read ---------
  platform::UserDefaults& defaults() const override { return *defaults_; }
  const std::shared_ptr<platform::UserDefaults>& sharedDefaults() const override {
    return defaults_;
  }
  const std::shared_ptr<ReleaseAnnouncementWindowController>& releaseAnnouncementController()
      const {
    return releaseAnnouncementController_;
  }
  // Follows the Notes process while Notes is frontmost and Accessibility is allowed.
  const std::shared_ptr<AccessibilityMonitor>& accessibilityMonitor() const {
    return accessibilityMonitor_;
  }
  // What the key tap may deliver and consume; republished at every change of its inputs.
  const std::shared_ptr<KeyboardConsumeStore>& keyboardConsumeStore() const {
    return keyboardConsumeStore_;
  }
  // The key monitor (local monitor and key tap), made last.
  const std::shared_ptr<KeyboardMonitor>& keyboardMonitor() const { return keyboardMonitor_; }
  // Created after the observable state; never null once construction returned.
  const std::shared_ptr<NotesQuickOpenService>& notesQuickOpen() const { return notesQuickOpen_; }
  // Local notes queries over the notes index, handed to every provider the factory makes.
  const std::shared_ptr<NotesQueryService>& notesQuery() const { return notesQuery_; }
  // The one way every feature saves and restores the user's pasteboard around a synthetic copy or
  // paste.
  const std::shared_ptr<PasteboardRestorationCoordinator>& pasteboardRestoration() const {
    return pasteboardRestoration_;
  }
  const PopClipHandoffStore& popClipHandoffStore() const { return popClipHandoffStore_; }
  const std::shared_ptr<AccessibilityPermissionGuideController>&
  accessibilityPermissionGuideController() const {
    return accessibilityPermissionGuideController_;
  }
  // The floating panels, made once and kept for the whole run.
  const std::shared_ptr<FloatingCommandPanelController>& floatingCommandPanelController() const {
    return slash_->panel();
  }
  const std::shared_ptr<QuickOpenPanelController>& quickOpenPanelController() const {
    return quickOpen_->panel();
  }
  const std::shared_ptr<QuickOpenSessionService>& quickOpenSession() const {
    return quickOpen_->session();
  }
  const std::shared_ptr<CommandPalettePanelController>& commandPalettePanelController() const {
    return commandPalettePanelController_;
  }
  const std::shared_ptr<CommandFeedbackPanelController>& commandFeedbackPanelController() const {
    return commandFeedbackPanelController_;
  }
  const std::shared_ptr<SurfaceArbiter>& surfaces() const { return surfaces_; }
  const std::shared_ptr<AILauncherPanelController>& aiLauncherController() const {
    return aiLauncherController_;
  }
  const std::shared_ptr<SkillsLauncherPanelController>& skillsLauncherController() const {
    return skillsLauncher_->panel();
  }
  // The assistant's chat panel, made once with the notes query service.
  const std::shared_ptr<AIAssistantPanelController>& aiPanelController() const override {
    return aiPanelController_;
  }
  const std::shared_ptr<InlineAIPanelController>& inlineAIController() const {
    return inlineAI_->panel();
  }
  const std::shared_ptr<InlineFormattingToolbarController>& inlineToolbarController() const {
    return formattingToolbar_->toolbar();
  }
  const std::shared_ptr<FormattingToolbarFlow>& formattingToolbar() const {
    return formattingToolbar_;
  }
  // The run's skills library, shared with the assistant panel.
  const std::shared_ptr<SkillsCache>& skillsCache() const override { return skillsCache_; }

  // The observable state. The status line:
  const ui::Observable<std::string>& statusMessage() const { return statusMessage_; }
  const ui::Observable<bool>& needsRelaunchAfterAppReplaced() const {
    return needsRelaunchAfterAppReplaced_;
  }
  const ui::Observable<bool>& isLaunchAtLoginEnabled() const override {
    return isLaunchAtLoginEnabled_;
  }
  const ui::Observable<std::optional<std::string>>& launchAtLoginError() const override {
    return launchAtLoginError_;
  }
  const ui::Observable<SettingsPane>& selectedSettingsPane() const override {
    return selectedSettingsPane_;
  }
  const ui::Observable<std::set<AILauncherAction>>& aiLauncherActions() const {
    return aiLauncher_->actions();
  }
  // Whether the last applied check found the Notes store readable through the saved grant.
  const ui::Observable<bool>& hasNotesDatabaseAccess() const override {
    return hasNotesDatabaseAccess_;
  }
  // Notes presence and Accessibility.
  const ui::Observable<bool>& isNotesFrontmost() const { return isNotesFrontmost_; }
  const ui::Observable<std::optional<std::int32_t>>& notesProcessIdentifier() const {
    return notesProcessIdentifier_;
  }
  const ui::Observable<bool>& hasAccessibilityPermission() const override {
    return hasAccessibilityPermission_;
  }
  // The key tap exists and is enabled.
  const ui::Observable<bool>& canInterceptKeyboard() const { return canInterceptKeyboard_; }
  // At the last context the Notes editor's text area had the focus.
  const ui::Observable<bool>& isNotesTextAreaFocusedCached() const {
    return isNotesTextAreaFocusedCached_;
  }
  // The last context the Accessibility monitor published.
  const ui::Observable<std::optional<NotesAccessibilityContext>>& notesAccessibilityContext()
      const {
    return notesAccessibilityContext_;
  }
  // What is known of the note selected in Notes while the palette is open.
  const ui::Observable<CommandPaletteSelectionState>& commandPaletteSelectionState() const {
    return commandPalette_->commandPaletteSelectionState();
  }
  const ui::Observable<bool>& isAIAssistantVisible() const {
    return assistant_->isAIAssistantVisible();
  }
  // --- For tests: running work, counts, single steps and setters -------------------------------
  bool isPollingAccessibilityPermission() const { return accessibilityPermissionTimer_.isValid(); }
  // How many snapshots were published, for tests of the republication points.
  int keyboardSnapshotPublications() const { return keyboardSnapshotPublications_; }
  int aiAssistantOpenRequests() const { return assistant_->aiAssistantOpenRequests(); }

  // Steps tests drive on their own: the reactions to Notes presence and to an Accessibility
  // context, the launcher's rules, the assistant's presentation and the inline feedback's anchor.
  void handleNotesPresenceChange(const NotesPresenceState& state);
  // Decides the formatting toolbar for `context`: when it shows, and its active formats completed
  // from the Notes menus 150 ms after the selection settles, cached per selection.
  void refreshInlineToolbar(const NotesAccessibilityContext& context) {
    formattingToolbar_->refreshInlineToolbar(context);
  }
  // The launcher's decisions (src/panels); these forward to them.
  const std::shared_ptr<AILauncherFlow>& aiLauncher() const { return aiLauncher_; }
  void updateAILauncher(bool useEligibleContext = false) override {
    aiLauncher_->updateAILauncher(useEligibleContext);
  }
  bool shouldShowAILauncher(const NotesAccessibilityContext& context) const {
    return aiLauncher_->shouldShowAILauncher(context);
  }
  // Every surface that keeps the formatting toolbar and the launcher away, one term each.
  bool isAILauncherBlocked() const;
  // Attaches every floating surface to the arbiter: how it shows, how it is put away, its window.
  void installSurfaces();
  NotesAccessibilityContext readAILauncherContext() { return aiLauncher_->readAILauncherContext(); }
  platform::Rect aiLauncherAnchorFrame(bool useEligibleContext) {
    return aiLauncher_->aiLauncherAnchorFrame(useEligibleContext);
  }
  std::string showAIAssistantPanel(const AINoteContextSnapshot& snapshot,
                                   bool allowsLauncherRetention, platform::Rect anchorRect) {
    return assistant_->showAIAssistantPanel(snapshot, allowsLauncherRetention, anchorRect);
  }
  // The visible frame of the screen under the pointer, else the main screen's, else an empty
  // rectangle at the pointer.
  static platform::Rect visibleFrameOfScreenUnderMouse();
  // Whether the general pasteboard holds plain text that is not blank.
  static bool clipboardHasText() { return CommandPaletteFlow::clipboardHasText(); }
  // The exchange as the chat panel takes it over, with the inline run's model input.
  static AIAssistantPanelController::InlineConversation inlineConversation(
      const InlineAIRequest& request, std::string answer, platform::Rect anchor);

  // Typing in the Notes editor (src/editing): the slash-command session and the typing triggers.
  const std::shared_ptr<SlashCommandSession>& slashSession() const { return slash_; }
  const std::shared_ptr<TypingTriggers>& typingTriggers() const { return typing_; }
  const std::shared_ptr<NoteTemplateCache>& noteTemplateCache() const override {
    return noteTemplateCache_;
  }
  void resetSlashCommandState() override { slash_->reset(); }
  void performSlashCommand(const SlashCommand& command) { slash_->performSlashCommand(command); }
  platform::Task<bool> insertTemplate(NoteTemplate noteTemplate) {
    return slash_->insertTemplate(std::move(noteTemplate));
  }
  platform::Task<bool> insertTextIntoNotes(std::string text, std::string successMessage,
                                           std::string failureMessage) {
    return slash_->insertTextIntoNotes(std::move(text), std::move(successMessage),
                                       std::move(failureMessage));
  }

  // Replaces the status line; public for tests, which mark it to see that a step leaves it alone.
  void setStatusMessage(std::string message) override { statusMessage_.set(std::move(message)); }
  // Nothing watches the application bundle yet; the status item's relaunch entry is tested by
  // setting the flag that watch will set.
  void setNeedsRelaunchAfterAppReplaced(bool value) { needsRelaunchAfterAppReplaced_.set(value); }
  // The export's save panel is up (tests also set it): the palette stays presented while the
  // panel is the key window.
  void setCommandPaletteExportSavePanelPresented(bool value) {
    commandPalette_->setCommandPaletteExportSavePanelPresented(value);
  }
  // The running selected-note command's identifier; none while the slot is free.
  const std::optional<std::string>& commandPaletteExportTaskID() const {
    return noteCommands_->commandPaletteExportTaskID();
  }
  bool isCommandPaletteExportSavePanelPresented() const {
    return commandPalette_->isCommandPaletteExportSavePanelPresented();
  }
  // The launcher's rules are checked in states no user step reaches in that order (the assistant
  // open beside the launcher away from Notes, no context published while Notes is frontmost).
  void setNotesFrontmost(bool value) { isNotesFrontmost_.set(value); }
  void setRetainsAILauncherForAssistant(bool value) {
    assistant_->setRetainsAILauncherForAssistant(value);
  }
  void setAIAssistantVisible(bool value) { assistant_->setAIAssistantVisible(value); }
  void setNotesAccessibilityContext(std::optional<NotesAccessibilityContext> context) {
    notesAccessibilityContext_.set(std::move(context));
  }

  // --- Chat history (AppControllerChatHistory.cpp) ---------------------------------------------
  // Removes every saved chat and the whole folder of their saved images (waiting for the image
  // store's queue), then refreshes the summary. The conversation on screen stays open but is no
  // longer a saved chat.
  void clearChatHistory() override;
  // How many chats are saved and what they take on disk, as last applied or cleared.
  const ui::Observable<ChatHistorySummary>& chatHistorySummary() const override {
    return chatHistorySummary_;
  }
  // Applies the stored chat-history retention and refreshes the summary.
  void applySettings() override;

 private:
  explicit AppController(Dependencies dependencies);
  std::function<void()> activationPolicyRefresher();

  // --- Notes store grant, presence, Accessibility and keys (AppController.cpp) ------------------
  void handleNotesDatabaseAccessPanelResponse(platform::ModalResponse response,
                                              const platform::OpenPanel& panel);
  std::expected<void, NotesDatabaseGrantError> saveNotesDatabaseAccessGrant(
      const std::filesystem::path& chosen);
  // Replaces `isNotesFrontmost_` and `notesProcessIdentifier_` together; republishes the key
  // snapshot at most once.
  void applyNotesPresenceSnapshot(bool isNotesFrontmost,
                                  std::optional<std::int32_t> processIdentifier);
  void startAccessibilityPermissionPolling();
  void handlePotentialNoteIdentityChange();
  // Sets the grant flag; a new grant lets the backlinks index warm up again.
  void setHasNotesDatabaseAccess(bool readable);
  void handleAccessibilityContextChange(const NotesAccessibilityContext& context);
  void setNotesTextAreaFocusedCached(bool focused);
  // Publishes a new key snapshot and re-decides whether the key tap is wanted.
  void updateKeyboardInterception() override;
  // Re-decides the key tap from `snapshot`, or from the one in the store.
  void updateEventTapRequirement(std::optional<KeyboardConsumeSnapshot> snapshot = std::nullopt);
  void refreshKeyboardInterceptionState();
  // Whether the keys Ondrel handles in the focused Notes editor reach it.
  void showEditorFocusStatus();
  static std::string editorFocusStatus(bool canInterceptKeyboard);
  void handleKeyInput(const KeyInputEvent& event);

  // --- Command palette, confirmation label and launcher (AppControllerPanels.cpp) ---------------
  void showCommandFeedback(const std::string& message);
  // Brings back the panels set aside when Notes went to the background, each only when it is
  // still shown: the palette first, then the slash-command list.
  void restorePanelsAfterNotesActivation();

  // --- The feature flows (AppControllerFlows.cpp) ----------------------------------------------
  void makeFeatureFlows(InlineAIService::Options inlineAI,
                        InlineAIWriteBackService::RichTextWriter richTextWriter,
                        std::function<platform::Task<bool>()> pasteClipboardMarkdown);
  void makeInlineAISession(InlineAIService::Options options,
                           InlineAIWriteBackService::RichTextWriter richTextWriter);
  void makeFormattingToolbarFlow();
  void makeNavigationFlows();
  void makeQuickOpenFlow();
  void makeSelectedNoteCommands();
  void makeCommandPaletteFlow(std::function<platform::Task<bool>()> pasteClipboardMarkdown);
  void makeAILauncherFlow();
  void makeTypingFlows();

  void makeAssistantFlow();
  std::optional<platform::Rect> assistantAnchorAtCaret() {
    return assistant_->assistantAnchorAtCaret();
  }
  // The skills library and the note templates, made once at construction (the skills snapshot
  // file is restored then).
  void makeSkillsAndTemplateCaches(std::function<std::optional<NotesBookmarkData>()> bookmark,
                                   std::filesystem::path snapshotFile);
  void makeSkillsLauncherFlow();
  void openSettings(SettingsPane pane, const char* notification);

  // --- Inline AI (AppControllerInline.cpp) ------------------------------------------------------
  void showInlineAIFeedback(const std::string& message) {
    inlineAI_->showInlineAIFeedback(message);
  }
  void syncInlineAIPanelWithNotesActivation() { inlineAI_->syncInlineAIPanelWithNotesActivation(); }
  platform::Task<std::optional<std::string>> currentNoteTitle();

  // --- Formatting toolbar (src/formatting) ----------------------------------------------------
  void closeInlineToolbar() { formattingToolbar_->closeInlineToolbar(); }
  void dismissInlineToolbarForCurrentSelection() {
    formattingToolbar_->dismissInlineToolbarForCurrentSelection();
  }
  void resetInlineToolbarMenuState() { formattingToolbar_->resetInlineToolbarMenuState(); }

  // --- Owned services and state, in construction order ------------------------------------------
  const std::shared_ptr<ReleaseAnnouncementWindowController> releaseAnnouncementController_;
  // Which application is frontmost; started and stopped with the coordinator.
  const std::shared_ptr<NotesPresenceService> notesPresence_;
  const std::shared_ptr<AccessibilityMonitor> accessibilityMonitor_;
  const std::shared_ptr<KeyboardConsumeStore> keyboardConsumeStore_;
  const std::shared_ptr<CommandPalettePanelController> commandPalettePanelController_;
  const std::shared_ptr<CommandFeedbackPanelController> commandFeedbackPanelController_;
  const std::shared_ptr<AILauncherPanelController> aiLauncherController_;
  // Which floating surface gives way to which, keeps the launcher away and takes the keys
  // (AppControllerFlows.cpp attaches every surface).
  const std::shared_ptr<SurfaceArbiter> surfaces_ = std::make_shared<SurfaceArbiter>();
  // The pasteboard restoration and the selection services that use it.
  const std::shared_ptr<PasteboardRestorationCoordinator> pasteboardRestoration_ =
      PasteboardRestorationCoordinator::create();
  const std::shared_ptr<SelectionCaptureService> selectionCapture_ =
      SelectionCaptureService::create(pasteboardRestoration_);
  const std::shared_ptr<SelectionWriteBackService> selectionWriteBack_ =
      SelectionWriteBackService::create(pasteboardRestoration_,
                                        &MarkdownRichTextPasteboardWriter::writeRichText);
  const PopClipHandoffStore popClipHandoffStore_{
      platform::Workspace::mainBundle().bundleIdentifier.empty()
          ? std::string(PopClipHandoffStore::kDefaultBundleIdentifier)
          : platform::Workspace::mainBundle().bundleIdentifier};
  // The run's skills library and note templates, shared with the assistant panel.
  std::shared_ptr<SkillsCache> skillsCache_;
  std::shared_ptr<NoteTemplateCache> noteTemplateCache_;
  ui::Observable<std::string> frontmostAppName_;
  ui::Observable<std::string> statusMessage_;
  ui::Observable<bool> needsRelaunchAfterAppReplaced_{false};
  ui::Observable<bool> isLaunchAtLoginEnabled_{false};
  ui::Observable<std::optional<std::string>> launchAtLoginError_;
  ui::Observable<SettingsPane> selectedSettingsPane_{SettingsPane::general};
  ui::Observable<std::optional<QuickOpenKeyboardShortcut>> globalQuickOpenShortcut_;
  ui::Observable<std::optional<QuickOpenKeyboardShortcut>> globalSkillsLauncherShortcut_;
  ui::Observable<std::optional<QuickOpenKeyboardShortcut>> commandPaletteShortcut_;
  ui::Observable<std::optional<QuickOpenKeyboardShortcut>> quickOpenShortcut_;
  ui::Observable<std::optional<QuickOpenKeyboardShortcut>> assistantShortcut_;
  ui::Observable<bool> hasNotesDatabaseAccess_{false};
  // Stamp of the newest access check; only the check holding it may apply its result.
  ui::Observable<std::string> notesDatabaseAccessRefreshID_;
  ui::Observable<bool> isNotesFrontmost_{false};
  ui::Observable<std::optional<std::int32_t>> notesProcessIdentifier_;
  ui::Observable<bool> hasAccessibilityPermission_{false};
  ui::Observable<bool> canInterceptKeyboard_{false};
  ui::Observable<bool> isNotesTextAreaFocusedCached_{false};
  ui::Observable<std::optional<NotesAccessibilityContext>> notesAccessibilityContext_;
  // A save panel of the palette's note export is open: leaving Notes for it parks the palette
  // with its query and selection instead of closing it, and Notes coming back restores it.
  std::shared_ptr<NotesContentService> notesContent_;
  // Formatting commands sent to Notes (shortcuts, menu clicks, the active formatting).
  std::shared_ptr<NotesFormattingService> notesFormatting_;
  // Which note is open in Notes, asked of Notes and cached until the identity may have changed;
  // made at start. Inline requests take the note's title from it.
  std::shared_ptr<CurrentNoteResolver> currentNoteResolver_;
  std::shared_ptr<AIAssistantPanelController> aiPanelController_;
  std::shared_ptr<AssistantFlow> assistant_;
  ui::Observable<ChatHistorySummary> chatHistorySummary_;
  // The inline AI session, made once the coordinator is owned.
  std::shared_ptr<InlineAISession> inlineAI_;
  // The formatting toolbar, made once the coordinator is owned.
  std::shared_ptr<FormattingToolbarFlow> formattingToolbar_;
  // The launcher's decisions, made once the coordinator is owned.
  std::shared_ptr<AILauncherFlow> aiLauncher_;
  std::shared_ptr<ShortcutRecordingSession> shortcutRecordingSession_;

  // Typing in the Notes editor, made once the coordinator is owned.
  std::shared_ptr<SlashCommandSession> slash_;
  std::shared_ptr<TypingTriggers> typing_;

  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<platform::LoginItemService> loginItems_;
  std::vector<std::string> preferredLanguages_;
  std::filesystem::path notesContainerURL_;
  std::function<platform::Task<bool>(std::optional<NotesBookmarkData>)> verifyNotesDatabaseAccess_;
  std::shared_ptr<NotesQuickOpenService> notesQuickOpen_;
  std::shared_ptr<NotesQueryService> notesQuery_;
  // Quick open, made once the coordinator is owned.
  std::shared_ptr<QuickOpenFlow> quickOpen_;
  std::shared_ptr<KeyboardMonitor> keyboardMonitor_;
  platform::Task<void> accessibilityPermissionTimer_;
  std::shared_ptr<AccessibilityPermissionGuideController> accessibilityPermissionGuideController_;
  bool isBatchingNotesPresenceSnapshotUpdate_ = false;
  int keyboardSnapshotPublications_ = 0;
  // The selected note's commands, made once the coordinator is owned.
  std::shared_ptr<SelectedNoteCommands> noteCommands_;
  std::shared_ptr<CommandPaletteFlow> commandPalette_;
  std::shared_ptr<SkillsLauncherFlow> skillsLauncher_;
  bool started_ = false;
  std::optional<NotesNoteMetadata> lastResolvedNoteMetadata_;

  // --- Backlinks and the table of contents (src/navigation) ------------------------------------
  void closeBacklinksAndTableOfContentsPanels();

  std::shared_ptr<BacklinksIndex> backlinksIndex_;  // made in the constructor
  std::shared_ptr<BacklinksFlow> backlinks_;
  std::shared_ptr<TableOfContentsFlow> tableOfContents_;
  platform::Task<void> tableOfContentsTask_;
};

}  // namespace ondrel
