#pragma once
// The observable state of the table-of-contents panel: the open note's headings, the selected
// one, the collapsed sections and the presentation fields, with the outline rules: which headings
// the collapsed sections hide, and a collapse that hides the selection moves it to the collapsed
// heading. Writes of `entries` always announce; the others only a change. Main executor only.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "notes/interaction/NotesTableOfContents.h"
#include "ui/Observable.h"

namespace ondrel {

class TableOfContentsPanelState {
 public:
  TableOfContentsPanelState();

  ui::Observable<std::vector<NotesTableOfContentsEntry>> entries{{},
                                                                 ui::NotifyPolicy::everyAssignment};
  ui::Observable<std::optional<std::int64_t>> selectedEntryID;
  ui::Observable<std::set<std::int64_t>> collapsedEntryIDs;
  ui::Observable<std::string> sessionID;
  ui::Observable<bool> isDismissing{false};

  // The entries no collapsed section hides, in document order.
  std::vector<NotesTableOfContentsEntry> visibleEntries() const;
  // The visible entry with the selected id.
  std::optional<NotesTableOfContentsEntry> selectedEntry() const;
  // Whether the entry right after it is deeper.
  bool hasChildren(const NotesTableOfContentsEntry& entry) const;
  void toggleCollapsed(std::int64_t id);
};

}  // namespace ondrel
