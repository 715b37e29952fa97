#pragma once
// A stored note body (the note protobuf, already inflated) read as `NoteContent`: each paragraph
// takes the paragraph style, list level, checklist state and quote of the attribute run that holds
// its first character, each span the character styles of its run (font weight, monospaced font,
// underline, strikethrough, link). A U+FFFC whose attachment is a table becomes a table block
// (its grid from `tables`, or a damaged-table block when the grid could not be read); any other
// attachment is an image placeholder numbered from 1. Linear in the body; pure; any thread.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "notes/NoteBodyDecoding.h"
#include "notes/NoteContent.h"

namespace ondrel {

// The tables of one note as the store reads them.
struct NoteBodyTables {
  std::map<std::string, std::vector<std::vector<std::string>>> grids;  // by attachment id
  std::set<std::string> damaged;  // table attachments whose data reads as no table
  bool operator==(const NoteBodyTables&) const = default;
};

// Nothing when the bytes are not a note protobuf with valid UTF-8 text.
std::optional<NoteContent> noteContentFromProtobuf(NotesByteView protobuf,
                                                   const NoteBodyTables& tables);
// The stored body as the readers try it: inflated first, then as it is.
std::optional<NoteContent> noteContentFromBody(NotesByteView blob, const NoteBodyTables& tables);
// Lines of plain text (a recovered or summary text) as body paragraphs.
NoteContent noteContentFromPlainText(std::string_view text);

}  // namespace ondrel
