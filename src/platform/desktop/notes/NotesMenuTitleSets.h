#pragma once
// The titles of the Notes menus and menu items the system looks for, in every language macOS runs
// Notes in (one set per menu or item, members in code-point order), and the few languages the
// simulated Notes can show its menus in. The data is generated from the title list (see
// scripts/generate-notes-menu-titles.py) and never changes at run time; safe from any thread.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace ondrel::platform::notes {

enum class NotesMenuTitle : std::size_t {
  formatMenu,
  fontMenu,
  editMenu,
  editLinkItem,
  title,
  heading,
  subheading,
  body,
  checklist,
  monostyled,
  quote,
  table,
  bold,
  italic,
  underline,
  strikethrough,
  addLink,
  bulletedList,
  dashedList,
  numberedList,
  highlight,
};
inline constexpr std::size_t kNotesMenuTitleCount = 21;

// Every title of one menu or item, in code-point order.
std::span<const std::string_view> notesMenuTitleSet(NotesMenuTitle title);

// One language of the simulated Notes menus: a title of each set. "cy" (Welsh) is a language
// missing from the sets, so its menus are found only by their key equivalents.
struct NotesMenuLanguage {
  std::string_view code;
  std::array<std::string_view, kNotesMenuTitleCount> titles;
  std::string_view operator[](NotesMenuTitle title) const {
    return titles[static_cast<std::size_t>(title)];
  }
};

// English first; then German, French and the unlisted language.
std::span<const NotesMenuLanguage* const> notesMenuLanguages();
// The language with `code`; English for an unknown code.
const NotesMenuLanguage& notesMenuLanguage(std::string_view code);

}  // namespace ondrel::platform::notes
