#pragma once
// The shown-once bookkeeping of the release announcement, kept in the user defaults: after an
// upgrade to a version whose announcement asks to be shown, it is pending until presented, and a
// version is offered at most once. A first installation never makes anything pending.
//
// Construction does the launch bookkeeping (once per run). Main executor only.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/ReleaseAnnouncement.h"
#include "preferences/AppSettings.h"

namespace ondrel {

namespace platform {
class UserDefaults;
}

class ReleaseAnnouncementState {
 public:
  static constexpr const char* kLastLaunchedVersionKey =
      settings::kReleaseAnnouncementLastLaunchedVersion;
  static constexpr const char* kPendingVersionKey = settings::kReleaseAnnouncementPendingVersion;
  static constexpr const char* kShownVersionsKey = settings::kReleaseAnnouncementShownVersions;

  ReleaseAnnouncementState(std::shared_ptr<platform::UserDefaults> defaults,
                           std::string currentVersion,
                           std::optional<ReleaseAnnouncement> announcement);

  bool shouldPresent() const;
  void markShown();

  const std::string& currentVersion() const { return currentVersion_; }
  const std::optional<ReleaseAnnouncement>& announcement() const { return announcement_; }

 private:
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::string currentVersion_;
  std::optional<ReleaseAnnouncement> announcement_;
};

// Compares versions with runs of digits taken as numbers ("1.10" is greater than "1.9"); <0, 0, >0.
int compareVersionsNumerically(std::string_view left, std::string_view right);

}  // namespace ondrel
