#pragma once
// What the buttons of the formatting toolbar show and send. The actions themselves, in grid order,
// with their raw values, are a settings enumeration (the settings store the disabled ones). Pure;
// any thread.
#include <optional>
#include <string>
#include <string_view>

#include "notes/interaction/NotesFormatCommand.h"
#include "preferences/SettingsEnumerations.h"

namespace ondrel {

// The localized label, also the button's tooltip.
std::string label(InlineFormattingAction action);
// The bundle icon of the button; a name the bundle holds no image for falls back to the symbol.
std::optional<std::string_view> assetName(InlineFormattingAction action);
// The system symbol of the button.
std::string_view systemImage(InlineFormattingAction action);
// The Notes command of the same name; a button is marked while it is active in the selection.
NotesFormatCommand formatCommand(InlineFormattingAction action);
// What pressing the button sends: an active title, heading, subheading or code block goes back
// to body text; every other action sends its own command again.
NotesFormatCommand formatCommandForApply(InlineFormattingAction action, bool wasActive);

}  // namespace ondrel
