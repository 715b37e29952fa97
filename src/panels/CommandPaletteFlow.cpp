// The command palette: building its list with each command's availability, checking the selected
// note, running the chosen command.
#include "panels/CommandPaletteFlow.h"

#include <chrono>

#include "notes/interaction/NotesPresenceState.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/Workspace.h"

namespace ondrel {

using namespace std::chrono_literals;
using Kind = CommandPaletteCommandKind;

namespace {
// Asked afresh on every call, because Notes can start or quit while the palette is open.
bool isAppleNotesRunning() {
  return !platform::Workspace::shared().runningApplications(kNotesBundleIdentifier).empty();
}
}  // namespace

std::shared_ptr<CommandPaletteFlow> CommandPaletteFlow::create(
    Dependencies dependencies, std::weak_ptr<FeatureFlowHost> host) {
  // The callback is set here and not in the constructor because weak_from_this works only once a
  // shared_ptr owns the object. It holds the flow weakly, so the panel controller does not keep it
  // alive.
  auto flow = std::shared_ptr<CommandPaletteFlow>(
      new CommandPaletteFlow(std::move(dependencies), std::move(host)));
  // However the palette goes (Escape, a click away, the loss of key status, a command), the
  // surface table hears it: a closed palette leaves the Notes context as it was, so the launcher
  // comes back where it last showed.
  flow->commandPalettePanelController_->onVisibilityChanged =
      [weak = flow->weak_from_this()](bool shown) {
        // Only closing is passed on; openCommandPalette announces the opening itself through
        // present.
        if (auto self = weak.lock(); self && !shown)
          self->dependencies_.surfaces->dismiss(Surface::commandPalette, false);
      };
  return flow;
}

// The later members are copied from dependencies_, not from the parameter, which has been moved
// from by then. dependencies_ must therefore stay declared before them.
CommandPaletteFlow::CommandPaletteFlow(Dependencies dependencies,
                                       std::weak_ptr<FeatureFlowHost> host)
    : dependencies_(std::move(dependencies)),
      host_(std::move(host)),
      commandPalettePanelController_(dependencies_.palette),
      accessibilityMonitor_(dependencies_.accessibilityMonitor) {}

void CommandPaletteFlow::setStatusMessage(std::string message) {
  // Once the host is gone the message is dropped.
  if (auto host = host_.lock()) host->setStatusMessage(std::move(message));
}

// The flag and the panel's resign-key setting change together, so a caller that passes true has to
// pass false when the save panel is done.
void CommandPaletteFlow::setCommandPaletteExportSavePanelPresented(bool value) {
  isCommandPaletteExportSavePanelPresented_.set(value);
  commandPalettePanelController_->keepsPresentedOnResignKey = value;
}

void CommandPaletteFlow::stop() {
  commandPaletteContextTask_.cancel();
  commandPaletteContextTask_ = {};
  dependencies_.noteCommands->cancel();
}

bool CommandPaletteFlow::clipboardHasText() {
  auto text = platform::Pasteboard::general().string(platform::Pasteboard::kString);
  // Text made only of whitespace counts as no text.
  return text && !platform::trimmedView(*text).empty();
}

// The pasteboard's change count goes up whenever its contents are replaced, so the text is read
// once per count. Typing five letters with the count at 12 reads it at most once; a copy that
// makes it 13 causes one new read.
bool CommandPaletteFlow::clipboardTextNow() const {
  const int count = platform::Pasteboard::general().changeCount();
  if (!clipboardText_ || clipboardText_->first != count)
    clipboardText_ = std::pair{count, clipboardHasText()};
  return clipboardText_->second;
}

CommandPaletteAvailabilityContext CommandPaletteFlow::commandPaletteAvailabilityContext() const {
  // The selection is the last answer stored by refreshCommandPaletteContext, since looking it up
  // is asynchronous; the other four values are obtained while the list is being built.
  return {.selection = commandPaletteSelectionState_.peek(),
          .hasAccessibilityPermission = dependencies_.hasAccessibilityPermission(),
          .isAppleNotesRunning = isAppleNotesRunning(),
          .hasNotesDatabaseAccess = dependencies_.hasNotesDatabaseAccess(),
          .clipboardHasText = clipboardTextNow()};
}

std::vector<CommandPaletteCommand> CommandPaletteFlow::commandPaletteCommands(
    const std::string& query) const {
  return filteredCommandPaletteCommands(query, commandPaletteAvailabilityContext());
}

platform::Rect CommandPaletteFlow::commandPaletteAnchor() {
  // The palette centres on the Notes window; the caret is only a fallback.
  if (auto frame = accessibilityMonitor_->readNotesWindowFrame()) return *frame;
  // A second way to the window frame, tried before falling back to the caret and then to the
  // screen under the pointer, which ends the chain with a rectangle in any case.
  if (auto read = accessibilityMonitor_->readFocusedWindowContext(); read.windowFrame)
    return *read.windowFrame;
  if (auto caret = dependencies_.caretAnchor()) return *caret;
  return dependencies_.screenUnderPointer();
}

// The refresh has to come after the palette is shown: showCommandPalette cancels the context task
// and resets the selection state, which would undo a check started earlier.
void CommandPaletteFlow::openCommandPalette() {
  dependencies_.surfaces->present(Surface::commandPalette, [this] { showCommandPalette(); });
  setStatusMessage(platform::localized("Command palette opened"));
  refreshCommandPaletteContext();
}

void CommandPaletteFlow::showCommandPalette() {
  commandPaletteContextTask_.cancel();
  // Each opening starts from checking, so the note found last time cannot make a command look
  // available. This must precede building the list, which reads the state.
  if (commandPaletteSelectionState_.peek() != CommandPaletteSelectionState::checking)
    commandPaletteSelectionState_.set(CommandPaletteSelectionState::checking);
  auto commands = commandPaletteCommands("");
  // Stays empty if there are no commands, since front() on an empty list is undefined.
  std::optional<std::string> first;
  if (!commands.empty()) first = commands.front().id;
  const platform::Rect anchor = commandPaletteAnchor();
  std::weak_ptr<CommandPaletteFlow> weak = weak_from_this();
  // The callbacks hold the flow weakly and do nothing once it is gone.
  commandPalettePanelController_->show(
      anchor, std::move(commands), first, dependencies_.quickOpenShortcut(),
      [weak](const std::string& query) {
        if (auto self = weak.lock()) self->commandPaletteQueryChanged(query);
      },
      [weak](const CommandPaletteCommand& command) {
        if (auto self = weak.lock()) self->commandPaletteCommandSelected(command);
      },
      [weak] {
        if (auto self = weak.lock()) self->dependencies_.openQuickOpen();
      },
      [weak] {
        if (auto self = weak.lock()) self->commandPaletteClosed();
      });
}

void CommandPaletteFlow::refreshCommandPaletteContext() {
  // Only the latest check may write the selection state.
  commandPaletteContextTask_.cancel();
  std::weak_ptr<CommandPaletteFlow> weak = weak_from_this();
  commandPaletteContextTask_ = platform::spawnOnMain([weak]() -> platform::Task<void> {
    auto self = weak.lock();
    if (!self) co_return;
    // This stands when Notes is not running, and the resolver is then not asked.
    CommandPaletteSelectionState answer = CommandPaletteSelectionState::noSelectedNote;
    if (isAppleNotesRunning()) {
      auto resolver = self->dependencies_.currentNoteResolver();
      // The strong reference is given up for the wait, so a slow lookup does not keep the flow
      // alive; the local resolver is enough to finish it.
      self.reset();
      try {
        // Past the resolver's cache: the palette acts on the note selected now.
        auto resolution = resolver ? co_await resolver->resolve(true) : std::nullopt;
        answer = resolution ? CommandPaletteSelectionState::selectedNote
                            : CommandPaletteSelectionState::noSelectedNote;
      } catch (const platform::CancellationError&) {
        // Caught ahead of the general handler, so that a cancelled check leaves the state alone
        // instead of reporting missing access.
        co_return;
      } catch (const std::exception&) {
        answer = CommandPaletteSelectionState::appleNotesAccessUnavailable;
      }
      // The resolver may return normally although this task was cancelled meanwhile; without this
      // test an outdated answer could overwrite the state of a newer opening.
      if (co_await platform::isCancelled()) co_return;
      self = weak.lock();
      if (!self) co_return;
    }
    self->commandPaletteSelectionState_.set(answer);
    auto& palette = self->commandPalettePanelController_;
    // The list is rebuilt with the query as it is now, because the user may have typed during the
    // check. If the palette has closed, only the state is kept.
    if (palette->isShowing())
      palette->updateCommands(self->commandPaletteCommands(palette->state->query.peek()));
  });
}

void CommandPaletteFlow::commandPaletteQueryChanged(const std::string& query) {
  // Availability is worked out again with each query, so a permission granted meanwhile takes
  // effect at the next keystroke.
  commandPalettePanelController_->updateCommands(commandPaletteCommands(query));
}

void CommandPaletteFlow::commandPaletteCommandSelected(const CommandPaletteCommand& command) {
  std::weak_ptr<CommandPaletteFlow> weak = weak_from_this();
  commandPaletteCommandTask_ = platform::spawnOnMain([weak, command]() -> platform::Task<void> {
    // The task has its own copy of the command, as the list it came from may be replaced while it
    // runs. The locked pointer lives until the command ends, so the flow's members stay valid
    // across its waits.
    if (auto self = weak.lock()) co_await self->executeCommandPaletteCommand(command);
  });
}

// Handed to the panel in showCommandPalette. It also cancels the note commands, so a copy or
// export still under way does not outlast the palette.
void CommandPaletteFlow::commandPaletteClosed() {
  commandPaletteContextTask_.cancel();
  commandPaletteContextTask_ = {};
  dependencies_.noteCommands->cancel();
}

platform::Task<void> CommandPaletteFlow::executeCommandPaletteCommand(
    CommandPaletteCommand command) {
  using AvailabilityKind = CommandPaletteCommandAvailability::Kind;
  // The availability is the one the command carried in its list, not a new reading. Both refusals
  // leave the palette open and only set a status message.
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
      dependencies_.openQuickOpen();
      break;
    case Kind::showBacklinks:
      palette->hide(true);
      dependencies_.showBacklinks();
      break;
    case Kind::openAssistant: {
      palette->hide(true);
      // The palette is hidden before the focus goes back to the editor, and the assistant opens
      // after a short wait.
      accessibilityMonitor_->refocusNotesEditor();
      std::weak_ptr<CommandPaletteFlow> weak = weak_from_this();
      try {
        // Cancelling the wait only cuts it short: the exception is swallowed and the assistant
        // still opens.
        co_await platform::sleepFor(45ms);
      } catch (const platform::CancellationError&) {
      }
      if (auto self = weak.lock()) self->dependencies_.openAssistant();
      break;
    }
    case Kind::openSettings:
      dependencies_.openSettings();
      break;
    case Kind::copyMarkdown:
      // The copy and export cases do not hide the palette first, since commandPaletteClosed
      // cancels noteCommands and could stop the very command just started.
      co_await dependencies_.noteCommands->copySelectedNoteAsMarkdown();
      break;
    case Kind::copyPlainText:
      co_await dependencies_.noteCommands->copySelectedNoteAsPlainText();
      break;
    case Kind::copyDeeplink:
      co_await dependencies_.noteCommands->copySelectedNoteDeeplink();
      break;
    case Kind::exportMarkdown:
      // The argument picks the format: false for Markdown, true for PDF.
      co_await dependencies_.noteCommands->exportSelectedNote(false);
      break;
    case Kind::exportPDF:
      co_await dependencies_.noteCommands->exportSelectedNote(true);
      break;
    case Kind::pasteMarkdownRichText:
      pasteMarkdownFromClipboard();
      break;
  }
}

