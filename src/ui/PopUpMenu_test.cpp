/*
 * Builds one menu that mixes the node kinds and compares it with a short text line per item. The
 * describing helper marks only what departs from a plain enabled item, so a wrong flag shows up in
 * the compared lines. Actions are then run directly on the items, without opening the menu.
 */
#include "ui/PopUpMenu.h"

#include <gtest/gtest.h>

#include "ui/NodeData.h"

namespace ondrel::ui {
namespace {

// One line per item: its title ("—" for a separator) and what is not plain about it.
std::vector<std::string> describe(const platform::Menu& menu) {
  std::vector<std::string> lines;
  for (const auto& item : menu.items()) {
    if (item->isSeparatorItem()) {
      lines.push_back("—");
      continue;
    }
    std::string line = item->title;
    if (!item->isEnabled) line += " (disabled)";
    if (item->isHidden) line += " (hidden)";
    if (!item->imageSymbolName.empty()) line += " [" + item->imageSymbolName + "]";
    if (!item->keyEquivalent.empty()) line += " ^" + item->keyEquivalent;
    // The number counts the submenu's items, not their titles.
    if (item->submenu) line += " > " + std::to_string(item->submenu->items().size());
    lines.push_back(line);
  }
  return lines;
}

TEST(MenuFromNodesTest, ItemsBecomeWhatAMenuShows) {
  int ran = 0;
  auto run = [&ran] { ++ran; };
  auto menu = menuFromNodes(
      "More",
      {Divider(),  // nothing opens a menu with a separator
       Button(HStack({SystemImage("doc.on.doc"), Text("Copy")}), run).id("copy"),
       Button("Share", run).disabled(true).keyboardShortcut("s", platform::Modifier::kCommand),
       Divider(), Divider(),  // two in a row are one
       Section("Model", {Button("Fast", run), Button("Deep", run).padding(4).disabled(true)}),
       Text("Signed in"), Button("Secret", run).hidden(),
       Menu(SystemImage("ellipsis").accessibilityLabel("Other"), {Button("Rename", run)}), Node(),
       Divider()});
  // The two dividers and the section's opening separator come out as one "—", and the section's
  // end gives the other. The empty node adds nothing, and the last divider is trimmed.
  EXPECT_EQ(
      describe(*menu),
      (std::vector<std::string>{"Copy [doc.on.doc]", "Share (disabled) ^s", "—", "Model (disabled)",
                                "Fast", "Deep (disabled)", "—", "Signed in (disabled)",
                                "Secret (hidden)", "Other [ellipsis] > 1"}));
  EXPECT_EQ(menu->items()[0]->representedObject, "copy");
  menu->items()[0]->performAction();
  menu->items()[1]->performAction();  // disabled: runs nothing
  menu->items().back()->submenu->items()[0]->performAction();
  // "Copy" and the nested "Rename" each ran once; the disabled "Share" added nothing.
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace ondrel::ui
