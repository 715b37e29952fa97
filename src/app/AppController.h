#pragma once
// The coordinator: creates the long-lived services and panels once, in a fixed order, owns them
// for the whole run, holds the running state the settings window and the status item observe, and
// is started once after launch and stopped once at termination by the application delegate.
//
// Construction starts nothing. Every closure handed to a service holds the coordinator weakly.
// State fields are `ui::Observable` and notify only on change. Destruction stops nothing: `stop`
// must have run. Main executor only. docs/architecture.md ("Application shell") lists the
// services in the order they are made.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/NotesDatabaseGrantError.h"
#include "app/ReleaseAnnouncementWindowController.h"
#include "assistant/AIAssistantPanelController.h"
#include "assistant/AssistantFlow.h"
#include "chat/ChatHistorySummary.h"
#include "formatting/FormattingToolbarFlow.h"
#include "inline/InlineAISession.h"
#include "navigation/BacklinksFlow.h"
#include "navigation/QuickOpenFlow.h"
#include "navigation/TableOfContentsFlow.h"
#include "notes/NotesQueryService.h"
#include "notes/NotesQuickOpenService.h"
#include "notes/backlinks/BacklinksIndex.h"
#include "notes/content/CurrentNoteResolver.h"
#include "notes/content/NotesContentService.h"
#include "notes/interaction/NotesAccessibilityContext.h"
#include "notes/interaction/NotesPresenceService.h"
#include "notes/interaction/QuickOpenKeyboardShortcut.h"
#include "panels/AILauncherFlow.h"
#include "panels/CommandPaletteFlow.h"
#include "panels/SelectedNoteCommands.h"
#include "panels/SurfaceArbiter.h"
#include "platform/desktop/LoginItemService.h"
#include "platform/desktop/ModalResponse.h"
#include "platform/desktop/Screen.h"
#include "settings/SettingsHost.h"
#include "settings/SettingsPane.h"
#include "skillslauncher/SkillsLauncherFlow.h"
#include "system/AccessibilityMonitor.h"
#include "system/AccessibilityPermissionGuideController.h"
#include "system/KeyboardConsumeStore.h"
#include "system/KeyboardMonitor.h"
#include "system/PopClipHandoff.h"
#include "system/SelectionWriteBack.h"
#include "typing/TypingTriggers.h"
#include "ui/Observable.h"

namespace ondrel {

namespace platform {
class OpenPanel;
class UserDefaults;
}  // namespace platform

class ShortcutRecordingSession;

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

  // --- The settings window's side (SettingsHost documents each) -------------------------------
  void requestNotesDatabaseAccess() override;
  void refreshNotesDatabaseAccess() override;
  void requestAccessibilityPermission() override;
  void setLaunchAtLogin(bool enabled) override;
  void refreshLaunchAtLoginState() override;
  void setAppLanguage(const std::string& rawValue) override;
  void relaunchApplication() override;
  void selectSettingsPane(SettingsPane pane) override;
  void loadShortcutSettings() override;
  const std::shared_ptr<ShortcutRecordingSession>& shortcutRecordingSession() override;
  void resetInlineToolbarAfterSettingsChange() override;
  void applyAILauncherSettings() override;
  void applySettings() override;
  void clearChatHistory() override;
  const ui::Observable<ChatHistorySummary>& chatHistorySummary() const override {
    return chatHistorySummary_;
  }

  // --- The shell's own work ---------------------------------------------------------------------
  // Checks the saved grant now and applies the result when the check ends, whatever check is newer.
  platform::Task<void> refreshNotesDatabaseAccessNow();
  // Re-reads the Accessibility trust; polls every 0.5 s while it is missing.
  void updateAccessibilityState();
  // Dismisses and drops the guide (the window that asked for it is going away).
  void dismissAccessibilityPermissionGuide();
  void updateActivationPolicy();
  static bool hasVisibleNonStatusBarWindow();
  // Shows the pending announcement when it is due; true when it did.
  bool presentReleaseAnnouncementIfDue(std::optional<platform::Screen> screen);
  // Shows the announcement (or the release-notes page) whether or not it is due.
  void showReleaseAnnouncement();
  // Acts on one external request (a PopClip hand-off); done once it has been acted on.
  platform::Task<void> handleExternalRequest(OndrelExternalURLRequest request);
  void openGeneralSettings();
  // The toolbar's and the launcher's gear: the settings window on its Skills pane.
  void openSkillSettings();

