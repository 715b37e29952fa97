/*
 * Coordinates the application's work around Apple Notes: it follows which application is in front,
 * the focused element and the Accessibility permission, and passes each change to the panels and
 * flows. Construction goes through create(), which builds the services and then the flows; start()
 * connects the callbacks and starts the monitors, and stop() ends them. The central shared state
 * is the keyboard snapshot: a change of presence, focus or shortcuts publishes a new one, and from
 * it and the permission follows whether the event tap is wanted. Keys that arrive come back
 * through handleKeyInput(), which tries the shortcuts and open panels in a fixed order. Access to
 * the Notes database, launch at login, language and activation policy are handled here too.
 */
#include "app/AppController.h"

#include "agents/AntigravityACPService.h"
#include "app/ApplicationSupport.h"
#include "formatting/MarkdownRichTextPasteboardWriter.h"
#include "notes/NotesDatabaseAccessGuideController.h"
#include "notes/backlinks/BacklinksQuery.h"
#include "platform/Crypto.h"
#include "platform/FolderGrant.h"
#include "platform/Localization.h"
#include "platform/Logger.h"
#include "platform/UserDefaults.h"
#include "platform/async/MainTimers.h"
#include "platform/async/Runtime.h"
#include "platform/async/Task.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Application.h"
#include "platform/desktop/OpenPanel.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"
#include "preferences/AppLanguage.h"
#include "preferences/AppSettings.h"
#include "preferences/FeatureSettings.h"
#include "preferences/ShortcutSettings.h"
#include "settings/ShortcutRecordingSession.h"
#include "skills/NoteTemplateCache.h"
#include "skills/SkillsCache.h"

