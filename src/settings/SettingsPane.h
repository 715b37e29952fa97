#pragma once
// The panes of the settings window and what the sidebar shows for each: title, subtitle, badge
// glyph (an asset image with its symbol as fallback) and tint, and the four sidebar groups. The
// coordinator keeps the selected pane; the raw values are the panes' names in requests.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

inline constexpr std::array<SettingsPane, 13> kAllSettingsPanes{
    SettingsPane::general,       SettingsPane::floatingIcon,
    SettingsPane::hotkey,        SettingsPane::markdownTriggers,
    SettingsPane::slashCommands, SettingsPane::inlineToolbar,
    SettingsPane::aiProviders,   SettingsPane::aiChat,
    SettingsPane::aiUsage,       SettingsPane::aiExtensions,
    SettingsPane::templates,     SettingsPane::skills,
    SettingsPane::about};

std::string_view rawValue(SettingsPane pane);
// Exact match; "shortcuts" is no pane (the Shortcuts pane is "hotkey").
std::optional<SettingsPane> settingsPaneFromRawValue(std::string_view text);

// Localized at each call.
std::string title(SettingsPane pane);
std::string subtitle(SettingsPane pane);
// The badge's asset image (an icon resource), if the pane has one, and its symbol.
std::optional<std::string_view> assetImageName(SettingsPane pane);
std::string_view systemImage(SettingsPane pane);
// A colour name or "#RRGGBB" the view layer draws.
std::string_view tintColor(SettingsPane pane);

struct SettingsSidebarGroup {
  std::string_view header;  // a localization key; empty for the group without header
  std::vector<SettingsPane> panes;
};
// The sidebar's fixed groups: General and Shortcuts, then "Notes", "AI" and "Info".
const std::vector<SettingsSidebarGroup>& settingsSidebarGroups();

}  // namespace ondrel
