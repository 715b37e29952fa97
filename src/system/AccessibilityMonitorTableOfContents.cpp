// The outline of the open note (its headings) read from the note editor, and the jump that puts
// the caret on one of them.
#include <string>

#include "system/AccessibilityMonitor.h"
#include "system/internal/AccessibilityMonitorInternal.h"

namespace ondrel {

using namespace accessibility_monitor_internal;

// --- Table of contents ---------------------------------------------------------------------------

std::pair<std::optional<AXUIElement>, AccessibilityMonitor::NotesTextAreaLookupPath>
AccessibilityMonitor::findNotesTextAreaForTableOfContents() {
  // Three lookups run from the cheapest to the dearest. The two focus lookups also remember the
  // text area they find, which later serves revalidateCachedEditor.
  if (auto focused = notesEditor_->focusedElement();
      focused && readStringAttribute(*focused, AXAttribute::kRole).value == AXRole::kTextArea) {
    notesEditor_->rememberEditor(*focused);
    return {focused, NotesTextAreaLookupPath::systemFocus};
  }
  // The application's own focused element can still be the text area when the system focus is
  // elsewhere.
  if (auto application = notesEditor_->lastApplicationElement()) {
    const auto focused = readElementAttribute(*application, AXAttribute::kFocusedUIElement).value;
    if (focused && readStringAttribute(*focused, AXAttribute::kRole).value == AXRole::kTextArea) {
      notesEditor_->rememberEditor(*focused);
      return {focused, NotesTextAreaLookupPath::appFocus};
    }
  }
  // Called for more than the window frame: resolving the window on the way remembers an editor
  // that its search finds, and revalidateCachedEditor below depends on that. Without this call it
  // could find nothing remembered.
  const auto context = readFocusedWindowContext();
  auto application = notesEditor_->applicationElement();
  if (!application) application = notesEditor_->lastApplicationElement();
  if (!application) return {std::nullopt, NotesTextAreaLookupPath::windowSearch};
  const auto window = resolveFocusedStandardWindow(*application).value;
  if (!window) return {std::nullopt, NotesTextAreaLookupPath::windowSearch};
  const auto editor = revalidateCachedEditor(*window, context.windowFrame);
  if (!editor) return {std::nullopt, NotesTextAreaLookupPath::windowSearch};
  return {editor->element, NotesTextAreaLookupPath::windowSearch};
}

// Only a missing editor or missing text ends the read early. A failed attributed read or selection
// is passed on as absent, and makeTableOfContentsSnapshot works with what there is.
std::optional<NotesTableOfContentsSnapshot> AccessibilityMonitor::readTableOfContents() {
  const auto start = now();
  auto lastMark = start;
  // Each call returns the milliseconds since the previous call and moves the mark. The calls must
  // therefore stay directly after their stages, or time is booked to the wrong one.
  const auto step = [&] {
    const auto mark = now();
    const Duration duration = mark - lastMark;
    lastMark = mark;
    return wholeMilliseconds(duration);
  };
  const auto total = [&] { return now() - start; };
  const auto [editor, path] = findNotesTextAreaForTableOfContents();
  // This is the duration of the lookup in milliseconds, not the element found.
  const auto element = step();
  const auto logFailure = [&](std::string_view stage) {
    // Failures are logged only when slow; a quick one, as when no note is open, returns without a
    // message.
    if (total() <= kSlowTableOfContentsReadThreshold) return;
    logger_.notice("Slow TOC read failed at",
                   {Logger::pub(stage),
                    Logger::pub("total=" + std::to_string(wholeMilliseconds(total())) + "ms"),
                    Logger::pub("element=" + std::to_string(element) + "(" +
                                std::string(caseName(path)) + ")")});
  };
  if (!editor) {
    logFailure("element");
    return std::nullopt;
  }
  const auto text = readStringAttribute(*editor, AXAttribute::kValue).value;
  if (!text) {
    logFailure("text");
    return std::nullopt;
  }
  const auto textDuration = step();
  // Accessibility ranges count UTF-16 units, while the string holds bytes. An "é" in UTF-8 is two
  // bytes but one unit, so size() would ask for a range beyond the text.
  const std::int64_t length = platform::utf16Length(*text);
  std::optional<platform::AXAttributedString> attributed;
  if (!text->empty()) attributed = attributedStringForRange(*editor, 0, length).value;
  const auto attributedDuration = step();
  const auto range = readSelectedTextRange(*editor).value;
  const auto selectionDuration = step();
  auto snapshot = makeTableOfContentsSnapshot(
      *text, attributed ? &*attributed : nullptr,
      range ? std::optional<std::int64_t>(range->location) : std::nullopt);
  const auto parseDuration = step();
  if (total() > kSlowTableOfContentsReadThreshold) {
    logger_.notice("Slow TOC read:",
                   {Logger::pub("total=" + std::to_string(wholeMilliseconds(total())) + "ms"),
                    Logger::pub("element=" + std::to_string(element) + "(" +
                                std::string(caseName(path)) + ")"),
                    Logger::pub("text=" + std::to_string(textDuration)),
                    Logger::pub("attributed=" + std::to_string(attributedDuration)),
                    Logger::pub("selection=" + std::to_string(selectionDuration)),
                    Logger::pub("parse=" + std::to_string(parseDuration)),
                    Logger::pub("length=" + std::to_string(length)),
                    Logger::pub(std::string("attributedRead=") + (attributed ? "true" : "false")),
                    Logger::pub("entries=" + (snapshot ? std::to_string(snapshot->entries.size())
                                                       : std::string("none")))});
  }
  return snapshot;
}

// Moves the caret only if the note still agrees with the snapshot the location came from. The
// order matters: Notes is refocused first, so that the lookup and the text read see the editor as
// it is then.
bool AccessibilityMonitor::selectTableOfContentsLocation(std::int64_t location, std::int64_t length,
                                                         const std::string& snapshotText) {
  if (!notesEditor_->refocus()) return false;
  const auto editor = findNotesTextAreaForTableOfContents().first;
  if (!editor) return false;
  const auto text = readStringAttribute(*editor, AXAttribute::kValue).value;
  if (!text) return false;
  // Locations are offsets into the snapshot's text. If the note was edited since, the same offset
  // may lie elsewhere, so a mismatch gives false and leaves the selection alone.
  if (!tableOfContentsPrefixMatches(location, length, snapshotText, *text)) return false;
  // The zero length places a caret at the heading's start instead of selecting the heading.
  return Accessibility::setAttributeValue(
             *editor, AXAttribute::kSelectedTextRange,
             AXObject::value(platform::AXValue::range({location, 0}))) == AXError::success;
}

}  // namespace ondrel
