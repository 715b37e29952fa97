/*
 * Builds the Notes menus with their shortcuts once, then brings their enabled state, check marks
 * and link title in line with the editor on request. The constructor records the item of each
 * format command in one list, which item() and update() search; undo, redo, link and folder items
 * are also kept by pointer. Chosen items report through the two callbacks and do not touch the
 * editor here. Nothing observes the editor, so update() has to be called after its state or
 * selection changes. The static functions at the end translate an item into its key, modifier bits
 * and mark.
 */
#include "platform/desktop/notes/internal/NotesMenuBar.h"

#include <cctype>

namespace ondrel::platform::notes {
namespace {

constexpr ModifierFlags kCommand = Modifier::kCommand;
constexpr ModifierFlags kShiftCommand = Modifier::kCommand | Modifier::kShift;

}  // namespace

// Compares codes exactly, so a code such as "de-AT" does not match an entry "de". An unknown code
// gets the first language, which means the list must never be empty.
const NotesMenuLanguage& notesMenuLanguage(std::string_view code) {
  for (const auto* language : notesMenuLanguages()) {
    if (language->code == code) return *language;
  }
  return *notesMenuLanguages().front();
}

NotesMenuBar::NotesMenuBar(const NotesMenuLanguage& language, Actions actions)
    : language_(language), actions_(std::move(actions)) {
  auto title = [&](NotesMenuTitle t) { return std::string(language_[t]); };
  // Wraps an edit action as a menu callback. It captures `this` and checks the callback when the
  // item is chosen, so an unset one makes the item do nothing. The menu bar must stay at its
  // address as long as its items can be chosen.
  auto edit = [this](EditAction action) {
    return [this, action] {
      if (actions_.edit) actions_.edit(action);
    };
  };
  // Adds an item for a format command and records it in `items_`. An item made any other way is
  // not found by item(), and update() does not enable, disable or mark it through the list.
  auto add = [this](Menu& menu, FormatCommand command, std::string itemTitle, std::string key,
                    ModifierFlags mask) {
    auto item = menu.addItem(
        std::move(itemTitle),
        [this, command] {
          if (actions_.format) actions_.format(command);
        },
        std::move(key));
    item->keyEquivalentModifierMask = mask;
    items_.emplace_back(command, item);
    return item;
  };
  // Adds an item outside `items_`. Without an action it is there for show and its callback is
  // empty.
  auto plain = [](Menu& menu, std::string itemTitle, std::string key = {},
                  ModifierFlags mask = kCommand, std::function<void()> action = nullptr) {
    auto item = menu.addItem(std::move(itemTitle), std::move(action), std::move(key));
    item->keyEquivalentModifierMask = mask;
    return item;
  };

  auto apple = std::make_shared<Menu>("Apple");
  plain(*apple, "About This Mac");
  plain(*apple, "System Settings\u2026");
  auto notes = std::make_shared<Menu>("Notes");
  plain(*notes, "About Notes");
  plain(*notes, "Settings\u2026", ",");
  plain(*notes, "Quit Notes", "q");
  auto file = std::make_shared<Menu>("File");
  plain(*file, "New Note", "n", kCommand, edit(EditAction::newNote));
  // The capital letter stands for Shift although the mask holds only Command: commandModifiers()
  // reports 1 for it. Redo's "Z" works the same way.
  plain(*file, "New Folder", "N");
  plain(*file, "Close", "w");
  plain(*file, "Print\u2026", "p");

  edit_ = std::make_shared<Menu>(title(NotesMenuTitle::editMenu));
  undoItem_ = plain(*edit_, "Undo", "z", kCommand, edit(EditAction::undo));
  redoItem_ = plain(*edit_, "Redo", "Z", kCommand, edit(EditAction::redo));
  edit_->addItem(MenuItem::separator());
  plain(*edit_, "Cut", "x", kCommand, edit(EditAction::cut));
  plain(*edit_, "Copy", "c", kCommand, edit(EditAction::copy));
  plain(*edit_, "Paste", "v", kCommand, edit(EditAction::paste));
  plain(*edit_, "Paste and Match Style", "V", kShiftCommand | Modifier::kOption,
        edit(EditAction::pasteAndMatchStyle));
  plain(*edit_, "Select All", "a", kCommand, edit(EditAction::selectAll));
  edit_->addItem(MenuItem::separator());
  // Sits in the Edit menu but is recorded like the format commands, so update() disables it
  // without an editor. The pointer is kept because its title changes too.
  linkItem_ = add(*edit_, FormatCommand::addLink, title(NotesMenuTitle::addLink), "", kCommand);

  format_ = std::make_shared<Menu>(title(NotesMenuTitle::formatMenu));
  add(*format_, FormatCommand::title, title(NotesMenuTitle::title), "T", kShiftCommand);
  add(*format_, FormatCommand::heading, title(NotesMenuTitle::heading), "H", kShiftCommand);
  add(*format_, FormatCommand::subheading, title(NotesMenuTitle::subheading), "J", kShiftCommand);
  add(*format_, FormatCommand::body, title(NotesMenuTitle::body), "B", kShiftCommand);
  add(*format_, FormatCommand::monostyled, title(NotesMenuTitle::monostyled), "M", kShiftCommand);
  format_->addItem(MenuItem::separator());
  add(*format_, FormatCommand::bulletedList, title(NotesMenuTitle::bulletedList), "7",
      kShiftCommand);
  add(*format_, FormatCommand::dashedList, title(NotesMenuTitle::dashedList), "8", kShiftCommand);
  add(*format_, FormatCommand::numberedList, title(NotesMenuTitle::numberedList), "9",
      kShiftCommand);
  format_->addItem(MenuItem::separator());
  add(*format_, FormatCommand::checklist, title(NotesMenuTitle::checklist), "L", kShiftCommand);
  // Goes through the edit callback and is not in `items_`, so update() neither disables nor marks
  // it.
  plain(*format_, "Mark as Checked", "U", kShiftCommand, edit(EditAction::markAsChecked));
  add(*format_, FormatCommand::quote, title(NotesMenuTitle::quote), "'", kCommand);
  add(*format_, FormatCommand::table, title(NotesMenuTitle::table), "", kCommand);
  format_->addItem(MenuItem::separator());
  // The parent item and its submenu carry the same title; the submenu is owned by the item, and
  // `font` only refers to it.
  auto fontItem = plain(*format_, title(NotesMenuTitle::fontMenu));
  fontItem->submenu = std::make_shared<Menu>(title(NotesMenuTitle::fontMenu));
  auto& font = *fontItem->submenu;
  add(font, FormatCommand::bold, title(NotesMenuTitle::bold), "b", kCommand);
  add(font, FormatCommand::italic, title(NotesMenuTitle::italic), "i", kCommand);
  add(font, FormatCommand::underline, title(NotesMenuTitle::underline), "u", kCommand);
  add(font, FormatCommand::strikethrough, title(NotesMenuTitle::strikethrough), "", kCommand);
  add(font, FormatCommand::highlight, title(NotesMenuTitle::highlight), "E", kShiftCommand);
  font.addItem(MenuItem::separator());
  plain(font, "Show Fonts", "t");
  auto indentationItem = plain(*format_, "Indentation");
  indentationItem->submenu = std::make_shared<Menu>("Indentation");
  add(*indentationItem->submenu, FormatCommand::increaseIndent, "Increase", "]", kCommand);
  add(*indentationItem->submenu, FormatCommand::decreaseIndent, "Decrease", "[", kCommand);

  auto view = std::make_shared<Menu>("View");
  // Marked once here; update() leaves it as it is.
  plain(*view, "as List", "1")->state = ControlState::on;
  plain(*view, "as Gallery", "2");
  foldersItem_ = plain(*view, "Show Folders", "s", kCommand | Modifier::kOption,
                       edit(EditAction::toggleFolders));
  auto window = std::make_shared<Menu>("Window");
  plain(*window, "Minimize", "m");
  plain(*window, "Zoom");
  auto help = std::make_shared<Menu>("Help");
  plain(*help, "Notes Help");

  // Keeps the menus alive after the local pointers go; `edit_` and `format_` share ownership with
  // this list.
  menus_ = {apple, notes, file, edit_, format_, view, window, help};
}

// Returns null for a command that has no item, so callers have to check.
std::shared_ptr<MenuItem> NotesMenuBar::item(FormatCommand command) const {
  for (const auto& [c, item] : items_) {
    if (c == command) return item;
  }
  return nullptr;
}

// Without an editor, all command items are disabled and those that show a state are switched off.
// Undo and redo follow `undo` alone, even when `editor` is null.
void NotesMenuBar::update(const NoteEditor* editor, UndoState undo) {
  undoItem_->isEnabled = undo.canUndo;
  redoItem_->isEnabled = undo.canRedo;
  for (const auto& [command, item] : items_) {
    item->isEnabled = editor != nullptr;
    // These commands are not asked for an active state, so they skip the marking but have already
    // been enabled or disabled above.
    if (command == FormatCommand::table || command == FormatCommand::addLink ||
        command == FormatCommand::increaseIndent || command == FormatCommand::decreaseIndent)
      continue;
    item->state =
        editor != nullptr && editor->isActive(command) ? ControlState::on : ControlState::off;
  }
  bool linked = false;
  if (editor != nullptr) {
    const auto selection = editor->selection();
    // One linked character in the selection is enough. A selection at 5 with end 8 checks 5, 6 and
    // 7; an empty one checks nothing, so a caret inside a link still shows the add title.
    for (std::size_t i = selection.location; i < selection.end(); ++i) {
      if (editor->document().attributesAt(i).character.link) linked = true;
    }
  }
  linkItem_->title =
      std::string(language_[linked ? NotesMenuTitle::editLinkItem : NotesMenuTitle::addLink]);
}

// The title names what choosing the item will do, so it is the opposite of the current state.
void NotesMenuBar::setFoldersShown(bool shown) {
  foldersItem_->title = shown ? "Hide Folders" : "Show Folders";
}

// Gives "N" for both "n" and "N", so the implied Shift is visible only through commandModifiers().
// An item without a shortcut gives an empty string.
std::string NotesMenuBar::commandCharacter(const MenuItem& item) {
  std::string key = item.keyEquivalent;
  // toupper is undefined for negative values, hence the cast through unsigned char.
  for (auto& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

// Packs the modifiers into bits: 1 Shift, 2 Option, 4 Control, 8 for Command being absent. Command
// alone is therefore 0: "n" with Command gives 0, "N" with Command gives 1, and "V" with Shift,
// Option and Command gives 3.
int NotesMenuBar::commandModifiers(const MenuItem& item) {
  const ModifierFlags mask = item.keyEquivalentModifierMask;
  // The size test comes first so that an empty key is not indexed. A shifted digit such as "7" is
  // not upper case and gets its Shift bit from the mask.
  const bool upper = item.keyEquivalent.size() == 1 &&
                     std::isupper(static_cast<unsigned char>(item.keyEquivalent[0]));
  int modifiers = 0;
  if ((mask & Modifier::kShift) != 0 || upper) modifiers |= 1;
  if ((mask & Modifier::kOption) != 0) modifiers |= 2;
  if ((mask & Modifier::kControl) != 0) modifiers |= 4;
  if ((mask & Modifier::kCommand) == 0) modifiers |= 8;
  return modifiers;
}

// Only the on state yields a check mark; any other state gives an empty string.
std::string NotesMenuBar::markCharacter(const MenuItem& item) {
  return item.state == ControlState::on ? "\u2713" : "";
}

}  // namespace ondrel::platform::notes
