// The pane host: which view stands for which pane. Each case builds its pane anew with the inputs
// it needs.
#include "settings/AIChatSettingsPane.h"
#include "settings/AboutSettingsPane.h"
#include "settings/FloatingIconSettingsPane.h"
#include "settings/GeneralSettingsPane.h"
#include "settings/InlineToolbarSettingsPane.h"
#include "settings/MarkdownTriggersSettingsPane.h"
#include "settings/SettingsAIUsagePane.h"
#include "settings/SettingsHost.h"
#include "settings/SettingsView.h"
#include "settings/ShortcutsSettingsPane.h"
#include "settings/SkillsSettingsPane.h"
#include "settings/SlashCommandsSettingsPane.h"
#include "settings/TemplatesSettingsPane.h"

namespace ondrel {

using namespace ui;

// Panes differ in what they take: some get the host itself, others a narrow set of dependencies,
// and several the defaults revision that re-evaluates its readers after a write. The switch has no
// default, so a compiler that checks enum switches can report a pane added without a case.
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
      // Usage needs neither the host nor the defaults; its figures come from the shared usage
      // store.
      return embed(std::make_shared<SettingsAIUsagePane>(AIUsageStore::shared()));
    case SettingsPane::about:
      // Takes the update settings and the check callback in place of the host.
      return embed(std::make_shared<AboutSettingsPane>(in.updateSettings, in.onCheckForUpdates,
                                                       in.defaults));
    case SettingsPane::markdownTriggers:
      return embed(std::make_shared<MarkdownTriggersSettingsPane>(
          MarkdownTriggersSettingsPane::Dependencies{in.controller->sharedDefaults()}));
    case SettingsPane::slashCommands: {
      // The reset callback holds the host weakly, so a pane that keeps the callback does not
      // prolong the host's life, and a call after the host is gone does nothing.
      std::weak_ptr<SettingsHost> weak = in.controller;
      return embed(std::make_shared<SlashCommandsSettingsPane>(
          SlashCommandsSettingsPane::Dependencies{in.controller->sharedDefaults(),
                                                  [weak] {
                                                    if (auto app = weak.lock())
                                                      app->resetSlashCommandState();
                                                  },
                                                  in.defaults}));
    }
    case SettingsPane::templates: {
      std::weak_ptr<SettingsHost> weak = in.controller;
      // A reference to the host's pointer, valid while the host lives. The cache must exist,
      // because its service is read from it right here.
      const auto& cache = in.controller->noteTemplateCache();
      return embed(std::make_shared<TemplatesSettingsPane>(
          TemplatesSettingsPane::Dependencies{cache, cache->service,
                                              [weak] {
                                                // Access is looked up at each call and not captured
                                                // when the pane is built, so a grant made while the
                                                // pane is open is seen by the next call. With the
                                                // host gone the answer is false.
                                                auto app = weak.lock();
                                                return app && app->hasNotesDatabaseAccess().peek();
                                              },
                                              [weak] {
                                                if (auto app = weak.lock())
                                                  app->requestNotesDatabaseAccess();
                                              },
                                              [weak] {
                                                // Refreshing returns before the check is done, so
                                                // the access query above can still give the old
                                                // answer right after this call.
                                                if (auto app = weak.lock())
                                                  app->refreshNotesDatabaseAccess();
                                              },
                                              in.defaults}));
    }
    // Providers, Assistant and Extensions are one AI settings view at three tabs.
    case SettingsPane::aiProviders:
      // The second argument picks the tab. Moving between these three panes still builds a new
      // view, since each case makes its own.
      return embed(std::make_shared<AIChatSettingsPane>(in.controller, AISettingsPane::providers));
    case SettingsPane::aiChat:
      return embed(std::make_shared<AIChatSettingsPane>(in.controller, AISettingsPane::assistant));
    case SettingsPane::aiExtensions:
      return embed(std::make_shared<AIChatSettingsPane>(in.controller, AISettingsPane::extensions));
  }
  // Reached only with a value outside the enumeration; the function must still return a node.
  return Node();  // every pane has its case above
}

}  // namespace ondrel
