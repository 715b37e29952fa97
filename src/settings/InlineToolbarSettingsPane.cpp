/*
 * Draws the toolbar switch and a row for each formatting action from two sources: the enabled flag
 * in the user defaults and a pane-local observable set of disabled actions. A checkbox click
 * stores the change, reloads the set from the defaults and then tells the host to reset its
 * toolbar. The set is a copy of what is stored, so code that changes the stored actions must
 * reload it for the rows to follow. Turning the main switch off also resets the toolbar, through
 * the change handler on the form.
 */
#include "settings/InlineToolbarSettingsPane.h"

#include <set>

#include "formatting/InlineFormattingAction.h"
#include "platform/Localization.h"
#include "preferences/AppSettings.h"
#include "preferences/FeatureSettings.h"
#include "settings/SettingsHost.h"

namespace ondrel {

using namespace ui;

namespace {
// Kept by the view context between drawings. `loaded` limits the read made during drawing to the
// first one; later reads come from the checkbox setters and the appear handler.
struct ToolbarPaneState {
  Observable<std::set<InlineFormattingAction>> disabled;
  bool loaded = false;
};

// The asset image of each action's button (the block actions take the slash command's).
std::string_view assetImage(InlineFormattingAction action) {
  using A = InlineFormattingAction;
  // There is no default case, so a compiler that checks enum switches can point out an action
  // added without an image.
  switch (action) {
    case A::title:
      return "heading_1_cute_re";
    case A::heading:
      return "heading_2_cute_re";
    case A::subheading:
      return "heading_3_cute_re";
    case A::body:
      return "font_cute_re";
    case A::bold:
      return "bold_cute_re";
    case A::italic:
      return "italic_cute_re";
    case A::underline:
      return "underline_cute_re";
    case A::addLink:
      return "link_cute_re";
    case A::strikethrough:
      return "strikethrough_cute_re";
    case A::highlight:
      return "edit_3_cute_re";
    case A::monostyled:
      return "code_cute_re";
    case A::quote:
      return "quote_left_cute_re";
    case A::checklist:
      return "list_check_3_cute_re";
    case A::bulletedList:
      return "list_check_cute_re";
    case A::numberedList:
      return "list_ordered_cute_re";
    case A::table:
      return "table_3_cute_re";
  }
  // Reached only by a value outside the cases above; the caller then passes an empty asset name
  // along with the system image name.
  return {};
}
}  // namespace

// `isEnabled` only dims the checkbox to 0.7 and does not block clicks. The pane blocks them by
// disabling the whole actions section, so another user of this control has to do the same.
Node outlineCheckbox(const std::string& title, Binding<bool> isOn, bool isEnabled,
                     ColorScheme scheme) {
  const bool on = isOn.get();
  const bool dark = scheme == ColorScheme::dark;
  // The outline is stronger when checked and stronger in dark mode: 0.42 for checked in dark, 0.30
  // for checked in light, 0.18 and 0.13 for the unchecked pair.
  const double strokeOpacity = on ? (dark ? 0.42 : 0.30) : (dark ? 0.18 : 0.13);
  std::vector<Node> layers{
      RoundedRectangle(4, true).fill(dark ? Color::white().withOpacity(0.1) : Color::white()),
      RoundedRectangle(4, true).stroke(Color::primary().withOpacity(strokeOpacity), 1)};
  // Pushed after the fill and the outline so that the checkmark is the top layer of the stack.
  if (on) {
    layers.push_back(SystemImage("checkmark")
                         .font(Font::system(7.5, FontWeight::black))
                         .foregroundStyle(dark ? Color::white() : Color::primary())
                         .opacity(0.86));
  }
  // The rectangular content shape makes the full 14 by 14 square clickable, not just the drawn
  // parts. The action reads the binding again at click time instead of using `on`, which is only
  // the value at drawing.
  return Button(ZStack(std::move(layers)).frame(14, 14).contentShape(Shape::rectangle()),
                [isOn] { isOn.set(!isOn.get()); })
      .buttonStyle(ButtonStyleKind::plain)
      .opacity(isEnabled ? 1 : 0.7)
      .accessibilityLabel(title)
      .accessibilityValue(on ? "on" : "off");
}

Node InlineToolbarSettingsPane::body(ViewContext& context) const {
  auto local = context.local<ToolbarPaneState>();
  auto controller = controller_;
  auto defaults = defaults_;
  // The set has to be filled before it is read below, or the first drawing would show stored-off
  // actions as on.
  if (!local->loaded) {
    local->loaded = true;
    local->disabled.set(loadDisabledInlineToolbarActionIDs(defaults->defaults()));
  }
  std::weak_ptr<SettingsHost> weak = controller;
  const bool enabled = storedBool(*defaults, settings::kInlineToolbarEnabled, true);
  const auto& disabled = local->disabled.get();
  const ColorScheme scheme = context.environment().colorScheme;

  std::vector<Node> rows;
  for (auto action : kAllInlineFormattingActions) {
    // Only disabled actions are recorded, so an action absent from the set counts as on, and an
    // empty set shows every row checked.
    const bool on = !disabled.contains(action);
    Binding<bool> isOn(
        [local, action] { return !local->disabled.peek().contains(action); },
        [local, defaults, weak, action](bool value) {
          // The order matters: store first, reload the set from the store so that the rows match
          // what was saved, and reset the toolbar last so that it can pick up the new settings.
          setInlineToolbarActionEnabled(action, value, defaults->defaults());
          local->disabled.set(loadDisabledInlineToolbarActionIDs(defaults->defaults()));
          if (auto c = weak.lock()) c->resetInlineToolbarAfterSettingsChange();
        });
    const std::string name = label(action);
    rows.push_back(
        HStack(VerticalAlignment::center, 12,
               {settingsActionIcon(std::string(assetImage(action)),
                                   std::string(systemImage(action)), on),
                Text(name).foregroundStyle(on ? Color::primary() : Color::secondary()), Spacer(16),
                outlineCheckbox(name, isOn, enabled, scheme)
                    .id("toolbarAction-" + std::string(rawValue(action)))})
            .id(std::string(rawValue(action))));
  }
  return settingsForm(
             {Section(
                  "",
                  {settingsToggleRow("Enable inline toolbar",
                                     boolSetting(defaults, settings::kInlineToolbarEnabled, true))
                       .id("inlineToolbarSwitchRow")},
                  platform::localized(
                      "Show formatting controls when text is selected in Apple Notes.")),
              Section(platform::localized("Actions"), std::move(rows))
                  .disabled(!enabled)
                  .opacity(enabled ? 1 : 0.55)
                  .id("toolbarActions")})
      .onChange<bool>(enabled,
                      [weak](const bool& on) {
                        // Only switching off needs the reset here; switching on returns without
                        // touching the host.
                        if (on) return;
                        if (auto c = weak.lock()) c->resetInlineToolbarAfterSettingsChange();
                      })
      .onAppear([local, defaults] {
        // The pane-local set can outlive one showing, so it is read again here in case the stored
        // actions changed in between.
        local->disabled.set(loadDisabledInlineToolbarActionIDs(defaults->defaults()));
      });
}

}  // namespace ondrel
