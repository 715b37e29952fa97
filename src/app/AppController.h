#pragma once
// The coordinator: creates the long-lived services and panels once, in a fixed order, owns them
// for the whole run, holds the running state the settings window and the status item observe, and
// is started once after launch and stopped once at termination by the application delegate.
//
// Construction starts nothing. Every closure handed to a service holds the coordinator weakly.
// State fields are `ui::Observable` and notify only on change. Destruction stops nothing: `stop`
// must have run. Main executor only. The services of subsystems that are not built yet are listed
// in docs/architecture.md ("Application shell").
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/ReleaseAnnouncementWindowController.h"
#include "assistant/AIAssistantPanelController.h"
#include "chat/ChatHistorySummary.h"
#include "inline/InlineAIPanelController.h"
#include "inline/InlineAIRequest.h"
#include "inline/InlineAIService.h"
#include "inline/InlineAIWriteBackService.h"
#include "formatting/InlineFormattingToolbar.h"
#include "notes/interaction/InlineToolbarMenuStateCache.h"
#include "notes/content/CurrentNoteResolver.h"
#include "notes/interaction/NotesAccessibilityContext.h"
#include "notes/interaction/NotesPresenceService.h"
#include "skills/NoteTemplateCache.h"
#include "skills/SkillsCache.h"
#include "skills/launcher/SkillsLauncherPanel.h"
#include "system/AccessibilityMonitor.h"
#include "system/AccessibilityPermissionGuideController.h"
#include "system/KeyboardConsumeStore.h"
#include "system/KeyboardMonitor.h"
#include "system/PasteboardRestoration.h"
#include "system/PopClipHandoff.h"
#include "system/SelectionCapture.h"
#include "system/SelectionWriteBack.h"
#include "app/SettingsPane.h"
#include "notes/interaction/QuickOpenKeyboardShortcut.h"
#include "preferences/SettingsEnumerations.h"
#include "notes/NotesQueryService.h"
#include "notes/NotesQuickOpenService.h"
#include "notes/content/NotesContentService.h"
#include "notes/interaction/NotesFormattingService.h"
#include "panels/AILauncher.h"
#include "panels/CommandFeedbackPanelController.h"
#include "panels/CommandPalettePanelController.h"
#include "panels/SlashCommandPanel.h"
#include "platform/desktop/LoginItemService.h"
#include "platform/desktop/ModalResponse.h"
#include "platform/desktop/Screen.h"
#include "ui/Observable.h"

namespace ondrel {

namespace platform {
class OpenPanel;
class UserDefaults;
}  // namespace platform

// Why a folder the user picked was not saved as the Notes store grant. The message is the status
// text the user sees.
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

class AppController : public std::enable_shared_from_this<AppController> {
 public:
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
    // The skills snapshot file; "skills-snapshot.json" in the application-support folder when empty.
    std::filesystem::path skillsSnapshotFile;
    // The palette's rich-text paste: the general pasteboard's Markdown pasted as rich text, true
    // when it pasted; `MarkdownRichTextPasteboardWriter::pasteClipboardMarkdown` on the general
    // pasteboard with the coordinator's restoration when empty.
    std::function<platform::Task<bool>()> pasteClipboardMarkdown;
    // Reads the note selected in Notes; the AppleScript runner's service when null.
    std::shared_ptr<NotesContentService> notesContent;
  };

  static std::shared_ptr<AppController> create(Dependencies dependencies = {});
  AppController(const AppController&) = delete;
  AppController& operator=(const AppController&) = delete;

