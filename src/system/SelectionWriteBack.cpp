/*
 * Puts a result back into the application a selection came from. Both public operations first find
 * the running source process, then try their ways of writing in turn, and when none of them works
 * they leave the text on the pasteboard. Replacing tries a paste guarded by a trial copy, then an
 * Accessibility write. Inserting re-reads the focused element and chooses paste or Accessibility
 * by application and by whether the text is rich. Paste helpers borrow the shared pasteboard: they
 * snapshot it, write, post the key, and hand the snapshot to the restoration coordinator. Change
 * counts guard most of the restores, so contents written by something else in the meantime are
 * kept.
 */
#include "system/SelectionWriteBack.h"

#include "platform/Utf8.h"
#include "platform/async/Runtime.h"
#include "system/AXReading.h"
#include "system/KeyStroke.h"

namespace ondrel {

using platform::AXUIElement;
using platform::Pasteboard;
using platform::RunningApplication;

namespace {
// Text that is all whitespace gives an empty string. For "  a b \n" the first kept index is 2 and
// the last is 4, so 4 - 2 + 1 = 3 bytes, "a b", are returned.
std::string trimmed(const std::string& text) {
  constexpr const char* kSpace = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}
// Mirrors the value a write should leave: `value` with `range` (UTF-16 units) replaced.
std::optional<std::string> spliced(const std::optional<std::string>& value,
                                   std::optional<platform::AXRange> range,
                                   const std::string& text) {
  // Negative parts are refused before the unsigned comparison below, where they would wrap to huge
  // values.
  if (!value || !range || range->location < 0 || range->length < 0) return std::nullopt;
  // The range counts UTF-16 units, so cutting the UTF-8 bytes directly would miss the place as
  // soon as a non-ASCII character comes before it.
  const auto units = platform::utf16FromUTF8(*value);
  if (static_cast<std::size_t>(range->end()) > units.size()) return std::nullopt;
  // With "hello world", location 6, length 5 and "there", this keeps units 0 to 5, adds the text
  // and then the empty tail from 11, giving "hello there". A zero length makes it a pure
  // insertion.
  auto result =
      units.substr(0, range->location) + platform::utf16FromUTF8(text) + units.substr(range->end());
  return platform::utf8FromUTF16(result);
}
}  // namespace

std::shared_ptr<SelectionWriteBackService> SelectionWriteBackService::create(
    std::shared_ptr<PasteboardRestorationCoordinator> pasteboardRestoration,
    RichTextWriter richTextWriter) {
  return std::shared_ptr<SelectionWriteBackService>(
      new SelectionWriteBackService(std::move(pasteboardRestoration), std::move(richTextWriter)));
}

SelectionWriteBackService::SelectionWriteBackService(
    std::shared_ptr<PasteboardRestorationCoordinator> restoration, RichTextWriter richTextWriter)
    : pasteboard_(Pasteboard::general()),
      pasteboardRestoration_(std::move(restoration)),
      richTextWriter_(std::move(richTextWriter)) {}

// Matches on the process identifier first; the bundle identifier is compared only when the payload
// has one. Callers treat an empty result as "the source is gone" and fall back to copying.
std::optional<RunningApplication> SelectionWriteBackService::sourceApplication(
    const SelectionPayload& payload) const {
  for (const auto& application : platform::Workspace::shared().runningApplications()) {
    if (application.processIdentifier != payload.sourceProcessIdentifier ||
        application.isTerminated)
      continue;
    // A process identifier that another application reused is not the source.
    if (payload.sourceBundleID && application.bundleIdentifier != *payload.sourceBundleID)
      return std::nullopt;
    return application;
  }
  return std::nullopt;
}

// Returns the focused element only if it still shows exactly the captured text with a non-empty
// range. The result is a momentary reading: callers ask again after a suspension, because focus
// and selection can change while the coroutine waits.
std::optional<AXUIElement> SelectionWriteBackService::elementHoldingSelection(
    const SelectionPayload& payload) const {
  if (!platform::Accessibility::isProcessTrusted()) return std::nullopt;
  const auto application = sourceApplication(payload);
  if (!application) return std::nullopt;
  const auto focused =
      readElementAttribute(AXUIElement::application(application->processIdentifier),
                           platform::AXAttribute::kFocusedUIElement)
          .value;
  // Secure fields are turned away before their selected text is read.
  if (!focused || isSecureTextElement(*focused)) return std::nullopt;
  if (readSelectedText(*focused, true) != payload.selectedText) return std::nullopt;
  // Matching text alone is not enough: the writes that follow act on a range, so one of at least
  // one unit must be reported as well.
  const auto range = readSelectedTextRange(*focused).value;
  if (!range || range->length < 1) return std::nullopt;
  return focused;
}

// Tells which actions make sense for the payload right now. Replace needs only a running source,
// since it works through key strokes, while inserting below also needs an element whose selected
// range can be set. The messaging application is offered insertion only, and without an element
// check, which insertBelowSelection makes itself.
std::set<SelectionWriteBackAction> SelectionWriteBackService::strategies(
    const SelectionPayload& payload) const {
  if (!sourceApplication(payload)) return {};
  if (payload.sourceBundleID == kMessagingBundleIdentifier)
    return {SelectionWriteBackAction::insertBelow};
  std::set<SelectionWriteBackAction> actions{SelectionWriteBackAction::replace};
  if (const auto element = elementHoldingSelection(payload);
      element && (canSetSelectedTextAndRange(*element) || canSetSelectedTextRange(*element))) {
    actions.insert(SelectionWriteBackAction::insertBelow);
  }
  return actions;
}

bool SelectionWriteBackService::writeText(const std::string& text, bool asRichText) {
  // A missing writer makes a rich request fall through to the plain string, so asRichText is a
  // preference and not a guarantee.
  if (asRichText && richTextWriter_) return richTextWriter_(text, pasteboard_);
  pasteboard_.clearContents();
  return pasteboard_.setString(text, Pasteboard::kString);
}

void SelectionWriteBackService::copyFallback(const std::string& text, bool asRichText) {
  writeText(text, asRichText);
}

// Gives the target application time to take focus or handle a key. Cancellation only ends the wait
// early and is not passed on, so the paste paths can test isCancelled() afterwards and put the
// pasteboard back instead of unwinding past that step.
platform::Task<void> SelectionWriteBackService::dispatchDelay() {
  try {
    co_await platform::sleepFor(pasteDispatchDelay);
  } catch (const platform::CancellationError&) {
  }
}

// Proves the selection by copying it: clear the pasteboard, send Command-C, and go on to Command-V
// only if the copied string equals the captured one. False means that no paste key was posted
// successfully, so the caller may try another way without inserting the text twice.
platform::Task<bool> SelectionWriteBackService::pasteWithCopyCheck(SelectionPayload payload,
                                                                   RunningApplication application,
                                                                   std::string text,
                                                                   bool asRichText) {
  // Holds the service alive across the suspensions below, even if its last outside owner lets go.
  auto self = shared_from_this();
  // An earlier paste may still have a restore waiting. It has to be settled before the capture, or
  // the snapshot would hold that earlier result and not the user's contents.
  co_await pasteboardRestoration_->restorePendingSnapshot();
  auto snapshot = PasteboardSnapshot::capture(pasteboard_);
  // Starting from an empty pasteboard means that a string found later was put there after this
  // point; the returned change count is the mark to compare with.
  const int baseline = pasteboard_.clearContents();
  platform::Workspace::shared().activate(application);
  co_await dispatchDelay();
  if (co_await platform::isCancelled() || !postKeyStroke(kKeyCodeC, platform::Modifier::kCommand)) {
    // An unchanged count shows that nobody has written since the clear, so putting the snapshot
    // back overwrites nothing.
    if (pasteboard_.changeCount() == baseline) PasteboardSnapshot::restore(snapshot, pasteboard_);
    co_return false;
  }
  // Polls every 25 ms for up to 750 ms. The string must equal the captured text exactly, so even a
  // difference in trailing whitespace stops the paste.
  const auto copied = co_await waitForPasteboardString(pasteboard_, baseline, clipboardCopyTimeout,
                                                       clipboardCopyPollInterval);
  if (copied.string != payload.selectedText) {
    // The application no longer shows the captured selection: nothing is pasted.
    if (pasteboard_.changeCount() == copied.lastChangeCount)
      PasteboardSnapshot::restore(snapshot, pasteboard_);
    co_return false;
  }
  if (!writeText(text, asRichText)) {
    if (pasteboard_.changeCount() == copied.lastChangeCount)
      PasteboardSnapshot::restore(snapshot, pasteboard_);
    co_return false;
  }
  // This count identifies the service's own write, for the check below and for the delayed
  // restore.
  const int written = pasteboard_.changeCount();
  if (!postKeyStroke(kKeyCodeV, platform::Modifier::kCommand)) {
    if (pasteboard_.changeCount() == written) PasteboardSnapshot::restore(snapshot, pasteboard_);
    co_return false;
  }
  // The key stroke is only posted here and the application reads the pasteboard later, so
  // restoring at once could make it paste the old contents.
  pasteboardRestoration_->scheduleRestore(std::move(snapshot), pasteboard_, written,
                                          pasteRestoreDelay);
  co_return true;
}

// Pastes without a copy check, so the caller must already have collapsed the selection to a caret;
// otherwise the paste would replace the selected text. As in pasteWithCopyCheck, false means that
// no paste key was posted successfully.
platform::Task<bool> SelectionWriteBackService::pasteAtCaret(RunningApplication application,
                                                             std::string text, bool asRichText) {
  auto self = shared_from_this();
  co_await pasteboardRestoration_->restorePendingSnapshot();
  auto snapshot = PasteboardSnapshot::capture(pasteboard_);
  if (!writeText(text, asRichText)) {
    PasteboardSnapshot::restore(snapshot, pasteboard_);
    co_return false;
  }
  const int written = pasteboard_.changeCount();
  platform::Workspace::shared().activate(application);
  co_await dispatchDelay();
  if (co_await platform::isCancelled() || !postKeyStroke(kKeyCodeV, platform::Modifier::kCommand)) {
    if (pasteboard_.changeCount() == written) PasteboardSnapshot::restore(snapshot, pasteboard_);
    co_return false;
  }
  pasteboardRestoration_->scheduleRestore(std::move(snapshot), pasteboard_, written,
                                          pasteRestoreDelay);
  co_return true;
}

// Polls until the element's whole value equals `expected`. An application that reformats what it
// receives never matches and ends as unverified.
platform::Task<bool> SelectionWriteBackService::verify(AXUIElement element, std::string expected) {
  auto self = shared_from_this();
  const auto deadline = platform::Runtime::clock().now() + directAXWriteVerificationTimeout;
  while (true) {
    if (co_await platform::isCancelled()) co_return false;
    // The value is read before the deadline is tested, so there is at least one reading and one
    // more after time runs out: with 25 ms waits and a 120 ms limit, the readings fall near 0, 25,
    // 50, 75, 100 and 125 ms.
    if (readStringAttribute(element, platform::AXAttribute::kValue).value == expected)
      co_return true;
    if (platform::Runtime::clock().now() >= deadline) co_return false;
    try {
      co_await platform::sleepFor(clipboardCopyPollInterval);
    } catch (const platform::CancellationError&) {
    }
  }
}

platform::Task<SelectionWriteBackService::DirectWrite> SelectionWriteBackService::directReplace(
    AXUIElement element, std::string text) {
  auto self = shared_from_this();
  // Value and range must be read before the write, since the expected value is worked out from the
  // state the write changes.
  const auto value = readStringAttribute(element, platform::AXAttribute::kValue).value;
  const auto range = readSelectedTextRange(element).value;
  if (!canSetSelectedText(element)) co_return DirectWrite::failed;
  bool written = false;
  // The range is read again right before writing: setting the selected text on an empty range
  // would insert at the caret instead of replacing.
  if (const auto now = readSelectedTextRange(element).value; now && now->length >= 1) {
    written = platform::Accessibility::setAttributeValue(
                  element, platform::AXAttribute::kSelectedText,
                  platform::AXObject::string(text)) == platform::AXError::success;
  }
  if (!written) co_return DirectWrite::failed;
  const auto expected = spliced(value, range, text);
  // Without a readable value or a usable range there is nothing to compare, so the success code of
  // the write is accepted as it is.
  if (!expected) co_return DirectWrite::applied;
  co_return (co_await verify(element, *expected)) ? DirectWrite::applied : DirectWrite::unverified;
}

platform::Task<SelectionWriteBackService::DirectWrite> SelectionWriteBackService::directInsert(
    AXUIElement element, std::string text) {
  auto self = shared_from_this();
  const auto value = readStringAttribute(element, platform::AXAttribute::kValue).value;
  const auto range = readSelectedTextRange(element).value;
  if (!canSetSelectedTextAndRange(element)) co_return DirectWrite::failed;
  if (!insertTextAfterSelection(element, text)) co_return DirectWrite::failed;
  std::optional<std::string> expected;
  // An insertion is a zero-length splice at the end of the selection: for "abc def", range {0, 3}
  // and "X", the splice is at {3, 0} and "abcX def" is expected.
  if (range) expected = spliced(value, platform::AXRange{range->end(), 0}, text);
  if (!expected) co_return DirectWrite::applied;
  co_return (co_await verify(element, *expected)) ? DirectWrite::applied : DirectWrite::unverified;
}

platform::Task<SelectionWriteBackOutcome> SelectionWriteBackService::replaceSelection(
    SelectionPayload payload, std::string text, bool asRichText) {
  auto self = shared_from_this();
  const auto application = sourceApplication(payload);
  if (!application) {
    copyFallback(text, asRichText);
    co_return SelectionWriteBackOutcome::copiedNotEditable;
  }
  // A true result means that the paste key was posted; the document is not read back on this path.
  if (co_await pasteWithCopyCheck(payload, *application, text, asRichText))
    co_return SelectionWriteBackOutcome::applied;
  // The failed attempt may have activated the application and taken time, so the element is looked
  // up only now, not before the paste.
  const auto element = elementHoldingSelection(payload);
  if (!element) {
    copyFallback(text, asRichText);
    co_return SelectionWriteBackOutcome::copiedNotEditable;
  }
  switch (co_await directReplace(*element, text)) {
    case DirectWrite::applied:
      co_return SelectionWriteBackOutcome::applied;
    // The write was accepted but could not be confirmed. The separate outcome lets the caller tell
    // that the text may already be in the document as well as on the pasteboard.
    case DirectWrite::unverified:
      copyFallback(text, asRichText);
      co_return SelectionWriteBackOutcome::copiedUnverified;
    case DirectWrite::failed:
      break;
  }
  copyFallback(text, asRichText);
  co_return SelectionWriteBackOutcome::copiedNotEditable;
}

platform::Task<SelectionWriteBackOutcome> SelectionWriteBackService::insertBelowSelection(
    SelectionPayload payload, std::string text, bool asRichText) {
  auto self = shared_from_this();
  // Only the copy left for the user is trimmed; paste and direct insertion get the text as passed,
  // including any line breaks that set it apart from the selection.
  const std::string fallbackText = trimmed(text);
  const auto application = sourceApplication(payload);
  if (!application) {
    copyFallback(fallbackText, asRichText);
    co_return SelectionWriteBackOutcome::copiedNotEditable;
  }
  // This route uses keys alone: right arrow turns the selection into a caret at its end, and the
  // paste goes there. It needs no settable range, only an element that still shows the selection.
  if (payload.sourceBundleID == kMessagingBundleIdentifier) {
    platform::Workspace::shared().activate(*application);
    co_await dispatchDelay();
    // Without an element that still holds the selection, a paste would land wherever the focus is.
    if (co_await platform::isCancelled() || !elementHoldingSelection(payload) ||
        !postKeyStroke(kKeyCodeRightArrow, 0)) {
      copyFallback(fallbackText, asRichText);
      co_return SelectionWriteBackOutcome::copiedNotEditable;
    }
    // The arrow key needs time to be handled, or the paste could still hit the selection.
    co_await dispatchDelay();
    if (co_await pasteAtCaret(*application, text, asRichText))
      co_return SelectionWriteBackOutcome::applied;
    copyFallback(fallbackText, asRichText);
    co_return SelectionWriteBackOutcome::copiedNotEditable;
  }
  const auto element = elementHoldingSelection(payload);
  if (!element || (!canSetSelectedTextAndRange(*element) && !canSetSelectedTextRange(*element))) {
    copyFallback(fallbackText, asRichText);
    co_return SelectionWriteBackOutcome::copiedNotEditable;
  }
  if (asRichText) {
    // Formatting travels only through the pasteboard: paste at the end of the selection first,
    // and write the characters through Accessibility only when that could not happen.
    if (canSetSelectedTextRange(*element) && collapseSelectionToEnd(*element) &&
        co_await pasteAtCaret(*application, text, true)) {
      co_return SelectionWriteBackOutcome::applied;
    }
    // Looked up again because the collapse may have worked although the paste did not. The range
    // is then empty and this returns nothing, which leads to the copy; if the collapse itself
    // failed, the selection still stands and can be written after directly.
    const auto again = elementHoldingSelection(payload);
    if (!again) {
      copyFallback(fallbackText, true);
      co_return SelectionWriteBackOutcome::copiedNotEditable;
    }
    co_return co_await insertDirectly(*again, text, fallbackText, true);
  }
  const auto direct = co_await directInsert(*element, text);
  // An unverified insert must not go on to the paste below, because the text may already be there
  // and would appear twice.
  if (direct != DirectWrite::failed) {
    if (direct == DirectWrite::applied) co_return SelectionWriteBackOutcome::applied;
    copyFallback(fallbackText, false);
    co_return SelectionWriteBackOutcome::copiedUnverified;
  }
  // Reached only when the direct insert failed, for example on an element whose range can be set
  // but whose selected text cannot.
  if (canSetSelectedTextRange(*element) && collapseSelectionToEnd(*element) &&
      co_await pasteAtCaret(*application, text, false)) {
    co_return SelectionWriteBackOutcome::applied;
  }
  copyFallback(fallbackText, false);
  co_return SelectionWriteBackOutcome::copiedNotEditable;
}

// Expects an element just confirmed by elementHoldingSelection, and tries no paste, since the
// rich-text path has already been through one.
platform::Task<SelectionWriteBackOutcome> SelectionWriteBackService::insertDirectly(
    AXUIElement element, std::string text, std::string fallbackText, bool asRichText) {
  auto self = shared_from_this();
  switch (co_await directInsert(element, text)) {
    case DirectWrite::applied:
      co_return SelectionWriteBackOutcome::applied;
    case DirectWrite::unverified:
      copyFallback(fallbackText, asRichText);
      co_return SelectionWriteBackOutcome::copiedUnverified;
    case DirectWrite::failed:
      break;
  }
  copyFallback(fallbackText, asRichText);
  co_return SelectionWriteBackOutcome::copiedNotEditable;
}

}  // namespace ondrel
