#pragma once
// While the folder picker for the Notes store is open, a small banner floats inside its lower right
// part: the picker already shows the right folder, so the user only has to click "Allow Access".
// The banner is a child of the picker's window, follows it (its frame is checked every 250 ms) and
// goes when the picker's completion dismisses it. Main thread only; the timing runs on the runtime
// clock.
#include <memory>

#include "platform/async/Task.h"
#include "platform/desktop/Geometry.h"
#include "platform/desktop/OpenPanel.h"
#include "platform/desktop/Window.h"
#include "ui/View.h"

namespace ondrel {

// The banner: never key, never main, so it takes neither the keys nor main status from the picker.
class NotesDatabaseAccessGuidePanel final : public platform::Panel {
 public:
  using Panel::Panel;
  bool canBecomeKeyWindow() const override { return false; }
  bool canBecomeMainWindow() const override { return false; }
};

class NotesDatabaseAccessGuideView final : public ui::View {
 public:
  ui::Node body(ui::ViewContext& context) const override;
};

class NotesDatabaseAccessGuideController
    : public std::enable_shared_from_this<NotesDatabaseAccessGuideController> {
 public:
  static constexpr double kPanelWidth = 430;
  static constexpr double kPanelHeight = 70;

  static std::shared_ptr<NotesDatabaseAccessGuideController> create();

  // Attaches the banner to `openPanel`, which has just been begun, and follows it. The picker must
  // outlive the banner or be answered first; the controller keeps no owning reference to it.
  void show(platform::OpenPanel& openPanel);
  // Detaches and removes the banner and stops following. Safe when nothing is shown.
  void dismiss();

  const std::shared_ptr<NotesDatabaseAccessGuidePanel>& panel() const { return panel_; }
  // The banner's frame for a picker window frame (desktop coordinates, origin bottom left).
  static platform::Rect bannerFrame(const platform::Rect& picker);

 private:
  NotesDatabaseAccessGuideController() = default;
  void startTracking();
  void updatePosition();

  // The picker's window, not the picker: the picker belongs to whoever began it.
  std::weak_ptr<platform::Window> openPanelWindow_;
  platform::Task<void> trackingTask_;
  std::shared_ptr<NotesDatabaseAccessGuidePanel> panel_;
};

}  // namespace ondrel
