/*
 * Lays chip behaviour over a plain text editor. tokenRanges() works the chips out from the current
 * text at each call, and styling, icons, caret steps, selection and deletion start from its
 * result, so no stored range can go stale after an edit. Keys, clicks, pastes and drops are
 * offered to these rules first and reach the base text view when no rule takes them. Text inserted
 * through insertText() and chips deleted here are restyled before the new caret position is
 * reported.
 */
#include "assistant/composer/PromptTextView.h"

#include <algorithm>

#include "assistant/mentions/MentionTrigger.h"
#include "chat/AttachmentImporter.h"
#include "notes/NoteSource.h"
#include "notes/NotesOpening.h"
#include "platform/Localization.h"
#include "platform/Unicode.h"
#include "platform/desktop/Window.h"
#include "platform/desktop/Workspace.h"
#include "ui/PlatformScrollView.h"

namespace ondrel {
namespace {

constexpr double kIconSide = 13;

// Judges a single UTF-16 unit. Half of a surrogate pair is not a character by itself, so it is
// never a space, and a deletion that adds one unit for a space cannot split a pair.
bool isSpaceUnit(char16_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return platform::isWhitespaceOrNewline(static_cast<char32_t>(c));
}

// Ranges are half-open, so neighbours do not overlap: {0, 5} and {5, 3} share only the boundary at
// 5.
bool overlaps(ui::TextRange a, ui::TextRange b) {
  return a.location < b.end() && b.location < a.end();
}

bool hasFileURLs(const platform::PasteboardContents& pasteboard) {
  if (pasteboard.propertyList(AttachmentImporter::kFilenamesPboardType)) return true;
  auto urls = pasteboard.readURLs();
  return std::any_of(urls.begin(), urls.end(),
                     [](const std::string& url) { return AttachmentImporter::filePath(url); });
}

// Empty string data counts as no text, so it does not stop a paste from being imported as files.
bool hasText(const platform::PasteboardContents& pasteboard) {
  auto bytes = pasteboard.data(platform::Pasteboard::kString);
  return bytes && !bytes->empty();
}

}  // namespace

std::string PromptTextView::placeholderText() {
  return platform::localized("Ask anything \u00B7 @ for notes \u00B7 / for skills");
}

PromptTextView::PromptTextView() {
  placeholder = placeholderText();
  font = ui::Font::system(13);
}

void PromptTextView::defaultOpenNoteURL(const std::string& url) {
  platform::Workspace::shared().openURL(url);
}

const std::u16string& PromptTextView::utf16() const { return units(); }

void PromptTextView::reportSelection() {
  if (onSelectionChange) onSelectionChange(selectedRange().location);
}

// While text is being composed the listener gets the view's string; once nothing is marked it gets
// nullopt, which tells it that the composition is over.
void PromptTextView::reportMarkedText() {
  if (!onMarkedTextChange) return;
  onMarkedTextChange(hasMarkedText() ? std::optional<std::string>(string()) : std::nullopt);
}

// Collects candidates from both sources, sorts them by length and then by position, and accepts
// each one that overlaps none accepted before. With the skills "/plan" and "/plan trip", the text
// "/plan trip" yields {0, 5} and {0, 10}; the longer is accepted first and the shorter is dropped.
std::vector<PromptTextView::Token> PromptTextView::tokenRanges() const {
  std::vector<Token> candidates;
  const std::u16string& text = utf16();
  if (text.empty()) return candidates;
  for (const auto& skill : skillMentionTokens) {
    // An empty token would match at every position without advancing the search, so the loop below
    // would never end. Skills that begin with "@" are left out because a leading "@" marks a note
    // reference in the styling and icon code.
    if (skill.empty() || skill.front() == '@') continue;
    std::u16string token = unicode::toUtf16(skill);
    std::size_t from = 0;
    while (from < text.size()) {
      std::size_t at = text.find(token, from);
      if (at == std::u16string::npos) break;
      candidates.push_back({{at, token.size()}, token.size()});
      from = at + token.size();
    }
  }
  for (const auto& mention : noteMentions) {
    // The pair holds location and length, not start and end. A mention that no longer fits the
    // text gives no range and so no chip.
    if (auto range = validatedMentionRange(mention, text)) {
      candidates.push_back({{range->first, range->second}, range->second});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Token& a, const Token& b) {
    if (a.priority != b.priority) return a.priority > b.priority;
    return a.range.location < b.range.location;
  });
  std::vector<Token> accepted;
  for (const auto& candidate : candidates) {
    bool clashes = std::any_of(accepted.begin(), accepted.end(),
                               [&](const Token& t) { return overlaps(t.range, candidate.range); });
    if (!clashes) accepted.push_back(candidate);
  }
  return accepted;
}

void PromptTextView::refreshTokenStyling() {
  if (length() == 0) return;
  ui::TextRange all{0, length()};
  // The old attributes are cleared from the whole text first; otherwise text that has stopped
  // being a chip would keep its look.
  for (const char* name :
       {"backgroundColor", "foregroundColor", "font", "underlineStyle", "toolTip"})
    removeTemporaryAttribute(name, all);
  const std::u16string& text = utf16();
  for (const auto& token : tokenRanges()) {
    bool isNote = text[token.range.location] == u'@';
    addTemporaryAttribute("foregroundColor", isNote ? "labelColor" : "controlAccentColor",
                          token.range);
    addTemporaryAttribute("font", "system 13 medium", token.range);
    addTemporaryAttribute("underlineStyle", "0", token.range);
    if (!isNote) continue;
    // A reference without an entry in the status map is treated as ready; noteReferenceIcons()
    // uses the same default, so tooltip and icon agree.
    auto status = AssistantNoteReferenceStatus::ready;
    if (auto mention = noteMention(token.range.location)) {
      auto it = noteReferenceStatuses.find(mention->noteID);
      if (it != noteReferenceStatuses.end()) status = it->second;
    }
    addTemporaryAttribute(
        "toolTip",
        label(status) + " \u00B7 " +
            platform::localized(
                "Click to open in Apple Notes. Option-Return when the cursor is on the reference."),
        token.range);
    // The drawn icon takes the place of the "@".
    if (hasNotesApplicationIcon)
      addTemporaryAttribute("foregroundColor", "clearColor", {token.range.location, 1});
  }
  setNeedsDisplay();
}

// Derives one icon at most for each note chip, from the same tokens and statuses as the styling.
// Skill chips get none.
std::vector<PromptTextView::NoteReferenceIcon> PromptTextView::noteReferenceIcons() const {
  std::vector<NoteReferenceIcon> icons;
  const std::u16string& text = utf16();
  for (const auto& token : tokenRanges()) {
    if (text[token.range.location] != u'@') continue;
    auto status = AssistantNoteReferenceStatus::ready;
    if (auto mention = noteMention(token.range.location)) {
      auto it = noteReferenceStatuses.find(mention->noteID);
      if (it != noteReferenceStatuses.end()) status = it->second;
    }
    std::string image = status == AssistantNoteReferenceStatus::loading  ? "hourglass"
                        : status == AssistantNoteReferenceStatus::failed ? "exclamationmark.circle"
                                                                         : kNotesIcon;
    // Without the application icon a ready reference gets no icon and keeps its visible "@";
    // loading and failed references still get their symbols.
    if (image == kNotesIcon && !hasNotesApplicationIcon) continue;
    platform::Rect glyph = rectForCharacter(token.range.location, frame.width());
    // The square is no wider than the glyph and is centred on its height. A glyph 9 points wide
    // with its middle at 10 gives a side of 9 and a top edge at 5.5.
    double side = std::min(glyph.width(), kIconSide);
    icons.push_back({{glyph.minX(), glyph.midY() - side / 2, side, side}, image, label(status)});
  }
  return icons;
}

// Moves a caret inside a chip to the nearer edge, or widens a selection until it covers the chips
// it touches. A caret on a chip's edge is left where it is.
void PromptTextView::normalizeSelectionAroundTokens() {
  auto selection = selectedRange();
  auto tokens = tokenRanges();
  if (selection.length == 0) {
    std::size_t caret = selection.location;
    for (const auto& token : tokens) {
      if (token.range.location < caret && caret < token.range.end()) {
        // For a chip at 4 with length 5 the middle is 6: a caret at 6 goes back to 4, and one at 7
        // goes on to 9.
        std::size_t middle = token.range.location + token.range.length / 2;
        setSelectedRange({middle < caret ? token.range.end() : token.range.location, 0});
        return;
      }
    }
    return;
  }
  std::size_t start = selection.location, end = selection.end();
  for (const auto& token : tokens) {
    // Testing against the original selection in one pass is enough: chips do not overlap each
    // other, so widening to one cannot cut into another.
    if (overlaps(token.range, selection)) {
      start = std::min(start, token.range.location);
      end = std::max(end, token.range.end());
    }
  }
  ui::TextRange widened{start, end - start};
  if (!(widened == selection)) setSelectedRange(widened);
}

std::optional<ChatNoteMention> PromptTextView::noteMention(std::size_t characterIndex) const {
  const std::u16string& text = utf16();
  for (const auto& mention : noteMentions) {
    auto range = validatedMentionRange(mention, text);
    // The end is exclusive, so a caret just behind the reference is not on it; keyDown() therefore
    // also asks for the position before the caret.
    if (range && range->first <= characterIndex && characterIndex < range->first + range->second)
      return mention;
  }
  return std::nullopt;
}

std::optional<ChatNoteMention> PromptTextView::noteMentionAt(platform::Point local) const {
  auto index = characterIndexAt(local);
  if (!index) return std::nullopt;
  return noteMention(*index);
}

// Returns false when the reference cannot be opened, which lets the callers go on with ordinary
// key or mouse handling.
bool PromptTextView::openNoteMention(const ChatNoteMention& mention) {
  // The mention arrives as a copy, so it must still be in the current list and still match the
  // text before anything is opened.
  if (std::find(noteMentions.begin(), noteMentions.end(), mention) == noteMentions.end())
    return false;
  if (!validatedMentionRange(mention, utf16())) return false;
  std::optional<std::string> url;
  if (mention.source) {
    // A mention that carries a source is opened only by that source's own URL; the note identifier
    // is not tried as a fallback.
    if (!mention.source->hasAppleNotesOpenURL()) return false;
    url = mention.source->openURL;
  } else {
    // Built from components: the identifier is percent-encoded into its one query value.
    url = noteURL(mention.noteID, std::nullopt);
  }
  if (!url) return false;
  if (openNoteURL) openNoteURL(*url);
  return true;
}

// Acts only on a caret exactly at a chip's end. False means nothing moved, and keyDown() then
// gives the arrow to the base view.
bool PromptTextView::moveCaretBackwardOverToken() {
  auto selection = selectedRange();
  if (selection.length != 0) return false;
  for (const auto& token : tokenRanges()) {
    if (token.range.end() == selection.location) {
      setSelectedRange({token.range.location, 0});
      return true;
    }
  }
  return false;
}

bool PromptTextView::moveCaretForwardOverToken() {
  auto selection = selectedRange();
  if (selection.length != 0) return false;
  for (const auto& token : tokenRanges()) {
    if (token.range.location == selection.location) {
      setSelectedRange({token.range.end(), 0});
      return true;
    }
  }
  return false;
}

// Takes one neighbouring space along, the following one by preference, so that no double space
// stays behind. In "ask /plan now" the chip {4, 5} becomes {4, 6} and leaves "ask now"; in "ask
// /plan" it becomes {3, 6} and leaves "ask".
std::optional<ui::TextRange> PromptTextView::tokenDeletionRange(const Token& token) const {
  const std::u16string& text = utf16();
  if (token.range.end() < text.size() && isSpaceUnit(text[token.range.end()]))
    return ui::TextRange{token.range.location, token.range.length + 1};
  if (token.range.location > 0 && isSpaceUnit(text[token.range.location - 1]))
    return ui::TextRange{token.range.location - 1, token.range.length + 1};
  return token.range;
}

// Without a range the base view deletes as usual. With one, the base deletion is bypassed, so the
// editable check, the change query and the change notice have to be made here.
void PromptTextView::performTokenAwareDeletion(std::optional<ui::TextRange> range, bool forward) {
  if (!range) {
    if (forward) {
      ui::TextView::deleteForward();
    } else {
      ui::TextView::deleteBackward();
    }
    return;
  }
  if (!isEditable) return;
  // The query comes before the text is touched, so a refusal leaves text, styling and caret as
  // they were.
  if (shouldChangeText && !shouldChangeText(*range, "")) return;
  replaceCharacters(*range, "");
  didChangeText();
  refreshTokenStyling();
  reportSelection();
  scrollRangeToVisible(selectedRange());
}

std::optional<ui::TextRange> PromptTextView::deletionRange(bool forward) const {
  if (length() == 0) return std::nullopt;
  auto selection = selectedRange();
  auto tokens = tokenRanges();
  if (selection.length > 0) {
    // The selection and every chip it touches.
    std::size_t start = selection.location, end = selection.end();
    bool any = false;
    for (const auto& t : tokens) {
      if (overlaps(t.range, selection)) {
        any = true;
        start = std::min(start, t.range.location);
        end = std::max(end, t.range.end());
      }
    }
    // A selection that touches no chip is left to the base view. One that does is widened to whole
    // chips, but no neighbouring space is added.
    if (!any) return std::nullopt;
    return ui::TextRange{start, end - start};
  }
  std::size_t caret = selection.location;
  for (const auto& t : tokens) {
    // For a chip from 4 to 9, forward deletion takes it with the caret at 4 to 8 and backward
    // deletion at 5 to 9. At the far edge in either direction the ordinary character beyond the
    // chip is deleted instead.
    bool touches = forward ? (t.range.location <= caret && caret < t.range.end())
                           : (caret >= 1 && t.range.location < caret && caret <= t.range.end());
    if (touches) return tokenDeletionRange(t);
  }
  return std::nullopt;
}

void PromptTextView::deleteBackward() { performTokenAwareDeletion(deletionRange(false), false); }

void PromptTextView::deleteForward() { performTokenAwareDeletion(deletionRange(true), true); }

// The order of the tests is the priority: composition, opening a reference, the picker, steps over
// chips, and last sending or breaking the line.
bool PromptTextView::keyDown(const platform::Event& event) {
  using namespace platform;
  // During composition the keys belong to the input method; a Return that confirms a candidate
  // must not send the question or choose a picker row.
  if (hasMarkedText()) return ui::TextView::keyDown(event);
  auto held = event.modifierFlags & Modifier::kShortcutMask;
  bool isReturn = event.keyCode == KeyCode::kReturn || event.keyCode == KeyCode::kKeypadEnter;
  if (event.keyCode == KeyCode::kReturn &&
      (event.modifierFlags & Modifier::kDeviceIndependentMask) == Modifier::kOption) {
    std::size_t at = selectedRange().location;
    auto mention = noteMention(at);
    // Covers a caret resting right behind the reference, where the first lookup finds nothing. The
    // check for 0 keeps the unsigned subtraction from wrapping around.
    if (!mention && at > 0) mention = noteMention(at - 1);
    if (mention && openNoteMention(*mention)) return true;
  }
  // Keys the picker uses are consumed even when no callback is set, so Return cannot send while
  // the list is shown. Other keys go on, so typing can continue.
  if (isSkillPickerPresented) {
    if (isReturn) {
      if (onConfirmHighlightedSkill) onConfirmHighlightedSkill();
      return true;
    }
    if (event.keyCode == KeyCode::kEscape) {
      if (onDismissSkillPicker) onDismissSkillPicker();
      return true;
    }
    if (event.keyCode == KeyCode::kDownArrow || event.keyCode == KeyCode::kUpArrow) {
      if (onMoveSkillHighlight) onMoveSkillHighlight(event.keyCode == KeyCode::kDownArrow ? 1 : -1);
      return true;
    }
  }
  if ((event.keyCode == KeyCode::kLeftArrow && moveCaretBackwardOverToken()) ||
      (event.keyCode == KeyCode::kRightArrow && moveCaretForwardOverToken())) {
    scrollRangeToVisible(selectedRange());
    return true;
  }
  if (!isReturn) return ui::TextView::keyDown(event);
  // The masked modifiers must match exactly: Command with a further modifier from the mask breaks
  // the line instead of sending.
  bool sends =
      sendShortcut == AssistantSendShortcut::returnKey ? held == 0 : held == Modifier::kCommand;
  if (sends) {
    if (onSubmit) onSubmit();
    return true;
  }
  insertText("\n");
  return true;
}

void PromptTextView::mouseDown(const platform::Event& event, platform::Point local) {
  if (onBeginInteraction) onBeginInteraction();
  if (!hasMarkedText() && event.clickCount <= 1 &&
      (event.modifierFlags & platform::Modifier::kShortcutMask) == 0) {
    // Returning here skips the base handling, so a click that opens a note does not also move the
    // caret. Double clicks, clicks with a shortcut modifier and clicks during composition keep
    // their editing meaning.
    if (auto mention = noteMentionAt(local); mention && openNoteMention(*mention)) return;
  }
  ui::TextView::mouseDown(event, local);
}

void PromptTextView::insertText(const std::string& text, std::optional<ui::TextRange> replacement) {
  // The base edit comes first because the reports and the styling below read the text and
  // selection it leaves behind.
  ui::TextView::insertText(text, replacement);
  reportMarkedText();
  refreshTokenStyling();
  reportSelection();
  setNeedsDisplay();
}

// Reports the composition but neither restyles chips nor reports the caret; insertText() does both
// when text is inserted.
void PromptTextView::setMarkedText(const std::string& text, ui::TextRange selectedWithinMarked,
                                   std::optional<ui::TextRange> replacement) {
  ui::TextView::setMarkedText(text, selectedWithinMarked, replacement);
  reportMarkedText();
  setNeedsDisplay();
}

void PromptTextView::unmarkText() {
  ui::TextView::unmarkText();
  reportMarkedText();
  setNeedsDisplay();
}

// No importer, no result and an empty list all become nullopt, so callers that get a value have at
// least one file to hand over.
std::optional<std::vector<std::filesystem::path>> PromptTextView::files(
    const platform::PasteboardContents& pasteboard) const {
  if (!importer) return std::nullopt;
  auto found = importer->fileURLs(pasteboard);
  if (!found || found->empty()) return std::nullopt;
  return found;
}

void PromptTextView::paste() {
  auto contents = platform::Pasteboard::general().contents();
  // Text wins over a picture of it; files named on the pasteboard are always attachments.
  if (hasFileURLs(contents) || !hasText(contents)) {
    // When no file can be read, the paste falls through to the base view rather than being lost.
    if (auto found = files(contents)) {
      if (onImportAttachments) onImportAttachments(*found);
      return;
    }
  }
  ui::TextView::paste();
}

ui::DragOperation PromptTextView::draggingEntered(const ui::DraggingInfo& info) {
  if (AttachmentImporter::hasImportableAttachment(info.pasteboard))
    return info.sourceAllowsCopy ? ui::DragOperation::copy : ui::DragOperation::none;
  return ui::TextView::draggingEntered(info);
}

bool PromptTextView::performDragOperation(const ui::DraggingInfo& info) {
  if (auto found = files(info.pasteboard)) {
    if (onBeginInteraction) onBeginInteraction();
    if (onImportAttachments) onImportAttachments(*found);
    return true;
  }
  return ui::TextView::performDragOperation(info);
}

void PromptTextView::replaceText(const std::string& text, bool registeringUndo) {
  // Setting the same text again must not add an undo step or clear the history.
  if (string() == text) return;
  if (registeringUndo) {
    undoManager().registerUndo([this, previous = string(), selected = selectedRange()] {
      restoreTextSnapshot(previous, selected);
    });
  } else {
    // The recorded steps belong to the text being replaced and would not fit the new one.
    undoManager().removeAllActions();
  }
  setString(text);
}

void PromptTextView::restoreTextSnapshot(const std::string& text, ui::TextRange selected) {
  // The present state is registered before it is overwritten, so each restore can itself be
  // reversed, which lets undo and redo alternate between the two snapshots.
  undoManager().registerUndo([this, current = string(), selection = selectedRange()] {
    restoreTextSnapshot(current, selection);
  });
  setString(text);
  // The selection belongs to the restored text, so it can be set only after the string.
  setSelectedRange(selected);
  didChangeText();
  refreshTokenStyling();
  reportSelection();
}

// Requests outside the text are clamped: with 5 units, 12 becomes 5 and -3 becomes 0. A non-empty
// selection is left alone, and so is a caret already in place.
void PromptTextView::applySelectionLocation(std::optional<std::int64_t> location) {
  if (!location) return;
  auto clamped = static_cast<std::size_t>(
      std::clamp<std::int64_t>(*location, 0, static_cast<std::int64_t>(length())));
  auto selection = selectedRange();
  if (selection.length == 0 && selection.location != clamped) setSelectedRange({clamped, 0});
}

// Gives nothing when no trigger is active at the caret or its character has no rectangle, so there
// is no point to place a list at.
std::optional<platform::Point> PromptTextView::skillTriggerAnchorPoint() const {
  auto trigger = mentionTriggerLocation(utf16(), selectedRange().location);
  if (!trigger) return std::nullopt;
  platform::Rect glyph = rectForCharacter(*trigger, frame.width());
  if (glyph.isNull()) return std::nullopt;
  platform::Point visibleOrigin;
  if (auto* scroll = dynamic_cast<const ui::PlatformScrollView*>(superview()))
    visibleOrigin = scroll->documentVisibleRect().origin;
  // Subtracting the scroll origin turns document coordinates into visible ones: a glyph at y 120
  // in a view scrolled by 100 gives 20.
  return platform::Point{glyph.minX() - visibleOrigin.x, glyph.minY() - visibleOrigin.y};
}

void PromptTextView::focusInWindow() {
  // Does nothing until the view is in a window. The view must be owned by a shared_ptr, because
  // shared_from_this() throws otherwise.
  if (auto* w = window()) w->makeFirstResponder(shared_from_this());
}

}  // namespace ondrel
