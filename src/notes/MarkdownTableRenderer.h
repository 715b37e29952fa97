#pragma once
// Markdown pipe tables from a grid of cell texts (the first row is the header).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

struct MarkdownTableRenderer {
  // Nothing for a grid without cells or whose cells are all blank. Line breaks inside cells become
  // `newlineReplacement`; pipes are escaped. With `surroundingLineFeeds`, one "\n" before and
  // after.
  static std::optional<std::string> render(const std::vector<std::vector<std::string>>& rows,
                                           std::string_view newlineReplacement,
                                           bool surroundingLineFeeds);
};

}  // namespace ondrel
