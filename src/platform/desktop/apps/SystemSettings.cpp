#include "platform/desktop/apps/SystemSettings.h"

#include "platform/desktop/Workspace.h"

namespace ondrel::platform::apps {

namespace {
const Rect kDefaultFrame{360, 140, 715, 600};
}

SystemSettings::SystemSettings()
    : SimulatedApplication(std::string(kBundleIdentifier), std::string("System Settings")) {}

void SystemSettings::didLaunch() {
  std::lock_guard lock(mutex_);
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
    pane_ = url.substr(colon + 1);
  }
  showWindow();
  return true;
}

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
  updateWindowElement();
  auto app = accessibilityApplication();
  if (!app) return;
  app->setChildren({window});
  app->set(AXAttribute::kWindows, AXObject::elements({window->element()}));
  app->set(AXAttribute::kFocusedWindow, AXObject::element(window->element()));
  if (created) app->post(AXNotification::kWindowCreated);
}

void SystemSettings::updateWindowElement() {
  std::shared_ptr<AXNode> window;
  Rect frame;
  {
    std::lock_guard lock(mutex_);
    if (!window_ || !frame_) return;
    window = window_;
    frame = *frame_;
  }
  window->set(AXAttribute::kPosition, AXObject::value(AXValue::point(frame.origin)));
  window->set(AXAttribute::kSize, AXObject::value(AXValue::size(frame.size)));
  window->set("AXMinimized", AXObject::boolean(isMinimized()));
}

std::optional<std::string> SystemSettings::shownPane() const {
  std::lock_guard lock(mutex_);
  return frame_ ? pane_ : std::nullopt;
}

std::vector<std::string> SystemSettings::openedURLs() const {
  std::lock_guard lock(mutex_);
  return urls_;
}

bool SystemSettings::dropApplication(const std::filesystem::path& bundlePath) {
  if (bundlePath != Workspace::mainBundle().bundlePath) return false;
  setAccessibilityEnabled(true);
  return true;
}

void SystemSettings::setAccessibilityEnabled(bool enabled) {
  AccessibilityServer::shared().setProcessTrusted(enabled);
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
  updateWindowElement();
  if (window) window->post(AXNotification::kMoved);
}

void SystemSettings::resizeWindow(Size size) {
  std::shared_ptr<AXNode> window;
  {
    std::lock_guard lock(mutex_);
    if (!frame_) return;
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
    minimized_ = minimized;
  }
  updateWindowElement();
}

void SystemSettings::closeWindow() {
  std::shared_ptr<AXNode> window;
  {
    std::lock_guard lock(mutex_);
    frame_.reset();
    window = std::move(window_);
  }
  if (!window) return;
  if (auto app = accessibilityApplication()) {
    app->setChildren({});
    app->set(AXAttribute::kWindows, AXObject::elements({}));
    app->remove(AXAttribute::kFocusedWindow);
  }
  window->destroy();
}

}  // namespace ondrel::platform::apps
