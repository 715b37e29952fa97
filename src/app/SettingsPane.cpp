/*
 * Gives each settings pane a string spelled exactly like its enumerator, through one switch that
 * keeps no state.
 */
#include "app/SettingsPane.h"

namespace ondrel {

// The returned views point at string literals, so they stay valid for the whole run and need no
// copy.
std::string_view rawValue(SettingsPane pane) {
  switch (pane) {
    case SettingsPane::general:
      return "general";
    case SettingsPane::floatingIcon:
      return "floatingIcon";
    case SettingsPane::hotkey:
      return "hotkey";
    case SettingsPane::markdownTriggers:
      return "markdownTriggers";
    case SettingsPane::slashCommands:
      return "slashCommands";
    case SettingsPane::inlineToolbar:
      return "inlineToolbar";
    case SettingsPane::aiProviders:
      return "aiProviders";
    case SettingsPane::aiChat:
      return "aiChat";
    case SettingsPane::aiUsage:
      return "aiUsage";
    case SettingsPane::aiExtensions:
      return "aiExtensions";
    case SettingsPane::templates:
      return "templates";
    case SettingsPane::skills:
      return "skills";
    case SettingsPane::about:
      return "about";
  }
  // Reached only by a value that is no enumerator, such as a cast integer, and yields an empty
  // view.
  return {};
}

}  // namespace ondrel
