/*
 * Keeps the state of a simulated settings window and mirrors it into accessibility nodes. Most
 * changes follow one pattern: alter the fields under mutex_, release it, then let
 * updateWindowElement rewrite the nodes. The release matters because the helpers lock the same
 * non-recursive mutex themselves. The permission itself is held by AccessibilityServer; a drag, a
 * direct drop and a press of the switch all reach it through setAccessibilityEnabled. The window's
 * frame doubles as the sign that it is open.
 */
#include "platform/desktop/apps/SystemSettings.h"

#include "platform/PercentEncoding.h"
#include "platform/desktop/Workspace.h"

namespace ondrel::platform::apps {

namespace {
// Used when the window opens with no frame, which includes reopening after a close.
const Rect kDefaultFrame{360, 140, 715, 600};

// The pane's layout inside the window (AX coordinates from the window's top-left): the title
// bar, the heading and its explanation, then the list, which leaves the window's lower part free.
constexpr double kListTop = 112, kListInset = 20, kRowHeight = 36, kListBottomMargin = 160;

// Shared by the layout and the hit test for drags, so the list accepts drops exactly where it is
// shown. For the default frame it gives x 380, y 252, width 675 and height 600 - 112 - 160 = 328.
// A window 250 high would give -22, so one row's height, 36, is used.
Rect listFrameIn(const Rect& window) {
  const double height = std::max(kRowHeight, window.height() - kListTop - kListBottomMargin);
  return Rect(window.minX() + kListInset, window.minY() + kListTop,
              std::max(0.0, window.width() - 2 * kListInset), height);
}

// Frames are absolute, not relative to the window, so moving the window means laying its contents
// out again.
std::shared_ptr<AXNode> element(int pid, std::string_view role, const Rect& frame) {
  auto node = AXNode::create(pid, role);
  node->set(AXAttribute::kPosition, AXObject::value(AXValue::point(frame.origin)));
  node->set(AXAttribute::kSize, AXObject::value(AXValue::size(frame.size)));
  return node;
}

std::shared_ptr<AXNode> staticText(int pid, const std::string& text, const Rect& frame) {
  auto node = element(pid, AXRole::kStaticText, frame);
  node->set(AXAttribute::kValue, AXObject::string(text));
  return node;
}

std::string applicationName() {
  const auto name = Workspace::mainBundle().name;
  return name.empty() ? std::string("Ondrel") : name;
}

// The path a "file://" URL names; nullopt for any other URL.
std::optional<std::filesystem::path> pathOfFileURL(std::string_view url) {
  constexpr std::string_view kScheme = "file://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  auto path = percentDecoded(url.substr(kScheme.size()));
  if (!path || path->empty() || path->front() != '/') return std::nullopt;
  while (path->size() > 1 && path->back() == '/') path->pop_back();
  // Without its trailing slashes "/Applications/A.app/" compares equal to "/Applications/A.app";
  // as paths the two would differ. A lone "/" is kept.
  return std::filesystem::path(*path);
}
}  // namespace

SystemSettings::SystemSettings()
    : SimulatedApplication(std::string(kBundleIdentifier), std::string("System Settings")) {}

void SystemSettings::didLaunch() {
  // What the list held before: this application, when it already has the permission.
  const bool trusted = AccessibilityServer::shared().isProcessTrusted();
  std::lock_guard lock(mutex_);
  // A relaunch rebuilds the list from the trust alone, so an application that was listed but
  // switched off is not listed afterwards.
  listed_ = trusted;
  urls_.clear();
  pane_.reset();
  frame_.reset();
  window_.reset();
}

bool SystemSettings::openURL(const std::string& url) {
  auto colon = url.find(':');
  {
    std::lock_guard lock(mutex_);
    urls_.push_back(url);
    // Everything after the first colon. Without a colon, npos + 1 wraps to 0 and the whole string
    // becomes the pane.
    pane_ = url.substr(colon + 1);
  }
  // Called outside the block above because showWindow takes mutex_ itself.
  showWindow();
  return true;
}

// Opens the window or brings the existing one back, minimised or not. An open window keeps its
// node and frame, so elements clients hold for it stay valid.
void SystemSettings::showWindow() {
  std::shared_ptr<AXNode> window;
  bool created = false;
  {
    std::lock_guard lock(mutex_);
    if (!frame_) frame_ = kDefaultFrame;
    minimized_ = false;
    if (!window_) {
      window_ = AXNode::create(processIdentifier(), AXRole::kWindow);
      window_->set(AXAttribute::kSubrole, AXObject::string(std::string(AXRole::kStandardWindow)));
      created = true;
    }
    window = window_;
  }
  window->set(AXAttribute::kTitle, AXObject::string("Privacy & Security"));
  // Position, size and contents are filled in before the window is attached to the application.
  updateWindowElement();
  auto app = accessibilityApplication();
  if (!app) return;
  app->setChildren({window});
  app->set(AXAttribute::kWindows, AXObject::elements({window->element()}));
  app->set(AXAttribute::kFocusedWindow, AXObject::element(window->element()));
  // Sent last, so an observer that reacts to it finds the window already listed.
  if (created) app->post(AXNotification::kWindowCreated);
}

void SystemSettings::updateWindowElement() {
  std::shared_ptr<AXNode> window;
  Rect frame;
  {
    std::lock_guard lock(mutex_);
    // Nothing to mirror while the window is closed; a change of permission can still bring control
    // here.
    if (!window_ || !frame_) return;
    window = window_;
    frame = *frame_;
  }
  window->set(AXAttribute::kPosition, AXObject::value(AXValue::point(frame.origin)));
  window->set(AXAttribute::kSize, AXObject::value(AXValue::size(frame.size)));
  window->set("AXMinimized", AXObject::boolean(isMinimized()));
  layoutPane(window, frame);
}

// Builds new elements on each call and swaps them in as the window's children. A client that kept
// an element from before a move or a flip of the switch has to read the children again.
void SystemSettings::layoutPane(const std::shared_ptr<AXNode>& window, const Rect& frame) {
  const int pid = processIdentifier();
  bool listed;
  {
    std::lock_guard lock(mutex_);
    listed = listed_;
  }
  const double width = std::max(0.0, frame.width() - 2 * kListInset);
  auto heading = staticText(pid, "Accessibility",
                            Rect(frame.minX() + kListInset, frame.minY() + 44, width, 26));
  heading->set("AXRoleDescription", AXObject::string("heading"));
  auto explanation = staticText(pid, "Allow the applications below to control your computer.",
                                Rect(frame.minX() + kListInset, frame.minY() + 76, width, 20));
  const Rect listFrame = listFrameIn(frame);
  auto list = element(pid, AXRole::kList, listFrame);
  list->set("AXDescription", AXObject::string("Accessibility"));
  std::vector<std::shared_ptr<AXNode>> rows;
  if (listed) {
    // A single row fills the top of the list. The label's 18 and the switch's 20 are centred in
    // its height of 36, by offsets of 9 and 8, and the label ends 20 before the switch begins.
    const Rect rowFrame(listFrame.minX(), listFrame.minY(), listFrame.width(), kRowHeight);
    auto row = element(pid, AXRole::kRow, rowFrame);
    const std::string name = applicationName();
    auto label = staticText(
        pid, name,
        Rect(rowFrame.minX() + 14, rowFrame.minY() + 9, std::max(0.0, rowFrame.width() - 90), 18));
    auto toggle =
        element(pid, AXRole::kCheckBox, Rect(rowFrame.maxX() - 56, rowFrame.minY() + 8, 40, 20));
    toggle->set(AXAttribute::kSubrole, AXObject::string(std::string(AXRole::kSwitch)));
    toggle->set("AXDescription", AXObject::string(name));
    // Computed at each read, so a change made directly on AccessibilityServer shows without a new
    // layout.
    toggle->setDynamic(AXAttribute::kValue, [] {
      return std::expected<AXObject, AXError>(
          AXObject::number(AccessibilityServer::shared().isProcessTrusted() ? 1 : 0));
    });
    // The application owns the window, which owns this action; a strong pointer here would keep
    // the application alive in a cycle.
    std::weak_ptr<SimulatedApplication> weak = weak_from_this();
    toggle->setAction(AXAction::kPress, [weak] {
      auto self = std::static_pointer_cast<SystemSettings>(weak.lock());
      if (!self) return AXError::invalidUIElement;
      // This lays the pane out again, which replaces the very switch being pressed.
      self->setAccessibilityEnabled(!AccessibilityServer::shared().isProcessTrusted());
      return AXError::success;
    });
    row->setChildren({label, toggle});
    rows.push_back(row);
  }
  list->setChildren(rows);
  window->setChildren({heading, explanation, list});
}

// Looks at the frame alone: a minimised window or another pane still yields a rectangle.
// draggedApplication adds those checks.
std::optional<Rect> SystemSettings::accessibilityListFrame() const {
  std::lock_guard lock(mutex_);
  if (!frame_) return std::nullopt;
  return listFrameIn(*frame_);
}

// Decides whether a drag may be dropped: the window must be open and not minimised, show the
// Accessibility pane and have the pointer over its list. Of the URLs offered, the first that names
// our own bundle is returned.
std::optional<std::filesystem::path> SystemSettings::draggedApplication(
    const DraggingInfo& info) const {
  {
    std::lock_guard lock(mutex_);
    if (!frame_ || minimized_ || pane_ != kAccessibilityPane) return std::nullopt;
    if (!listFrameIn(*frame_).contains(info.globalLocation)) return std::nullopt;
  }
  for (const auto& url : info.pasteboard.contents().readURLs()) {
    auto path = pathOfFileURL(url);
    if (path && *path == Workspace::mainBundle().bundlePath) return path;
  }
  return std::nullopt;
}

DragOperationMask SystemSettings::draggingUpdated(const DraggingInfo& info) {
  return draggedApplication(info) ? kDragOperationCopy : kDragOperationNone;
}

bool SystemSettings::performDragOperation(const DraggingInfo& info) {
  // Checked again at the drop rather than relying on the last update, since the pointer or the
  // window may have moved.
  const auto path = draggedApplication(info);
  return path && dropApplication(*path);
}

std::optional<std::string> SystemSettings::shownPane() const {
  std::lock_guard lock(mutex_);
  // pane_ outlives a close, so the frame decides whether anything is shown.
  return frame_ ? pane_ : std::nullopt;
}

std::vector<std::string> SystemSettings::openedURLs() const {
  std::lock_guard lock(mutex_);
  return urls_;
}

bool SystemSettings::dropApplication(const std::filesystem::path& bundlePath) {
  if (bundlePath != Workspace::mainBundle().bundlePath) return false;
  {
    std::lock_guard lock(mutex_);
    listed_ = true;
  }
  setAccessibilityEnabled(true);
  return true;
}

// Switching off leaves listed_ alone: the row stays and its switch can be turned on again. The new
// trust is set first, and the layout then adds the row if it was not there.
void SystemSettings::setAccessibilityEnabled(bool enabled) {
  AccessibilityServer::shared().setProcessTrusted(enabled);
  if (enabled) {
    std::lock_guard lock(mutex_);
    listed_ = true;
  }
  updateWindowElement();
}

std::optional<Rect> SystemSettings::windowFrame() const {
  std::lock_guard lock(mutex_);
  return frame_;
}

bool SystemSettings::isMinimized() const {
  std::lock_guard lock(mutex_);
  return minimized_;
}

void SystemSettings::moveWindow(Point origin) {
  std::shared_ptr<AXNode> window;
  {
    std::lock_guard lock(mutex_);
    if (!frame_) return;
    frame_->origin = origin;
    window = window_;
  }
  // The nodes are updated before the notification goes out, so an observer reads the new position.
  updateWindowElement();
  if (window) window->post(AXNotification::kMoved);
}

void SystemSettings::resizeWindow(Size size) {
  std::shared_ptr<AXNode> window;
  {
    std::lock_guard lock(mutex_);
    if (!frame_) return;
    // The size is taken as given; the layout copes with small ones. A width of 30 would leave 30 -
    // 40 = -10 for the contents and is raised to 0.
    frame_->size = size;
    window = window_;
  }
  updateWindowElement();
  if (window) window->post(AXNotification::kResized);
}

void SystemSettings::minimizeWindow(bool minimized) {
  {
    std::lock_guard lock(mutex_);
    if (!frame_) return;
    // The frame is kept, so restoring puts the window back where it was.
    minimized_ = minimized;
  }
  updateWindowElement();
}

void SystemSettings::closeWindow() {
  std::shared_ptr<AXNode> window;
  {
    std::lock_guard lock(mutex_);
    frame_.reset();
    // Moving the pointer out leaves window_ null, so a second close returns early and the next
    // open creates a new node.
    window = std::move(window_);
  }
  if (!window) return;
  if (auto app = accessibilityApplication()) {
    // The application lets go of the window before the node is destroyed, so its attributes do not
    // lead to a dead element.
    app->setChildren({});
    app->set(AXAttribute::kWindows, AXObject::elements({}));
    app->remove(AXAttribute::kFocusedWindow);
  }
  window->destroy();
}

}  // namespace ondrel::platform::apps
