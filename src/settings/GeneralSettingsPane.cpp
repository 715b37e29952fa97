/*
 * Each drawing reads the current values from the settings host and the user defaults, wraps them
 * in bindings, and lays the bindings out as form sections. A user's change runs a binding's
 * setter, which writes through the host or the defaults. The language setter goes one step further
 * and raises an alert whose answer may relaunch the application. Setters and callbacks that call
 * the host hold it weakly, so they do nothing once it is gone. When the form appears it asks the
 * host to refresh the states that can change outside the application.
 */
#include "settings/GeneralSettingsPane.h"

#include "panels/SurfaceArbiter.h"
#include "platform/Localization.h"
#include "platform/desktop/Alert.h"
#include "platform/desktop/Application.h"
#include "preferences/AppAppearance.h"
#include "preferences/AppLanguage.h"
#include "preferences/AppSettings.h"
#include "settings/DateTimeFormatSettingsSection.h"
#include "settings/SettingsHost.h"

namespace ondrel {

using namespace ui;

namespace {

// The answer arrives in a callback, so it holds the host weakly and locks it only when it is
// needed.
void presentRestartAlert(const std::weak_ptr<SettingsHost>& weak) {
  auto window = platform::Application::shared().keyWindow();
  platform::Alert alert;
  alert.messageText = platform::localized("Restart Ondrel?");
  alert.informativeText = platform::localized("Restart Ondrel to apply the selected language.");
  // The order of these two calls matters: the callback recognises a restart by the first-button
  // response, so swapping them would make "Later" relaunch the application.
  alert.addButton(platform::localized(GeneralSettingsPane::kRestartButton));
  alert.addButton(platform::localized(GeneralSettingsPane::kLaterButton));
  auto answer = [weak](platform::ModalResponse response) {
    if (response != platform::kAlertFirstButtonReturn) return;  // "Later"
    if (auto controller = weak.lock()) controller->relaunchApplication();
  };
  presentAlert(alert, window, std::move(answer));
}

}  // namespace

Node GeneralSettingsPane::body(ViewContext&) const {
  auto controller = controller_;
  auto defaults = defaults_;
  std::weak_ptr<SettingsHost> weak = controller;

  // The getter shares ownership of the host while the setter only observes it, so a toggle handled
  // after the host is gone changes nothing.
  Binding<bool> launchAtLogin([controller] { return controller->isLaunchAtLoginEnabled().get(); },
                              [weak](bool on) {
                                if (auto c = weak.lock()) c->setLaunchAtLogin(on);
                              });
  Node behaviour =
      Section("", {settingsToggleRow("Launch Ondrel at login", launchAtLogin).id("launchAtLogin"),
                   settingsToggleRow("Show menu bar icon",
                                     boolSetting(defaults, settings::kShowMenuBarIcon, true))
                       .id("menuBarIconRow")});

  // Picking a segment stores it and applies it at once; an unknown stored value shows System.
  Binding<std::string> appearance(
      [defaults] { return storedString(*defaults, settings::kAppAppearance, "system"); },
      [defaults](std::string value) {
        // This compares with the raw stored value, not with the "system" fallback the getter
        // shows. A setter call with "system" is therefore still written when the key holds an
        // unknown value, and skipped when it already holds "system".
        if (defaults->defaults().stringValue(settings::kAppAppearance) == value) return;
        defaults->defaults().set(settings::kAppAppearance, value);
        // The apply call receives only the defaults, so the new value has to be stored before it
        // runs.
        applyAppAppearance(defaults->defaults());
      });
  Node appearanceRow = Section(
      "", {HStack(VerticalAlignment::center, std::nullopt,
                  {Text(platform::localized("Appearance")).fixedSize(), Spacer(16),
                   appearanceSegmentedPicker(appearance, {AppAppearance::light, AppAppearance::dark,
                                                          AppAppearance::system})
                       .frame(288, std::nullopt)})
               .id("appearanceRow")});

  // Each option pairs the language's own name, which is displayed, with its raw value, which the
  // binding reads and writes.
  std::vector<PickerOption> languages;
  for (auto language : kAllAppLanguages)
    languages.push_back({std::string(nativeName(language)), std::string(rawValue(language))});
  Binding<std::string> language([defaults] { return shownAppLanguageID(*defaults); },
                                [defaults, weak](std::string value) {
                                  // Compares with the language shown, not the one stored. Choosing
                                  // the entry already displayed neither writes a setting nor asks
                                  // for a restart.
                                  if (value == shownAppLanguageID(*defaults)) return;
                                  auto c = weak.lock();
                                  // The host does the storing, so without it the prompt is skipped
                                  // too; otherwise the alert would offer a restart for a choice
                                  // that was not saved.
                                  if (!c) return;
                                  c->setAppLanguage(value);
                                  presentRestartAlert(weak);
                                });
  Node languageSection =
      Section("",
              {Picker(platform::localized("Language"), language, languages)
                   .pickerStyle(PickerStyleKind::menu)
                   .id("languagePicker")},
              platform::localized("Ondrel picked a language from your Mac the first time it "
                                  "opened. Changes apply after restart."));

  // One flag drives both the wording and the state of its status row, so the two cannot disagree
  // within a drawing.
  const bool trusted = controller->hasAccessibilityPermission().get();
  const bool notesAccess = controller->hasNotesDatabaseAccess().get();
  const std::string allowed = platform::localized("Allowed");
  const std::string required = platform::localized("Required");
  Node permissions = Section(
      platform::localized("Permissions"),
      {settingsStatusRow("Accessibility status", trusted ? allowed : required, trusted)
           .id("accessibilityStatus"),
       accessibilityGrantButton(controller),
       settingsStatusRow("Database access", notesAccess ? allowed : required, notesAccess)
           .id("databaseStatus"),
       notesDatabaseGrantButton(controller)},
      platform::localized("Ondrel needs access to read notes, handle shortcuts, and use Quick "
                          "Open, Templates, and Skills."));

  std::vector<Node> sections{behaviour, appearanceRow, languageSection, permissions};
  // The error is optional. Its section is appended last and only when there is an error, so the
  // sections above keep their positions.
  if (const auto& error = controller->launchAtLoginError().get()) {
    sections.push_back(Section("", {settingsCaption(*error).id("launchAtLoginError")}));
  }
  return settingsForm(std::move(sections)).onAppear([weak] {
    if (auto c = weak.lock()) {
      c->refreshLaunchAtLoginState();
      c->refreshNotesDatabaseAccess();
    }
  });
}

}  // namespace ondrel
