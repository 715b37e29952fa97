#pragma once
// The one comparison key for web URLs (search results, fetched pages, the fetch cache, the links
// a turn asks to read, the stored web sources of chat messages): trimmed, scheme and host
// lower-cased, fragment dropped, tracking query items ("utm_…", "fbclid", "gclid") removed with
// an emptied query, and one trailing "/" removed from a path other than "/". Text that does not
// parse as an absolute URL comes back exactly as given. Used only for comparison, never sent.
#include <string>
#include <string_view>

namespace ondrel {

std::string normalizedWebURLKey(std::string_view url);

}  // namespace ondrel
