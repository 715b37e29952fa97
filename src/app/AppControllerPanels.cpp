// The coordinator's side of the command palette, the confirmation label and the floating launcher:
// building the palette's list with each command's availability, checking the selected note, running
// the chosen command, and placing the launcher from the Accessibility context.
#include <algorithm>
#include <chrono>

#include "app/AppController.h"
#include "notes/interaction/NotesPresenceState.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/TextTrimming.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"
#include "preferences/AppSettings.h"
#include "preferences/FeatureSettings.h"

namespace ondrel {

using namespace std::chrono_literals;
using Kind = CommandPaletteCommandKind;

namespace {
bool isAppleNotesRunning() {
  return !platform::Workspace::shared().runningApplications(kNotesBundleIdentifier).empty();
}
}  // namespace

platform::Rect AppController::visibleFrameOfScreenUnderMouse() {
  auto& server = platform::WindowServer::shared();
  platform::Point mouse = server.mouseLocation();
  for (const auto& screen : server.screens()) {
    if (screen.visibleFrame.contains(mouse)) return screen.visibleFrame;
  }
  if (auto main = server.mainScreen()) return main->visibleFrame;
  return {mouse.x, mouse.y, 0, 0};
}

bool AppController::clipboardHasText() {
  auto text = platform::Pasteboard::general().string(platform::Pasteboard::kString);
  return text && !platform::trimmedView(*text).empty();
}

CommandPaletteAvailabilityContext AppController::commandPaletteAvailabilityContext() const {
  return {.selection = commandPaletteSelectionState_.peek(),
          .hasAccessibilityPermission = hasAccessibilityPermission_.peek(),
          .isAppleNotesRunning = isAppleNotesRunning(),
          .hasNotesDatabaseAccess = hasNotesDatabaseAccess_.peek(),
          .clipboardHasText = clipboardHasText()};
}

std::vector<CommandPaletteCommand> AppController::commandPaletteCommands(
    const std::string& query) const {
  return filteredCommandPaletteCommands(query, commandPaletteAvailabilityContext());
}

platform::Rect AppController::commandPaletteAnchor() {
  // The palette centres on the Notes window; the caret is only a fallback.
  if (auto frame = accessibilityMonitor_->readNotesWindowFrame()) return *frame;
  if (auto read = accessibilityMonitor_->readFocusedWindowContext(); read.windowFrame)
    return *read.windowFrame;
  if (auto caret = assistantAnchorAtCaret()) return *caret;
  return visibleFrameOfScreenUnderMouse();
}

void AppController::openCommandPalette() {
  // The slash session is reset here before anything else; quick open and the backlinks and
  // contents panels are put away next, each with its panel.
  resetSlashCommandState();
  hideQuickOpenPanel();
  closeBacklinksAndTableOfContentsPanels();
  aiLauncherController_->hide();
  // The formatting toolbar would sit over the palette's card.
  closeInlineToolbar();
  commandPaletteContextTask_.cancel();
  if (commandPaletteSelectionState_.peek() != CommandPaletteSelectionState::checking)
    commandPaletteSelectionState_.set(CommandPaletteSelectionState::checking);
  auto commands = commandPaletteCommands("");
  std::optional<std::string> first;
  if (!commands.empty()) first = commands.front().id;
  const platform::Rect anchor = commandPaletteAnchor();
  std::weak_ptr<AppController> weak = weak_from_this();
  commandPalettePanelController_->show(
      anchor, std::move(commands), first, quickOpenShortcut_.peek(),
      [weak](const std::string& query) {
        if (auto self = weak.lock()) self->commandPaletteQueryChanged(query);
      },
      [weak](const CommandPaletteCommand& command) {
        if (auto self = weak.lock()) self->commandPaletteCommandSelected(command);
      },
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->commandPalettePanelController_->hide(true);
        self->openQuickOpen(false, std::nullopt);
      },
      [weak] {
        if (auto self = weak.lock()) self->commandPaletteClosed();
      });
  setStatusMessage(platform::localized("Command palette opened"));
  updateKeyboardInterception();
  refreshCommandPaletteContext();
}

