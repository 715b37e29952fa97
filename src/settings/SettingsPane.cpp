/*
 * Keeps one constant table with a row per settings pane and answers every question about a pane
 * from it: raw name, title, subtitle, badge art and tint. Lookups by pane index the table with the
 * enumerator's value, while the way back from a raw name searches the rows. Titles and subtitles
 * are stored as localization keys and translated when asked for. The sidebar's grouping is a
 * separate list, so a new pane needs an entry in both.
 */
#include "settings/SettingsPane.h"

#include "platform/Localization.h"
#include "ui/SymbolName.h"

namespace ondrel {

namespace {
// The text fields are views and own nothing, so what they point at must live as long as the table;
// string literals do.
struct PaneEntry {
  SettingsPane pane;
  std::string_view raw;
  std::string_view title;
  std::string_view subtitle;
  std::string_view asset;  // empty: none
  std::string_view symbol;
  std::string_view tint;
};

// Rows follow the order of the SettingsPane enumerators, because entry() uses the enumerator as
// the index: hotkey is 2, so it must be the third row. A row too many does not compile, but a
// missing one leaves a blank last row whose pane is general.
constexpr std::array<PaneEntry, 13> kEntries{{
    {SettingsPane::general, "general", "General", "App behavior, appearance, and permissions",
     "toggle_right_2_cute_re", ui::symbol("gearshape"), "gray"},
    {SettingsPane::floatingIcon, "floatingIcon", "Floating icon",
     "Show quick Ondrel buttons in Apple Notes", "", ui::symbol("macwindow"), "orange"},
    {SettingsPane::hotkey, "hotkey", "Shortcuts", "Keyboard and menu bar shortcuts for Ondrel",
     "hotkey_cute_re", ui::symbol("keyboard"), "blue"},
    {SettingsPane::markdownTriggers, "markdownTriggers", "Markdown syntax",
     "Turn typed Markdown shortcuts into Apple Notes formatting", "formula_cute_re",
     ui::symbol("textformat"), "orange"},
    {SettingsPane::slashCommands, "slashCommands", "Slash command",
     "Insert dates, times, and templates from the command panel", "command_cute_re",
     ui::symbol("textformat"), "#5856d6"},
    {SettingsPane::inlineToolbar, "inlineToolbar", "Inline toolbar",
     "Show formatting controls next to selected text", "textbox_cute_re",
     ui::symbol("textformat.alt"), "blue"},
    {SettingsPane::aiProviders, "aiProviders", "Providers",
     "Connect ChatGPT, CLI, and API model providers", "", ui::symbol("cpu"), "pink"},
    {SettingsPane::aiChat, "aiChat", "Assistant",
     "Choose models, memory, instructions, and history", "ai_cute_re", ui::symbol("sparkles"),
     "red"},
    {SettingsPane::aiUsage, "aiUsage", "Usage", "Review locally recorded provider token usage", "",
     ui::symbol("chart.bar.xaxis"), "green"},
    {SettingsPane::aiExtensions, "aiExtensions", "Extensions",
     "Configure optional assistant capabilities", "", ui::symbol("puzzlepiece.extension"),
     "#5856d6"},
    {SettingsPane::templates, "templates", "Templates", "Sync reusable notes into slash commands",
     "edit_4_cute_re", ui::symbol("doc.text"), "#00c7be"},
    {SettingsPane::skills, "skills", "Skills", "Sync reusable instructions for the assistant", "",
     ui::symbol("wand.and.stars"), "purple"},
    {SettingsPane::about, "about", "About", "Version, updates, and app information",
     "information_cute_re", ui::symbol("info.circle"), "#32ade6"},
}};

// The index is not checked, so the pane must be one of the declared enumerators.
const PaneEntry& entry(SettingsPane pane) { return kEntries[static_cast<std::size_t>(pane)]; }
}  // namespace

std::string_view rawValue(SettingsPane pane) { return entry(pane).raw; }

// Compares case as well: "aiChat" finds the Assistant pane, "aichat" finds nothing.
std::optional<SettingsPane> settingsPaneFromRawValue(std::string_view text) {
  for (const auto& e : kEntries) {
    if (e.raw == text) return e.pane;
  }
  return std::nullopt;
}

std::string title(SettingsPane pane) { return platform::localized(entry(pane).title); }
std::string subtitle(SettingsPane pane) { return platform::localized(entry(pane).subtitle); }

// An empty asset field becomes no value, so the caller goes straight to the symbol, as for
// floatingIcon and skills.
std::optional<std::string_view> assetImageName(SettingsPane pane) {
  if (entry(pane).asset.empty()) return std::nullopt;
  return entry(pane).asset;
}

std::string_view systemImage(SettingsPane pane) { return entry(pane).symbol; }
std::string_view tintColor(SettingsPane pane) { return entry(pane).tint; }

// Built at the first call and kept, so the returned reference stays valid. The order here is the
// order on screen and differs from the enum's. Each pane stands in exactly one group; one left out
// would have no sidebar row.
const std::vector<SettingsSidebarGroup>& settingsSidebarGroups() {
  static const std::vector<SettingsSidebarGroup> groups{
      {"", {SettingsPane::general, SettingsPane::hotkey}},
      {"Notes",
       {SettingsPane::markdownTriggers, SettingsPane::slashCommands, SettingsPane::inlineToolbar,
        SettingsPane::floatingIcon, SettingsPane::templates}},
      {"AI",
       {SettingsPane::aiProviders, SettingsPane::aiChat, SettingsPane::aiUsage,
        SettingsPane::aiExtensions, SettingsPane::skills}},
      {"Info", {SettingsPane::about}},
  };
  return groups;
}

}  // namespace ondrel
