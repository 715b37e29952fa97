/*
 * Builds the form for the slash command switch, the list of built-in commands and, when settings
 * defaults are supplied, the date and time format section. The stored setting is the source of
 * truth: the switch writes it and then bumps a local counter, which makes the body run again and
 * reread it. The same value decides whether the command list is dimmed and disabled.
 */
#include "settings/SlashCommandsSettingsPane.h"

#include "panels/BundleIconCache.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "preferences/AppSettings.h"
#include "preferences/FeatureSettings.h"
#include "settings/DateTimeFormatSettingsSection.h"
#include "settings/SettingsControls.h"
#include "typing/SlashCommand.h"
#include "ui/Observable.h"

namespace ondrel {

using namespace ui;

namespace {

struct SlashCommandsPaneState {
  // Carries no meaning as a number; body() reads it so that a change causes a rebuild, since the
  // defaults are read there through a plain load.
  Observable<int> revision{0};
  Observable<bool> isCustomDateFormatFieldFocused{false};  // no custom field here
};

Node commandRow(const SlashCommand& command, bool isEnabled) {
  const auto style = isEnabled ? Color::primary() : Color::secondary();
  // The bundled image is used if the cache can supply it, else the system symbol. Both get a 16 by
  // 16 frame, so titles line up whichever is drawn.
  Node icon = BundleIconCache::shared().image(command.assetName, true)
                  ? Image(command.assetName)
                        .renderingModeTemplate()
                        .resizable()
                        .aspectRatio(ImageScaling::fit)
                        .frame(16, 16)
                  : SystemImage(command.systemImage).font(Font::system(13)).frame(16, 16);
  return HStack(VerticalAlignment::center, 12,
                {icon.foregroundStyle(style).opacity(isEnabled ? 1 : 0.6),
                 Text(command.visibleTitle()).foregroundStyle(style), Spacer(16)})
      .id("slash-setting-" + command.id);
}

}  // namespace

Node SlashCommandsSettingsPane::body(ViewContext& context) const {
  auto local = context.local<SlashCommandsPaneState>();
  (void)local->revision.get();
  auto defaults = dependencies_.defaults;
  auto reset = dependencies_.resetSlashCommandState;
  const bool enabled = loadSlashCommandsEnabled(*defaults);
  // The getter loads the setting again instead of capturing enabled, which would go stale after
  // the first flip.
  Binding<bool> isOn([defaults] { return loadSlashCommandsEnabled(*defaults); },
                     [local, defaults, reset](bool value) {
                       // Stored before the reset, so code run by the reset already finds the
                       // setting off.
                       defaults->set(settings::kSlashCommandsEnabled, value);
                       // Off ends an open session now; on waits for the next "/".
                       if (!value && reset) reset();
                       // Comes last so the rebuild sees the stored value. It uses peek() because a
                       // write needs no subscription.
                       local->revision.set(local->revision.peek() + 1);
                     });
  std::vector<Node> rows;
  for (const auto& command : SlashCommand::builtInCommands())
    rows.push_back(commandRow(command, enabled));
  std::vector<Node> sections{
      Section("",
              {Toggle(platform::localized("Enable Slash command"), isOn)
                   .toggleStyle(ToggleStyleKind::switchStyle)
                   .id("slashCommandsToggle")},
              platform::localized(
                  "Type slash at the start of the current Apple Notes line to open the command "
                  "panel.")),
      Section(platform::localized("Actions"), std::move(rows))
          .disabled(!enabled)
          .opacity(enabled ? 1.0 : 0.55)
          .id("slashCommandsList"),
  };
  // The formats the date and time commands insert; usable while the list is off.
  if (const auto& revision = dependencies_.settingsDefaults) {
    // Without a custom format key this section has no place to store a custom pattern, unlike the
    // one for templates.
    DateTimeFormatSettingsSection formats{
        .defaults = revision,
        .appLanguageID = shownAppLanguageID(*revision),
        .dateFormatKey = settings::kSlashCommandDateFormat,
        .timeFormatKey = settings::kSlashCommandTimeFormat,
        .customDateFormatKey = std::nullopt,
        .configuration = DateTimeFormatSettingsConfiguration::slashCommands,
        .isCustomDateFormatFieldFocused = local->isCustomDateFormatFieldFocused.binding(),
        .exampleEpochMillis = std::nullopt};
    sections.push_back(formats.body());
  }
  return settingsForm(std::move(sections));
}

}  // namespace ondrel
