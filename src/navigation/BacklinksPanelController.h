#pragma once
// The window controller of the backlinks panel: shows the card out of the launcher capsule (or
// in the lower right corner of the editor area) in its loading state, takes results and failure
// messages from the coordinator, resizes with them, and turns the panel's keys into a moving
// selection (Up/Down, Control-K/J), opening the selected source (Return) and closing (Escape).
// Opening a source closes the panel at once, reports the close, then hands over the source.
// Created once by the coordinator. Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "navigation/BacklinksPanelState.h"
#include "panels/LauncherAnchoredPanel.h"

namespace ondrel {

class BacklinksPanelController final : public LauncherAnchoredPanelController {
 public:
  static std::shared_ptr<BacklinksPanelController> create();

  const std::shared_ptr<BacklinksPanelState> state;

  void show(platform::Rect anchorRect, std::optional<platform::Rect> launcherFrame,
            std::function<void(const BacklinkSourceReference&)> onOpenSource,
            std::function<void()> onClose);
  void apply(const BacklinksResult& result, bool isRefreshing);
  void showUnavailable(std::string message);
  void moveSelection(int delta);
  void openSelectedSource();
  void openSource(const BacklinkSourceReference& source);

 protected:
  platform::Size panelSize() const override;
  bool isDismissing() const override { return state->isDismissing.peek(); }
  void setDismissing(bool dismissing) override { state->isDismissing.set(dismissing); }
  void installKeyCallbacks(FloatingListPanel& panel) override;

 private:
  BacklinksPanelController();
  std::function<void(const BacklinkSourceReference&)> onOpenSource_;
};

}  // namespace ondrel