  // --- Owned services, in construction order ----------------------------------------------------
  const std::shared_ptr<ReleaseAnnouncementWindowController> releaseAnnouncementController;
  // Which application is frontmost; started and stopped with the coordinator.
  const std::shared_ptr<NotesPresenceService> notesPresence;
  // Follows the Notes process while Notes is frontmost and Accessibility is allowed.
  const std::shared_ptr<AccessibilityMonitor> accessibilityMonitor;
  // What the key tap may deliver and consume; republished at every change of its inputs.
  const std::shared_ptr<KeyboardConsumeStore> keyboardConsumeStore;
  // Created after the observable state; never null once construction returned.
  const std::shared_ptr<NotesQuickOpenService>& notesQuickOpen() const { return notesQuickOpen_; }
  // Local notes queries over the notes index, handed to every provider the factory makes.
  const std::shared_ptr<NotesQueryService>& notesQuery() const { return notesQuery_; }
  // The floating panels, made once and kept for the whole run.
  const std::shared_ptr<FloatingCommandPanelController> floatingCommandPanelController;
  const std::shared_ptr<CommandPalettePanelController> commandPalettePanelController;
  const std::shared_ptr<CommandFeedbackPanelController> commandFeedbackPanelController;
  const std::shared_ptr<AILauncherPanelController> aiLauncherController;
  // The one way every feature saves and restores the user's pasteboard around a synthetic copy or
  // paste, and the selection services that use it.
  const std::shared_ptr<PasteboardRestorationCoordinator> pasteboardRestoration =
      PasteboardRestorationCoordinator::create();
  const std::shared_ptr<SelectionCaptureService> selectionCapture = SelectionCaptureService::create(pasteboardRestoration);
  const std::shared_ptr<SelectionWriteBackService> selectionWriteBack =
      SelectionWriteBackService::create(pasteboardRestoration);
  const PopClipHandoffStore popClipHandoffStore{
      platform::Workspace::mainBundle().bundleIdentifier.empty()
          ? std::string(PopClipHandoffStore::kDefaultBundleIdentifier)
          : platform::Workspace::mainBundle().bundleIdentifier};
  // Acts on one external request (a PopClip hand-off); done once it has been acted on.
  platform::Task<void> handleExternalRequest(OndrelExternalURLRequest request);
  // The skills launcher ("Actions") over a selection in another application, made once.
  const std::shared_ptr<SkillsLauncherPanelController> skillsLauncherController =
      SkillsLauncherPanelController::create();
  // The selection the skills launcher shows for; none while it is hidden.
  ui::Observable<std::optional<SelectionPayload>> skillsLauncherSelection;
  // The skills it offers: the skills cache's current ones in picker order, renewed by every skills
  // refresh while the launcher shows.
  ui::Observable<std::vector<Skill>> skillsLauncherSkills;
  void showSkillsLauncher(const SelectionPayload& payload);

  // --- Skills and templates (AppControllerSkills.cpp) ----------------------------------------------
  // The run's skills library and note templates, shared with the assistant panel.
  std::shared_ptr<SkillsCache> skillsCache;
  std::shared_ptr<NoteTemplateCache> noteTemplateCache;
  // Synchronizes the skills cache unless a refresh runs: from the store only (the launcher opening)
  // or the standard way (the Notes selection changed). Empty when none runs.
  void startSkillsRefreshIfIdle(bool databaseOnly);
  platform::Task<void> skillsRefreshTask;
  // The selection the formatting toolbar last looked for new skills for.
  std::optional<NotesAccessibilityContext::InlineToolbarSelectionIdentity> lastSkillsSynchronizationSelectionIdentity;
  // The toolbar's and the launcher's gear: the settings window on its Skills pane, the toolbar
  // and the launcher out of the way.
  void openSkillSettings();

  // The key monitor (local monitor and key tap), made last.
  const std::shared_ptr<KeyboardMonitor>& keyboardMonitor() const { return keyboardMonitor_; }

