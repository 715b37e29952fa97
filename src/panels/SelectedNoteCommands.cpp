// The palette's commands on the note selected in Notes: copy as Markdown or plain text (with the
// Notes store standing in when the body script fails), copy its Notes link, and export it as a
// Markdown or PDF file through a save panel. One such command runs at a time: a newer one cancels
// the older, and only the newest may clear the slot.
#include "panels/SelectedNoteCommands.h"

#include <string>
#include <vector>

#include "notes/NotesOpening.h"
#include "notes/NotesQuickOpenError.h"
#include "notes/content/NoteContentHTML.h"
#include "notes/content/NoteExportService.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Localization.h"
#include "platform/Unicode.h"
#include "platform/UserMessage.h"
#include "platform/async/Continuation.h"
#include "platform/async/Task.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/SavePanel.h"
#include "platform/desktop/UniformType.h"

namespace ondrel {

namespace {

// A failure as the palette shows it: each error type's own description.
std::vector<std::string> exportContentTypes(bool asPDF) {
  if (asPDF) return {"com.adobe.pdf"};
  // When the system knows no type for "md", or knows one that is not data, plain text is offered
  // instead, so the list given to the save panel is never empty.
  auto markdown = platform::UniformType::withFilenameExtension("md");
  if (markdown && markdown->conformsTo(platform::UniformType::kData))
    return {markdown->identifier()};
  return {std::string(platform::UniformType::kPlainText)};
}

}  // namespace

// The constructor is private, so std::make_shared cannot reach it and plain new is used. The
// object must be owned by a shared_ptr, because runSelectedNoteTask hands out weak_from_this().
std::shared_ptr<SelectedNoteCommands> SelectedNoteCommands::create(
    Dependencies dependencies, std::weak_ptr<FeatureFlowHost> host) {
  return std::shared_ptr<SelectedNoteCommands>(
      new SelectedNoteCommands(std::move(dependencies), std::move(host)));
}

// The last three members read dependencies_, not the parameter, which has been moved from by then.
// This works because dependencies_ is declared before them in the class; keep that order.
SelectedNoteCommands::SelectedNoteCommands(Dependencies dependencies,
                                           std::weak_ptr<FeatureFlowHost> host)
    : dependencies_(std::move(dependencies)),
      host_(std::move(host)),
      commandPalettePanelController_(dependencies_.palette),
      notesContent_(dependencies_.notesContent),
      notesQuickOpen_(dependencies_.notesQuickOpen) {}

void SelectedNoteCommands::setStatusMessage(std::string message) {
  if (auto host = host_.lock()) host->setStatusMessage(std::move(message));
}

void SelectedNoteCommands::cancel() {
  // Clearing the identifier as well means the cancelled run's finish step finds no match and
  // leaves the slot alone.
  commandPaletteExportTask_.cancel();
  commandPaletteExportTask_ = {};
  commandPaletteExportTaskID_.reset();
}

// --- Formatters ----------------------------------------------------------------------------------

std::string SelectedNoteCommands::markdownNoteFormatter(const QuickOpenNoteText& stored) {
  // The stored text is already the content's Markdown.
  return NoteExportService::markdownDocument(
      NoteContent::escapeMarkdown(unicode::trimmed(stored.title), false, true), stored.text);
}

std::string SelectedNoteCommands::plainTextNoteFormatter(const QuickOpenNoteText& stored) {
  // Uses the stored plainText, since text holds Markdown, and passes the title on without the
  // trimming and escaping of the Markdown form.
  return NoteExportService::plainTextDocument(stored.title, stored.plainText);
}

std::string SelectedNoteCommands::formatParsedNoteBody(const NotesNoteBody& note, bool asMarkdown) {
  // Both forms are made from the one reading of the note: its characters stay its characters.
  const NoteContent content = noteContentFromHTML(note.html);
  return asMarkdown ? NoteExportService::markdownDocument(note.title, content)
                    : NoteExportService::plainTextDocument(note.title, content.plainText());
}

platform::Task<void> SelectedNoteCommands::copySelectedNoteAsMarkdown() {
  // Two formatters are passed because the note can arrive in two shapes: the first takes the
  // store's text, the second the HTML body read by script. performSelectedNoteCopy uses the
  // store's one only when the script gives no text.
  co_await runSelectedNoteCopy(
      &SelectedNoteCommands::markdownNoteFormatter,
      [](const NotesNoteBody& note) { return formatParsedNoteBody(note, true); },
      platform::localized("Copied Markdown"));
}

platform::Task<void> SelectedNoteCommands::copySelectedNoteAsPlainText() {
  co_await runSelectedNoteCopy(
      &SelectedNoteCommands::plainTextNoteFormatter,
      [](const NotesNoteBody& note) { return formatParsedNoteBody(note, false); },
      platform::localized("Copied Plain Text"));
}

// --- The task slot -------------------------------------------------------------------------------

platform::Task<void> SelectedNoteCommands::runSelectedNoteTask(SelectedNoteBody body) {
  // From here to the co_await nothing suspends, so on the main executor no other command can slip
  // in between cancelling the old task and storing the new one.
  commandPaletteExportTask_.cancel();
  const std::string id = platform::uuidV4String();
  // Set before the new task can finish, and before the older run resumes, so that run no longer
  // recognises the slot as its own.
  commandPaletteExportTaskID_ = id;
  auto& state = *commandPalettePanelController_->state;
  state.isWorking.set(true);
  state.errorMessage.set(std::nullopt);
  std::weak_ptr<SelectedNoteCommands> weak = weak_from_this();
  auto task = platform::spawnOnMain(
      [weak, body = std::move(body)]() -> platform::Task<void> { co_await body(weak); });
  // The slot keeps a handle for cancel() to reach, while this coroutine awaits its local one,
  // which stays valid after a newer command replaces the slot.
  commandPaletteExportTask_ = task;
  try {
    co_await task;
  } catch (const platform::CancellationError&) {
    // Cancelled by a newer command or the palette closing; the finish step below still runs.
  }
  // The object may have gone during the wait, so it is reached through weak and not through this;
  // id lives in the coroutine's own frame.
  if (auto self = weak.lock()) self->finishSelectedNoteTask(id);
}

void SelectedNoteCommands::finishSelectedNoteTask(const std::string& id) {
  // Say A runs with id "a" and B starts, setting "b". A's cancelled run then ends and calls this
  // with "a"; the ids differ, so B's task and identifier stay until B finishes with "b".
  if (commandPaletteExportTaskID_ != id) return;  // a newer command owns the slot
  commandPaletteExportTask_ = {};
  commandPaletteExportTaskID_.reset();
}

platform::Task<void> SelectedNoteCommands::runSelectedNoteCopy(NoteFormatter formatter,
                                                               NoteBodyFormatter bodyFormatter,
                                                               std::string successMessage) {
  co_await runSelectedNoteTask(
      [formatter, bodyFormatter,
       successMessage](std::weak_ptr<SelectedNoteCommands> weak) -> platform::Task<void> {
        co_await performSelectedNoteCopy(weak, formatter, bodyFormatter, successMessage);
      });
}

platform::Task<void> SelectedNoteCommands::copySelectedNoteDeeplink() {
  co_await runSelectedNoteTask(
      [](std::weak_ptr<SelectedNoteCommands> weak) -> platform::Task<void> {
        co_await performSelectedNoteDeeplinkCopy(weak);
      });
}

platform::Task<void> SelectedNoteCommands::exportSelectedNote(bool asPDF) {
  co_await runSelectedNoteTask(
      [asPDF](std::weak_ptr<SelectedNoteCommands> weak) -> platform::Task<void> {
        co_await performSelectedNoteExport(weak, asPDF);
      });
}

// --- Copy ----------------------------------------------------------------------------------------

platform::Task<void> SelectedNoteCommands::performSelectedNoteCopy(
    std::weak_ptr<SelectedNoteCommands> weak, NoteFormatter formatter,
    NoteBodyFormatter bodyFormatter, std::string successMessage) {
  auto self = weak.lock();
  if (!self) co_return;
  auto content = self->notesContent_;
  auto quickOpen = self->notesQuickOpen_;
  // The strong reference is held just long enough to copy the two services. Keeping it across the
  // reads below would keep the commands alive for as long as a script takes.
  self.reset();
  std::optional<std::string> text;
  std::exception_ptr failure;
  try {
    // No selected note leaves text empty, and so does an exception from the formatter, caught
    // below; both then go on to the store.
    if (auto note = co_await content->selectedNoteBody()) text = bodyFormatter(*note);
  } catch (const platform::CancellationError&) {
    // Cancelled work leaves without touching the palette, whose working flag and error may already
    // belong to a newer command.
    co_return;
  } catch (const NotesContentError& error) {
    // A locked note stays locked: the store holds no readable copy of it to fall back on.
    if (error.kind() == NotesContentError::Case::lockedNote) failure = std::current_exception();
  } catch (const std::exception&) {
  }
  if (!text && !failure) {
    // The body script failed or found nothing: the store has the note's text under its identity.
    try {
      // The identity is asked for separately, as the failed body read gave none. A missing or
      // empty id skips the store and ends as "no selected note".
      auto identity = co_await content->selectedNoteMetadata();
      std::optional<QuickOpenNoteText> stored;
      if (identity && !identity->id.empty())
        stored = co_await quickOpen->runDetachedDatabaseRead(identity->id);
      if (stored) {
        text = formatter(*stored);
      } else {
        failure = std::make_exception_ptr(NoteExportError::noSelectedNote());
      }
    } catch (const platform::CancellationError&) {
      co_return;
    } catch (const std::exception&) {
      // Whatever went wrong in the fallback, the person sees the same "no selected note" error;
      // the original exception is not kept.
      failure = std::make_exception_ptr(NoteExportError::noSelectedNote());
    }
  }
  // A read can complete normally although the command was cancelled meanwhile, so this is asked
  // again before the palette or the pasteboard is changed.
  if (co_await platform::isCancelled()) co_return;
  self = weak.lock();
  if (!self) co_return;
  if (failure) {
    self->reportSelectedNoteCopyFailure(
        platform::userMessage(failure, platform::localized("Unknown error")));
    co_return;
  }
  // Text is set here: each path above that leaves it empty either sets failure or returns.
  self->completeSelectedNoteCopy(*text, successMessage);
}

void SelectedNoteCommands::writeCopiedText(const std::string& text, const std::string& message) {
  auto& pasteboard = platform::Pasteboard::general();
  // Clearing first drops what the pasteboard held before, so the new string does not sit beside
  // older content.
  pasteboard.clearContents();
  pasteboard.setString(text, platform::Pasteboard::kString);
  commandPalettePanelController_->state->isWorking.set(false);
  commandPalettePanelController_->hide(true);
  dependencies_.showFeedback(message);
  setStatusMessage(message);
}

void SelectedNoteCommands::completeSelectedNoteCopy(const std::string& text,
                                                    const std::string& successMessage) {
  writeCopiedText(text, successMessage);
}

void SelectedNoteCommands::reportSelectedNoteCopyFailure(const std::string& message) {
  auto& state = *commandPalettePanelController_->state;
  // The palette is left open with the detailed reason, while the host's status gets the general
  // sentence. The deeplink command reports through here too.
  state.errorMessage.set(message);
  state.isWorking.set(false);
  setStatusMessage(platform::localized("Could not copy selected note"));
}

// --- Deeplink ------------------------------------------------------------------------------------

platform::Task<void> SelectedNoteCommands::performSelectedNoteDeeplinkCopy(
    std::weak_ptr<SelectedNoteCommands> weak) {
  auto self = weak.lock();
  if (!self) co_return;
  auto content = self->notesContent_;
  auto quickOpen = self->notesQuickOpen_;
  self.reset();
  std::optional<std::string> link;
  std::optional<std::string> failure;
  try {
    auto identity = co_await content->selectedNoteMetadata();
    // Thrown to reach this function's own handler below, which turns it into the palette's message
    // like any other failure.
    if (!identity || identity->id.empty()) throw NoteExportError::noSelectedNote();
    // Stores the link as a side effect and returns true at the first note with the id, whatever
    // showNoteURL gave. The second load therefore answers a missing note or a null snapshot, not a
    // missing link.
    auto find = [&](const NotesQuickOpenService::SnapshotPtr& snapshot) {
      if (!snapshot) return false;
      for (const auto& note : snapshot->notes) {
        if (note.id != identity->id) continue;
        link = showNoteURL(note);
        return true;
      }
      return false;
    };
    // A note made after the index was read is not in it yet: one fresh read before giving up.
    if (!find(co_await quickOpen->loadSnapshot(false)))
      find(co_await quickOpen->loadSnapshot(true));
    if (!link) throw NotesQuickOpenError::noteURLUnavailable();
  } catch (const platform::CancellationError&) {
    co_return;
  } catch (const std::exception&) {
    // Turned into text while the exception is still being handled, because
    // std::current_exception() is null once the handler has ended.
    failure = platform::userMessage(std::current_exception(), platform::localized("Unknown error"));
  }
  if (co_await platform::isCancelled()) co_return;
  self = weak.lock();
  if (!self) co_return;
  if (failure) {
    self->reportSelectedNoteCopyFailure(*failure);
    co_return;
  }
  self->completeSelectedNoteDeeplinkCopy(*link);
}

void SelectedNoteCommands::completeSelectedNoteDeeplinkCopy(const std::string& url) {
  writeCopiedText(url, platform::localized("Copied Deeplink"));
}

// --- Export --------------------------------------------------------------------------------------

platform::Task<void> SelectedNoteCommands::performSelectedNoteExport(
    std::weak_ptr<SelectedNoteCommands> weak, bool asPDF) {
  auto self = weak.lock();
  if (!self) co_return;
  auto content = self->notesContent_;
  self.reset();
  std::optional<NoteExportFile> file;
  std::optional<std::string> failure;
  try {
    // No store fallback here: an export needs the note's formatting, which only the script has.
    auto note = co_await content->selectedNoteBody();
    if (!note) throw NoteExportError::noSelectedNote();
    // Asked before the layout starts, so a command cancelled during the script read does not begin
    // background work for nothing.
    if (co_await platform::isCancelled()) co_return;
    // Laying out a long note's PDF takes a while: it is made off the main thread, so the panel
    // stays live and a cancel meanwhile drops the file before anything is shown or written.
    file = co_await platform::onBackground([title = note->title, html = note->html, asPDF] {
      // The lambda owns copies of title and html, so the background thread reads nothing that
      // belongs to this coroutine or the commands object.
      return NoteExportService::exportNote(
          title, html, asPDF ? NoteExportFormat::pdf : NoteExportFormat::markdown);
    });
  } catch (const platform::CancellationError&) {
    co_return;
  } catch (const std::exception&) {
    failure = platform::userMessage(std::current_exception(), platform::localized("Unknown error"));
  }
  if (co_await platform::isCancelled()) co_return;
  self = weak.lock();
  if (!self) co_return;
  if (failure) {
    self->reportSelectedNoteExportFailure(*failure);
    co_return;
  }
  bool saved = false;
  try {
    // Unlike during the reads, self stays locked here: presentExportSavePanel is a member
    // coroutine that uses dependencies_ after it resumes, so the object must live until the panel
    // is answered. The bytes are moved, and file is not used again.
    saved = co_await self->presentExportSavePanel(file->suggestedFileName, std::move(file->bytes),
                                                  asPDF);
  } catch (const platform::CancellationError&) {
    co_return;
  }
  // A cancel arriving after the write leaves the file in place but skips the confirmation and the
  // palette change.
  if (co_await platform::isCancelled()) co_return;
  self->completeSelectedNoteExport(saved, asPDF);
}

platform::Task<bool> SelectedNoteCommands::presentExportSavePanel(std::string fileName,
                                                                  std::vector<std::uint8_t> data,
                                                                  bool asPDF) {
  auto panel = std::make_shared<platform::SavePanel>();
  panel->nameFieldStringValue = std::move(fileName);
  panel->canCreateDirectories = true;
  panel->allowedContentTypes = exportContentTypes(asPDF);
  panel->title = platform::localized(asPDF ? "Export PDF" : "Export Markdown");
  panel->prompt = platform::localized("Export");
  // Raised before the panel takes the keys, so the palette can stay presented behind it. Both the
  // answer and the cancel path below lower it again.
  dependencies_.setExportSavePanelPresented(true);
  platform::ModalResponse response = platform::kModalResponseCancel;
  const auto surfaces = dependencies_.surfaces;
  try {
    response = co_await platform::withContinuation<platform::ModalResponse>(
        [panel, surfaces](platform::Continuation<platform::ModalResponse> answer) {
          // The arbiter records who holds the keys before it calls this function, so the panel has
          // to come up inside it. Returning the window lets the arbiter raise it to the opener's
          // level and make it key. Capturing by reference works because the call is made before
          // presentWindow returns.
          surfaces->presentWindow(Surface::savePanel, [&]() -> std::shared_ptr<platform::Window> {
            panel->beginModal([answer](platform::ModalResponse r) { answer.resume(r); });
            return panel->window();
          });
        },
        // The command was cancelled while the panel was up: the panel goes with it.
        [panel] { panel->respond(platform::kModalResponseCancel); });
  } catch (const platform::CancellationError&) {
    // The panel has been answered by now, so false skips the hide hook. The call is still needed
    // to forget the window, take the surface out of the focus order and decide about the launcher
    // again.
    surfaces->dismiss(Surface::savePanel, false);
    dependencies_.setExportSavePanelPresented(false);
    // Passed on so that performSelectedNoteExport stops without a message; nothing has been
    // written at this point.
    throw;
  }
  surfaces->dismiss(Surface::savePanel, false);
  dependencies_.setExportSavePanelPresented(false);
  if (response != platform::kModalResponseOK || panel->url.empty()) co_return false;
  // A view without a copy: data is a parameter held in the coroutine frame, so it outlives the
  // write. An empty vector gives an empty view.
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  if (!platform::Files::atomicReplace(panel->url, bytes)) {
    auto& state = *commandPalettePanelController_->state;
    // Set here because the caller gets only false, which it cannot tell from a cancelled panel.
    state.errorMessage.set(platform::localized("Ondrel could not save the file."));
    state.isWorking.set(false);
    co_return false;
  }
  co_return true;
}

void SelectedNoteCommands::completeSelectedNoteExport(bool saved, bool asPDF) {
  // Cleared on every result, so after a dismissed save panel the palette stays open and is no
  // longer marked as working.
  commandPalettePanelController_->state->isWorking.set(false);
  if (!saved) return;  // cancelled, or the write error is on the palette already
  commandPalettePanelController_->hide(true);
  const std::string message = platform::localized(asPDF ? "Exported PDF" : "Exported Markdown");
  dependencies_.showFeedback(message);
  setStatusMessage(message);
}

void SelectedNoteCommands::reportSelectedNoteExportFailure(const std::string& message) {
  auto& state = *commandPalettePanelController_->state;
  state.errorMessage.set(message);
  state.isWorking.set(false);
  setStatusMessage(platform::localized("Could not export selected note"));
}

}  // namespace ondrel
