/*
 * Derives what the panel shows from the full heading list and the set of collapsed ids, without
 * storing the result. Parenthood is not recorded either: it is read from document order and
 * levels, a heading owning the deeper ones that follow it. Lookup of the selection and the repair
 * after a collapse go through the same visibility pass, so they agree on what is hidden.
 */
#include "navigation/TableOfContentsPanelState.h"

#include <algorithm>

#include "platform/Crypto.h"

namespace ondrel {

namespace {
bool hasChildrenIn(const std::vector<NotesTableOfContentsEntry>& entries,
                   const NotesTableOfContentsEntry& entry) {
  const auto at = std::find_if(entries.begin(), entries.end(),
                               [&](const auto& e) { return e.id() == entry.id(); });
  if (at == entries.end() || std::next(at) == entries.end()) return false;
  return entry.level < std::next(at)->level;
}

std::vector<NotesTableOfContentsEntry> visibleIn(const std::vector<NotesTableOfContentsEntry>& all,
                                                 const std::set<std::int64_t>& collapsed) {
  std::vector<NotesTableOfContentsEntry> visible;
  bool hiding = false;
  int hiddenLevel = 0;
  for (const auto& entry : all) {
    // With levels 1, 2, 3, 1 and the first collapsed, the 2 and 3 are skipped and the last 1 ends
    // the hiding. Skipped headings never reach the lines below, so a collapsed heading inside a
    // hidden section cannot replace the outer level.
    if (hiding && hiddenLevel < entry.level) continue;
    visible.push_back(entry);
    hiding = collapsed.contains(entry.id()) && hasChildrenIn(all, entry);
    hiddenLevel = hiding ? entry.level : 0;
  }
  return visible;
}
}  // namespace

TableOfContentsPanelState::TableOfContentsPanelState() { sessionID.set(platform::uuidV4String()); }

std::vector<NotesTableOfContentsEntry> TableOfContentsPanelState::visibleEntries() const {
  return visibleIn(entries.get(), collapsedEntryIDs.get());
}

std::optional<NotesTableOfContentsEntry> TableOfContentsPanelState::selectedEntry() const {
  const auto selected = selectedEntryID.get();
  if (!selected) return std::nullopt;
  for (const auto& entry : visibleEntries()) {
    if (entry.id() == *selected) return entry;
  }
  return std::nullopt;
}

bool TableOfContentsPanelState::hasChildren(const NotesTableOfContentsEntry& entry) const {
  return hasChildrenIn(entries.get(), entry);
}

void TableOfContentsPanelState::toggleCollapsed(std::int64_t id) {
  auto collapsed = collapsedEntryIDs.peek();
  if (!collapsed.erase(id)) collapsed.insert(id);
  collapsedEntryIDs.set(collapsed);
  const auto selected = selectedEntryID.peek();
  if (!selected) return;
  const auto visible = visibleIn(entries.peek(), collapsed);
  if (std::any_of(visible.begin(), visible.end(),
                  [&](const auto& e) { return e.id() == *selected; })) {
    return;
  }
  // The selected heading is not among the visible ones, so the toggled heading takes the
  // selection.
  selectedEntryID.set(id);
}

}  // namespace ondrel