  // --- The feature flows, each in its feature's library; the entry points the menus, the
  // delegate, the launcher and the settings panes use forward to them ----------------------------
  const std::shared_ptr<CommandPaletteFlow>& commandPalette() const { return commandPalette_; }
  const std::shared_ptr<SelectedNoteCommands>& noteCommands() const { return noteCommands_; }
  const std::shared_ptr<QuickOpenFlow>& quickOpen() const { return quickOpen_; }
  const std::shared_ptr<BacklinksFlow>& backlinksFlow() const { return backlinks_; }
  const std::shared_ptr<TableOfContentsFlow>& tableOfContents() const { return tableOfContents_; }
  const std::shared_ptr<AssistantFlow>& assistantFlow() const { return assistant_; }
  const std::shared_ptr<SkillsLauncherFlow>& skillsLauncher() const { return skillsLauncher_; }
  const std::shared_ptr<InlineAISession>& inlineAISession() const { return inlineAI_; }
  const std::shared_ptr<FormattingToolbarFlow>& formattingToolbar() const {
    return formattingToolbar_;
  }
  const std::shared_ptr<AILauncherFlow>& aiLauncher() const { return aiLauncher_; }
  const std::shared_ptr<SlashCommandSession>& slashSession() const { return slash_; }
  const std::shared_ptr<TypingTriggers>& typingTriggers() const { return typing_; }
  const std::shared_ptr<SurfaceArbiter>& surfaces() const { return surfaces_; }

