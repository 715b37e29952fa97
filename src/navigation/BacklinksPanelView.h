#pragma once
// The declarative view of the backlinks panel: a card grown out of the launcher into a 360-point
// panel with a header ("Backlinks", the number of sources, a refresh spinner) and a loading,
// unavailable or empty message or the list of the notes that link to the open note. It only reads
// its state; a click on a source is reported through `onOpenSource`. Keys reach the controller
// through the panel window. Main executor only.
#include <functional>
#include <memory>

#include "navigation/BacklinksPanelState.h"
#include "platform/desktop/Geometry.h"
#include "ui/View.h"

namespace ondrel {

class BacklinksPanelView final : public ui::View {
 public:
  BacklinksPanelView(std::shared_ptr<BacklinksPanelState> state, platform::Size collapsedSize,
                     std::function<void(const BacklinkSourceReference&)> onOpenSource);
  ui::Node body(ui::ViewContext& context) const override;

  // 360 × (58 + 52 × min(n, 5)) for a loaded list of n > 0 sources, else 360 × 110.
  static platform::Size panelSize(const BacklinksPanelState& state);
  // The count with thousands separators.
  static std::string formattedCount(std::size_t count);

 private:
  std::shared_ptr<BacklinksPanelState> state_;
  platform::Size collapsedSize_;
  std::function<void(const BacklinkSourceReference&)> onOpenSource_;
};

}  // namespace ondrel