namespace ondrel {

namespace {
const platform::Logger& appControllerLog() {
  static const platform::Logger instance("AppController");
  return instance;
}

// The folder as a standardized file URL: "." and ".." resolved, no trailing separator.
std::filesystem::path standardizedFolder(const std::filesystem::path& folder) {
  auto normal = folder.lexically_normal();
  // A path that ended in a separator has no file name after normalizing: "/a/b/../c/" becomes
  // "/a/c/" and then "/a/c". The relative-path test leaves the root "/" as it is. The work is on
  // the text alone, so symbolic links are not resolved.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

// Defaults given with the options win; the application's own are only filled in where none were
// set.
ReleaseAnnouncementWindowController::Options withDefaults(
    ReleaseAnnouncementWindowController::Options options,
    const std::shared_ptr<platform::UserDefaults>& defaults) {
  if (!options.defaults) options.defaults = defaults;
  return options;
}
// The five shortcuts the key dispatch matches, from the user defaults.
template <class Shortcuts>
void readShortcuts(Shortcuts& shortcuts, platform::UserDefaults& defaults) {
  shortcuts = {
      .commandPalette =
          loadShortcut(defaults, settings::kCommandPaletteShortcut, kDefaultCommandPaletteShortcut),
      .quickOpen = loadShortcut(defaults, settings::kQuickOpenShortcut, kDefaultQuickOpenShortcut),
      .globalQuickOpen = loadShortcut(defaults, settings::kGlobalQuickOpenShortcut,
                                      kDefaultGlobalQuickOpenShortcut),
      .assistant = loadAssistantShortcut(defaults),
      .globalSkillsLauncher = loadShortcut(defaults, settings::kGlobalSkillsLauncherShortcut,
                                           kDefaultGlobalSkillsLauncherShortcut),
  };
}
}  // namespace

// The message is localized when the error is made and goes to the status line as it stands; the
// log gets only the number of the kind.
NotesDatabaseGrantError::NotesDatabaseGrantError(Case kind)
    : kind_(kind),
      message_(kind == Case::wrongFolder
                   ? platform::localized("Select the Apple Notes folder that Ondrel opened for you")
                   : platform::localized("Could not save Apple Notes database access")) {}

// The three inline AI parts are taken out before the remaining dependencies move into the
// constructor, because the flows that use them are made only afterwards.
std::shared_ptr<AppController> AppController::create(Dependencies dependencies) {
  auto inlineAI = std::move(dependencies.inlineAI);
  auto inlineAIRichTextWriter = std::move(dependencies.inlineAIRichTextWriter);
  auto pasteClipboardMarkdown = std::move(dependencies.pasteClipboardMarkdown);
  auto controller = std::shared_ptr<AppController>(new AppController(std::move(dependencies)));
  // The flows and the panels' callbacks hold the coordinator weakly, which needs it owned first.
  controller->makeFeatureFlows(std::move(inlineAI), std::move(inlineAIRichTextWriter),
                               std::move(pasteClipboardMarkdown));
  return controller;
}

// Members are initialized in the order the class declares them, not the order written here. The
// announcement controller copies dependencies.defaults while defaults_ moves it out, so the
// controller must stay declared before defaults_; otherwise it would find the pointer empty and
// fall back to the standard defaults.
AppController::AppController(Dependencies dependencies)
    : releaseAnnouncementController_(ReleaseAnnouncementWindowController::create(withDefaults(
          std::move(dependencies.releaseAnnouncement),
          dependencies.defaults ? dependencies.defaults : platform::UserDefaults::standard()))),
      notesPresence_(NotesPresenceService::create()),
      accessibilityMonitor_(AccessibilityMonitor::create()),
      keyboardConsumeStore_(std::make_shared<KeyboardConsumeStore>()),
      commandPalettePanelController_(CommandPalettePanelController::create()),
      commandFeedbackPanelController_(CommandFeedbackPanelController::create()),
      aiLauncherController_(AILauncherPanelController::create()),
      selectionWriteBack_(SelectionWriteBackService::create(
          pasteboardRestoration_, &MarkdownRichTextPasteboardWriter::writeRichText)),
      popClipHandoffStore_(platform::Workspace::mainBundle().bundleIdentifier.empty()
                               ? std::string(PopClipHandoffStore::kDefaultBundleIdentifier)
                               : platform::Workspace::mainBundle().bundleIdentifier),
      frontmostAppName_(platform::localized("Unknown")),
      statusMessage_(platform::localized("Waiting for Apple Notes")),
      notesDatabaseAccessRefreshID_(platform::uuidV4String()),
      defaults_(dependencies.defaults ? std::move(dependencies.defaults)
                                      : platform::UserDefaults::standard()),
      loginItems_(dependencies.loginItems ? std::move(dependencies.loginItems)
                                          : platform::LoginItemService::mainApp()),
      preferredLanguages_(std::move(dependencies.preferredLanguages)),
      notesContainerURL_(dependencies.notesContainerURL.empty()
                             ? NotesQuickOpenService::notesContainerURL()
                             : std::move(dependencies.notesContainerURL)),
      verifyNotesDatabaseAccess_(dependencies.verifyNotesDatabaseAccess
                                     ? std::move(dependencies.verifyNotesDatabaseAccess)
                                     : &NotesQuickOpenService::verifyDatabaseAccess) {
  // The state's initial values; the services between the announcement controller and this point
  // arrive with their subsystems.
  isLaunchAtLoginEnabled_.set(loginItems_->status() == platform::LoginItemStatus::enabled);
  // Only reads the shortcuts and publishes no keyboard snapshot: a snapshot asks the flows' panels
  // whether they show, and the flows are made after this constructor.
  readShortcuts(shortcuts_, *defaults_);

  // The notes index reads the grant on every store read, so a new grant applies at once.
  NotesQuickOpenService::BookmarkSource bookmark = [defaults = defaults_] {
    // Holds the defaults and not the coordinator. Copies of this function go to the notes index,
    // the backlinks index and the caches, and a strong reference to the coordinator in them would
    // form a cycle that keeps it alive.
    return loadNotesDatabaseAccessBookmark(*defaults);
  };
  // The watch lets the notes query tool and the backlinks skip the store read while Notes has
  // written nothing.
  auto storeWatch = std::make_shared<NotesStoreWatch>();
  notesQuickOpen_ = NotesQuickOpenService::create(
      NotesQuickOpenService::defaultReadDatabase(bookmark), bookmark, storeWatch);
  appControllerLog().notice("Notes index created");
  notesQuery_ = std::make_shared<NotesQueryService>(notesQuickOpen_);
  backlinksIndex_ = BacklinksIndex::create(
      std::chrono::seconds(60), [bookmark, storeWatch](BacklinksIndex::Generation previous) {
        return BacklinksQuery::loadGeneration(bookmark(), std::move(previous), storeWatch);
      });
  notesContent_ = dependencies.notesContent ? std::move(dependencies.notesContent)
                                            : std::make_shared<NotesContentService>();
  notesFormatting_ = std::make_shared<NotesFormattingService>();
  // Before the panel's model list is read: without its checks the agent would count as not
  // installed.
  registerAgentAvailabilityChecks();
  makeSkillsAndTemplateCaches(bookmark, std::move(dependencies.skillsSnapshotFile));
  auto assistant = std::move(dependencies.assistantPanel);
  // These four fields are the coordinator's to give and replace whatever the caller put there, so
  // the panel works on the same defaults, query service, skills cache and surfaces as the rest.
  // The skills cache must exist by now, which is why the caches are made first.
  assistant.defaults = defaults_;
  assistant.notesQuery = notesQuery_;
  assistant.skillsCache = skillsCache_;
  assistant.surfaces = surfaces_;
  aiPanelController_ = AIAssistantPanelController::create(std::move(assistant));
  keyboardMonitor_ = KeyboardMonitor::create(keyboardConsumeStore_);
  applySettings();
}

// An empty snapshot path selects the file in the application support folder. Each reader gets its
// own copy of the bookmark function and not a bookmark, so a grant saved later is picked up
// without making the caches again.
void AppController::makeSkillsAndTemplateCaches(
    std::function<std::optional<NotesBookmarkData>()> bookmark,
    std::filesystem::path snapshotFile) {
  if (snapshotFile.empty())
    snapshotFile = applicationSupportDirectory() / std::string(SkillsSnapshotStore::kFileName);
  auto skills = std::make_shared<SkillsService>(
      SkillsService::defaultExecuteScript(), SkillsService::defaultReadDatabaseSnapshot(bookmark));
  skillsCache_ = std::make_shared<SkillsCache>(
      skills, std::make_shared<SkillsSnapshotStore>(std::move(snapshotFile)),
      [bookmark] { return SkillsService::readDatabaseRevision(bookmark); });
  auto templates = std::make_shared<NoteTemplateService>(
      NoteTemplateService::runTemplateScript(),
      NoteTemplateService::readDefaultDatabaseSnapshot(bookmark));
  noteTemplateCache_ = std::make_shared<NoteTemplateCache>(
      templates, [bookmark] { return NoteTemplateService::readTemplateSourceRevision(bookmark); });
}

void AppController::setHasNotesDatabaseAccess(bool readable) {
  // Compared before the new value is set, since afterwards the change could not be seen. The
  // backlinks hear of access only when it goes from false to true: checks giving false, true, true
  // notify them once. The query library below is prepared after each check that finds the store
  // readable, if its extension is on.
  const bool granted = readable && !hasNotesDatabaseAccess_.peek();
  hasNotesDatabaseAccess_.set(readable);
  if (granted) backlinks_->handleNotesDatabaseAccessGranted();
  // The notes query tool's library is read in the background from now on, so that the tool's
  // first call does not wait for a whole library's read.
  if (readable && loadNotesQueryExtensionEnabled(*defaults_))
    notesQuickOpen_->prepareQueryLibrary();
}

void AppController::start() {
  started_ = true;
  // Set before updateAccessibilityState() runs below, so that call normally finds the old and new
  // values equal. A start with permission already given therefore does not announce "Accessibility
  // allowed", and one without it does not report a loss.
  hasAccessibilityPermission_.set(platform::Accessibility::isProcessTrusted());
  std::weak_ptr<AppController> weak = weak_from_this();
  notesPresence_->onChange = [weak](const NotesPresenceState& state) {
    // The state is copied into the posted work, because the reference is good only during the
    // callback and the handler runs on a later turn.
    platform::postToMain([weak, state] {
      if (auto self = weak.lock()) self->handleNotesPresenceChange(state);
    });
  };
  accessibilityMonitor_->onFocusedElementChanged =
      [weak](const NotesAccessibilityContext& context) {
        platform::postToMain([weak, context] {
          if (auto self = weak.lock()) self->handleAccessibilityContextChange(context);
        });
      };
  accessibilityMonitor_->onPotentialNoteIdentityChanged = [weak] {
    // Called directly and not through a posted turn, as are the key and tap callbacks below; the
    // two handlers above go through the main queue.
    if (auto self = weak.lock()) self->backlinks_->handleNoteIdentityChange();
  };
  keyboardMonitor_->onKey = [weak](const KeyInputEvent& event) {
    if (auto self = weak.lock()) self->handleKeyInput(event);
  };
  keyboardMonitor_->isSlashTokenAtNotesCaret = [](std::int32_t notesProcessIdentifier) {
    return isSlashTokenBeforeFocusedCaret(notesProcessIdentifier,
                                          KeyboardMonitor::kFocusLookupTimeout);
  };
  keyboardMonitor_->onEventTapStateChanged = [weak] {
    if (auto self = weak.lock()) self->refreshKeyboardInterceptionState();
  };
  currentNoteResolver_ =
      CurrentNoteResolver::create([weak]() -> platform::Task<std::optional<NotesNoteMetadata>> {
        auto self = weak.lock();
        // The strong reference taken here keeps the coordinator alive across the wait for the
        // metadata. The result is also kept in lastResolvedNoteMetadata_, and a lookup that found
        // no note replaces an older one there.
        if (!self || !self->notesContent_) co_return std::nullopt;
        auto metadata = co_await self->notesContent_->selectedNoteMetadata();
        self->lastResolvedNoteMetadata_ = metadata;
        co_return metadata;
      });
  keyboardMonitor_->onEventTapRevoked = [weak](KeyboardTapHealth) {
    // A revoked tap leads to a new look at the permission. If that is gone,
    // updateAccessibilityState() reports it and polls until it returns, which matters because the
    // timer was cancelled when permission was last given.
    if (auto self = weak.lock()) self->updateAccessibilityState();
  };
  // Publishes the first snapshot before the monitor starts, so the monitor begins with the current
  // shortcuts in the shared store.
  loadShortcutSettings();
  keyboardMonitor_->start();
  if (!hasAccessibilityPermission_.peek()) startAccessibilityPermissionPolling();
  updateAccessibilityState();
  // Started after the callbacks are in place and the permission is known, as the first presence
  // report may start the accessibility monitor and publish a snapshot.
  notesPresence_->start();
  appControllerLog().info("Coordinator started");
  refreshNotesDatabaseAccess();
}

void AppController::stop() {
  // Ends the run without destroying the flows and panels: they are hidden, stopped or dismissed,
  // but stay owned. Running work such as the assistant's response and the quick open session is
  // cancelled.
  started_ = false;
  quickOpen_->panel()->hide(true);
  commandPalettePanelController_->hide(true);
  typing_->stop();
  notesPresence_->stop();
  accessibilityMonitor_->stop();
  keyboardMonitor_->stop();
  accessibilityPermissionTimer_.cancel();
  // The cancelled timer is also replaced by an empty one, so the isValid() guard in
  // startAccessibilityPermissionPolling() has no old timer to look at when polling is wanted
  // again.
  accessibilityPermissionTimer_ = {};
  if (accessibilityPermissionGuideController_) accessibilityPermissionGuideController_->dismiss();
  assistant_->stop();
  skillsLauncher_->stop();
  // The palette's selected-note check and command end with the run.
  commandPalette_->stop();
  formattingToolbar_->stop();
  // A handed-over conversation is never saved: quitting with it open must not leave its files.
  if (aiPanelController_) {
    aiPanelController_->cancelResponse();
    aiPanelController_->discardTransientConversationFiles();
  }
  quickOpen_->session()->cancel();
  backlinks_->dismiss();
  tableOfContents_->dismiss();
  // The reset runs on a later turn and holds the index itself, so it works even if the coordinator
  // has been released by then.
  platform::spawnOnMain([index = backlinksIndex_]() -> platform::Task<void> {
    index->reset();
    co_return;
  }).detach();
  appControllerLog().info("Coordinator stopped");
}

// --- Notes presence and Accessibility ------------------------------------------------------------

void AppController::handleNotesPresenceChange(const NotesPresenceState& state) {
  frontmostAppName_.set(state.frontmostAppName);
  frontmostBundleIdentifier_ = state.frontmostBundleIdentifier;
  const bool isNotes = state.frontmostBundleIdentifier == kNotesBundleIdentifier;
  // The presence values are set before the flows below are told, because those may read them. For
  // another application the process identifier is dropped, so notesProcessIdentifier_ never holds
  // the process of something other than Notes.
  applyNotesPresenceSnapshot(isNotes, isNotes ? state.processIdentifier : std::nullopt);
  if (inlineAI_->isInlineAISessionActive().peek())
    inlineAI_->syncInlineAIPanelWithNotesActivation();
  setStatusMessage(
      platform::localized(isNotes ? "Apple Notes is active" : "Waiting for Apple Notes"));
  backlinks_->handleNotesPresence(isNotes);
  if (isNotes) {
    // A report that names Notes but carries no process leaves the monitor as it was.
    if (state.processIdentifier) accessibilityMonitor_->start(*state.processIdentifier);
    // The surfaces set aside when Notes went to the background come back, each only when it is
    // still open.
    surfaces_->notesCameBack();
    return;
  }
  // The floating panels only make sense over Notes: what each does meanwhile is its row's.
  typing_->clearCurrentLine();
  surfaces_->notesWentAway();
  commandFeedbackPanelController_->hide();
  // Comes after the surfaces were told, so a snapshot published by this change reads which panels
  // still show. When the focus was already false nothing is published here.
  setNotesTextAreaFocusedCached(false);
  accessibilityMonitor_->stop();
  notesAccessibilityContext_.set(std::nullopt);
}

void AppController::applyNotesPresenceSnapshot(bool frontmost,
                                               std::optional<std::int32_t> processIdentifier) {
  const bool wasFrontmost = isNotesFrontmost_.peek();
  const auto oldProcess = notesProcessIdentifier_.peek();
  isNotesFrontmost_.set(frontmost);
  notesProcessIdentifier_.set(processIdentifier);
  // The process counts as well as the frontmost flag: if Notes restarts and is in front again as
  // process 522 instead of 410, the flag is true both times but the snapshot still needs the new
  // number. An unchanged report publishes nothing.
  if (wasFrontmost != frontmost || oldProcess != processIdentifier) updateKeyboardInterception();
}

// Brings everything that depends on the permission in line with what the system says now. It is
// called at start, on each polling tick, when the tap is revoked and around a permission request,
// so it must bear repetition: the monitor and the status line are touched only on a real change.
// With readings false, false, true, true the allowed message appears once, at the third.
void AppController::updateAccessibilityState() {
  const bool old = hasAccessibilityPermission_.peek();
  const bool trusted = platform::Accessibility::isProcessTrusted();
  hasAccessibilityPermission_.set(trusted);
  if (!trusted) {
    startAccessibilityPermissionPolling();
  } else {
    // This may run inside the timer's own tick; cancelling here is what ends the polling once the
    // permission is given.
    accessibilityPermissionTimer_.cancel();
    accessibilityPermissionTimer_ = {};
    if (accessibilityPermissionGuideController_) {
      accessibilityPermissionGuideController_->dismiss();
      accessibilityPermissionGuideController_.reset();
    }
  }
  // The permission is one half of the tap's condition and is not in the snapshot, so the tap is
  // judged again here from the snapshot last published.
  updateEventTapRequirement();
  if (!old && trusted) {
    // While permission was missing Notes may have come to the front already, and no new presence
    // report is due for that. The monitor is therefore started here from the remembered process.
    if (isNotesFrontmost_.peek() && notesProcessIdentifier_.peek()) {
      accessibilityMonitor_->start(*notesProcessIdentifier_.peek());
    }
    setStatusMessage(platform::localized(isNotesFrontmost_.peek() ? "Apple Notes is active"
                                                                  : "Accessibility allowed"));
  } else if (old && !trusted) {
    accessibilityMonitor_->stop();
    setStatusMessage(
        platform::localized("Accessibility is required for Apple Notes and keyboard shortcuts"));
  }
}

void AppController::startAccessibilityPermissionPolling() {
  // Each tick without permission comes back here through updateAccessibilityState(), so a running
  // timer must be kept and not replaced.
  if (accessibilityPermissionTimer_.isValid()) return;
  accessibilityPermissionTimer_ = platform::repeatingOnMain(
      weak_from_this(), std::chrono::milliseconds(500), [](AppController& self) {
        self.updateAccessibilityState();
        return true;
      });
}

void AppController::handleAccessibilityContextChange(const NotesAccessibilityContext& context) {
  notesAccessibilityContext_.set(context);
  const bool textArea = context.isNotesEditorFocused && context.focusedRole == "AXTextArea";
  // Read before the cached value changes below: the old value tells entering the editor from a
  // caret move inside it. Leaving the text area also drops the line typed so far, so its text
  // cannot join what is typed on return.
  const bool wasTextArea = isNotesTextAreaFocusedCached_.peek();
  if (wasTextArea && !textArea) typing_->clearCurrentLine();
  setNotesTextAreaFocusedCached(textArea);
  inlineAI_->followNotesContext(context);
  formattingToolbar_->refreshInlineToolbar(context);
  // The context arrives on a posted turn, so Notes may have left the front since it was taken; the
  // offer and the status line are for an editor in front.
  if (textArea && isNotesFrontmost_.peek()) {
    // The panel's offer of the note follows the caret, not only its own occasions ("@").
    assistant_->offerAccessibilityNoteContext();
    // Said when the editor gets the focus, not at every caret move: the outcome of a command run
    // in the editor ("Pasted Markdown", "Could not insert template") stays readable.
    if (!wasTextArea) showEditorFocusStatus();
  }
  typing_->handleContext(context, textArea);
  updateAILauncher();
}

// The one source of both texts: refreshKeyboardInterceptionState() compares the shown line with
// this result, so a text changed elsewhere would no longer be recognized.
std::string AppController::editorFocusStatus(bool canInterceptKeyboard) {
  return platform::localized(canInterceptKeyboard
                                 ? "Notes editor focused"
                                 : "Accessibility is required for arrow keys, Enter, and Esc");
}

void AppController::showEditorFocusStatus() {
  setStatusMessage(editorFocusStatus(canInterceptKeyboard_.peek()));
}

void AppController::setNotesTextAreaFocusedCached(bool focused) {
  // The focus is part of the keyboard snapshot, so a change publishes a new one. The early return
  // spares that work for the many contexts that change only the caret.
  if (isNotesTextAreaFocusedCached_.peek() == focused) return;
  isNotesTextAreaFocusedCached_.set(focused);
  updateKeyboardInterception();
}

void AppController::requestAccessibilityPermission() {
  // Looked at afresh, as the permission may have been given since the last poll. In that case
  // neither the guide nor System Settings opens.
  updateAccessibilityState();
  if (hasAccessibilityPermission_.peek()) return;
  if (!accessibilityPermissionGuideController_) {
    accessibilityPermissionGuideController_ = AccessibilityPermissionGuideController::create();
  }
  accessibilityPermissionGuideController_->start();
  platform::Workspace::shared().openURL(
      "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
  // Checked again after the panel was asked for, because a grant in the meantime also closes the
  // guide; the instruction is shown only while permission is still missing.
  updateAccessibilityState();
  if (!hasAccessibilityPermission_.peek()) {
    setStatusMessage(platform::localized(
        "Please open the Privacy & Security panel in System Settings and enable Ondrel in the "
        "Accessibility section."));
  }
}

void AppController::dismissAccessibilityPermissionGuide() {
  // The member is emptied before dismiss() runs, so a call that comes back here during it finds no
  // guide, and a later request makes a new one.
  if (auto guide = std::exchange(accessibilityPermissionGuideController_, nullptr))
    guide->dismiss();
}

// --- Keyboard interception -----------------------------------------------------------------------

void AppController::loadShortcutSettings() {
  readShortcuts(shortcuts_, *defaults_);
  updateKeyboardInterception();
}

// Builds the whole snapshot anew from the current state and replaces the one in the store shared
// with the keyboard monitor. Nothing in it follows by itself: code that changes a shortcut, the
// focus, or whether a listed panel shows must lead to this call, or keys are judged by the old
// state. The tap's need is then decided from the same snapshot.
void AppController::updateKeyboardInterception() {
  KeyboardConsumeSnapshot snapshot;
  snapshot.commandPaletteShortcut = shortcuts_.commandPalette;
  snapshot.quickOpenShortcut = shortcuts_.quickOpen;
  snapshot.globalQuickOpenShortcut = shortcuts_.globalQuickOpen;
  snapshot.assistantShortcut = shortcuts_.assistant;
  snapshot.globalSkillsLauncherShortcut = shortcuts_.globalSkillsLauncher;
  snapshot.isNotesFrontmost = isNotesFrontmost_.peek();
  snapshot.notesProcessIdentifier = notesProcessIdentifier_.peek();
  snapshot.isNotesTextAreaFocusedCached = isNotesTextAreaFocusedCached_.peek();
  snapshot.commandPalettePresented = commandPalettePanelController_->isShowing();
  snapshot.inlineAIShowing = inlineAI_->panel()->isShowing();
  snapshot.inlineToolbarShowing = formattingToolbar_->toolbar()->isShowing();
  snapshot.inlineToolbarPromptFocused = formattingToolbar_->toolbar()->isPromptFocused();
  snapshot.skillsLauncherShowing = skillsLauncher_->panel()->isShowing();
  // The session may be absent, which counts as not recording.
  snapshot.isRecordingShortcut =
      shortcutRecordingSession_ && shortcutRecordingSession_->isRecording();
  snapshot.slashQueryActive = slash_->isOpen();
  keyboardConsumeStore_->replace(snapshot);
  ++keyboardSnapshotPublications_;
  updateEventTapRequirement(snapshot);
}

void AppController::updateEventTapRequirement(std::optional<KeyboardConsumeSnapshot> snapshot) {
  const KeyboardConsumeSnapshot current = snapshot ? *snapshot : keyboardConsumeStore_->snapshot();
  // Both halves are required: permission alone does not bring up the tap when the snapshot needs
  // no keys, and a snapshot that needs keys cannot bring it up without permission.
  keyboardMonitor_->setWantsEventTap(hasAccessibilityPermission_.peek() &&
                                     current.requiresEventTap());
  refreshKeyboardInterceptionState();
}

void AppController::refreshKeyboardInterceptionState() {
  // The earlier value is kept to rebuild the line that was shown under it. If it was false and the
  // status still reads "Accessibility is required for arrow keys, Enter, and Esc", the line
  // becomes "Notes editor focused"; if it reads "Pasted Markdown", it stays.
  const bool could = canInterceptKeyboard_.peek();
  canInterceptKeyboard_.set(keyboardMonitor_->isEventTapEnabled());
  // The tap comes up (or goes) after the editor got the focus: the editor's line says what holds
  // now, while it is still the line shown (a command's outcome since then stays).
  if (could != canInterceptKeyboard_.peek() && isNotesTextAreaFocusedCached_.peek() &&
      isNotesFrontmost_.peek() && statusMessage_.peek() == editorFocusStatus(could))
    showEditorFocusStatus();
}

platform::Task<void> AppController::handleExternalRequest(OndrelExternalURLRequest request) {
  // Keeps the coordinator alive across the waits below.
  auto self = shared_from_this();
  const auto text = popClipHandoffStore_.readText(request.popClipSkills);
  if (!text) {
    setStatusMessage(platform::localized("Could not open PopClip selection"));
    co_return;
  }
  SelectionPayload handedOver;
  handedOver.selectedText = *text;
  handedOver.sourceAppName = "PopClip";
  handedOver.sourceKind = SelectionPayloadSourceKind::popClip;
  try {
    co_await platform::sleepFor(std::chrono::milliseconds(80));
  } catch (const platform::CancellationError&) {
    co_return;
  }
  if (co_await platform::isCancelled()) co_return;
  // A capture of the same text knows where it sits; the pasteboard is never touched here.
  const auto captured = co_await selectionCapture_->capture(false);
  const auto ownIdentifier = platform::Workspace::mainBundle().bundleIdentifier;
  // Without a capture this is false, so the later dereference is never reached. A capture from our
  // own windows does not count, as it says nothing about where the text came from.
  const bool fromElsewhere = captured && captured->sourceBundleID.value_or("") != ownIdentifier;
  // The capture is used only when its text is exactly the one handed over. For "Buy milk", a
  // captured "Buy milk" from another application brings its source along, while a captured "Buy"
  // is ignored and the launcher gets the plain PopClip text.
  showSkillsLauncher(fromElsewhere && captured->selectedText == *text ? *captured : handedOver);
}

// The order of the tests is the order of precedence. The three global shortcuts work in any
// application and come first; then Escape goes to the inline AI panel, the skills launcher and,
// past the palette, the formatting toolbar. The Notes shortcuts need Notes in front, and what
// remains goes to the typing triggers. With both the inline panel and the launcher open, the first
// Escape goes to the inline panel alone.
void AppController::handleKeyInput(const KeyInputEvent& event) {
  // A shortcut that is not set matches no key.
  auto matches = [&](const std::optional<QuickOpenKeyboardShortcut>& shortcut) {
    return shortcut && shortcut->matches(event.keyCode, event.modifierFlags);
  };
  if (matches(shortcuts_.globalQuickOpen)) {
    openQuickOpen(true, std::nullopt);
    return;
  }
  if (matches(shortcuts_.globalSkillsLauncher)) {
    launchGlobalSkillsLauncher();
    updateKeyboardInterception();
    return;
  }
  if (matches(shortcuts_.assistant)) {
    // Closed now, not when the assistant shows: the panel opens on a later turn.
    commandPalettePanelController_->hide(true);
    std::weak_ptr<AppController> weak = weak_from_this();
    (void)platform::spawnOnMain([weak]() -> platform::Task<void> {
      if (auto self = weak.lock()) self->openAIAssistant();
      co_return;
    });
    updateKeyboardInterception();
    return;
  }
  // Inline AI: Escape stops a run while its panel shows.
  if (event.keyCode == platform::KeyCode::kEscape && inlineAI_->panel()->isShowing()) {
    inlineAI_->stopInlineAI();
    updateKeyboardInterception();
    return;
  }
  // Escape closes the skills launcher (after the inline panel, which takes it first).
  if (event.keyCode == platform::KeyCode::kEscape && skillsLauncher_->panel()->isShowing()) {
    skillsLauncher_->panel()->hide();
    updateKeyboardInterception();
    return;
  }
  // The palette's own panel takes every other key while it shows.
  if (commandPalettePanelController_->isShowing()) {
    updateKeyboardInterception();
    return;
  }
  if (isNotesFrontmost_.peek() && matches(shortcuts_.commandPalette)) {
    openCommandPalette();
    return;
  }
  if (isNotesFrontmost_.peek() && matches(shortcuts_.quickOpen)) {
    openQuickOpen(false, std::nullopt);
    return;
  }
  // Escape puts the formatting toolbar away until the selection changes.
  if (event.keyCode == platform::KeyCode::kEscape && formattingToolbar_->toolbar()->isShowing()) {
    formattingToolbar_->dismissInlineToolbarForCurrentSelection();
    updateKeyboardInterception();
    return;
  }
  // Other keys typed into the toolbar's prompt belong to the prompt, never to the note's triggers.
  if (formattingToolbar_->toolbar()->isPromptFocused() ||
      commandPalettePanelController_->isShowing() || !isNotesFrontmost_.peek()) {
    updateKeyboardInterception();
    return;
  }
  typing_->handleKey(event);
  // Every handled key re-applies the interception state.
  updateKeyboardInterception();
}

void AppController::requestNotesDatabaseAccess() {
  auto panel = std::make_shared<platform::OpenPanel>();
  panel->title = platform::localized("Grant Apple Notes Database Access");
  panel->prompt = platform::localized("Allow Access");
  panel->canChooseFiles = false;
  panel->canChooseDirectories = true;
  panel->allowsMultipleSelection = false;
  panel->canCreateDirectories = false;
  // The picker opens at the Notes container, which is also the one folder that
  // saveNotesDatabaseAccessGrant() accepts.
  panel->directoryURL = notesContainerURL_;
  std::weak_ptr<AppController> weak = weak_from_this();
  // The picker's completion holds the guide until the picker closes, and removes the banner
  // before the chosen folder is handled.
  auto guide = NotesDatabaseAccessGuideController::create();
  // The completion owns the panel too, so the chosen folders can still be read from it after this
  // method has returned.
  panel->begin([weak, panel, guide](platform::ModalResponse response) {
    guide->dismiss();
    if (auto self = weak.lock()) self->handleNotesDatabaseAccessPanelResponse(response, *panel);
  });
  guide->show(*panel);
}

void AppController::handleNotesDatabaseAccessPanelResponse(platform::ModalResponse response,
                                                           const platform::OpenPanel& panel) {
  // A cancelled picker, or one closed without a folder, changes nothing: an earlier grant stays
  // stored and no message appears.
  if (response != platform::kModalResponseOK || panel.urls.empty()) return;
  if (auto saved = saveNotesDatabaseAccessGrant(panel.urls.front()); !saved) {
    appControllerLog().error("Notes database access not saved",
                             {platform::Logger::pub(static_cast<int>(saved.error().kind()))});
    setStatusMessage(saved.error().message());
    return;
  }
  refreshNotesDatabaseAccess();
  setStatusMessage(platform::localized("Apple Notes database access allowed"));
}

std::expected<void, NotesDatabaseGrantError> AppController::saveNotesDatabaseAccessGrant(
    const std::filesystem::path& chosen) {
  const auto folder = standardizedFolder(chosen);
  // Both sides are standardized, so a trailing separator or a ".." makes no difference. The match
  // must be exact: a parent folder is refused, and so is a folder inside the container. On either
  // error the stored bookmark is left untouched.
  if (folder != standardizedFolder(notesContainerURL_))
    return std::unexpected(NotesDatabaseGrantError(NotesDatabaseGrantError::Case::wrongFolder));
  auto grant = platform::FolderGrant::createBookmarkData(folder);
  if (!grant)
    return std::unexpected(NotesDatabaseGrantError(NotesDatabaseGrantError::Case::bookmarkFailed));
  saveNotesDatabaseAccessBookmark(*grant, *defaults_);
  return {};
}

// For callers that need to wait until the flag is up to date. It takes no refresh ID, so its
// result is applied without the comparison made in refreshNotesDatabaseAccess().
platform::Task<void> AppController::refreshNotesDatabaseAccessNow() {
  auto self = shared_from_this();
  const bool readable =
      co_await verifyNotesDatabaseAccess_(loadNotesDatabaseAccessBookmark(*defaults_));
  setHasNotesDatabaseAccess(readable);
}

void AppController::refreshNotesDatabaseAccess() {
  // Each check gets its own ID, and the latest is remembered. If check A is still running when
  // check B starts, A finds B's ID on its return and drops its result, in whichever order the two
  // finish.
  std::string refreshID = platform::uuidV4String();
  notesDatabaseAccessRefreshID_.set(refreshID);
  // Holds the coordinator until the check ends; a newer check supersedes this one's result.
  platform::spawnOnMain([self = shared_from_this(), refreshID]() -> platform::Task<void> {
    const bool readable = co_await self->verifyNotesDatabaseAccess_(
        loadNotesDatabaseAccessBookmark(*self->defaults_));
    if (self->notesDatabaseAccessRefreshID_.peek() != refreshID) co_return;
    self->setHasNotesDatabaseAccess(readable);
    appControllerLog().notice("Notes database access checked",
                              {platform::Logger::pub(readable ? 1 : 0)});
  }).detach();
}

void AppController::refreshLaunchAtLoginState() {
  const bool enabled = loginItems_->status() == platform::LoginItemStatus::enabled;
  // Set only on a difference, so repeated refreshes do not write the same value again.
  if (isLaunchAtLoginEnabled_.peek() != enabled) isLaunchAtLoginEnabled_.set(enabled);
}

void AppController::setLaunchAtLogin(bool enabled) {
  // An error from an earlier attempt is cleared first, so the message always belongs to this one.
  // When the system already has the wanted state, nothing is registered or removed.
  launchAtLoginError_.set(std::nullopt);
  const bool isEnabled = loginItems_->status() == platform::LoginItemStatus::enabled;
  if (enabled != isEnabled) {
    auto result = enabled ? loginItems_->registerService() : loginItems_->unregisterService();
    if (!result) {
      launchAtLoginError_.set(platform::localized(
          "Could not update launch at login. Please try again in System Settings."));
    }
  }
  // The system is asked again and the requested value is not trusted: after a failed change the
  // setting shows what really holds.
  isLaunchAtLoginEnabled_.set(loginItems_->status() == platform::LoginItemStatus::enabled);
}

void AppController::setAppLanguage(const std::string& rawValue) {
  // Stored before the language is resolved, because the resolver reads the choice from these
  // defaults. The resolved language then goes into the system's own key as a list of one.
  defaults_->set(settings::kAppLanguage, rawValue);
  const AppLanguage language = resolveAppLanguage(*defaults_, preferredLanguages_);
  defaults_->set(
      settings::kAppleLanguages,
      platform::DefaultsArray{platform::DefaultsValue(std::string(ondrel::rawValue(language)))});
  defaults_->flush();
  setStatusMessage(platform::localized("Language changes apply after restarting Ondrel."));
}

void AppController::relaunchApplication() {
  std::weak_ptr<AppController> weak = weak_from_this();
  platform::Workspace::shared().openApplication(
      platform::Workspace::mainBundleExecutable(), [weak](std::optional<std::string> error) {
        auto self = weak.lock();
        if (!self) return;
        // On an error this instance keeps running, since quitting would leave the user without the
        // application; it quits only after the new one was opened.
        if (error) {
          self->setStatusMessage(
              platform::localized("Could not restart Ondrel. Please quit and open it again."));
          return;
        }
        platform::Application::shared().terminate();
      });
}

void AppController::selectSettingsPane(SettingsPane pane) { selectedSettingsPane_.set(pane); }

bool AppController::hasVisibleNonStatusBarWindow() {
  // Status items are not windows on this desktop, so every visible window counts.
  for (const auto& window : platform::Application::shared().windows()) {
    if (window->isVisible()) return true;
  }
  return false;
}

void AppController::updateActivationPolicy() {
  auto& application = platform::Application::shared();
  // Without the menu bar icon the application must stay a regular one with its Dock icon, or it
  // could hardly be reached. With the icon, a visible window leaves the policy as it is, and only
  // when no window is visible does the Dock icon go.
  if (!loadShowMenuBarIcon()) {
    application.setActivationPolicy(platform::ActivationPolicy::regular);
    return;
  }
  if (hasVisibleNonStatusBarWindow()) return;
  application.setActivationPolicy(platform::ActivationPolicy::accessory);
}

// A weak reference, so that a window holding this callback does not keep the coordinator alive.
std::function<void()> AppController::activationPolicyRefresher() {
  return [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->updateActivationPolicy();
  };
}

// The result tells the caller whether the announcement was shown. showReleaseAnnouncement() skips
// the test, as the Help menu's item must open it at any time.
bool AppController::presentReleaseAnnouncementIfDue(std::optional<platform::Screen> screen) {
  if (!releaseAnnouncementController_->state().shouldPresent()) return false;
  releaseAnnouncementController_->show(std::move(screen), activationPolicyRefresher());
  return true;
}

void AppController::showReleaseAnnouncement() {
  releaseAnnouncementController_->show(std::nullopt, activationPolicyRefresher());
}

}  // namespace ondrel
