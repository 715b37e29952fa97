#pragma once
// The formatting commands that hold over a whole range of the Notes editor, read from the
// attributed string Notes gives through Accessibility ("AXAttributedStringForRange"): the paragraph
// style every visible run shares (title, heading, subheading, body, monostyled, quote, highlight),
// the character formats on every visible run (bold, italic, underline, strikethrough, link), the
// list kind every visible run shares and whether every visible run is block-quoted. Runs of pure
// white space are skipped. Style names are recognised in every language Notes is localised into.
// Pure functions; any thread.
#include <span>
#include <string_view>

#include "notes/interaction/NotesFormatCommand.h"
#include "platform/desktop/AXValue.h"

namespace ondrel::NotesAttributedFormattingParser {

// The commands of the whole string; the empty set for an absent or empty string.
NotesFormatCommandSet formatCommands(const platform::AXAttributedString* string);

// The commands of those of `runs` that lie in `range` (UTF-16 units), each cut to the range.
// `utf16` is the attributed string's text in UTF-16, so that many ranges of one string (its lines)
// can be classified without converting it again.
NotesFormatCommandSet formatCommands(std::span<const platform::AXAttributedString::Run> runs,
                                     std::u16string_view utf16, platform::AXRange range);

// Only the paragraph-style part of `formatCommands` over the same runs (what an outline needs to
// tell title, heading and subheading lines), without reading the character formats.
NotesFormatCommandSet paragraphStyleCommands(
    std::span<const platform::AXAttributedString::Run> runs, std::u16string_view utf16,
    platform::AXRange range);

// The paragraph-style commands of one "AXStyleName" value.
NotesFormatCommandSet styleCommands(std::string_view styleName);

}  // namespace ondrel::NotesAttributedFormattingParser
