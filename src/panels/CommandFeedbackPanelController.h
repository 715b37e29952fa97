#pragma once
// The short confirmation label after a command: a dot and one line of text on a translucent plate,
// near the lower middle of the anchor's screen; it fades in, stays 1.4 s and fades out. A new
// message replaces the one on screen at once, also while the previous one is fading out. Never key,
// no controls. Created once by the coordinator. Main executor only.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/async/Task.h"
#include "platform/desktop/Geometry.h"
#include "platform/desktop/Window.h"
#include "ui/HostingView.h"

namespace ondrel {

class CommandFeedbackPanelController
    : public std::enable_shared_from_this<CommandFeedbackPanelController> {
 public:
  static std::shared_ptr<CommandFeedbackPanelController> create();
  ~CommandFeedbackPanelController();

  void show(const std::string& message, platform::Rect anchor);
  void hide();

  const std::shared_ptr<platform::Panel>& panel() const { return panel_; }
  const std::shared_ptr<ui::HostingView>& hostingView() const { return hostingView_; }
  const std::string& message() const { return message_; }

  // Centred horizontally on the anchor's screen, its centre 30 % up the visible frame.
  static platform::Point feedbackPanelOrigin(platform::Rect anchor, platform::Size size);

 private:
  CommandFeedbackPanelController() = default;
  std::shared_ptr<platform::Panel> panel_;
  std::shared_ptr<ui::HostingView> hostingView_;
  platform::Task<void> dismissTask_;
  std::string message_;
  // Bumped by every show, so that a fade-out begun before it does not order the new label out.
  std::uint64_t showGeneration_ = 0;
};

}  // namespace ondrel
