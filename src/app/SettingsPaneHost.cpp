// The pane host: which view stands for which pane. Each case builds its pane anew with the inputs
// it needs; a pane whose view comes with a later component shows its title until then.
#include "app/AboutSettingsPane.h"
#include "app/AppController.h"
#include "app/FloatingIconSettingsPane.h"
#include "app/GeneralSettingsPane.h"
#include "app/InlineToolbarSettingsPane.h"
#include "app/SettingsAIUsagePane.h"
#include "app/SettingsView.h"
#include "app/ShortcutsSettingsPane.h"
#include "app/SkillsSettingsPane.h"
#include "platform/Localization.h"

namespace ondrel {

using namespace ui;

namespace {
// Until its own view exists, the pane names itself and promises nothing else.
Node titleOnlyPane(SettingsPane pane) {
  return VStack(HorizontalAlignment::leading, 6,
                {Text(title(pane)).font(Font::title3()).fontWeight(FontWeight::semibold),
                 settingsCaption(platform::localized("This pane is not available yet."))})
      .padding(20)
      .id("titleOnlyPane");
}
}  // namespace

Node settingsPaneView(SettingsPane pane, const SettingsPaneInputs& in) {
  switch (pane) {
    case SettingsPane::general:
      return embed(std::make_shared<GeneralSettingsPane>(in.controller, in.defaults));
    case SettingsPane::floatingIcon:
      return embed(std::make_shared<FloatingIconSettingsPane>(in.controller));
    case SettingsPane::hotkey:
      return embed(std::make_shared<ShortcutsSettingsPane>(in.controller, in.defaults));
    case SettingsPane::inlineToolbar:
      return embed(std::make_shared<InlineToolbarSettingsPane>(in.controller, in.defaults));
    case SettingsPane::skills:
      return embed(std::make_shared<SkillsSettingsPane>(in.controller));
    case SettingsPane::aiUsage:
      return embed(std::make_shared<SettingsAIUsagePane>(AIUsageStore::shared()));
    case SettingsPane::about:
      return embed(std::make_shared<AboutSettingsPane>(in.updateSettings, in.onCheckForUpdates,
                                                       in.defaults));
    // Templates, Slash command and Markdown syntax come with the typing triggers; Providers,
    // Assistant and Extensions are one AI settings view at three tabs.
    case SettingsPane::markdownTriggers:
    case SettingsPane::slashCommands:
    case SettingsPane::templates:
    case SettingsPane::aiProviders:
    case SettingsPane::aiChat:
    case SettingsPane::aiExtensions:
      return titleOnlyPane(pane);
  }
  return titleOnlyPane(pane);
}

}  // namespace ondrel
