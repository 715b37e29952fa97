#pragma once
// Puts bullet lines that follow a numbered item under that item, so that
//   "1. Step" / "- detail"
// renders the bullets as a sub-list instead of ending the numbered list. A bullet line ("- ",
// "* " or "+ " at the left margin) that follows an ordered item, possibly after blank or
// indented lines, is indented to the content column of that item: the width of its marker and
// the white space after it ("1. " three columns, "10. " four), so items numbered 10 and above
// nest too. A task item ("- [ ] ", "- [x] ") is a checklist of its own: it is not nested and ends
// the nesting. Fenced code blocks are left alone and no other line changes.
//
// Applied to finished answers, inline AI results, quick-open previews and Markdown pasted into
// Notes before they are rendered or converted. Pure functions; any thread.
#include <string>
#include <string_view>

namespace ondrel {

// A line starting with number characters (any script's digits and other numerics), then "." or
// ")", then white space. Indented lines never are.
bool isOrderedListMarkerLine(std::string_view line);

std::string nestBulletsUnderOrderedItems(std::string_view markdown);

}  // namespace ondrel
