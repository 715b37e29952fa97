#include "notes/MarkdownFenceLine.h"

#include <algorithm>

namespace ondrel {

MarkdownFenceLine::Runs MarkdownFenceLine::longestFenceRuns(std::string_view text) {
  Runs runs;
  std::size_t backticks = 0;
  std::size_t tildes = 0;
  for (char c : text) {
    backticks = c == '`' ? backticks + 1 : 0;
    tildes = c == '~' ? tildes + 1 : 0;
    runs.backticks = std::max(runs.backticks, backticks);
    runs.tildes = std::max(runs.tildes, tildes);
  }
  return runs;
}

}  // namespace ondrel
