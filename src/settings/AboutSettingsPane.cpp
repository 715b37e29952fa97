/*
 * Builds the About pane's form from text helpers, the stored settings and the update settings it
 * was given. Each call of body works out the version text and the link rows afresh, with the
 * stored interface language choosing the user guide's address. The two switches hold no state of
 * their own: their bindings read the update settings or the defaults when asked and write straight
 * back. Link rows open through the workspace, and the check button runs the callback passed to the
 * pane.
 */
#include "settings/AboutSettingsPane.h"

#include "analytics/AnalyticsService.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/URL.h"
#include "platform/desktop/Workspace.h"
#include "preferences/AppLanguage.h"
#include "preferences/AppSettings.h"
#include "preferences/ApplicationInfo.h"
#include "settings/AppUpdateSettings.h"

namespace ondrel {

using namespace ui;

std::string aboutVersionText(const std::string& shortVersion, const std::string& build) {
  // The build is still appended to the placeholder, so an empty version with build "345" gives
  // "Unknown (345)".
  const std::string shown = shortVersion.empty() ? platform::localized("Unknown") : shortVersion;
  return build.empty() ? shown : shown + " (" + build + ")";
}

std::vector<AboutSupportLink> aboutSupportLinks(const std::string& appLanguageID) {
  static const std::string website = ONDREL_WEBSITE_ORIGIN;
  // Parsed once, on the first call, and kept. If the origin does not parse, the whole origin
  // string stands in, so the detail texts still have something to show.
  static const std::string host = [] {
    auto url = platform::URL::parse(website);
    return url ? url->host() : website;
  }();
  static const std::string handle = ONDREL_X_HANDLE;
  // An id that matches no known language falls back to English, so the guide row gets an address
  // for whatever id is stored.
  const auto language = appLanguageFromRawValue(appLanguageID).value_or(AppLanguage::english);
  std::vector<AboutSupportLink> links{
      {platform::localized("User Guide"), documentationURL(language, ""), host + "/docs"},
      {platform::localized("Website"), website, host},
      {platform::localized("Changelog"), website + "/changelog", host + "/changelog"},
      {platform::localized("Follow on X"), "https://x.com/" + handle, "@" + handle, true},
  };
  // An empty string means no mail link could be formed. The row is added last, so the positions of
  // the other four do not depend on it.
  if (auto mail = feedbackMailURL(); !mail.empty()) {
    links.push_back({platform::localized("Send Feedback"), mail, ONDREL_FEEDBACK_ADDRESS, true});
  }
  return links;
}

Node AboutSettingsPane::body(ViewContext&) const {
  // The closures below capture these shared pointers by value instead of `this`, so they stay
  // valid even if they outlive the view object.
  auto defaults = defaults_;
  auto updates = updateSettings_;
  const std::string version = aboutVersionText(applicationVersion(), ONDREL_BUILD_NUMBER);

  // With no update settings the switch reads off and a change is dropped.
  Binding<bool> automatic([updates] { return updates && updates->automaticallyInstallsUpdates(); },
                          [updates](bool on) {
                            if (updates) updates->setAutomaticallyInstallsUpdates(on);
                          });
  Binding<bool> consent(
      [defaults] { return storedBool(*defaults, settings::kAnalyticsOptIn, true); },
      [defaults](bool on) {
        // The choice is stored and the service switched before the notification goes out, so an
        // observer that reads either one finds the new value.
        defaults->defaults().set(settings::kAnalyticsOptIn, on);
        AnalyticsService::shared()->setAnalyticsEnabled(on);
        platform::NotificationCenter::defaultCenter()->post(
            notifications::kAnalyticsConsentChanged);
      });
  std::vector<Node> links;
  for (const auto& link :
       aboutSupportLinks(storedString(*defaults, settings::kAppLanguage, "en"))) {
    // Copied because `link` refers into a temporary list that ends with the loop, while the
    // button's action runs later.
    const std::string url = link.url;
    Node label = HStack(VerticalAlignment::center, std::nullopt,
                        {Text(link.title).foregroundStyle(Color::primary()), Spacer(16),
                         HStack(VerticalAlignment::center, 6,
                                {Text(link.detail)
                                     .foregroundStyle(link.isAccented ? Color::named("blue")
                                                                      : Color::secondary()),
                                 SystemImage("arrow.up.right")
                                     .font(Font::caption())
                                     .foregroundStyle(Color::secondary())
                                     .accessibilityHidden()})})
                     .contentShape(Shape::rectangle());
    // The id is built from the localized title, so "link-Website" finds the row only while that
    // title reads "Website".
    links.push_back(Button(std::move(label), [url] { platform::Workspace::shared().openURL(url); })
                        .buttonStyle(ButtonStyleKind::plain)
                        .help(link.title)
                        .accessibilityLabel(link.title)
                        .id("link-" + link.title));
  }
  auto check = onCheckForUpdates_;
  return settingsForm(
      {Section("", {settingsValueRow("Version", version).id("version")}),
       Section(platform::localized("Updates"),
               {settingsToggleRow("Automatically download and install updates", automatic)
                    .id("automaticUpdates"),
                Button(platform::localized("Check for Updates..."),
                       [check] {
                         // An empty callback would throw when called, so without one the button
                         // does nothing.
                         if (check) check();
                       })
                    .id("checkForUpdates")}),
       Section(platform::localized("Privacy"),
               {settingsToggleRow("Help Improve Ondrel", consent).id("analyticsConsentRow")},
               platform::localized("Anonymous usage sharing is on by default. No note content, "
                                   "prompts, or personal data are ever sent.")),
       Section(platform::localized("Support"), std::move(links))});
}

}  // namespace ondrel
