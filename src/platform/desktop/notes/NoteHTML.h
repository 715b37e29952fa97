#pragma once
// Notes' HTML form of a note: the `body` scripts read, and the rich type its Copy writes and its
// Paste prefers. One <div> per paragraph (<h1>/<h2>/<h3> inside for the title and headings), <ul>
// and <ol> lists (a list item's level is how deep its list is nested), <blockquote>, <tt> for
// monostyled text, <b> <i> <u> <strike> <span class="highlight">, <code> (monospaced text inside a
// line) and <a href> runs, <table> for a table attachment whose cells are known and <img
// src="data:image/…;base64,…"> for an image attachment, as Notes embeds its images.
//
// A list lies wholly inside or outside a <blockquote>, and a line break in a table cell is a <br>.
//
// `noteFragmentFromHTML` reads that form back (and ordinary HTML of the same elements) through
// the desktop's HTML reader (platform/desktop/HTMLReader.h: libxml2's HTML parser, HTML's
// character references, malformed markup repaired as libxml2 repairs it), so what the writer
// writes reads back as it was. Unknown tags are dropped and their text kept, scripts and styles
// are never run or shown. A <pre> block keeps its lines, as monostyled paragraphs; a pasted
// <table> becomes a table attachment (header and body rows alike, cells trimmed, one U+FFFC
// paragraph), as Notes makes one, and an <img> whose source is an image's data URL an image
// attachment in its place (other images are never loaded). Pure functions; any thread.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/notes/NoteDocument.h"

namespace ondrel::platform::notes {

// An image attachment: its media type ("image/png") and bytes.
struct NoteImageAttachment {
  std::string mimeType;
  std::vector<std::uint8_t> data;
  bool operator==(const NoteImageAttachment&) const = default;
};

std::string noteHTML(const NoteDocument& document, const std::map<std::string, NoteTable>& tables,
                     const std::map<std::string, NoteImageAttachment>& images = {});
// The text and the tables and images its attachments stand for, keyed by attachment id
// ("PASTED-TABLE-1"…, "PASTED-IMAGE-1"…).
struct NoteFragment {
  NoteDocument document;
  std::map<std::string, NoteTable> tables;
  std::map<std::string, NoteImageAttachment> images;
};
NoteFragment noteFragmentFromHTML(std::string_view html);
NoteDocument noteDocumentFromHTML(std::string_view html);

}  // namespace ondrel::platform::notes
