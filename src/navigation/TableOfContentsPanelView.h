#pragma once
// The declarative view of the table-of-contents panel: a card grown out of the launcher with the
// title bar "Table of Contents" and one indented row per visible heading, a chevron on every
// heading with sub-headings, the selected row highlighted and kept in view. A row click asks for
// the jump, a chevron click for a collapse or an expansion; the view changes no state. Main
// executor only.
#include <functional>
#include <memory>

#include "navigation/TableOfContentsPanelState.h"
#include "platform/desktop/Geometry.h"
#include "ui/View.h"

namespace ondrel {

class TableOfContentsPanelView final : public ui::View {
 public:
  using EntryAction = std::function<void(const NotesTableOfContentsEntry&)>;
  TableOfContentsPanelView(std::shared_ptr<TableOfContentsPanelState> state,
                           platform::Size collapsedSize, EntryAction onToggleCollapsed,
                           EntryAction onOpenEntry);
  ui::Node body(ui::ViewContext& context) const override;

  // 360 × 82 without entries, else 360 × (52 + 30 × min(visible, 7)).
  static platform::Size panelSize(const TableOfContentsPanelState& state);

 private:
  std::shared_ptr<TableOfContentsPanelState> state_;
  platform::Size collapsedSize_;
  EntryAction onToggleCollapsed_;
  EntryAction onOpenEntry_;
};

}  // namespace ondrel