  // --- Observable state
  // ---------------------------------------------------------------------------
  ui::Observable<std::string> frontmostAppName;
  ui::Observable<std::string> statusMessage;
  ui::Observable<bool> needsRelaunchAfterAppReplaced{false};
  ui::Observable<bool> isLaunchAtLoginEnabled{false};
  ui::Observable<std::optional<std::string>> launchAtLoginError;
  ui::Observable<SettingsPane> selectedSettingsPane{SettingsPane::general};
  ui::Observable<std::optional<QuickOpenKeyboardShortcut>> globalQuickOpenShortcut;
  ui::Observable<std::optional<QuickOpenKeyboardShortcut>> globalSkillsLauncherShortcut;
  ui::Observable<std::optional<QuickOpenKeyboardShortcut>> commandPaletteShortcut;
  ui::Observable<std::optional<QuickOpenKeyboardShortcut>> quickOpenShortcut;
  ui::Observable<std::optional<QuickOpenKeyboardShortcut>> assistantShortcut;
  ui::Observable<AILauncherVisibility> aiLauncherVisibility{
      AILauncherVisibility::alwaysWhenNotesActive};
  ui::Observable<std::set<AILauncherAction>> aiLauncherActions;
  // Whether the last applied check found the Notes store readable through the saved grant.
  ui::Observable<bool> hasNotesDatabaseAccess{false};
  // Stamp of the newest access check; only the check holding it may apply its result.
  ui::Observable<std::string> notesDatabaseAccessRefreshID;
  // Notes presence and Accessibility.
  ui::Observable<bool> isNotesFrontmost{false};
  ui::Observable<std::optional<std::int32_t>> notesProcessIdentifier;
  ui::Observable<bool> hasAccessibilityPermission{false};
  // The key tap exists and is enabled.
  ui::Observable<bool> canInterceptKeyboard{false};
  // At the last context the Notes editor's text area had the focus.
  ui::Observable<bool> isNotesTextAreaFocusedCached{false};
  // The last context the Accessibility monitor published.
  ui::Observable<std::optional<NotesAccessibilityContext>> notesAccessibilityContext;

  // A save panel of the palette's note export is open: leaving Notes for it parks the palette
  // with its query and selection instead of closing it, and Notes coming back restores it.
  ui::Observable<bool> isCommandPaletteExportSavePanelPresented{false};

  // What is known of the note selected in Notes while the palette is open.
  ui::Observable<CommandPaletteSelectionState> commandPaletteSelectionState{
      CommandPaletteSelectionState::checking};

  void setStatusMessage(std::string message) { statusMessage.set(std::move(message)); }

  // --- Command palette, confirmation label and launcher ------------------------------------------
  void openCommandPalette();
  std::vector<CommandPaletteCommand> commandPaletteCommands(const std::string& query) const;
  CommandPaletteAvailabilityContext commandPaletteAvailabilityContext() const;
  void refreshCommandPaletteContext();
  platform::Task<void> executeCommandPaletteCommand(CommandPaletteCommand command);
  void showCommandFeedback(const std::string& message);
  // Hides the palette, focuses the Notes editor (a failed focus stops here and says so) and pastes
  // the clipboard's Markdown as rich text.
  void pasteMarkdownFromClipboard();
  void copySelectedNote(bool asMarkdown);
  // Shows, moves or hides the launcher from the last Accessibility context and the settings.
  void updateAILauncher();
  bool shouldShowAILauncher(const NotesAccessibilityContext& context) const;
  // AppControllerLauncher.cpp: the surfaces that keep the launcher away, and a Notes context read
  // from Accessibility when no published one is at hand.
  bool isAILauncherBlockedByOtherSurface() const;
  NotesAccessibilityContext readAILauncherContext();
  void handleAILauncherAction(AILauncherAction action);
  // Re-reads both launcher settings and re-decides the launcher at once.
  void applyAILauncherSettings();
  // The visible frame of the screen under the pointer, else the main screen's, else an empty
  // rectangle at the pointer.
  static platform::Rect visibleFrameOfScreenUnderMouse();
  // Whether the general pasteboard holds plain text that is not blank.
  static bool clipboardHasText();

  // Counts the request and opens the assistant at the caret.
  void openAIAssistant();
  // Their panels are not built yet; they do nothing.
  void openQuickOpen(bool isGlobal, std::optional<std::string> source);
  void showBacklinksPanel();
  void showTableOfContentsPanel();
  void copySelectedNoteDeeplink();
  void exportSelectedNote(bool asPDF);
  void openGeneralSettings();
  int aiAssistantOpenRequests() const { return aiAssistantOpenRequests_; }
  // Reads the note selected in Notes.
  std::shared_ptr<NotesContentService> notesContent;
  // Formatting commands sent to Notes (shortcuts, menu clicks, the active formatting).
  std::shared_ptr<NotesFormattingService> notesFormatting;
  // Which note is open in Notes, asked of Notes and cached until the identity may have changed;
  // made at start. Inline requests take the note's title from it.
  std::shared_ptr<CurrentNoteResolver> currentNoteResolver;
  // The assistant's chat panel, made once with the notes query service.
  std::shared_ptr<AIAssistantPanelController> aiPanelController;

