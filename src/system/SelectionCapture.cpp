/*
 * Finds the text selected in the frontmost other application and describes where it came from,
 * reading it through Accessibility or, if the caller allows, through a simulated copy. A capture
 * first rules out targets it must not read, then collects source, rectangles and pointer position,
 * and reads the text last, since the copy suspends. Global mouse monitors post each left button
 * event to the main executor, where the state they share with the capture is updated. The copy
 * borrows the user's pasteboard and relies on change counts to decide whether it may put the old
 * content back.
 */
#include "system/SelectionCapture.h"

#include <cmath>

#include "platform/Localization.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Workspace.h"
#include "system/AXReading.h"
#include "system/KeyStroke.h"

namespace ondrel {

using platform::AXUIElement;
using platform::Point;
using platform::Rect;

namespace {
// Empty text counts as blank too. Only ASCII white space is recognised, so a no-break space counts
// as text.
bool isBlank(const std::string& text) {
  return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}
// Zero width or height passes; null, infinite, NaN and negative sizes do not.
bool isUsableRect(const Rect& rect) {
  return !rect.isNull() && !rect.isInfinite() && std::isfinite(rect.width()) &&
         std::isfinite(rect.height()) && rect.width() >= 0 && rect.height() >= 0;
}
}  // namespace

// The monitors are installed after the shared pointer exists: inside the constructor
// weak_from_this would be empty, and every event would be dropped.
std::shared_ptr<SelectionCaptureService> SelectionCaptureService::create(
    std::shared_ptr<PasteboardRestorationCoordinator> pasteboardRestoration) {
  auto service = std::shared_ptr<SelectionCaptureService>(
      new SelectionCaptureService(std::move(pasteboardRestoration)));
  service->installMouseMonitors();
  return service;
}

SelectionCaptureService::SelectionCaptureService(
    std::shared_ptr<PasteboardRestorationCoordinator> pasteboardRestoration)
    : pasteboard_(platform::Pasteboard::general()),
      pasteboardRestoration_(std::move(pasteboardRestoration)) {}

SelectionCaptureService::~SelectionCaptureService() {
  if (auto server = platform::WindowServer::current()) {
    for (const auto id : mouseMonitors_) server->removeMonitor(id);
  }
}

// Without a window server no monitor is added, no release is ever recorded, and interactionPoint
// returns nothing.
void SelectionCaptureService::installMouseMonitors() {
  auto server = platform::WindowServer::current();
  if (!server) return;
  std::weak_ptr<SelectionCaptureService> weak = weak_from_this();
  const auto add = [&](platform::EventMask mask, auto update) {
    // Location and click count are taken when the event arrives, because the pointer may have
    // moved by the time the posted work runs. The weak reference lets an event still queued after
    // the service is gone do nothing.
    const auto id = server->addGlobalMonitor(mask, [weak, update](const platform::Event& event) {
      const Point location = platform::WindowServer::shared().mouseLocation();
      const int clicks = event.clickCount;
      platform::postToMain([weak, update, location, clicks] {
        if (auto self = weak.lock()) update(*self, location, clicks);
      });
    });
    // An identifier of 0 is not kept, so the destructor removes only monitors that were really
    // added.
    if (id != 0) mouseMonitors_.push_back(id);
  };
  add(platform::EventMasks::kLeftMouseDown, [](SelectionCaptureService& self, Point location, int) {
    self.lastMouseDownLocation_ = location;
    self.isMouseDragging_ = false;
  });
  add(platform::EventMasks::kLeftMouseDragged,
      [](SelectionCaptureService& self, Point location, int) {
        // With no press on record, for example one made before the monitors existed, any movement
        // counts as a drag.
        if (!self.lastMouseDownLocation_) {
          self.isMouseDragging_ = true;
          return;
        }
        // Measured from the press each time: 3 across and 2 up is about 3.6 and no drag, 3 and 3
        // is about 4.2 and is one. Moving back near the press clears the flag again.
        self.isMouseDragging_ = std::hypot(location.x - self.lastMouseDownLocation_->x,
                                           location.y - self.lastMouseDownLocation_->y) >= 4.0;
      });
  add(platform::EventMasks::kLeftMouseUp,
      [](SelectionCaptureService& self, Point location, int clicks) {
        self.lastMouseUpLocation_ = location;
        self.lastMouseUpDate_ = platform::Runtime::clock().now();
        // A drag or a multiple click can select text, a single click is not counted. This must
        // read the drag flag before it is cleared below.
        self.lastMouseUpWasSelectionGesture_ = self.isMouseDragging_ || clicks > 1;
        self.lastMouseDownLocation_.reset();
        self.isMouseDragging_ = false;
      });
}

std::optional<Point> SelectionCaptureService::interactionPoint(
    const std::optional<Rect>& windowRect, const std::optional<Rect>& selectionRect) const {
  if (!lastMouseUpLocation_ || !lastMouseUpDate_) return std::nullopt;
  // A release exactly three seconds old still counts; an older one is taken as unrelated to this
  // selection.
  if (platform::Runtime::clock().now() - *lastMouseUpDate_ > std::chrono::seconds(3))
    return std::nullopt;
  const Point location = *lastMouseUpLocation_;
  // A negative inset enlarges the rectangle: for a selection from x 100 to 200, a release at x 60
  // is accepted and one at x 40 is not.
  if (selectionRect && selectionRect->insetBy(-48, -48).contains(location)) return location;
  if (windowRect && windowRect->insetBy(-12, -12).contains(location)) {
    // A plain click in the window but far from a known selection does not mark where the selection
    // was made. Without a usable selection rectangle the click is the best hint left, so it is
    // returned.
    if (!lastMouseUpWasSelectionGesture_ && selectionRect && isUsableRect(*selectionRect))
      return std::nullopt;
    return location;
  }
  return std::nullopt;
}

platform::Task<std::optional<std::string>>
SelectionCaptureService::copySelectionThroughPasteboard() {
  auto self = shared_from_this();
  // An earlier restoration still pending must finish first, or the snapshot would hold borrowed
  // content instead of the user's.
  co_await pasteboardRestoration_->restorePendingSnapshot();
  const auto snapshot = PasteboardSnapshot::capture(pasteboard_);
  // The change count after clearing is the baseline from which the wait recognises a new write.
  const int baseline = pasteboard_.clearContents();
  if (!postKeyStroke(kKeyCodeC, platform::Modifier::kCommand)) {
    if (pasteboard_.changeCount() == baseline) PasteboardSnapshot::restore(snapshot, pasteboard_);
    co_return std::nullopt;
  }
  const auto copied =
      co_await waitForPasteboardString(pasteboard_, baseline, kCopyTimeout, kCopyPollInterval);
  // If the count has moved since the wait last looked, somebody else has written, and their
  // content stays. This holds whether or not text was found.
  if (pasteboard_.changeCount() == copied.lastChangeCount)
    PasteboardSnapshot::restore(snapshot, pasteboard_);
  co_return copied.string;
}

platform::Task<std::optional<SelectionPayload>> SelectionCaptureService::capture(
    bool allowCopyFallback) {
  auto self = shared_from_this();
  if (!platform::Accessibility::isProcessTrusted()) co_return std::nullopt;
  const auto frontmost = platform::Workspace::shared().frontmostApplication();
  if (!frontmost) co_return std::nullopt;
  if (frontmost->bundleIdentifier == platform::Workspace::mainBundle().bundleIdentifier)
    co_return std::nullopt;

  const auto application = AXUIElement::application(frontmost->processIdentifier);
  const auto focused =
      readElementAttribute(application, platform::AXAttribute::kFocusedUIElement).value;
  // Comes before any text is read or copied, so a password field ends the capture even when the
  // copy is allowed.
  if (focused && isSecureTextElement(*focused)) co_return std::nullopt;

  SelectionPayload payload;
  payload.sourceAppName = frontmost->localizedName.value_or(frontmost->bundleIdentifier.empty()
                                                                ? platform::localized("Unknown App")
                                                                : frontmost->bundleIdentifier);
  if (!frontmost->bundleIdentifier.empty()) payload.sourceBundleID = frontmost->bundleIdentifier;
  payload.sourceProcessIdentifier = frontmost->processIdentifier;
  payload.sourceKind = SelectionPayloadSourceKind::capturedSelection;

  if (focused) {
    // Accessibility measures from the top left, so the bounds are converted to the payload's
    // bottom left origin. If range or bounds are unavailable, the rectangle stays unset and the
    // capture goes on.
    if (const auto range = readSelectedTextRange(*focused).value) {
      if (const auto bounds = boundsForRange(*focused, range->location, range->length)) {
        payload.selectionRect = convertAXRectToScreenRect(*bounds);
      }
    }
  }
  std::optional<Rect> frame;
  if (focused) {
    if (const auto window = readElementAttribute(*focused, platform::AXAttribute::kWindow).value) {
      frame = readFrame(*window).value;
    }
  }
  // The focused element's own window is preferred; the application's focused window serves when
  // there is no such element or its frame cannot be read.
  if (!frame) {
    if (const auto window =
            readElementAttribute(application, platform::AXAttribute::kFocusedWindow).value) {
      frame = readFrame(*window).value;
    }
  }
  if (frame) payload.windowRect = convertAXRectToScreenRect(*frame);
  // Taken before the copy below, which can suspend for up to 750 ms while another click overwrites
  // the recorded release.
  payload.selectionInteractionPoint = interactionPoint(payload.windowRect, payload.selectionRect);

  if (focused) {
    if (auto text = readSelectedText(*focused, true); text && !isBlank(*text)) {
      // A copy may carry line breaks that the Accessibility text lost; otherwise it is the same.
      if (allowCopyFallback && lineBreakCount(*text) == 0) {
        const auto copied = co_await copySelectionThroughPasteboard();
        // The copy replaces the text only if line breaks are the sole difference: for "ab", a copy
        // of "a" and "b" on two lines is taken, one of "a" and "c" is not.
        if (copied && !isBlank(*copied) && lineBreakCount(*copied) > lineBreakCount(*text) &&
            removingLineBreaks(*copied) == *text) {
          text = copied;
        }
      }
      payload.selectedText = std::move(*text);
      co_return payload;
    }
  }
  // Reached when there is no focused element or its text is missing or blank. A blank copy is
  // refused as well, so a returned payload has visible text.
  if (allowCopyFallback) {
    if (auto copied = co_await copySelectionThroughPasteboard(); copied && !isBlank(*copied)) {
      payload.selectedText = std::move(*copied);
      co_return payload;
    }
  }
  co_return std::nullopt;
}

}  // namespace ondrel
