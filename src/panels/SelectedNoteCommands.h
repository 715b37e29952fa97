#pragma once
// The palette's commands on the note selected in Notes: copy as Markdown or plain text (with the
// Notes store standing in when the body script fails), copy its Notes link, and export it as a
// Markdown or PDF file through a save panel. One such command runs at a time: starting one cancels
// the one that runs, only the newest may clear the slot, and each returns once its task has ended.
// The palette shows the work and the failure; a success closes it and says so by the caret.
//
// Every task holds the commands weakly, and the host too. Main executor only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "notes/NotesQuickOpenService.h"
#include "notes/content/NotesContentService.h"
#include "panels/CommandPalettePanelController.h"
#include "panels/FeatureFlowHost.h"
#include "panels/SurfaceArbiter.h"
#include "platform/async/Task.h"

namespace ondrel {

class SelectedNoteCommands : public std::enable_shared_from_this<SelectedNoteCommands> {
 public:
  struct Dependencies {
    std::shared_ptr<CommandPalettePanelController> palette;
    // Reads the selected note by script; the notes index stands in for its text and has its link.
    std::shared_ptr<NotesContentService> notesContent;
    std::shared_ptr<NotesQuickOpenService> notesQuickOpen;
    // The confirmation label by the caret.
    std::function<void(const std::string& message)> showFeedback;
    // The export's save panel came up or went: the palette stays presented while it is the key
    // window.
    std::function<void(bool presented)> setExportSavePanelPresented;
    // The export's save panel comes up and goes through the surface table: it takes the keys and
    // stands in front of the palette it was opened from.
    std::shared_ptr<SurfaceArbiter> surfaces;
  };

  static std::shared_ptr<SelectedNoteCommands> create(Dependencies dependencies,
                                                      std::weak_ptr<FeatureFlowHost> host);

  platform::Task<void> copySelectedNoteAsMarkdown();
  platform::Task<void> copySelectedNoteAsPlainText();
  platform::Task<void> copySelectedNoteDeeplink();
  platform::Task<void> exportSelectedNote(bool asPDF);
  // The running command ends (the palette closed, or the run ends).
  void cancel();

  // The running command's identifier; none while the slot is free.
  const std::optional<std::string>& commandPaletteExportTaskID() const {
    return commandPaletteExportTaskID_;
  }

 private:
  // A formatter turns the note as the store holds it into the copied text; a body formatter takes
  // the note as the script read it (HTML body).
  using NoteFormatter = std::function<std::string(const QuickOpenNoteText&)>;
  using NoteBodyFormatter = std::function<std::string(const NotesNoteBody&)>;
  using SelectedNoteBody = std::function<platform::Task<void>(std::weak_ptr<SelectedNoteCommands>)>;

  SelectedNoteCommands(Dependencies dependencies, std::weak_ptr<FeatureFlowHost> host);

  static std::string markdownNoteFormatter(const QuickOpenNoteText& stored);
  static std::string plainTextNoteFormatter(const QuickOpenNoteText& stored);
  static std::string formatParsedNoteBody(const NotesNoteBody& note, bool asMarkdown);
  // The start protocol: the slot, the palette's working state, the task, then the finish step.
  platform::Task<void> runSelectedNoteTask(SelectedNoteBody body);
  void finishSelectedNoteTask(const std::string& id);
  platform::Task<void> runSelectedNoteCopy(NoteFormatter formatter, NoteBodyFormatter bodyFormatter,
                                           std::string successMessage);
  static platform::Task<void> performSelectedNoteCopy(std::weak_ptr<SelectedNoteCommands> weak,
                                                      NoteFormatter formatter,
                                                      NoteBodyFormatter bodyFormatter,
                                                      std::string successMessage);
  static platform::Task<void> performSelectedNoteDeeplinkCopy(
      std::weak_ptr<SelectedNoteCommands> weak);
  static platform::Task<void> performSelectedNoteExport(std::weak_ptr<SelectedNoteCommands> weak,
                                                        bool asPDF);
  void writeCopiedText(const std::string& text, const std::string& message);
  void completeSelectedNoteCopy(const std::string& text, const std::string& successMessage);
  void completeSelectedNoteDeeplinkCopy(const std::string& url);
  void reportSelectedNoteCopyFailure(const std::string& message);
  void reportSelectedNoteExportFailure(const std::string& message);
  // True when the file was written where the person chose.
  platform::Task<bool> presentExportSavePanel(std::string fileName, std::vector<std::uint8_t> data,
                                              bool asPDF);
  void completeSelectedNoteExport(bool saved, bool asPDF);
  void setStatusMessage(std::string message);

  const Dependencies dependencies_;
  const std::weak_ptr<FeatureFlowHost> host_;
  const std::shared_ptr<CommandPalettePanelController> commandPalettePanelController_;
  const std::shared_ptr<NotesContentService> notesContent_;
  const std::shared_ptr<NotesQuickOpenService> notesQuickOpen_;
  platform::Task<void> commandPaletteExportTask_;
  std::optional<std::string> commandPaletteExportTaskID_;
};

}  // namespace ondrel
