#pragma once
// Formatting in the Notes editor the way a user applies it: the command's keyboard shortcut as a
// synthetic key stroke, or a click on its item in the Notes menus through System Events (titles
// in every listed language). Also reads which formatting the Notes menus mark as active for the
// selection. One service for the whole run; it keeps no mutable state except the lock that keeps
// two menu reads from overlapping.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "notes/interaction/KeyStroke.h"
#include "notes/interaction/NotesFormatCommand.h"
#include "platform/Logger.h"
#include "platform/async/Task.h"
#include "platform/desktop/Event.h"

namespace ondrel {

enum class NotesFormattingOutcome {
  shortcutFailed,
  unavailable,
  menuClickFailed,
  postedShortcut,
  clickedMenu,
};
inline bool succeeded(NotesFormattingOutcome outcome) {
  return outcome == NotesFormattingOutcome::postedShortcut ||
         outcome == NotesFormattingOutcome::clickedMenu;
}

class NotesFormattingService {
 public:
  enum class MenuItemKind { format, font, link };

  NotesFormattingService();

  // Posts the shortcut, but only while Notes is the frontmost application, so that a key stroke
  // meant for Notes never lands in another application (`shortcutFailed` otherwise).
  NotesFormattingOutcome postFormattingShortcut(std::uint16_t keyCode,
                                                platform::ModifierFlags flags);
  // Clicks the command's menu item through System Events.
  platform::Task<NotesFormattingOutcome> applyThroughMenu(NotesFormatCommand command);
  // The commands whose items the Notes menus mark for the selection; nothing when the menu bar or
  // the Format menu cannot be found. Reads run one at a time, off the main executor.
  platform::Task<std::optional<NotesFormatCommandSet>> activeCommands(
      std::int32_t processIdentifier);

  static std::optional<MenuItemKind> menuItemKind(NotesFormatCommand command);
  // The System Events script that clicks the command's item.
  static std::string menuClickScript(NotesFormatCommand command, MenuItemKind kind);
  // The menu read itself (blocking Accessibility calls).
  static std::optional<NotesFormatCommandSet> readActiveCommands(std::int32_t processIdentifier);

  const platform::Logger& logger() const { return logger_; }

 private:
  platform::Logger logger_;
  std::shared_ptr<std::mutex> readerLock_;
};

}  // namespace ondrel
