#pragma once
// The titles under which Notes shows the menus and menu items the system clicks and reads, in
// every language macOS runs Notes in: one set per menu and per formatting command, members in
// code-point order (the order the menu clicks write them in). A menu or item is recognised when
// its title is a member; no language is detected. Fixed data, generated from the same title list
// as the simulated Notes' menus (scripts/generate-notes-menu-titles.py); safe from any thread.
#include <span>
#include <string_view>

#include "notes/interaction/NotesFormatCommand.h"

namespace ondrel {

struct NotesMenuTitles {
  static std::span<const std::string_view> formatMenu();
  static std::span<const std::string_view> fontMenu();
  static std::span<const std::string_view> editMenu();
  static std::span<const std::string_view> editLinkItem();
  // The command's item in the Format menu or its Font submenu; for `addLink` the Add Link item
  // of the Edit menu.
  static std::span<const std::string_view> itemTitles(NotesFormatCommand command);

  // Exact membership; canonically equivalent texts are equal.
  static bool contains(std::span<const std::string_view> titles, std::string_view title);
};

}  // namespace ondrel