  void openCommandPalette() { commandPalette_->openCommandPalette(); }
  // Hides the palette, focuses the Notes editor and pastes the clipboard's Markdown as rich text.
  void pasteMarkdownFromClipboard() { commandPalette_->pasteMarkdownFromClipboard(); }
  // Quick open over the focused Notes window, or (global) on the screen under the pointer.
  // `source` names the opener in the usage event.
  void openQuickOpen(bool isGlobal, std::optional<std::string> source) {
    quickOpen_->openQuickOpen(isGlobal, std::move(source));
  }
  void openAIAssistant() { assistant_->openAIAssistant(); }
  void openAssistantFromMenuBar() { assistant_->openAssistantFromMenuBar(); }
  void showBacklinksPanel() { backlinks_->showBacklinksPanel(); }
  void showTableOfContentsPanel();
  void handleAILauncherAction(AILauncherAction action);
  void launchGlobalSkillsLauncher() { skillsLauncher_->launchGlobalSkillsLauncher(); }
  void showSkillsLauncher(const SelectionPayload& payload) {
    skillsLauncher_->showSkillsLauncher(payload);
  }
  void startSkillsRefreshIfIdle(bool databaseOnly) {
    skillsLauncher_->startSkillsRefreshIfIdle(databaseOnly);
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
  // Shows, moves or hides the launcher; `useEligibleContext` when only another panel changed.
  void updateAILauncher(bool useEligibleContext = false) {
    aiLauncher_->decide(useEligibleContext);
  }
  // Publishes a new key snapshot and re-decides whether the key tap is wanted.
  void updateKeyboardInterception();
  // Replaces the status line; public for tests, which mark it to see that a step leaves it alone.
  void setStatusMessage(std::string message) override { statusMessage_.set(std::move(message)); }

  // --- The services and panels, made once and kept for the whole run ----------------------------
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
  const std::shared_ptr<KeyboardMonitor>& keyboardMonitor() const { return keyboardMonitor_; }
  const std::shared_ptr<NotesQuickOpenService>& notesQuickOpen() const { return notesQuickOpen_; }
  // Local notes queries over the notes index, handed to every provider the factory makes.
  const std::shared_ptr<NotesQueryService>& notesQuery() const { return notesQuery_; }
  const std::shared_ptr<BacklinksIndex>& backlinksIndex() const { return backlinksIndex_; }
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
  const std::shared_ptr<AIAssistantPanelController>& aiPanelController() const override {
    return aiPanelController_;
  }
  const std::shared_ptr<SkillsCache>& skillsCache() const override { return skillsCache_; }
  const std::shared_ptr<NoteTemplateCache>& noteTemplateCache() const override {
    return noteTemplateCache_;
  }
  const std::shared_ptr<CommandPalettePanelController>& commandPalettePanelController() const {
    return commandPalettePanelController_;
  }
  const std::shared_ptr<CommandFeedbackPanelController>& commandFeedbackPanelController() const {
    return commandFeedbackPanelController_;
  }
  const std::shared_ptr<AILauncherPanelController>& aiLauncherController() const {
    return aiLauncherController_;
  }
  const std::shared_ptr<InlineAIPanelController>& inlineAIController() const {
    return inlineAI_->panel();
  }

  // --- The state the settings window and the status item observe --------------------------------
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
  // Whether the last applied check found the Notes store readable through the saved grant.
  const ui::Observable<bool>& hasNotesDatabaseAccess() const override {
    return hasNotesDatabaseAccess_;
  }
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

  // --- For tests: single steps, counts and states no user step reaches in that order ------------
  void handleNotesPresenceChange(const NotesPresenceState& state);
  bool isPollingAccessibilityPermission() const { return accessibilityPermissionTimer_.isValid(); }
  // How many snapshots were published, for tests of the republication points.
  int keyboardSnapshotPublications() const { return keyboardSnapshotPublications_; }
  // Every surface that keeps the formatting toolbar and the launcher away, one term each.
  bool isAILauncherBlocked() const { return surfaces_->keepsLauncherAway(); }
  // Nothing watches the application bundle yet; the status item's relaunch entry is tested by
  // setting the flag that watch will set.
  void setNeedsRelaunchAfterAppReplaced(bool value) { needsRelaunchAfterAppReplaced_.set(value); }
  void setNotesFrontmost(bool value) { isNotesFrontmost_.set(value); }
  // The visible frame of the screen under the pointer, else the main screen's, else an empty
  // rectangle at the pointer.
  static platform::Rect visibleFrameOfScreenUnderMouse();
  // The exchange as the chat panel takes it over, with the inline run's model input.
  static AIAssistantPanelController::InlineConversation inlineConversation(
      const InlineAIRequest& request, std::string answer, platform::Rect anchor);
  void setNotesAccessibilityContext(std::optional<NotesAccessibilityContext> context) {
    notesAccessibilityContext_.set(std::move(context));
  }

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
  // Sets the grant flag; a new grant lets the backlinks index warm up again.
  void setHasNotesDatabaseAccess(bool readable);
  void handleAccessibilityContextChange(const NotesAccessibilityContext& context);
  void setNotesTextAreaFocusedCached(bool focused);
  // Re-decides the key tap from `snapshot`, or from the one in the store.
  void updateEventTapRequirement(std::optional<KeyboardConsumeSnapshot> snapshot = std::nullopt);
  void refreshKeyboardInterceptionState();
  // Whether the keys Ondrel handles in the focused Notes editor reach it.
  void showEditorFocusStatus();
  static std::string editorFocusStatus(bool canInterceptKeyboard);
  void handleKeyInput(const KeyInputEvent& event);
  void showCommandFeedback(const std::string& message);
  void openSettings(SettingsPane pane, const char* notification);

  // --- Construction and the feature flows' wiring (AppControllerFlows.cpp) ----------------------
  // The skills library and the note templates (the skills snapshot file is restored then).
  void makeSkillsAndTemplateCaches(std::function<std::optional<NotesBookmarkData>()> bookmark,
                                   std::filesystem::path snapshotFile);
  void makeFeatureFlows(InlineAIService::Options inlineAI,
                        InlineAIWriteBackService::RichTextWriter richTextWriter,
                        std::function<platform::Task<bool>()> pasteClipboardMarkdown);
  friend struct FeatureFlowWiring;

  // --- Owned services and state, in construction order ------------------------------------------
  const std::shared_ptr<ReleaseAnnouncementWindowController> releaseAnnouncementController_;
  // Which application is frontmost; started and stopped with the coordinator.
  const std::shared_ptr<NotesPresenceService> notesPresence_;
  const std::shared_ptr<AccessibilityMonitor> accessibilityMonitor_;
  const std::shared_ptr<KeyboardConsumeStore> keyboardConsumeStore_;
  const std::shared_ptr<CommandPalettePanelController> commandPalettePanelController_;
  const std::shared_ptr<CommandFeedbackPanelController> commandFeedbackPanelController_;
  const std::shared_ptr<AILauncherPanelController> aiLauncherController_;
  // Which floating surface gives way to which, keeps the launcher away and takes the keys.
  const std::shared_ptr<SurfaceArbiter> surfaces_ = std::make_shared<SurfaceArbiter>();
  // The pasteboard restoration and the selection services that use it.
  const std::shared_ptr<PasteboardRestorationCoordinator> pasteboardRestoration_ =
      PasteboardRestorationCoordinator::create();
  const std::shared_ptr<SelectionCaptureService> selectionCapture_ =
      SelectionCaptureService::create(pasteboardRestoration_);
  const std::shared_ptr<SelectionWriteBackService> selectionWriteBack_;
  const PopClipHandoffStore popClipHandoffStore_;
  // The run's skills library and note templates, shared with the assistant panel.
  std::shared_ptr<SkillsCache> skillsCache_;
  std::shared_ptr<NoteTemplateCache> noteTemplateCache_;
  ui::Observable<std::string> frontmostAppName_;
  std::optional<std::string> frontmostBundleIdentifier_;
  ui::Observable<std::string> statusMessage_;
  ui::Observable<bool> needsRelaunchAfterAppReplaced_{false};
  ui::Observable<bool> isLaunchAtLoginEnabled_{false};
  ui::Observable<std::optional<std::string>> launchAtLoginError_;
  ui::Observable<SettingsPane> selectedSettingsPane_{SettingsPane::general};
  // The five shortcuts the key dispatch matches, as last read from the user defaults.
  struct Shortcuts {
    std::optional<QuickOpenKeyboardShortcut> commandPalette, quickOpen, globalQuickOpen, assistant,
        globalSkillsLauncher;
  } shortcuts_;
  ui::Observable<bool> hasNotesDatabaseAccess_{false};
  // Stamp of the newest access check; only the check holding it may apply its result.
  ui::Observable<std::string> notesDatabaseAccessRefreshID_;
  ui::Observable<bool> isNotesFrontmost_{false};
  ui::Observable<std::optional<std::int32_t>> notesProcessIdentifier_;
  ui::Observable<bool> hasAccessibilityPermission_{false};
  ui::Observable<bool> canInterceptKeyboard_{false};
  ui::Observable<bool> isNotesTextAreaFocusedCached_{false};
  ui::Observable<std::optional<NotesAccessibilityContext>> notesAccessibilityContext_;
  std::shared_ptr<NotesContentService> notesContent_;
  // Formatting commands sent to Notes (shortcuts, menu clicks, the active formatting).
  std::shared_ptr<NotesFormattingService> notesFormatting_;
  // Which note is open in Notes, asked of Notes and cached until the identity may have changed;
  // made at start. Inline requests take the note's title from it.
  std::shared_ptr<CurrentNoteResolver> currentNoteResolver_;
  std::optional<NotesNoteMetadata> lastResolvedNoteMetadata_;
  std::shared_ptr<AIAssistantPanelController> aiPanelController_;
  ui::Observable<ChatHistorySummary> chatHistorySummary_;
  std::shared_ptr<ShortcutRecordingSession> shortcutRecordingSession_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<platform::LoginItemService> loginItems_;
  std::vector<std::string> preferredLanguages_;
  std::filesystem::path notesContainerURL_;
  std::function<platform::Task<bool>(std::optional<NotesBookmarkData>)> verifyNotesDatabaseAccess_;
  std::shared_ptr<NotesQuickOpenService> notesQuickOpen_;
  std::shared_ptr<NotesQueryService> notesQuery_;
  std::shared_ptr<BacklinksIndex> backlinksIndex_;
  std::shared_ptr<KeyboardMonitor> keyboardMonitor_;
  platform::Task<void> accessibilityPermissionTimer_;
  std::shared_ptr<AccessibilityPermissionGuideController> accessibilityPermissionGuideController_;
  int keyboardSnapshotPublications_ = 0;
  bool started_ = false;

  // The feature flows, made once the coordinator is owned.
  std::shared_ptr<AssistantFlow> assistant_;
  std::shared_ptr<InlineAISession> inlineAI_;
  std::shared_ptr<FormattingToolbarFlow> formattingToolbar_;
  std::shared_ptr<BacklinksFlow> backlinks_;
  std::shared_ptr<TableOfContentsFlow> tableOfContents_;
  std::shared_ptr<QuickOpenFlow> quickOpen_;
  std::shared_ptr<SelectedNoteCommands> noteCommands_;
  std::shared_ptr<CommandPaletteFlow> commandPalette_;
  std::shared_ptr<AILauncherFlow> aiLauncher_;
  std::shared_ptr<SlashCommandSession> slash_;
  std::shared_ptr<TypingTriggers> typing_;
  std::shared_ptr<SkillsLauncherFlow> skillsLauncher_;
};

}  // namespace ondrel
