#pragma once
// System Settings ("com.apple.systempreferences"): opens its "x-apple.systempreferences:" URLs by
// showing the pane in its window and coming to the front, and holds the Accessibility list where
// the user grants this application its permission — by dropping the application's bundle onto
// the list (a desktop drag of its file URL, or `dropApplication`), or by flipping its switch. The
// window's Accessibility tree shows the pane: its heading and explanation, and the list (an
// "AXList" described "Accessibility") with a row per listed application, its name and its switch
// (an "AXCheckBox" whose value is the permission; pressing it flips it). This application is
// listed while it has the permission, and from the moment it was dropped on the list. Its window
// can be moved, resized, minimised and closed.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/SimulatedApplication.h"

namespace ondrel::platform::apps {

class SystemSettings final : public SimulatedApplication {
 public:
  static constexpr std::string_view kBundleIdentifier = "com.apple.systempreferences";
  static constexpr std::string_view kAccessibilityPane =
      "com.apple.preference.security?Privacy_Accessibility";

  SystemSettings();

  std::vector<std::string> urlSchemes() const override { return {"x-apple.systempreferences"}; }
  bool openURL(const std::string& url) override;
  void didLaunch() override;

  // The pane shown (the URL after the scheme), while the window is open.
  std::optional<std::string> shownPane() const;
  std::vector<std::string> openedURLs() const;

  // The user drops an application bundle onto the Accessibility list: this application's bundle
  // turns its permission on; anything else is ignored (false).
  bool dropApplication(const std::filesystem::path& bundlePath);
  // The user flips this application's switch.
  void setAccessibilityEnabled(bool enabled);
  // The list, in AX coordinates; nullopt while the window is closed.
  std::optional<Rect> accessibilityListFrame() const;

  // Drags over the list offering this application's bundle are taken as a copy.
  DragOperationMask draggingUpdated(const DraggingInfo& info) override;
  bool performDragOperation(const DraggingInfo& info) override;

  // The window, in AX coordinates; nullopt while closed. Minimised windows are off screen.
  std::optional<Rect> windowFrame() const;
  bool isMinimized() const;
  void moveWindow(Point origin);
  void resizeWindow(Size size);
  void minimizeWindow(bool minimized);
  void closeWindow();

 private:
  void showWindow();
  void updateWindowElement();
  // The pane's elements where the window is now, with the listed applications.
  void layoutPane(const std::shared_ptr<AXNode>& window, const Rect& frame);
  std::optional<std::filesystem::path> draggedApplication(const DraggingInfo& info) const;

  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
  std::optional<std::string> pane_;
  std::optional<Rect> frame_;
  bool minimized_ = false;
  bool listed_ = false;  // this application, in the Accessibility list
  std::shared_ptr<AXNode> window_;
};

}  // namespace ondrel::platform::apps