void AppController::restorePanelsAfterNotesActivation() {
  commandPalettePanelController_->restoreAfterNotesActivation();
  floatingCommandPanelController_->restoreAfterNotesActivation();
  inlineToolbarController()->restoreAfterNotesActivation();
}

void AppController::refreshCommandPaletteContext() {
  commandPaletteContextTask_.cancel();
  std::weak_ptr<AppController> weak = weak_from_this();
  commandPaletteContextTask_ = platform::spawnOnMain([weak]() -> platform::Task<void> {
    auto self = weak.lock();
    if (!self) co_return;
    CommandPaletteSelectionState answer = CommandPaletteSelectionState::noSelectedNote;
    if (isAppleNotesRunning()) {
      auto resolver = self->currentNoteResolver_;
      self.reset();
      try {
        // Past the resolver's cache: the palette acts on the note selected now.
        auto resolution = resolver ? co_await resolver->resolve(true) : std::nullopt;
        answer = resolution ? CommandPaletteSelectionState::selectedNote
                            : CommandPaletteSelectionState::noSelectedNote;
      } catch (const platform::CancellationError&) {
        co_return;
      } catch (const std::exception&) {
        answer = CommandPaletteSelectionState::appleNotesAccessUnavailable;
      }
      if (co_await platform::isCancelled()) co_return;
      self = weak.lock();
      if (!self) co_return;
    }
    self->commandPaletteSelectionState_.set(answer);
    auto& palette = self->commandPalettePanelController_;
    if (palette->isShowing())
      palette->updateCommands(self->commandPaletteCommands(palette->state->query.peek()));
  });
}

void AppController::commandPaletteQueryChanged(const std::string& query) {
  commandPalettePanelController_->updateCommands(commandPaletteCommands(query));
}

void AppController::commandPaletteCommandSelected(const CommandPaletteCommand& command) {
  std::weak_ptr<AppController> weak = weak_from_this();
  commandPaletteCommandTask_ = platform::spawnOnMain([weak, command]() -> platform::Task<void> {
    if (auto self = weak.lock()) co_await self->executeCommandPaletteCommand(command);
  });
}

void AppController::commandPaletteClosed() {
  commandPaletteContextTask_.cancel();
  commandPaletteContextTask_ = {};
  noteCommands_->cancel();
  updateKeyboardInterception();
}

platform::Task<void> AppController::executeCommandPaletteCommand(CommandPaletteCommand command) {
  using AvailabilityKind = CommandPaletteCommandAvailability::Kind;
  if (command.availability.kind == AvailabilityKind::checking) {
    setStatusMessage(platform::localized("Checking whether this command is available"));
    co_return;
  }
  if (command.availability.kind == AvailabilityKind::unavailable) {
    setStatusMessage(commandPaletteUnavailableMessage(command.availability.reason));
    co_return;
  }
  auto& palette = commandPalettePanelController_;
  switch (command.kind) {
    case Kind::quickOpen:
      palette->hide(true);
      openQuickOpen(false, std::nullopt);
      break;
    case Kind::showBacklinks:
      palette->hide(true);
      showBacklinksPanel();
      break;
    case Kind::openAssistant: {
      palette->hide(true);
      accessibilityMonitor_->refocusNotesEditor();
      std::weak_ptr<AppController> weak = weak_from_this();
      try {
        co_await platform::sleepFor(45ms);
      } catch (const platform::CancellationError&) {
      }
      if (auto self = weak.lock()) self->openAIAssistant();
      break;
    }
    case Kind::openSettings:
      openGeneralSettings();
      break;
    case Kind::copyMarkdown:
      co_await copySelectedNoteAsMarkdown();
      break;
    case Kind::copyPlainText:
      co_await copySelectedNoteAsPlainText();
      break;
    case Kind::copyDeeplink:
      co_await copySelectedNoteDeeplink();
      break;
    case Kind::exportMarkdown:
      co_await exportSelectedNote(false);
      break;
    case Kind::exportPDF:
      co_await exportSelectedNote(true);
      break;
    case Kind::pasteMarkdownRichText:
      pasteMarkdownFromClipboard();
      break;
  }
}

