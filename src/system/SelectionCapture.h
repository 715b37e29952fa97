#pragma once
// Capturing the text selected in the frontmost other application: through Accessibility first, and,
// when the caller allows it, through a simulated Command-C with the user's pasteboard put back. The
// service also follows the left mouse button system-wide, to tell where the selection gesture
// ended.
//
// Main executor only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/Clock.h"
#include "platform/async/Task.h"
#include "platform/desktop/Geometry.h"
#include "platform/desktop/WindowServer.h"
#include "system/PasteboardRestoration.h"

namespace ondrel {

enum class SelectionPayloadSourceKind { capturedSelection, popClip };

// Rectangles and points are in screen coordinates (origin bottom left of the primary screen).
struct SelectionPayload {
  std::string selectedText;
  std::string sourceAppName;
  std::optional<std::string> sourceBundleID;
  std::int32_t sourceProcessIdentifier = 0;
  SelectionPayloadSourceKind sourceKind = SelectionPayloadSourceKind::capturedSelection;
  std::optional<platform::Rect> selectionRect;
  std::optional<platform::Rect> windowRect;
  std::optional<platform::Point> selectionInteractionPoint;
  bool operator==(const SelectionPayload&) const = default;
};

class SelectionCaptureService : public std::enable_shared_from_this<SelectionCaptureService> {
 public:
  static constexpr platform::Duration kCopyTimeout = std::chrono::milliseconds(750);
  static constexpr platform::Duration kCopyPollInterval = std::chrono::milliseconds(25);

  static std::shared_ptr<SelectionCaptureService> create(
      std::shared_ptr<PasteboardRestorationCoordinator> pasteboardRestoration);
  ~SelectionCaptureService();

  platform::Task<std::optional<SelectionPayload>> capture(bool allowCopyFallback);

  // Copies the selection of the frontmost application through the pasteboard and puts the user's
  // content back (unless somebody else wrote meanwhile). Also used by the write-back's checks.
  platform::Task<std::optional<std::string>> copySelectionThroughPasteboard();

 private:
  explicit SelectionCaptureService(
      std::shared_ptr<PasteboardRestorationCoordinator> pasteboardRestoration);
  void installMouseMonitors();
  std::optional<platform::Point> interactionPoint(
      const std::optional<platform::Rect>& windowRect,
      const std::optional<platform::Rect>& selectionRect) const;

  platform::Pasteboard& pasteboard_;
  const std::shared_ptr<PasteboardRestorationCoordinator> pasteboardRestoration_;
  std::vector<platform::EventMonitorID> mouseMonitors_;
  std::optional<platform::Point> lastMouseDownLocation_;
  bool isMouseDragging_ = false;
  std::optional<platform::Point> lastMouseUpLocation_;
  std::optional<platform::MonotonicTime> lastMouseUpDate_;
  bool lastMouseUpWasSelectionGesture_ = false;
};

}  // namespace ondrel
