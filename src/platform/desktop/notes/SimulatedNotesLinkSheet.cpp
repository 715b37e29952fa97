// Notes' link sheet: Add Link… (and Edit Link over linked text) asks for the address in a small
// field, offered filled in with the selection when that is an address, or with the link it
// edits. OK (Return) links the selected text to the address, or with nothing selected puts the
// address in as linked text; Cancel (Escape) leaves the text as it was. While it is open the
// sheet has the keys.
#include <algorithm>

#include "platform/Utf8.h"
#include "platform/desktop/TextGeometry.h"
#include "platform/desktop/TextNavigation.h"
#include "platform/desktop/notes/SimulatedNotes.h"

namespace ondrel::platform::notes {
namespace {

bool hasScheme(std::u16string_view text) {
  const auto colon = text.find(u':');
  if (colon == std::u16string_view::npos || colon == 0) return false;
  return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon),
                     [](char16_t c) {
                       return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                              (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
                     });
}

// Whether selected text reads as an address: one word holding a scheme, or a host name with a
// dot ("example.com/notes").
bool looksLikeAddress(std::u16string_view text) {
  if (text.empty()) return false;
  for (const char16_t c : text) {
    if (c <= 0x20 || isLineBreak(c) || c == 0x7F || c == 0xFFFC) return false;
  }
  if (hasScheme(text)) return true;
  const auto dot = text.find(u'.');
  return dot != std::u16string_view::npos && dot > 0 && dot + 1 < text.size();
}

}  // namespace

void SimulatedNotes::openLinkSheetLocked() {
  const TextRange selection = editor_.selection();
  LinkSheet sheet;
  sheet.target = selection;
  // Over linked text the sheet edits its link.
  const auto& document = editor_.document();
  for (std::size_t i = selection.location; i < selection.end(); ++i) {
    if (const auto& link = document.attributesAt(i).character.link) {
      sheet.address = utf16FromUTF8(*link);
      break;
    }
  }
  if (sheet.address.empty()) {
    const auto selected = editor_.selectedText();
    if (looksLikeAddress(selected)) sheet.address = selected;
  }
  sheet.caret = sheet.address.size();
  sheet.selectedAll = !sheet.address.empty();
  linkSheet_ = std::move(sheet);
  picker_.reset();
  pending_.selection = true;
}

void SimulatedNotes::sheetInsertLocked(std::u16string_view text) {
  LinkSheet& sheet = *linkSheet_;
  if (sheet.selectedAll) {
    sheet.address.clear();
    sheet.caret = 0;
    sheet.selectedAll = false;
  }
  std::u16string accepted;
  for (const char16_t unit : text) {
    // An address is one line: breaks and other controls are left out.
    if (unit >= 0x20 && unit != 0x7F && !isLineBreak(unit)) accepted.push_back(unit);
  }
  const std::size_t at = std::min(sheet.caret, sheet.address.size());
  sheet.address.insert(at, accepted);
  sheet.caret = at + accepted.size();
}

bool SimulatedNotes::linkSheetKeyLocked(const Event& event) {
  if (!linkSheet_) return false;
  LinkSheet& sheet = *linkSheet_;
  const ModifierFlags flags = event.modifierFlags & Modifier::kShortcutMask;
  const bool command = (flags & Modifier::kCommand) != 0;
  switch (event.keyCode) {
    case KeyCode::kReturn:
    case KeyCode::kKeypadEnter:
      closeLinkSheetLocked(true);
      return true;
    case KeyCode::kEscape:
      closeLinkSheetLocked(false);
      return true;
    case KeyCode::kDelete: {
      if (sheet.selectedAll) {
        sheet.address.clear();
        sheet.caret = 0;
        sheet.selectedAll = false;
        return true;
      }
      std::size_t from = previousCharacter(sheet.address, sheet.caret);
      if ((flags & Modifier::kOption) != 0) from = previousWordStart(sheet.address, sheet.caret);
      if (command) from = 0;
      sheet.address.erase(from, sheet.caret - from);
      sheet.caret = from;
      return true;
    }
    case KeyCode::kLeftArrow:
    case KeyCode::kRightArrow: {
      const bool left = event.keyCode == KeyCode::kLeftArrow;
      if (sheet.selectedAll) {
        sheet.caret = left ? 0 : sheet.address.size();
      } else if (command) {
        sheet.caret = left ? 0 : sheet.address.size();
      } else {
        sheet.caret = left ? previousCharacter(sheet.address, sheet.caret)
                           : nextCharacter(sheet.address, sheet.caret);
      }
      sheet.selectedAll = false;
      return true;
    }
    default:
      break;
  }
  if (command && flags == Modifier::kCommand && event.keyCode == KeyCode::kV) {
    pendingPaste_ = true;
    pendingPasteMatchesStyle_ = true;
    return true;
  }
  if (command && flags == Modifier::kCommand && event.keyCode == KeyCode::kA) {
    sheet.selectedAll = !sheet.address.empty();
    sheet.caret = sheet.address.size();
    return true;
  }
  if ((flags & (Modifier::kCommand | Modifier::kControl)) != 0) return true;
  const std::string characters = event.characters.value_or("");
  if (!characters.empty()) sheetInsertLocked(utf16FromUTF8(characters));
  return true;
}

void SimulatedNotes::closeLinkSheetLocked(bool apply) {
  if (!linkSheet_) return;
  LinkSheet sheet = std::move(*linkSheet_);
  linkSheet_.reset();
  pending_.selection = true;
  if (!apply || sheet.address.empty() || !canChangeLocked()) return;
  // An address without a scheme is a web address, as Notes takes it.
  std::u16string address = sheet.address;
  if (!hasScheme(address)) address = u"https://" + address;
  const std::string url = utf8FromUTF16(address);
  snapshotLocked();
  editor_.setSelection(sheet.target);
  if (sheet.target.length == 0) {
    // Nothing selected: the address goes in as its own linked text.
    editor_.insertText(sheet.address);
    editor_.setSelection({sheet.target.location, sheet.address.size()});
  }
  const TextRange linked = editor_.selection();
  if (!editor_.addLink(url)) {
    undo_.pop_back();
    return;
  }
  editor_.setSelection({linked.end(), 0});
  editedLocked(pending_);
  editor_.revealSelection();
}

std::optional<SimulatedNotes::LinkSheet> SimulatedNotes::linkSheet() const {
  std::lock_guard lock(mutex_);
  return linkSheet_;
}

void SimulatedNotes::closeLinkSheet(bool apply) {
  {
    std::lock_guard lock(mutex_);
    closeLinkSheetLocked(apply);
  }
  flush();
}

}  // namespace ondrel::platform::notes
