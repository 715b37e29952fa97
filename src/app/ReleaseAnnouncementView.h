#pragma once
// The "What's New" card: header with the version, the highlights grouped by category (feature,
// fix, other; each section collapsible, all expanded at first) and a footer with the release-notes
// link and "Done". Return is "Done", Escape a hidden "Close"; both call `onDismiss`.
#include <functional>
#include <memory>
#include <string>

#include "app/ReleaseAnnouncement.h"
#include "ui/View.h"

namespace ondrel {

class ReleaseAnnouncementView final : public ui::View {
 public:
  static constexpr double kCardWidth = 440;
  static constexpr double kCardHeight = 460;
  static constexpr double kShadowMargin = 56;

  ReleaseAnnouncementView(ReleaseAnnouncement announcement, std::string releaseNotesURL,
                          std::function<void()> onDismiss)
      : announcement_(std::move(announcement)),
        releaseNotesURL_(std::move(releaseNotesURL)),
        onDismiss_(std::move(onDismiss)) {}

  ui::Node body(ui::ViewContext& context) const override;

 private:
  ReleaseAnnouncement announcement_;
  std::string releaseNotesURL_;
  std::function<void()> onDismiss_;
};

}  // namespace ondrel