void AppController::pasteMarkdownFromClipboard() {
  commandPalettePanelController_->hide(true);
  // Pasting without the editor's focus would send the paste key to whatever is frontmost.
  if (!isAppleNotesRunning() || !accessibilityMonitor_->refocusNotesEditor()) {
    setStatusMessage(platform::localized("Could not focus Apple Notes"));
    return;
  }
  std::weak_ptr<AppController> weak = weak_from_this();
  auto paste = pasteClipboardMarkdown_;
  pasteMarkdownTask_ = platform::spawnOnMain([weak, paste]() -> platform::Task<void> {
    const bool pasted = co_await paste();
    auto self = weak.lock();
    if (!self) co_return;
    if (!pasted) {
      self->setStatusMessage(platform::localized("Could not paste Markdown"));
      co_return;
    }
    std::string message = platform::localized("Pasted Markdown");
    self->showCommandFeedback(message);
    self->setStatusMessage(message);
  });
}

void AppController::showCommandFeedback(const std::string& message) {
  // Unlike the palette, the confirmation prefers the caret: it answers what was just done there.
  std::optional<platform::Rect> anchor = assistantAnchorAtCaret();
  if (!anchor) anchor = accessibilityMonitor_->readFocusedWindowContext().windowFrame;
  if (!anchor) anchor = accessibilityMonitor_->readNotesWindowFrame();
  commandFeedbackPanelController_->show(message, anchor.value_or(visibleFrameOfScreenUnderMouse()));
}

// --- Entry points --------------------------------------------------------------------------------

void AppController::openAIAssistant() {
  ++aiAssistantOpenRequests_;
  openAIAssistantPanel();
}

// Its panel is not built yet.
void AppController::showTableOfContentsPanel() {
  tableOfContentsTask_ =
      platform::spawnOnMain([self = shared_from_this()]() -> platform::Task<void> {
        co_await self->showTableOfContents();
      });
}

void AppController::openGeneralSettings() {
  commandPalettePanelController_->hide(true);
  if (selectedSettingsPane_.peek() != SettingsPane::general)
    selectedSettingsPane_.set(SettingsPane::general);
  auto& application = platform::WindowServer::shared().application();
  application.setActivationPolicy(platform::ActivationPolicy::regular);
  application.activate(true);
  platform::NotificationCenter::defaultCenter()->post(notifications::kOpenSettingsGeneral);
}

// --- Launcher ------------------------------------------------------------------------------------

bool AppController::isAILauncherBlocked() const {
  return commandPalettePanelController_->isShowing() || quickOpenPanelController()->isShowing() ||
         inlineAI_->keepsLauncherAway() || backlinksPanelController()->isPresented() ||
         tableOfContentsPanelController()->isPresented() || slashQuery_.peek().has_value();
}

void AppController::applyAILauncherSettings() {
  const bool backlinksWereEnabled =
      aiLauncher_->actions().peek().contains(AILauncherAction::backlinks);
  aiLauncher_->loadSettings();
  backlinks_->applyLauncherSettings(backlinksWereEnabled);
  updateAILauncher();
}

void AppController::handleAILauncherAction(AILauncherAction action) {
  switch (action) {
    case AILauncherAction::assistant:
      ++aiAssistantOpenRequests_;
      openAIAssistantFromLauncher();
      break;
    case AILauncherAction::commandPalette:
      openCommandPalette();
      break;
    case AILauncherAction::quickOpen:
      openQuickOpen(false, "floatingIcon");
      break;
    case AILauncherAction::backlinks:
      showBacklinksPanel();
      break;
    case AILauncherAction::tableOfContents:
      showTableOfContentsPanel();
      break;
  }
}

}  // namespace ondrel
