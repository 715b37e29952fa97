#pragma once
// The About pane: the running version and build, the update switch and check, the consent to
// anonymous usage analytics, and the support links (user guide in the interface language,
// website, changelog, the maker's X profile, the feedback mail). It owns no service. Main
// executor only.
#include <functional>
#include <memory>
#include <string>

#include "settings/SettingsControls.h"
#include "ui/View.h"

namespace ondrel {

class AppUpdateSettings;

// "2.1 (345)"; the short version alone without a build; "Unknown" without a short version.
std::string aboutVersionText(const std::string& shortVersion, const std::string& build);

struct AboutSupportLink {
  std::string title;
  std::string url;
  std::string detail;
  bool isAccented = false;  // the X and feedback rows
};
// The rows in order; the feedback row only when its mail link can be formed.
std::vector<AboutSupportLink> aboutSupportLinks(const std::string& appLanguageID);

class AboutSettingsPane final : public ui::View {
 public:
  AboutSettingsPane(std::shared_ptr<AppUpdateSettings> updateSettings,
                    std::function<void()> onCheckForUpdates,
                    std::shared_ptr<SettingsDefaultsRevision> defaults)
      : updateSettings_(std::move(updateSettings)),
        onCheckForUpdates_(std::move(onCheckForUpdates)),
        defaults_(std::move(defaults)) {}
  ui::Node body(ui::ViewContext& context) const override;

 private:
  std::shared_ptr<AppUpdateSettings> updateSettings_;
  std::function<void()> onCheckForUpdates_;
  std::shared_ptr<SettingsDefaultsRevision> defaults_;
};

}  // namespace ondrel
