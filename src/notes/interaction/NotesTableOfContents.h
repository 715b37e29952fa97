#pragma once
// The headings of a note, as the table of contents shows them, and the check a jump to one makes.
// Built from the note's plain text and its attributed text as Notes gives them through
// Accessibility: each line whose formatting is title, heading or subheading is an entry of level
// 1, 2 or 3. Ranges and the selection count UTF-16 units of the plain text. Pure; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/AXValue.h"

namespace ondrel {

struct NotesTableOfContentsEntry {
  std::string title;
  int level = 0;
  platform::AXRange range;
  // Entries are identified by where they start.
  std::int64_t id() const { return range.location; }
  bool operator==(const NotesTableOfContentsEntry&) const = default;
};

struct NotesTableOfContentsSnapshot {
  std::vector<NotesTableOfContentsEntry> entries;  // in text order
  std::string sourceText;
  // The entry that holds the caret: the last one starting at or before the selection.
  std::optional<std::int64_t> currentEntryID;
  bool operator==(const NotesTableOfContentsSnapshot&) const = default;
};

// An empty text gives an empty snapshot; an absent attributed text, or one whose text differs from
// `plainText` (the note changed between the two reads), gives none.
std::optional<NotesTableOfContentsSnapshot> makeTableOfContentsSnapshot(
    const std::string& plainText, const platform::AXAttributedString* attributedText,
    std::optional<std::int64_t> selectionLocation);

// Whether the first location + length UTF-16 units of both texts exist and are equal.
bool tableOfContentsPrefixMatches(std::int64_t location, std::int64_t length,
                                  std::string_view sourceText, std::string_view currentText);

}  // namespace ondrel
