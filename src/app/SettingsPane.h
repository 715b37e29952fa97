#pragma once
// The panes of the settings window; the coordinator keeps the selected one.
#include <string_view>

namespace ondrel {

enum class SettingsPane {
  general,
  floatingIcon,
  hotkey,
  markdownTriggers,
  slashCommands,
  inlineToolbar,
  aiProviders,
  aiChat,
  aiUsage,
  aiExtensions,
  templates,
  skills,
  about,
};

std::string_view rawValue(SettingsPane pane);

}  // namespace ondrel
