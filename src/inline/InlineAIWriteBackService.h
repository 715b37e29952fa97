#pragma once
// Writing an accepted inline AI result back where its selection was: in place of the selection or
// below it.
//
// A selection in another application goes to the selection write-back service, a Markdown result
// as rich text (Notes-style HTML, RTF and its plain string, as Copy would put it); when that could
// not apply the result, it is on the pasteboard in the same form.
//
// A Notes selection is written only while the note editor has the focus (given back to it when it
// lost it, then 45 ms for Notes to settle) and still selects exactly what the run captured: the
// same text area, range and text. A Markdown result is pasted as rich text: the paste writer puts
// it on the general pasteboard as Notes-style HTML with its plain text, presses Command-V, and
// leaves the user's pasteboard with the shared restoration coordinator, which puts it back 750 ms
// later unless something else wrote to the pasteboard meanwhile. The paste counts only once the
// note's text changed, looked at every 25 ms on the runtime clock until that delay has passed;
// a paste that never shows gives the pasteboard back at once and fails (written again, it could
// land twice). Any other result, or a paste that could not be sent, is written through
// Accessibility.
//
// Main executor only.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "inline/InlineAIRequest.h"
#include "platform/async/Task.h"
#include "system/NotesEditorAccess.h"
#include "system/PasteboardRestoration.h"
#include "system/SelectionWriteBack.h"

namespace ondrel {

class InlineAIWriteBackService : public std::enable_shared_from_this<InlineAIWriteBackService> {
 public:
  // Writes Markdown into the frontmost text view as rich text; true when the paste was sent.
  using RichTextWriter = std::function<platform::Task<bool>(std::string markdown)>;

  struct Dependencies {
    std::shared_ptr<NotesEditorAccess> notesEditor;
    std::shared_ptr<SelectionWriteBackService> selectionWriteBack;
    std::shared_ptr<PasteboardRestorationCoordinator> pasteboardRestoration;
    // `defaultRichTextWriter(pasteboardRestoration)` when empty.
    RichTextWriter richTextWriter;
  };

  // One write-back of the session's result.
  struct Request {
    InlineAIWriteBackTarget target;
    std::string selectedText;      // the run's selection, as captured
    std::string replacementText;   // the result as the panel offers it
    bool prefersRichText = false;  // a Markdown result
    bool insertBelow = false;      // below the selection, else in its place
  };

  // What became of it; `message` is the status text the user sees.
  struct Outcome {
    enum class Kind {
      nothingToWrite,  // the result fitted to no text; nothing was touched
      applied,         // written
      copied,          // left on the pasteboard instead
      failed,          // not written; the result can still be copied or retried
    };
    Kind kind = Kind::nothingToWrite;
    std::string message;
    bool wroteIntoNotes = false;  // applied in the Notes editor, whose published context is stale
    bool operator==(const Outcome&) const = default;
  };

  static constexpr std::chrono::milliseconds kEditorFocusSettleDelay{45};
  static constexpr std::chrono::milliseconds kPastePollInterval{25};

  static std::shared_ptr<InlineAIWriteBackService> create(Dependencies dependencies);

  platform::Task<Outcome> apply(Request request);

  // `MarkdownRichTextPasteboardWriter::paste` on the general pasteboard with `restoration`.
  static RichTextWriter defaultRichTextWriter(
      std::shared_ptr<PasteboardRestorationCoordinator> restoration);

 private:
  explicit InlineAIWriteBackService(Dependencies dependencies);

  platform::Task<Outcome> applyToOtherApplication(SelectionPayload payload,
                                                  std::string replacementText, bool prefersRichText,
                                                  bool insertBelow);
  platform::Task<Outcome> applyToNotes(Request request);
  // True once the note editor has the focus.
  platform::Task<bool> prepareNotesEditor();
  bool isCapturedNotesSelectionCurrent(const std::string& selectedText,
                                       const InlineAISelectionIdentity& identity);
  bool writeDirectly(const std::string& text, bool insertBelow);
  // Nothing when no paste was sent; else whether the note shows the pasted text.
  platform::Task<std::optional<bool>> pasteRichText(std::string text, bool insertBelow);

  const std::shared_ptr<NotesEditorAccess> notesEditor_;
  const std::shared_ptr<SelectionWriteBackService> selectionWriteBack_;
  const std::shared_ptr<PasteboardRestorationCoordinator> pasteboardRestoration_;
  const RichTextWriter richTextWriter_;
};

}  // namespace ondrel
