#pragma once
// The two ways `HTMLReader::read` reads valid UTF-8 markup (without a byte-order mark): libxml2,
// for any markup, and a walk of the reader's own for plain markup, which reports what libxml2
// reports for it. Plain markup is what the simulated Notes writes and most copied HTML is: the
// common text and list, table and paragraph elements, each ended where it was opened (or at the
// end) and none that libxml2 would close by starting another, attributes in quotes, text of
// characters libxml2 keeps, and character references the reader knows how libxml2 reads. For
// that form libxml2's reading is the markup itself; libxml2's own tables say which elements close
// which and which have no content.
#include <string_view>

#include "platform/desktop/HTMLReader.h"

namespace ondrel::platform::internal {

void readThroughLibxml2(std::string_view html, HTMLReader::Handler& handler);
// False, with nothing reported, when the markup is not plain.
bool readPlainMarkup(std::string_view html, HTMLReader::Handler& handler);

}  // namespace ondrel::platform::internal