  // --- The assistant --------------------------------------------------------------------------------
  ui::Observable<bool> isAIAssistantVisible{false};
  // The launcher capsule stays on screen while the assistant is open.
  ui::Observable<bool> retainsAILauncherForAssistant{false};
  ui::Observable<ChatHistorySummary> chatHistorySummary;
  // The note context at the caret through Accessibility (never the note's text).
  AINoteContext accessibilityNoteContext();
  AINoteContext frontmostApplicationNoteContext() const;
  // A selection drops the current line and the note text.
  static AINoteContextSnapshot makeNoteContextSnapshot(AINoteContext context);
  static bool isNotesApplicationRunning();
  platform::Task<AINoteContext> noteContextWithIdentity(bool alwaysResolvesIdentity);
  platform::Task<AINoteContextSnapshot> lightweightNoteContextSnapshot();
  platform::Task<AINoteContextSnapshot> fullNoteContextSnapshot();
  // Shows the panel at the caret at once, then hands the note's identity over while the same
  // presentation lasts.
  void openAIAssistantPanel();
  std::string showAIAssistantPanel(const AINoteContextSnapshot& snapshot, bool allowsLauncherRetention,
                                   platform::Rect anchorRect);
  void updateAssistantLauncherRetention(bool allowsRetention);
  void setAIAssistantVisible(bool visible);
  void openAssistantFromMenuBar();
  // The launcher's assistant button: brings a visible panel to the front, else opens it at the
  // capsule.
  void openAIAssistantFromLauncher();
  // Starts the skills launcher flow for the frontmost application's selection; a second call
  // while one runs replaces it.
  void launchGlobalSkillsLauncher();
  // Applies the stored chat-history retention and refreshes the summary.
  void applySettings();

  // --- Inline AI ------------------------------------------------------------------------------
  // One session at a time: a run over a selection in Notes or in another application, shown in
  // the inline panel, then written back, copied, retried or continued in the chat.
  std::shared_ptr<InlineAIService> inlineAIService;  // made in the constructor
  const std::shared_ptr<InlineAIPanelController> inlineAIController = InlineAIPanelController::create();
  std::shared_ptr<InlineAIWriteBackService> inlineAIWriteBack;  // made in the constructor
  ui::Observable<bool> isInlineAISessionActive{false};
  ui::Observable<std::optional<InlineAIRequest>> currentInlineAIRequest;
  std::optional<InlineAIWriteBackTarget> currentInlineAIWriteBackTarget;
  ui::Observable<std::optional<platform::Rect>> currentInlineAINotesWindowFrame;
  ui::Observable<std::string> currentInlineAIResult;
  ui::Observable<std::string> currentInlineAIReplacementText;
  ui::Observable<std::string> currentInlineAIAssistantTranscriptText;
  ui::Observable<InlineAIPresentationPolicy> currentInlineAIResolvedPresentationPolicy{
      InlineAIPresentationPolicy::automatic};
  ui::Observable<bool> currentInlineAIResultPrefersRichText{false};
  bool hasInlineAITask() const { return inlineAITask_.isValid(); }
  const platform::Duration externalSelectionSettleDelay = std::chrono::milliseconds(80);

