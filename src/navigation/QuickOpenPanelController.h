#pragma once
// Owns the quick-open panel and drives it: shows it over an anchor (made key at once, so typing
// goes to its search field), turns keys, clicks, outside clicks and the preview toggle into state
// changes and the coordinator's four callbacks, and applies the results and previews the
// coordinator hands back. It searches and opens nothing itself. Deliveries for another showing or
// another note are dropped. Created once by the coordinator. Main executor only; every callback it
// installs holds it weakly.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "navigation/QuickOpenPanelState.h"
#include "panels/CommandShortcutHintController.h"
#include "panels/FloatingListPanel.h"
#include "panels/FloatingPanelOutsideClickMonitor.h"
#include "ui/HostingView.h"

namespace ondrel {

// The panel's window: the list keys plus Command-1…9 and Command-0 for the first ten results.
class QuickOpenPanel final : public FloatingListPanel {
 public:
  using FloatingListPanel::FloatingListPanel;
  std::function<void(int)> onOpenResultAtIndex;
  std::optional<FloatingListKeyAction> keyAction(const platform::Event& event) override;
};

class QuickOpenPanelController : public std::enable_shared_from_this<QuickOpenPanelController> {
 public:
  static constexpr double kPanelHeight = 508;
  static constexpr double kPanelWidth = 600;
  static constexpr double kPanelWidthWithPreview = 860;

  using OnQueryChange = std::function<void(const std::string&)>;
  using OnPreviewNoteChange =
      std::function<void(const std::optional<QuickOpenNote>&, const std::string& sessionID)>;
  using OnOpen = std::function<void(const QuickOpenSearchResult&)>;

  // The state reads the preview preference from `defaults` (the standard store when null), and
  // the toggle writes it there.
  static std::shared_ptr<QuickOpenPanelController> create(
      std::shared_ptr<platform::UserDefaults> defaults = nullptr);

  const std::shared_ptr<QuickOpenPanelState> state;
  const std::shared_ptr<FloatingPanelOutsideClickMonitor> outsideClickMonitor;
  // The key snapshot and the launcher follow the panel.
  std::function<void(bool)> onVisibilityChanged;

  void show(std::string placeholder, OnQueryChange onQueryChange,
            OnPreviewNoteChange onPreviewNoteChange, OnOpen onOpen, std::function<void()> onClose,
            platform::Rect anchorRect);
  void hide(bool notifyClose);

  // The session service's deliveries.
  void markLoading(const std::string& sessionID);
  void applyResults(std::vector<QuickOpenSearchResult> results, bool isIncomplete,
                    std::optional<std::string> errorMessage);
  void applyPreview(const std::string& noteID, QuickOpenPreview preview,
                    std::optional<std::string> errorMessage);

  void setPreviewEnabled(bool enabled);
  void moveSelection(int delta);
  void openSelectedResult();
  void openResultAtIndex(int index);
  void openResult(const QuickOpenSearchResult& result);
  void syncPreviewWithSelection();

  bool isShowing() const { return isShowing_; }
  const std::shared_ptr<QuickOpenPanel>& panel() const { return panel_; }
  const std::shared_ptr<ui::HostingView>& hostingView() const { return hostingView_; }
  const std::shared_ptr<CommandShortcutHintController>& shortcutHintController();
  std::optional<platform::Point> previewResizeAnchorCenter() const {
    return previewResizeAnchorCenter_;
  }

  // Window origin of a panel `width` wide over `anchor`: centred on the anchor's part of its
  // screen, the card's top 13 % below that part's top, 16 points inside the visible frame.
  static platform::Point panelOrigin(platform::Rect anchor, double width);

 private:
  explicit QuickOpenPanelController(std::shared_ptr<platform::UserDefaults> defaults);
  void makePanel();
  void installPanelCallbacks();
  void resizeForPreviewMode();
  void resetResults();
  double panelWidth() const;

  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<QuickOpenPanel> panel_;
  std::shared_ptr<ui::HostingView> hostingView_;
  OnQueryChange onQueryChange_;
  OnPreviewNoteChange onPreviewNoteChange_;
  OnOpen onOpen_;
  std::function<void()> onClose_;
  std::shared_ptr<CommandShortcutHintController> shortcutHintController_;
  std::optional<platform::Point> previewResizeAnchorCenter_;
  // The query the presented results answer (none before the first delivery of a showing).
  std::optional<std::string> presentedQuery_;
  bool isShowing_ = false;
};

}  // namespace ondrel
