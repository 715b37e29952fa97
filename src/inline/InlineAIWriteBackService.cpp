#include "inline/InlineAIWriteBackService.h"

#include "formatting/MarkdownRichTextPasteboardWriter.h"
#include "inline/InlineAIResultPreview.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/Pasteboard.h"

namespace ondrel {

namespace {

using Outcome = InlineAIWriteBackService::Outcome;

std::string successMessage(bool insertBelow) {
  return insertBelow ? platform::localized("Inserted AI result below")
                     : platform::localized("Replaced selected text");
}

std::string failureMessage(bool insertBelow) {
  return insertBelow ? platform::localized("Could not insert the AI result.")
                     : platform::localized("Could not replace the selected text.");
}

std::string writtenText(const std::string& replacement, const std::string& selection,
                        bool insertBelow) {
  return insertBelow ? InlineAIResultPreview::insertBelowText(replacement, selection)
                     : InlineAIResultPreview::fittedReplacementText(replacement, selection);
}

}  // namespace

InlineAIWriteBackService::RichTextWriter InlineAIWriteBackService::defaultRichTextWriter(
    std::shared_ptr<PasteboardRestorationCoordinator> restoration) {
  // Not a coroutine itself: the paste's frame holds its own reference to the coordinator.
  return [restoration](std::string markdown) {
    return MarkdownRichTextPasteboardWriter::paste(std::move(markdown), restoration,
                                                   platform::Pasteboard::general());
  };
}

std::shared_ptr<InlineAIWriteBackService> InlineAIWriteBackService::create(
    Dependencies dependencies) {
  return std::shared_ptr<InlineAIWriteBackService>(
      new InlineAIWriteBackService(std::move(dependencies)));
}

InlineAIWriteBackService::InlineAIWriteBackService(Dependencies dependencies)
    : notesEditor_(std::move(dependencies.notesEditor)),
      selectionWriteBack_(std::move(dependencies.selectionWriteBack)),
      pasteboardRestoration_(std::move(dependencies.pasteboardRestoration)),
      richTextWriter_(dependencies.richTextWriter ? std::move(dependencies.richTextWriter)
                                                  : defaultRichTextWriter(pasteboardRestoration_)) {
}

platform::Task<Outcome> InlineAIWriteBackService::apply(Request request) {
  auto self = shared_from_this();
  if (auto* payload = std::get_if<SelectionPayload>(&request.target.value)) {
    co_return co_await applyToOtherApplication(std::move(*payload),
                                               std::move(request.replacementText),
                                               request.prefersRichText, request.insertBelow);
  }
  co_return co_await applyToNotes(std::move(request));
}

platform::Task<Outcome> InlineAIWriteBackService::applyToOtherApplication(
    SelectionPayload payload, std::string replacementText, bool prefersRichText, bool insertBelow) {
  auto self = shared_from_this();
  const auto text = writtenText(replacementText, payload.selectedText, insertBelow);
  if (text.empty()) co_return Outcome{};
  // A Markdown result goes as rich text, in the paste and in the copy fallback alike.
  const auto outcome =
      insertBelow
          ? co_await selectionWriteBack_->insertBelowSelection(payload, text, prefersRichText)
          : co_await selectionWriteBack_->replaceSelection(payload, text, prefersRichText);
  switch (outcome) {
    case SelectionWriteBackOutcome::applied:
      co_return Outcome{Outcome::Kind::applied, successMessage(insertBelow), false};
    case SelectionWriteBackOutcome::copiedNotEditable:
    case SelectionWriteBackOutcome::copiedUnverified:
      co_return Outcome{
          Outcome::Kind::copied,
          outcome == SelectionWriteBackOutcome::copiedNotEditable
              ? platform::localized(
                    "AI result copied because the original selection is no longer editable")
              : platform::localized("AI result copied. Paste manually if it was not applied."),
          false};
  }
  co_return Outcome{};
}

platform::Task<Outcome> InlineAIWriteBackService::applyToNotes(Request request) {
  auto self = shared_from_this();
  const bool insertBelow = request.insertBelow;
  const auto text = writtenText(request.replacementText, request.selectedText, insertBelow);
  if (text.empty()) co_return Outcome{};
  const Outcome failed{Outcome::Kind::failed, failureMessage(insertBelow), false};
  const Outcome applied{Outcome::Kind::applied, successMessage(insertBelow), true};
  if (!co_await prepareNotesEditor()) co_return failed;
  const auto* identity = std::get_if<InlineAISelectionIdentity>(&request.target.value);
  if (!identity || !isCapturedNotesSelectionCurrent(request.selectedText, *identity)) {
    co_return Outcome{
        Outcome::Kind::failed,
        platform::localized("The selection changed. Select the original text and try again."),
        false};
  }
  if (request.prefersRichText) {
    const auto pasted = co_await pasteRichText(text, insertBelow);
    if (pasted == true) co_return applied;
    // A paste that was sent but does not show may still land: a second write could double the
    // text, so the result stays in the panel for the user to copy or retry.
    if (pasted == false) co_return failed;
  }
  co_return writeDirectly(text, insertBelow) ? applied : failed;
}

platform::Task<bool> InlineAIWriteBackService::prepareNotesEditor() {
  auto self = shared_from_this();
  if (notesEditor_->isTextAreaFocused()) co_return true;
  if (!notesEditor_->refocus()) co_return false;
  try {
    co_await platform::sleepFor(kEditorFocusSettleDelay);
  } catch (const platform::CancellationError&) {
    co_return false;
  }
  co_return notesEditor_->isTextAreaFocused();
}

bool InlineAIWriteBackService::isCapturedNotesSelectionCurrent(
    const std::string& selectedText, const InlineAISelectionIdentity& identity) {
  const auto selection = notesEditor_->focusedTextAreaSelection();
  if (!selection || !(selection->range == identity.selectedRange)) return false;
  if (!(selection->element == identity.element)) return false;
  const auto current = notesEditor_->selectedText();
  if (!current) return false;
  // The captured text may be the selection without the line breaks "AXSelectedText" drops.
  if (!current->empty() && lineBreakCount(selectedText) < lineBreakCount(*current) &&
      removingLineBreaks(*current) == selectedText) {
    return true;
  }
  return *current == selectedText;
}

bool InlineAIWriteBackService::writeDirectly(const std::string& text, bool insertBelow) {
  return insertBelow ? notesEditor_->insertAfterSelection(text)
                     : notesEditor_->replaceSelection(text);
}

// The paste counts only once the note shows it. The user's pasteboard comes back 750 ms after the
// paste (the restoration coordinator's delay, so Notes reads the pasted text, not the old one), or
// at once when the note never showed the paste.
platform::Task<std::optional<bool>> InlineAIWriteBackService::pasteRichText(std::string text,
                                                                            bool insertBelow) {
  auto self = shared_from_this();
  const auto editor = notesEditor_->editorElement();
  if (!editor) co_return std::nullopt;
  const auto before = NotesEditorAccess::text(*editor);
  if (insertBelow && !NotesEditorAccess::collapseSelectionToEnd(*editor)) co_return std::nullopt;
  if (!co_await richTextWriter_(text)) co_return std::nullopt;
  // Notes shows the rendered text, not the Markdown: a change of the note is the paste landing.
  const auto deadline =
      platform::Runtime::clock().now() + MarkdownRichTextPasteboardWriter::kRestoreDelay;
  while (true) {
    if (NotesEditorAccess::text(*editor) != before) co_return true;
    if (platform::Runtime::clock().now() >= deadline || co_await platform::isCancelled()) break;
    try {
      co_await platform::sleepFor(kPastePollInterval);
    } catch (const platform::CancellationError&) {
      break;
    }
  }
  // Notes never took the paste: waiting for its read would only keep the user's pasteboard away.
  pasteboardRestoration_->restorePendingSnapshotAtOnce();
  co_return false;
}

}  // namespace ondrel
