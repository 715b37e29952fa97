#pragma once
// How the platform's text views move through text and which editing command a key press asks
// for: characters (a surrogate pair is one), words (runs of letters, digits and marks) and the
// standard key bindings ("moveWordLeft:" for Option-Left, "moveToEndOfLine:" for Command-Right,
// "deleteWordBackward:" for Option-Delete…). Every editor of the desktop and the view layer's
// fields take these, so a word is the same word everywhere. Pure functions; any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop/Event.h"

namespace ondrel::platform {

// The index before/after the character at `index`, a surrogate pair being one character.
std::size_t previousCharacter(std::u16string_view text, std::size_t index);
std::size_t nextCharacter(std::u16string_view text, std::size_t index);
// Whether the character at `index` belongs to a word (false past the end).
bool isWordCharacterAt(std::u16string_view text, std::size_t index);
// The start of the word before `index` (skipping what is no word first), and the end of the
// word after it.
std::size_t previousWordStart(std::u16string_view text, std::size_t index);
std::size_t nextWordEnd(std::u16string_view text, std::size_t index);

// The selector the standard key bindings give a key press ("moveLeft:", "selectAll:", "copy:",
// "insertNewline:"; with Shift the "…AndModifySelection:" forms), or nullopt for a key that types
// its characters or is no editing key. Control-key bindings are left to each editor.
std::optional<std::string> editingSelector(const Event& event);

}  // namespace ondrel::platform
