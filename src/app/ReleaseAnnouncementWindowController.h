#pragma once
// Loads the release announcement once per run and shows it in a floating "What's New" panel.
//
// With no accepted announcement, showing opens the release-notes page instead. A panel that is
// already open is brought to the front (the new on-close action is dropped). Every newly opened
// panel records the version as shown. Closing hands the focus back to the application that was
// frontmost before, unless another window of this application can take it. Main executor only;
// the controller owns its panel, the panel does not own the controller.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/ReleaseAnnouncement.h"
#include "app/ReleaseAnnouncementState.h"
#include "platform/desktop/Screen.h"
#include "platform/desktop/Window.h"
#include "platform/desktop/Workspace.h"

namespace ondrel {

namespace platform {
class UserDefaults;
}

// Can become key and main; Command-W closes it.
class ReleaseAnnouncementPanel final : public platform::Panel {
 public:
  using Panel::Panel;
  bool canBecomeKeyWindow() const override { return true; }
  bool canBecomeMainWindow() const override { return true; }
  void sendEvent(const platform::Event& event) override;
};

class ReleaseAnnouncementWindowController
    : public std::enable_shared_from_this<ReleaseAnnouncementWindowController> {
 public:
  struct Options {
    std::shared_ptr<platform::UserDefaults> defaults;  // standard store when null
    std::optional<std::string> currentVersion;         // the build's version when absent
    std::optional<std::filesystem::path> file;         // the shipped resource when absent
  };

  static std::shared_ptr<ReleaseAnnouncementWindowController> create(Options options = {});

  ReleaseAnnouncementWindowController(const ReleaseAnnouncementWindowController&) = delete;
  ReleaseAnnouncementWindowController& operator=(const ReleaseAnnouncementWindowController&) =
      delete;

  void show(std::optional<platform::Screen> screen, std::function<void()> onClose);

  const std::optional<ReleaseAnnouncement>& announcement() const { return announcement_; }
  ReleaseAnnouncementState& state() { return state_; }
  std::shared_ptr<platform::Window> window() const { return window_; }

  // The public release-notes page.
  static std::string releaseNotesURL();

 private:
  ReleaseAnnouncementWindowController(std::optional<ReleaseAnnouncement> announcement,
                                      ReleaseAnnouncementState state);
  void position(platform::Window& panel, std::optional<platform::Screen> screen);
  void windowWillClose();

  const std::optional<ReleaseAnnouncement> announcement_;
  ReleaseAnnouncementState state_;
  std::shared_ptr<platform::Window> window_;
  std::function<void()> onClose_;
  std::optional<platform::RunningApplication> previousApplication_;
};

}  // namespace ondrel
