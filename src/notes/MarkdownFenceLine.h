#pragma once
// Code-fence measurements shared by the note body renderer and Markdown editing.
#include <cstddef>
#include <string_view>

namespace ondrel {

struct MarkdownFenceLine {
  struct Runs {
    std::size_t backticks = 0;
    std::size_t tildes = 0;
    bool operator==(const Runs&) const = default;
  };
  // The longest run of consecutive backticks and of consecutive tildes anywhere in `text`.
  static Runs longestFenceRuns(std::string_view text);
};

}  // namespace ondrel
