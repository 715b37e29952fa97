#pragma once
// The two ways `HTMLReader::read` reads valid UTF-8 markup (without a byte-order mark): libxml2,
// for any markup, and a walk of the reader's own for plain markup, which reports what libxml2
// reports for it. Plain markup is what the simulated Notes writes and most copied HTML is: the
// common text and list, table and paragraph elements, each ended where it was opened (or at the
// end) and none that libxml2 would close by starting another, attributes in quotes, text of
// characters libxml2 keeps, character references the reader knows how libxml2 reads, and
// comments that end. For that form libxml2's reading is the markup itself; libxml2's own tables
// say which elements close which and which have no content.
//
// The walk reads markup from its start for as long as it is plain and stops before the text or
// tag it cannot read as libxml2 would. What it reported up to there is what libxml2 reports for
// the same part, and libxml2's state there is the elements open: libxml2 reads the rest inside
// them, and the two reports together are libxml2's report of the whole.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/desktop/HTMLReader.h"

namespace ondrel::platform::internal {

// `open`: the elements (outermost first) the markup is read inside, whose starts were reported
// already; their ends are reported where libxml2 ends them.
void readThroughLibxml2(std::string_view html, HTMLReader::Handler& handler,
                        std::span<const std::string_view> open = {});

// Where the walk stopped: the offset of the first text or tag it did not read, and the elements
// open there (outermost first).
struct PlainStop {
  std::size_t at = 0;
  std::vector<std::string_view> open;
};
// Nothing when the markup was read to its end.
std::optional<PlainStop> readPlainMarkup(std::string_view html, HTMLReader::Handler& handler);

}  // namespace ondrel::platform::internal
