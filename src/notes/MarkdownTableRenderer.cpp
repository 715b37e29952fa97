/*
 * Builds the table text row by row, with a delimiter row after the first. All rows go through the
 * same row and cell helpers, which pad short rows and neutralize characters that would break the
 * table's structure. Grids with nothing to show are turned away before any text is built.
 */
#include "notes/MarkdownTableRenderer.h"

#include <algorithm>

#include "platform/Unicode.h"

namespace ondrel {
namespace {

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  std::size_t position = 0;
  while ((position = text.find(from, position)) != std::string::npos) {
    text.replace(position, from.size(), to);
    // Continues after the inserted text. Otherwise the pipe inside "\|" would be found again and
    // the loop would never end.
    position += to.size();
  }
  return text;
}

std::string renderCell(const std::string& cell, std::string_view newlineReplacement) {
  std::string text = replaceAll(cell, "\r", "\n");
  text = replaceAll(std::move(text), "\n", newlineReplacement);
  // Pipes are escaped after the line breaks are replaced, so a pipe in the replacement text is
  // escaped as well.
  text = replaceAll(std::move(text), "|", "\\|");
  text = unicode::trimmed(text);
  return text.empty() ? " " : text;
}

std::string renderRow(const std::vector<std::string>& cells, std::size_t columns,
                      std::string_view newlineReplacement) {
  std::string line = "| ";
  for (std::size_t i = 0; i < columns; ++i) {
    if (i > 0) line += " | ";
    line += renderCell(i < cells.size() ? cells[i] : std::string(), newlineReplacement);
  }
  line += " |";
  return line;
}

}  // namespace

std::optional<std::string> MarkdownTableRenderer::render(
    const std::vector<std::vector<std::string>>& rows, std::string_view newlineReplacement,
    bool surroundingLineFeeds) {
  // An empty first row rejects the grid even if later rows have cells.
  if (rows.empty() || rows.front().empty()) return std::nullopt;
  std::size_t columns = 0;
  // The widest row sets the width: a header of two cells above a row of three gets a blank third
  // cell.
  for (const auto& row : rows) columns = std::max(columns, row.size());
  if (columns < 1) return std::nullopt;
  const bool allBlank = std::all_of(rows.begin(), rows.end(), [](const auto& row) {
    return std::all_of(row.begin(), row.end(),
                       [](const std::string& cell) { return unicode::trimmedView(cell).empty(); });
  });
  if (allBlank) return std::nullopt;
  std::string out;
  if (surroundingLineFeeds) out += "\n";
  out += renderRow(rows.front(), columns, newlineReplacement);
  out += "\n";
  out += renderRow(std::vector<std::string>(columns, "---"), columns, newlineReplacement);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    out += "\n";
    out += renderRow(rows[r], columns, newlineReplacement);
  }
  if (surroundingLineFeeds) out += "\n";
  return out;
}

}  // namespace ondrel
