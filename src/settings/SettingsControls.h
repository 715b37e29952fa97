#pragma once
// The small views the settings panes compose into their forms, and the defaults revision that
// makes a pane follow every writer of the user defaults.
//
// The controls hold no state: each renders what it is given and calls back into its caller or the
// coordinator. Titles are looked up in the string table at display time; values are shown as
// given. Main executor only.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "notes/interaction/QuickOpenKeyboardShortcut.h"
#include "platform/UserDefaults.h"
#include "preferences/AppAppearance.h"
#include "ui/Node.h"
#include "ui/Observable.h"

namespace ondrel {

class SettingsHost;

// "Fills what is offered" for frame specs.
inline constexpr double kSettingsFill = std::numeric_limits<double>::infinity();

// Announces a change after every write to the user defaults, whoever made it (observers run on the
// main executor). A view that reads `revision()` is evaluated again after each change, so a pane
// bound to stored keys shows what another writer stored without being reopened.
class SettingsDefaultsRevision {
 public:
  explicit SettingsDefaultsRevision(std::shared_ptr<platform::UserDefaults> defaults);
  SettingsDefaultsRevision(const SettingsDefaultsRevision&) = delete;
  SettingsDefaultsRevision& operator=(const SettingsDefaultsRevision&) = delete;
  ~SettingsDefaultsRevision();

  // Registers the reader and answers the defaults.
  platform::UserDefaults& read() const {
    (void)revision_.get();
    return *defaults_;
  }
  platform::UserDefaults& defaults() const { return *defaults_; }
  std::uint64_t revision() const { return revision_.get(); }

 private:
  std::shared_ptr<platform::UserDefaults> defaults_;
  ui::Observable<std::uint64_t> revision_;
  std::uint64_t observer_ = 0;
};

// A string key's value, or `fallback` when absent; reading never writes.
std::string storedString(const SettingsDefaultsRevision& defaults, const std::string& key,
                         std::string fallback);
bool storedBool(const SettingsDefaultsRevision& defaults, const std::string& key, bool fallback);
ui::Binding<bool> boolSetting(std::shared_ptr<SettingsDefaultsRevision> defaults, std::string key,
                              bool fallback);
ui::Binding<std::string> stringSetting(std::shared_ptr<SettingsDefaultsRevision> defaults,
                                       std::string key, std::string fallback);

// Title, a gap of at least 16 points, a switch whose hidden label is the title.
ui::Node settingsToggleRow(const std::string& title, ui::Binding<bool> isOn);
// Title, a gap, the value in the secondary style.
ui::Node settingsValueRow(const std::string& title, const std::string& value);
// As the value row, with a green check or an orange warning mark (hidden from accessibility).
ui::Node settingsStatusRow(const std::string& title, const std::string& value, bool isGood);
// The asset image as a template when the application has it, else the symbol; 18 by 18 points.
ui::Node settingsActionIcon(const std::optional<std::string>& assetName,
                            const std::string& systemImage, bool isEnabled);
// A caption in the secondary style (section footers, notes under a row).
ui::Node settingsCaption(const std::string& text);

// One segment per appearance, in the given order, 96 points each. The selected segment is the
// first whose raw value equals `selection`, else System's; the picker never writes `selection`
// unless a segment is clicked.
ui::Node appearanceSegmentedPicker(ui::Binding<std::string> selection,
                                   const std::vector<AppAppearance>& appearances);
// The index the picker shows as selected for `selection` (-1 when none).
int appearanceSegmentIndex(const std::string& selection,
                           const std::vector<AppAppearance>& appearances);

// "Grant Notes Access" / "Refresh Notes Access"; both start the folder grant.
ui::Node notesDatabaseGrantButton(const std::shared_ptr<SettingsHost>& controller);
// "Grant Access" while the Accessibility permission is missing; nothing at all once it is there.
ui::Node accessibilityGrantButton(const std::shared_ptr<SettingsHost>& controller);

struct ShortcutCaptureRowModel {
  std::string title;
  std::optional<QuickOpenKeyboardShortcut> shortcut;
  bool isRecording = false;
  std::optional<std::string> message;
  std::function<void()> onRecord;
  std::function<void()> onClear;
  std::string identifier;  // names the row's field and clear button for tests and the page
};
// Title (and message in orange), a gap, the 180 by 26 capsule field: "Press Shortcut" while
// recording, the shortcut (⌘K), or "Record Shortcut"; a clear button while a shortcut is shown.
ui::Node shortcutCaptureRow(const ShortcutCaptureRowModel& model);

// The title, and under it "<displayName> is <preview>" in a caption line.
ui::Node variableFormatLabel(const std::string& title, const std::string& displayName,
                             const std::string& preview);

// The form of every pane: a grouped form with the pane's sections, which scrolls (wheel, page
// keys) when it is taller than the window gives it, as a grouped form does.
ui::Node settingsForm(std::vector<ui::Node> sections);

}  // namespace ondrel