  void runInlineAI(InlineAIRequest request, std::optional<platform::Rect> notesWindowFrame,
                   InlineAIWriteBackTarget writeBackTarget, bool resetsPanelPosition,
                   std::optional<std::string> preferredModel,
                   std::optional<platform::Rect> replacementFrame);
  void stopInlineAI();
  void endInlineAISession(bool cancelTask);
  std::optional<std::string> finalizedInlineAIResultText();
  void presentInlineAIResult(const InlineAIResultPreview& preview);
  platform::Task<void> completeInlineAIResult(InlineAIRequest request,
                                              InlineAIPresentationPolicy policy);
  std::set<InlineAIAction> availableInlineAIActions(const InlineAIRequest& request) const;
  // Entry points: a skill or a typed instruction for the Notes selection the context describes
  // (the formatting toolbar's), or for a selection captured in another application (the skills
  // launcher's).
  platform::Task<void> startInlineAI(Skill skill, NotesAccessibilityContext context);
  platform::Task<void> submitInlineAIPrompt(std::string prompt, NotesAccessibilityContext context);
  platform::Task<void> openSkillsLauncherForExternalSelection();
  void startInlineAI(Skill skill, SelectionPayload selection,
                     std::optional<platform::Rect> replacementFrame);
  void submitSkillsLauncherPrompt(std::string prompt, SelectionPayload selection,
                                  std::optional<platform::Rect> replacementFrame);
  // Session actions.
  void copyInlineAIResult(std::string text);
  void continueInlineAIInChat();
  // The exchange as the chat panel takes it over, with the inline run's model input.
  static AIAssistantPanelController::InlineConversation inlineConversation(const InlineAIRequest& request,
                                                                           std::string answer,
                                                                           platform::Rect anchor);
  void retryInlineAI(std::optional<std::string> model = std::nullopt);
  platform::Task<void> applyInlineAIWriteBack(bool insertBelow);
  void showInlineAIFeedback(const std::string& message);
  platform::Rect inlineAIFeedbackAnchor();
  void syncInlineAIPanelWithNotesActivation();
  static std::string inlineAIWriteBackSuccessMessage(bool insertBelow);
  static std::string inlineAIWriteBackFailureMessage(bool insertBelow);

  // --- Formatting toolbar (AppControllerFormatting.cpp) ----------------------------------------
  // The toolbar over a Notes selection: decided at every Accessibility context, its active formats
  // completed from the Notes menus 150 ms after the selection settles, cached per selection.
  const std::shared_ptr<InlineFormattingToolbarController> inlineToolbarController =
      InlineFormattingToolbarController::create();
  using InlineToolbarSelectionIdentity = NotesAccessibilityContext::InlineToolbarSelectionIdentity;
  const platform::Duration inlineToolbarMenuStateDebounce = std::chrono::milliseconds(150);
  std::optional<NotesAccessibilityContext> lastInlineToolbarContext;
  std::optional<InlineToolbarSelectionIdentity> suppressedInlineToolbarSelection;
  std::optional<platform::MonotonicTime> inlineToolbarPreservePositionUntil;
  std::optional<InlineToolbarSelectionIdentity> inlineToolbarPreservedSelection;
  InlineToolbarMenuStateCache inlineToolbarMenuStateCache;
  platform::Task<void> inlineToolbarMenuStateTask;
  std::string inlineToolbarMenuStateRefreshID;
  // How many times the Notes menus were read for the toolbar (each read is a System Events round).
  int inlineToolbarMenuStateReads() const { return inlineToolbarMenuStateReads_; }

  void refreshInlineToolbar(const NotesAccessibilityContext& context);
  void presentInlineToolbar(const NotesAccessibilityContext& context, std::vector<InlineFormattingAction> actions,
                            NotesFormatCommandSet activeCommands, platform::Rect selection);
  bool shouldPreserveInlineToolbarPosition(const NotesAccessibilityContext& context);
  void dismissInlineToolbarForCurrentSelection();
  void resetInlineToolbarMenuState();
  void beginInlineToolbarMenuStateRefresh(const std::optional<InlineToolbarSelectionIdentity>& identity);
  bool isInlineToolbarSelectionCurrent(const std::optional<InlineToolbarSelectionIdentity>& identity) const;
  void finishInlineToolbarMenuStateRefresh(const std::string& requestID, bool didStoreResult,
                                           const std::optional<InlineToolbarSelectionIdentity>& identity);
  // What a toolbar button does: focus back to the Notes editor, the command by shortcut or menu,
  // then the follow-up of its kind; true when Notes took the command.
  static platform::Task<bool> applyInlineFormattingAction(InlineFormattingAction action,
                                                          std::weak_ptr<AppController> coordinator,
                                                          NotesFormatCommandSet activeCommands,
                                                          NotesAccessibilityContext context);
  platform::Task<bool> applyFormattingCommand(InlineFormattingAction action, bool wasActive);
  static std::string formattingStatusMessage(NotesFormatCommand command);

