/*
 * Builds a table of contents from a note's text and its attributed runs, and checks whether a text
 * still agrees with the one an entry came from. The text is walked line by line while an index
 * into the runs moves along with it; lines with a heading style become entries. Positions are
 * UTF-16 units throughout, so the UTF-8 input is converted before any range is used.
 */
#include "notes/interaction/NotesTableOfContents.h"

#include <algorithm>
#include <span>

#include <unicode/unistr.h>

#include "notes/interaction/NotesAttributedFormattingParser.h"
#include "platform/TextTrimming.h"
#include "platform/Utf8.h"

namespace ondrel {

using platform::AXAttributedString;
using platform::AXRange;

namespace {
// The line terminators of the platform's line-range query; a vertical tab or a form feed stays
// inside its line.
bool isLineBreakUnit(char16_t c) {
  return c == 0x0A || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The highest level wins if several styles are present, and 0 means the line is no heading.
int headingLevel(const NotesFormatCommandSet& commands) {
  if (commands.contains(NotesFormatCommand::title)) return 1;
  if (commands.contains(NotesFormatCommand::heading)) return 2;
  if (commands.contains(NotesFormatCommand::subheading)) return 3;
  return 0;
}
}  // namespace

std::optional<NotesTableOfContentsSnapshot> makeTableOfContentsSnapshot(
    const std::string& plainText, const AXAttributedString* attributedText,
    std::optional<std::int64_t> selectionLocation) {
  NotesTableOfContentsSnapshot snapshot;
  snapshot.sourceText = plainText;
  if (plainText.empty()) return snapshot;
  // The run ranges refer to the attributed string. With a different plain text they would point at
  // the wrong characters, so there is no snapshot at all.
  if (attributedText == nullptr || attributedText->string != plainText) return std::nullopt;

  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(plainText);
  // The view borrows the buffer of `unicode`, which therefore must stay alive and unchanged for
  // the whole scan.
  const std::u16string_view utf16(reinterpret_cast<const char16_t*>(unicode.getBuffer()),
                                  static_cast<std::size_t>(unicode.length()));
  const std::span<const AXAttributedString::Run> runs(attributedText->runs);
  std::size_t firstRun = 0;
  std::size_t lineStart = 0;
  while (lineStart <= utf16.size()) {
    std::size_t lineEnd = lineStart;
    while (lineEnd < utf16.size() && !isLineBreakUnit(utf16[lineEnd])) ++lineEnd;
    if (lineEnd > lineStart) {
      // Runs come in text order: skip those that end before this line.
      while (firstRun < runs.size() &&
             runs[firstRun].range.end() <= static_cast<std::int64_t>(lineStart))
        ++firstRun;
      // Starts again at `firstRun` for each line because one run can span several lines. The runs
      // from `firstRun` up to but not including `lastRun` are those that touch the line.
      std::size_t lastRun = firstRun;
      while (lastRun < runs.size() &&
             runs[lastRun].range.location < static_cast<std::int64_t>(lineEnd))
        ++lastRun;
      const AXRange range{static_cast<std::int64_t>(lineStart),
                          static_cast<std::int64_t>(lineEnd - lineStart)};
      const int level = headingLevel(NotesAttributedFormattingParser::paragraphStyleCommands(
          runs.subspan(firstRun, lastRun - firstRun), utf16, range));
      if (level > 0) {
        // Only the title is trimmed. The range keeps the whole line, and a heading made of white
        // space alone gives no entry.
        std::string title = platform::trimmed(
            platform::utf8FromUTF16(utf16.substr(lineStart, lineEnd - lineStart)));
        if (!title.empty()) snapshot.entries.push_back({std::move(title), level, range});
      }
    }
    // Ends the scan at the last line and also guards the read of `utf16[lineEnd]` below. In "A",
    // CR, LF, "B" the first line ends at 1 and the next starts at 3.
    if (lineEnd >= utf16.size()) break;
    // A CR LF pair ends one line.
    lineStart =
        lineEnd +
        (utf16[lineEnd] == 0x0D && lineEnd + 1 < utf16.size() && utf16[lineEnd + 1] == 0x0A ? 2
                                                                                            : 1);
  }
  if (selectionLocation && *selectionLocation >= 0 && !snapshot.entries.empty()) {
    // Finds the last heading that starts at or before the selection. With entries at 0, 10 and 25,
    // location 10 gives 25 as the first later one, so the entry at 10 is current. Entries are
    // already sorted because lines are visited in order.
    const auto after =
        std::upper_bound(snapshot.entries.begin(), snapshot.entries.end(), *selectionLocation,
                         [](std::int64_t location, const NotesTableOfContentsEntry& e) {
                           return location < e.range.location;
                         });
    if (after != snapshot.entries.begin()) snapshot.currentEntryID = std::prev(after)->id();
  }
  return snapshot;
}

// Compares everything up to the end of the range, not just the range itself: for location 6 and
// length 4 the first 10 units must agree. Changes after that point do not matter.
bool tableOfContentsPrefixMatches(std::int64_t location, std::int64_t length,
                                  std::string_view sourceText, std::string_view currentText) {
  if (location < 0 || length < 0) return false;
  const std::u16string source = platform::utf16FromUTF8(sourceText);
  const std::u16string current = platform::utf16FromUTF8(currentText);
  const auto end = static_cast<std::size_t>(location + length);
  // Without this check `substr` would clip, and two equal texts shorter than the range would count
  // as a match.
  if (source.size() < end || current.size() < end) return false;
  return std::u16string_view(source).substr(0, end) == std::u16string_view(current).substr(0, end);
}

}  // namespace ondrel
