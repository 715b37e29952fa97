#pragma once
// The window controller of the table-of-contents panel, built on the launcher-anchored base: shows
// a snapshot's headings with the caret's heading selected, moves the selection over the visible
// headings (Up/Down, Control-K/J), collapses and expands sections (Left/Right, the chevrons) and
// opens a heading (Return, a click). Opening dismisses at once without the close notice, then
// hands over the entry. Created once by the coordinator. Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "navigation/TableOfContentsPanelState.h"
#include "panels/LauncherAnchoredPanel.h"

namespace ondrel {

// The list keys plus Left (collapse) and Right (expand), with any modifiers.
class TableOfContentsPanel final : public FloatingListPanel {
 public:
  using FloatingListPanel::FloatingListPanel;
  std::optional<FloatingListKeyAction> keyAction(const platform::Event& event) override;
};

class TableOfContentsPanelController final : public LauncherAnchoredPanelController {
 public:
  using EntryAction = std::function<void(const NotesTableOfContentsEntry&)>;
  static std::shared_ptr<TableOfContentsPanelController> create();

  const std::shared_ptr<TableOfContentsPanelState> state;

  void show(std::vector<NotesTableOfContentsEntry> entries,
            std::optional<std::int64_t> currentEntryID, std::optional<platform::Rect> launcherFrame,
            EntryAction onOpenEntry, std::function<void()> onClose, platform::Rect anchorRect);
  void moveSelection(int delta);
  void openSelectedEntry();
  void openEntry(const NotesTableOfContentsEntry& entry);
  void collapseSelectedEntry();
  void expandSelectedEntry();
  void toggleEntryCollapsed(const NotesTableOfContentsEntry& entry);

 protected:
  platform::Size panelSize() const override;
  bool isDismissing() const override { return state->isDismissing.peek(); }
  void setDismissing(bool dismissing) override { state->isDismissing.set(dismissing); }
  void installKeyCallbacks(FloatingListPanel& panel) override;
  std::shared_ptr<FloatingListPanel> makePanel() override;

 private:
  TableOfContentsPanelController();
  std::weak_ptr<TableOfContentsPanelController> weakSelf();
  EntryAction onOpenEntry_;
};

}  // namespace ondrel
