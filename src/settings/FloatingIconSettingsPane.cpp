/*
 * Shows when the floating icon appears and which buttons it offers, and applies each change at
 * once. The stored settings are mirrored in view-local observables that the controls read. A
 * change goes to that local state and to the defaults, after which the controller is told to apply
 * the launcher settings. The button set is loaded on the first render and again on each
 * appearance, while the visibility is read from the defaults at every render.
 */
#include "settings/FloatingIconSettingsPane.h"

#include <set>

#include "panels/AILauncher.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "preferences/AppSettings.h"
#include "preferences/FeatureSettings.h"
#include "settings/SettingsControls.h"
#include "settings/SettingsHost.h"

namespace ondrel {

using namespace ui;

namespace {
// Kept by the view context between renders. `loaded` is a plain flag because changing it need not
// redraw anything.
struct FloatingIconPaneState {
  Observable<std::set<AILauncherAction>> enabled;
  bool loaded = false;
  Observable<std::string> visibility;
};
}  // namespace

Node FloatingIconSettingsPane::body(ViewContext& context) const {
  auto local = context.local<FloatingIconPaneState>();
  auto controller = controller_;
  auto& defaults = controller->defaults();
  // Filled before the rows below read the set, so the first render already shows the stored
  // buttons. Later renders keep the set in memory.
  if (!local->loaded) {
    local->loaded = true;
    local->enabled.set(loadAILauncherActions(defaults));
  }
  std::string visibility =
      defaults.stringValue(settings::kAILauncherVisibility).value_or("alwaysWhenNotesActive");
  local->visibility.set(visibility);
  (void)local->visibility.get();  // re-render when the choice changes

  std::vector<PickerOption> options;
  for (auto value : kAllAILauncherVisibilities)
    options.push_back({aiLauncherVisibilityTitle(value), std::string(rawValue(value))});
  Binding<std::string> selection([local] { return local->visibility.peek(); },
                                 [local, controller](std::string tag) {
                                   // Stored before the controller is called, because the call
                                   // itself passes no value along.
                                   controller->defaults().set(settings::kAILauncherVisibility, tag);
                                   local->visibility.set(tag);
                                   controller->applyAILauncherSettings();
                                 });
  Node picker = Picker(platform::localized("Show floating icon"), selection, options)
                    .pickerStyle(PickerStyleKind::menu)
                    .id("visibilityPicker");

  // Reading with get() makes the pane render again when a box changes. The bindings use peek(),
  // which only looks at the value.
  const auto& enabled = local->enabled.get();
  std::vector<Node> rows;
  for (auto action : kAILauncherDisplayOrder) {
    bool on = enabled.contains(action);
    Binding<bool> isOn([local, action] { return local->enabled.peek().contains(action); },
                       [local, controller, action](bool value) {
                         // Starts from the current set and not from the one seen at render time,
                         // so two quick changes do not undo each other.
                         auto set = local->enabled.peek();
                         if (value) {
                           set.insert(action);
                         } else {
                           // With one action left, switching off returns before anything is set or
                           // saved. With two, the test 2 < 2 fails and one is erased, so
                           // unchecking boxes cannot empty the set.
                           if (set.size() < 2) return;  // the last button stays
                           set.erase(action);
                         }
                         local->enabled.set(set);
                         saveAILauncherActions(set, controller->defaults());
                         controller->applyAILauncherSettings();
                       });
    std::string title = aiLauncherSettingsTitle(action);
    rows.push_back(
        HStack(VerticalAlignment::center, 12,
               {SystemImage(aiLauncherSystemImage(action))
                    .foregroundStyle(on ? Color::primary() : Color::secondary()),
                Text(title).foregroundStyle(on ? Color::primary() : Color::secondary()), Spacer(16),
                // The row's text names the button: the checkbox's own label stays hidden.
                Toggle("", isOn)
                    .toggleStyle(ToggleStyleKind::checkbox)
                    .accessibilityLabel(title)
                    .id("toggle-" + std::string(rawValue(action)))})
            .id(std::string(rawValue(action))));
  }
  // Only disables and dims the section. The chosen buttons stay stored and are there again when
  // another visibility is picked.
  bool never = visibility == "never";
  return settingsForm(
             {Section("", {picker},
                      platform::localized("Show an Ondrel button in the bottom-right corner of the "
                                          "Apple Notes window.")),
              Section(platform::localized("Buttons"), std::move(rows))
                  .disabled(never)
                  .opacity(never ? 0.55 : 1)
                  .id("buttonsSection")})
      .onAppear([local, controller] {
        // Loads again because `loaded` blocks the load above after the first render, and the
        // stored set may have changed while the pane was out of view.
        local->enabled.set(loadAILauncherActions(controller->defaults()));
      });
}

}  // namespace ondrel