void CommandPaletteFlow::pasteMarkdownFromClipboard() {
  // Hidden first, so that the palette is out of the way when the editor is given the focus.
  commandPalettePanelController_->hide(true);
  // Pasting without the editor's focus would send the paste key to whatever is frontmost.
  if (!isAppleNotesRunning() || !accessibilityMonitor_->refocusNotesEditor()) {
    // Also reached when Notes has quit since the list was built, because the availability checked
    // earlier is only as recent as that list.
    setStatusMessage(platform::localized("Could not focus Apple Notes"));
    return;
  }
  std::weak_ptr<CommandPaletteFlow> weak = weak_from_this();
  // Copied out so that the paste can run without the flow; if the flow goes meanwhile, the paste
  // still finishes and only the report is left out.
  auto paste = dependencies_.pasteClipboardMarkdown;
  pasteMarkdownTask_ = platform::spawnOnMain([weak, paste]() -> platform::Task<void> {
    const bool pasted = co_await paste();
    auto self = weak.lock();
    if (!self) co_return;
    if (!pasted) {
      self->setStatusMessage(platform::localized("Could not paste Markdown"));
      co_return;
    }
    // Success is reported twice with the same text, in the feedback label and as the status; a
    // failure sets the status only.
    std::string message = platform::localized("Pasted Markdown");
    self->dependencies_.showFeedback(message);
    self->setStatusMessage(message);
  });
}

}  // namespace ondrel