  // --- Lifecycle
  // ----------------------------------------------------------------------------------
  void start();
  void stop();
  bool isStarted() const { return started_; }

  // --- Notes store folder grant -----------------------------------------------------------------
  // Asks the user to pick the Notes container folder in an open panel; returns at once.
  void requestNotesDatabaseAccess();
  void handleNotesDatabaseAccessPanelResponse(platform::ModalResponse response,
                                              const platform::OpenPanel& panel);
  // Re-checks the store through the saved grant off the main thread; returns at once.
  void refreshNotesDatabaseAccess();
  // Whether the saved folder grant of the Notes store opens now.
  platform::Task<bool> verifyNotesDatabaseAccessNow();

  // --- Notes presence, Accessibility and keyboard interception ----------------------------------
  void handleNotesPresenceChange(const NotesPresenceState& state);
  // Brings back the panels set aside when Notes went to the background, each only when it is
  // still shown: the palette first, then the slash-command list.
  void restorePanelsAfterNotesActivation();
  // Replaces `isNotesFrontmost` and `notesProcessIdentifier` together; republishes the key
  // snapshot at most once.
  void applyNotesPresenceSnapshot(bool isNotesFrontmost, std::optional<std::int32_t> processIdentifier);
  // Re-reads the Accessibility trust; polls every 0.5 s while it is missing.
  void updateAccessibilityState();
  void startAccessibilityPermissionPolling();
  bool isPollingAccessibilityPermission() const { return accessibilityPermissionTimer_.isValid(); }
  void handlePotentialNoteIdentityChange();
  void handleAccessibilityContextChange(const NotesAccessibilityContext& context);
  // Shows the Accessibility list of System Settings with the guide over it when the permission is
  // missing. The guide is made on demand and dropped once the permission is there.
  void requestAccessibilityPermission();
  const std::shared_ptr<AccessibilityPermissionGuideController>& accessibilityPermissionGuideController() const {
    return accessibilityPermissionGuideController_;
  }
  // Dismisses and drops the guide (the window that asked for it is going away).
  void dismissAccessibilityPermissionGuide();
  // Reads the five shortcuts from the user defaults, then republishes the key snapshot.
  void loadShortcutSettings();
  // Publishes a new key snapshot and re-decides whether the key tap is wanted.
  void updateKeyboardInterception();
  // Re-decides the key tap from `snapshot`, or from the one in the store.
  void updateEventTapRequirement(std::optional<KeyboardConsumeSnapshot> snapshot = std::nullopt);
  void refreshKeyboardInterceptionState();
  // How many snapshots were published, for tests of the republication points.
  int keyboardSnapshotPublications() const { return keyboardSnapshotPublications_; }

  // --- Launch at login, language, relaunch ------------------------------------------------------
  void setLaunchAtLogin(bool enabled);
  // Re-reads the login item's registration (the user may have changed it in System Settings).
  void refreshLaunchAtLoginState();
  void setAppLanguage(const std::string& rawValue);
  void relaunchApplication();

  // --- Activation policy and the release announcement
  // ---------------------------------------------
  void updateActivationPolicy();
  static bool hasVisibleNonStatusBarWindow();
  // Shows the pending announcement when it is due; true when it did.
  bool presentReleaseAnnouncementIfDue(std::optional<platform::Screen> screen);
  // Shows the announcement (or the release-notes page) whether or not it is due.
  void showReleaseAnnouncement();

  platform::UserDefaults& defaults() const { return *defaults_; }

