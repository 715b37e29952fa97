#pragma once
// The two ways `HTMLReader::read` reads valid UTF-8 markup (without a byte-order mark): libxml2,
// for any markup, and a walk of the reader's own for plain markup, which reports what libxml2
// reports for it. Plain markup is what the simulated Notes writes and most copied HTML is: the
// common text and list, table and paragraph elements, each ended where it was opened (or at the
// end) and none that libxml2 would close by starting another, attributes in quotes or of common
// characters without, text of characters libxml2 keeps, character references the reader knows
// how libxml2 reads, comments that end, a doctype and a document's own <html>, <head> and <body>
// tags. For that form libxml2's reading is the markup itself; libxml2's own tables say which
// elements close which and which have no content.
//
// The walk reads markup from its start for as long as it is plain and stops before the text or
// tag it cannot read as libxml2 would. What it reported up to there is what libxml2 reports for
// the same part, and libxml2's state there is the elements open and the count of dropped tags:
// libxml2 reads the rest in that state, and the two reports together are libxml2's report of
// the whole.
#include <optional>
#include <string_view>
#include <vector>

#include "platform/desktop/HTMLReader.h"

namespace ondrel::platform::internal {

// libxml2's state at a tag of plain markup: the elements open there (outermost first), and how
// many tags of a document's own <html>, <head> and <body> it dropped without meeting their end.
struct Libxml2State {
  std::vector<std::string_view> open;
  std::size_t dropped = 0;
  bool operator==(const Libxml2State&) const = default;
};

// `inside`: the state the markup is read in (the starts of its open elements were reported
// already; their ends are reported where libxml2 ends them).
void readThroughLibxml2(std::string_view html, HTMLReader::Handler& handler,
                        const Libxml2State& inside = {});

// Where the walk stopped: the offset of the first text or tag it did not read, and libxml2's
// state there.
struct PlainStop {
  std::size_t at = 0;
  Libxml2State state;
};
// Nothing when the markup was read to its end.
std::optional<PlainStop> readPlainMarkup(std::string_view html, HTMLReader::Handler& handler);

}  // namespace ondrel::platform::internal
