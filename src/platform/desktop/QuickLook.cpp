/*
 * Runs the preview panel as a cached list of items plus an index into it. reloadData copies the
 * items from the data source, and the key handling in sendEvent then moves the index within that
 * copy without asking the source again. The data source and delegate are held weakly, so either
 * may go away while the panel lives.
 */
#include "platform/desktop/QuickLook.h"

#include "platform/desktop/WindowServer.h"

namespace ondrel::platform {

QuickLookPreviewPanel::QuickLookPreviewPanel()
    : Panel(Rect{0, 0, 640, 480}, StyleMask::kTitled | StyleMask::kClosable |
                                      StyleMask::kResizable | StyleMask::kUtilityWindow) {
  setTitle("Quick Look");
  setHidesOnDeactivate(false);
}

std::shared_ptr<QuickLookPreviewPanel> QuickLookPreviewPanel::shared() {
  auto& slot = WindowServer::shared().services().quickLookPanel;
  // The slot belongs to the window server's services, so the panel is shared through them and not
  // through a static here.
  if (!slot) slot = std::make_shared<QuickLookPreviewPanel>();
  return std::static_pointer_cast<QuickLookPreviewPanel>(slot);
}

bool QuickLookPreviewPanel::sharedExists() {
  return WindowServer::shared().services().quickLookPanel != nullptr;
}

void QuickLookPreviewPanel::reloadData() {
  ++reloads_;
  items_.clear();
  if (auto source = dataSource_.lock()) {
    std::size_t count = source->numberOfPreviewItems();
    for (std::size_t i = 0; i < count; ++i) items_.push_back(source->previewItem(i));
  }
  // With the index at 4, a reload that yields 3 items goes back to 0, while one that yields 5
  // keeps 4.
  if (current_ >= items_.size()) current_ = 0;
}

void QuickLookPreviewPanel::setCurrentPreviewItemIndex(std::size_t index) {
  if (index < items_.size()) current_ = index;
}

std::optional<PreviewItem> QuickLookPreviewPanel::currentPreviewItem() const {
  if (current_ >= items_.size()) return std::nullopt;
  return items_[current_];
}

void QuickLookPreviewPanel::sendEvent(const Event& event) {
  if (event.type != EventType::keyDown) return Panel::sendEvent(event);
  if (auto delegate = delegate_.lock(); delegate && delegate->handleKey(event)) return;
  switch (event.keyCode) {
    case KeyCode::kRightArrow:
    case KeyCode::kDownArrow:
      // Adding to the index avoids subtracting from a size of zero, which would wrap around when
      // the list is empty. At either end the key is still consumed.
      if (current_ + 1 < items_.size()) ++current_;
      return;
    case KeyCode::kLeftArrow:
    case KeyCode::kUpArrow:
      if (current_ > 0) --current_;
      return;
    case KeyCode::kSpace:
    case KeyCode::kEscape:
      orderOut();
      return;
    default:
      Panel::sendEvent(event);
  }
}

}  // namespace ondrel::platform
