#pragma once
// Short forms of captured texts for chips and picker rows. Pure; any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace ondrel {

// The text when it has at most `limit` characters, else its first `limit` characters, trimmed,
// followed by "...".
std::string truncateWithEllipsis(std::string_view text, std::size_t limit);
// The first line that is not blank, trimmed and cut to 12 characters; else the fallback, cut.
std::string firstLineSummary(std::string_view text, std::string_view fallback);

}  // namespace ondrel
