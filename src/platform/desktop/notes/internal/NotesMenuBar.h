#pragma once
// The menu bar of the simulated Notes in one language: Apple, Notes, File, Edit, Format (with the
// Font and Indentation submenus), View, Window and Help, with the key equivalents Notes has. The
// Format and Font items carry a check mark while the selection has their format (`update`); View
// holds marked items that are no formatting at all, as in Notes, and Show Folders
// (Option-Command-S), which reads Hide Folders while the folders show. Undo and Redo are enabled
// only while there is a step to undo or redo. Only the Format menu has Shift-Command-T.
//
// Items' actions call the `Actions` the application gives; the application holds its lock while it
// runs an item and while it reads the menus. Not synchronised itself.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Menu.h"
#include "platform/desktop/notes/NotesMenuTitleSets.h"
#include "platform/desktop/notes/internal/NoteEditor.h"

namespace ondrel::platform::notes {

enum class EditAction {
  undo,
  redo,
  cut,
  copy,
  paste,
  pasteAndMatchStyle,
  selectAll,
  newNote,
  markAsChecked,  // Format > Mark as Checked: the selected checklist items
  toggleFolders,  // View > Show Folders / Hide Folders
};

class NotesMenuBar {
 public:
  struct Actions {
    std::function<void(FormatCommand)> format;
    std::function<void(EditAction)> edit;
  };

  NotesMenuBar(const NotesMenuLanguage& language, Actions actions);

  const NotesMenuLanguage& language() const { return language_; }
  // The menu bar items in order; each menu's title is its bar item's title.
  const std::vector<std::shared_ptr<Menu>>& menus() const { return menus_; }
  std::shared_ptr<MenuItem> item(FormatCommand command) const;
  std::shared_ptr<Menu> formatMenu() const { return format_; }
  std::shared_ptr<Menu> editMenu() const { return edit_; }

  // What Undo and Redo would act on: whether the note has a step to take back or to do again.
  struct UndoState {
    bool canUndo = false;
    bool canRedo = false;
  };
  // Marks follow the selection; the link item reads "Edit Link" over linked text; Undo and Redo
  // follow `undo`.
  void update(const NoteEditor* editor, UndoState undo);
  // The View menu's folder item reads "Hide Folders" while the folder list shows.
  void setFoldersShown(bool shown);

  // The item's Accessibility values: "AXMenuItemCmdChar" (upper case; empty without a key),
  // "AXMenuItemCmdModifiers" (bit 0 Shift, 1 Option, 2 Control, 3 no Command) and
  // "AXMenuItemMarkChar" ("✓" when checked, else empty).
  static std::string commandCharacter(const MenuItem& item);
  static int commandModifiers(const MenuItem& item);
  static std::string markCharacter(const MenuItem& item);

 private:
  const NotesMenuLanguage& language_;
  Actions actions_;
  std::vector<std::shared_ptr<Menu>> menus_;
  std::shared_ptr<Menu> format_;
  std::shared_ptr<Menu> edit_;
  std::shared_ptr<MenuItem> linkItem_;
  std::shared_ptr<MenuItem> foldersItem_;
  std::shared_ptr<MenuItem> undoItem_;
  std::shared_ptr<MenuItem> redoItem_;
  std::vector<std::pair<FormatCommand, std::shared_ptr<MenuItem>>> items_;
};

}  // namespace ondrel::platform::notes
