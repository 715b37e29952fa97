#pragma once
// A note's body HTML (as Notes answers a body script) read as `NoteContent`, the reading the
// Markdown and plain-text copies, the Markdown export and the PDF share.
//
// Notes writes one <div> per line (<h1>/<h2>/<h3> inside for the title and headings, <tt> for a
// monostyled line), <ul>/<ol> lists whose nesting gives an item's level (class "checklist" or
// "dashed", items of class "checked"), <blockquote> around quoted lines, <b> <i> <u> <strike>
// <code> <a href> for the characters' styles, <table> for a table attachment and <img> for an
// image. A <br> ends a line; a line that holds only one is an empty line. Text is taken as the
// note has it: entities decoded, nothing read as Markdown. An image embedded as a data URL is
// decoded within the note's image budget; nothing outside the note is ever loaded; scripts,
// styles and frames are skipped. A <table> without a readable cell is a damaged table. Linear in
// the HTML; never fails; pure; any thread.
#include <string_view>

#include "notes/NoteContent.h"

namespace ondrel {

NoteContent noteContentFromHTML(std::string_view html);

}  // namespace ondrel
