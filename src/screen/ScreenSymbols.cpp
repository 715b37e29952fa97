/*
 * Maps a symbol name to the path of an SVG in the icon theme through one table fixed at compile
 * time. The table is private to this source file, and other code reaches it in two ways: as a
 * read-only span over the whole of it, or by a lookup of a single name. Both hand out views into
 * constant data, so nothing is allocated, no state changes, and calls may come in any order and
 * from any thread. The lookup relies on the table's order, which the compiler checks, so a new
 * entry must go in at its sorted place.
 */
#include "screen/ScreenSymbols.h"

#include <algorithm>
#include <array>

namespace ondrel::platform::screen {

namespace {

// Sorted by name (symbolDrawingFile searches it by halves). Where the theme has no picture of
// the very thing, the nearest in meaning: a wrench for fixes, a terminal for code, a speech
// bubble for a quotation, a smile for a welcome, a speech bubble holding "?" for a question
// (the theme's own question sign is a diamond, which reads as the replacement character).
constexpr std::array kDrawings = std::to_array<SymbolDrawing>({
    {"accessibility", "legacy/preferences-desktop-accessibility-symbolic.svg"},
    {"app", "mimetypes/application-x-executable-symbolic.svg"},
    {"arrow.clockwise", "actions/view-refresh-symbolic.svg"},
    {"arrow.clockwise.circle.fill", "actions/system-reboot-symbolic.svg"},
    {"arrow.down", "actions/go-bottom-symbolic.svg"},
    {"arrow.triangle.2.circlepath", "emblems/emblem-synchronizing-symbolic.svg"},
    {"arrow.triangle.2.circlepath.circle.fill", "status/software-update-available-symbolic.svg"},
    {"arrow.up", "actions/send-to-symbolic.svg"},
    {"arrow.up.right", "actions/document-send-symbolic.svg"},
    {"arrow.uturn.backward", "actions/edit-undo-symbolic.svg"},
    {"at", "status/mail-unread-symbolic.svg"},
    {"bold", "actions/format-text-bold-symbolic.svg"},
    {"chart.bar", "status/network-cellular-signal-excellent-symbolic.svg"},
    {"chart.bar.xaxis", "status/network-cellular-signal-excellent-symbolic.svg"},
    {"checklist", "ui/checkbox-checked-symbolic.svg"},
    {"checkmark", "actions/object-select-symbolic.svg"},
    {"checkmark.circle", "actions/selection-mode-symbolic.svg"},
    {"checkmark.circle.fill", "emblems/emblem-default-symbolic.svg"},
    {"checkmark.square", "ui/checkbox-checked-symbolic.svg"},
    {"chevron.down", "actions/go-down-symbolic.svg"},
    {"chevron.left", "actions/go-previous-symbolic.svg"},
    {"chevron.left.forwardslash.chevron.right", "legacy/utilities-terminal-symbolic.svg"},
    {"chevron.right", "actions/go-next-symbolic.svg"},
    {"chevron.up", "actions/go-up-symbolic.svg"},
    {"chevron.up.chevron.down", "actions/view-sort-ascending-symbolic.svg"},
    {"circle", "ui/radio-symbolic.svg"},
    {"clock.arrow.circlepath", "actions/document-open-recent-symbolic.svg"},
    {"command", "devices/input-keyboard-symbolic.svg"},
    {"cpu", "devices/computer-symbolic.svg"},
    {"doc", "mimetypes/text-x-generic-symbolic.svg"},
    {"doc.on.clipboard", "actions/edit-paste-symbolic.svg"},
    {"doc.on.doc", "actions/edit-copy-symbolic.svg"},
    {"doc.plaintext", "emblems/emblem-documents-symbolic.svg"},
    {"doc.richtext", "actions/document-print-preview-symbolic.svg"},
    {"doc.text", "mimetypes/x-office-document-symbolic.svg"},
    {"ellipsis", "actions/view-more-horizontal-symbolic.svg"},
    {"escape", "actions/application-exit-symbolic.svg"},
    {"exclamationmark.circle", "emblems/emblem-important-symbolic.svg"},
    {"exclamationmark.triangle.fill", "status/dialog-warning-symbolic.svg"},
    {"folder", "places/folder-symbolic.svg"},
    {"folder.fill", "places/folder-symbolic.svg"},
    {"gearshape", "emblems/emblem-system-symbolic.svg"},
    {"gearshape.fill", "categories/preferences-system-symbolic.svg"},
    {"globe", "legacy/web-browser-symbolic.svg"},
    {"hand.wave", "emotes/face-smile-big-symbolic.svg"},
    {"highlighter", "categories/applications-graphics-symbolic.svg"},
    {"info.circle", "status/dialog-information-symbolic.svg"},
    {"italic", "actions/format-text-italic-symbolic.svg"},
    {"keyboard", "devices/input-keyboard-symbolic.svg"},
    {"ladybug", "categories/applications-engineering-symbolic.svg"},
    {"link", "actions/insert-link-symbolic.svg"},
    {"list.bullet", "actions/view-list-bullet-symbolic.svg"},
    {"list.bullet.indent", "actions/format-indent-more-symbolic.svg"},
    {"list.number", "actions/view-list-ordered-symbolic.svg"},
    {"macwindow", "ui/window-new-symbolic.svg"},
    {"magnifyingglass", "actions/system-search-symbolic.svg"},
    {"message", "actions/chat-message-new-symbolic.svg"},
    {"minus.circle", "status/dialog-error-symbolic.svg"},
    {"note.text", "legacy/accessories-text-editor-symbolic.svg"},
    {"pencil.and.outline", "actions/document-edit-symbolic.svg"},
    {"photo", "mimetypes/image-x-generic-symbolic.svg"},
    {"pin", "actions/view-pin-symbolic.svg"},
    {"pin.fill", "actions/view-pin-symbolic.svg"},
    {"plus", "actions/list-add-symbolic.svg"},
    {"power", "actions/system-shutdown-symbolic.svg"},
    {"puzzlepiece.extension", "mimetypes/application-x-addon-symbolic.svg"},
    {"questionmark.circle", "legacy/help-faq-symbolic.svg"},
    {"quote.opening", "status/user-available-symbolic.svg"},
    {"return", "actions/mail-reply-sender-symbolic.svg"},
    {"sidebar.right", "actions/sidebar-show-right-symbolic.svg"},
    {"slider.horizontal.3", "categories/preferences-other-symbolic.svg"},
    {"sparkles", "status/starred-symbolic.svg"},
    {"square", "ui/checkbox-symbolic.svg"},
    {"stop.fill", "actions/media-playback-stop-symbolic.svg"},
    {"strikethrough", "actions/format-text-strikethrough-symbolic.svg"},
    {"tablecells", "actions/view-grid-symbolic.svg"},
    {"text.cursor", "actions/edit-select-all-symbolic.svg"},
    {"text.insert", "actions/insert-text-symbolic.svg"},
    {"text.page", "legacy/accessories-text-editor-symbolic.svg"},
    {"textformat", "mimetypes/font-x-generic-symbolic.svg"},
    {"textformat.alt", "legacy/preferences-desktop-font-symbolic.svg"},
    {"textformat.size", "actions/format-text-plaintext-symbolic.svg"},
    {"textformat.size.larger", "actions/format-text-rich-symbolic.svg"},
    {"trash", "places/user-trash-symbolic.svg"},
    {"underline", "actions/format-text-underline-symbolic.svg"},
    {"wand.and.stars", "actions/star-new-symbolic.svg"},
    {"xmark", "ui/window-close-symbolic.svg"},
    {"xmark.circle.fill", "actions/action-unavailable-symbolic.svg"},
});

// The order is that of `std::string_view`, character by character: a name comes before the longer
// names it begins, and a dot before any letter. So "pin" comes before "pin.fill", and that before
// "plus". An entry out of place stops the build here; without this check the search could miss
// names that are in the table. Equal neighbours still count as sorted, so a name entered twice
// passes, and `ScreenSymbols_test.cpp` looks for those at run time.
static_assert(std::ranges::is_sorted(kDrawings, {}, &SymbolDrawing::name));

}  // namespace

// The span stays valid for the whole run, since the array has static storage. Entries come in name
// order, and several names may share one file, as "folder" and "folder.fill" do, so a file does
// not lead back to a single name.
std::span<const SymbolDrawing> symbolDrawings() { return kDrawings; }

// Matches the whole name exactly, case included; there is no fallback from a longer name to a
// shorter one.
std::optional<std::string_view> symbolDrawingFile(std::string_view name) {
  // Gives the first entry whose name is not less than `name`, which need not be a match:
  // "no.such.symbol" lands on "note.text", because the dot sorts before the "t".
  auto it = std::ranges::lower_bound(kDrawings, name, {}, &SymbolDrawing::name);
  // The end test must come first: a name after the last entry, such as "zebra", yields `end()`,
  // which may not be dereferenced. The comparison then turns away near misses, and an empty name
  // too, which lands on the first entry.
  if (it == kDrawings.end() || it->name != name) return std::nullopt;
  // The view points into a string literal, so the caller may keep it after `name` is gone.
  return it->file;
}

}  // namespace ondrel::platform::screen