 private:
  explicit AppController(Dependencies dependencies);
  // The launcher's visibility handler (the key snapshot follows it).
  void installSkillsLauncherCallbacks();
  void makeSkillsAndTemplateCaches(std::function<std::optional<NotesBookmarkData>()> bookmark,
                                   std::filesystem::path snapshotFile);
  std::function<void()> activationPolicyRefresher();
  std::expected<void, NotesDatabaseGrantError> saveNotesDatabaseAccessGrant(
      const std::filesystem::path& chosen);

  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<platform::LoginItemService> loginItems_;
  std::vector<std::string> preferredLanguages_;
  std::filesystem::path notesContainerURL_;
  std::function<platform::Task<bool>(std::optional<NotesBookmarkData>)> verifyNotesDatabaseAccess_;
  std::shared_ptr<NotesQuickOpenService> notesQuickOpen_;
  std::shared_ptr<NotesQueryService> notesQuery_;
  std::shared_ptr<KeyboardMonitor> keyboardMonitor_;
  platform::Task<void> accessibilityPermissionTimer_;
  std::shared_ptr<AccessibilityPermissionGuideController> accessibilityPermissionGuideController_;
  bool isBatchingNotesPresenceSnapshotUpdate_ = false;
  int keyboardSnapshotPublications_ = 0;
  void setNotesTextAreaFocusedCached(bool focused);
  void handleKeyInput(const KeyInputEvent& event);
  void commandPaletteQueryChanged(const std::string& query);
  void commandPaletteCommandSelected(const CommandPaletteCommand& command);
  void commandPaletteClosed();
  platform::Task<void> commandPaletteContextTask_;
  platform::Task<void> commandPaletteCommandTask_;
  platform::Task<void> commandPaletteCopyTask_;
  int aiAssistantOpenRequests_ = 0;
  // The bounds of the selection (or caret) in the Notes editor, in screen coordinates.
  std::optional<platform::Rect> assistantAnchorAtCaret();
  static platform::Rect mouseAnchor();
  void presentAIAssistantWithFollowUp(platform::Rect anchor);
  void installAssistantPanelCallbacks();
  // The toolbar's callbacks (the key snapshot follows it; a mouse selection is read once the
  // button comes up).
  void installFormattingToolbarCallbacks();
  std::function<platform::Task<bool>()> pasteClipboardMarkdown_;
  platform::Task<void> pasteMarkdownTask_;
  void closeInlineToolbar();
  static bool sameIdentity(const std::optional<InlineToolbarSelectionIdentity>& a,
                           const std::optional<InlineToolbarSelectionIdentity>& b);
  static platform::Task<void> refreshInlineToolbarMenuState(std::weak_ptr<AppController> coordinator,
                                                            std::string requestID,
                                                            std::optional<InlineToolbarSelectionIdentity> identity,
                                                            NotesAccessibilityContext context,
                                                            std::vector<InlineFormattingAction> actions,
                                                            NotesFormatCommandSet shownCommands,
                                                            platform::Rect selection);
  int inlineToolbarMenuStateReads_ = 0;
  static AINoteContextSnapshot defaultAssistantSnapshot();
  platform::Task<void> aiAssistantFollowUpTask_;
  platform::Task<void> globalSkillsLauncherTask_;
  bool started_ = false;
  // Inline AI.
  platform::Task<void> inlineAITask_;
  std::optional<NotesNoteMetadata> lastResolvedNoteMetadata_;
  void wireInlineAIPanel();
  platform::Task<std::optional<std::string>> currentNoteTitle();
  platform::Task<bool> prepareNotesEditorForWriteBack();
  bool isCapturedNotesSelectionCurrent(const std::string& selectedText,
                                       const InlineAISelectionIdentity& identity);
  bool writeInlineAIResultDirectly(const std::string& text, bool insertBelow);
  // Nothing when no paste was sent; else whether the note shows the pasted text.
  platform::Task<std::optional<bool>> pasteInlineAIRichText(std::string text, bool insertBelow);
  void failInlineAIWriteBack(const std::string& message);
  void succeedInlineAIWriteBack(bool insertBelow, bool notesSide);
};

}  // namespace ondrel
