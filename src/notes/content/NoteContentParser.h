#pragma once
// Note HTML (as Notes answers a body script) to Markdown-like text plus the images the body
// carries inline as base64 data URLs. The one place where note HTML becomes text: the
// assistant's note context, mentions, templates, skills and the Markdown copy and export use it.
//
// A fixed sequence of passes over the whole body, each one left-to-right walk: images become
// "[Image n]" placeholders (within the per-note image budget: 8 images, 8 MiB each, 24 MiB in
// all), preformatted blocks become fenced code, tables become pipe tables, list, heading, quote,
// emphasis and checkbox tags become their Markdown, the remaining tags are removed, entities are
// decoded and lines are normalised; the Markdown cleanup is optional. Pure; never fails; any
// thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/NoteImage.h"

namespace ondrel {

struct NoteContentParseResult {
  std::string text;
  std::vector<NoteImage> images;  // in the order of their tags
};

struct NoteContentParser {
  static constexpr std::size_t kMaximumImageCount = 8;
  static constexpr std::size_t kMaximumImageBytes = 8'388'608;
  static constexpr std::size_t kMaximumTotalImageBytes = 25'165'824;

  // `markdownCleanup`: for the Markdown copy and export (drops empty heading and bold markers,
  // repairs bold, merges split headings).
  static NoteContentParseResult parse(std::string_view html, bool markdownCleanup);

  // Title plus body for copying as plain text: the body's Markdown turned into plain text, without
  // a repeated title heading.
  static std::string plainTextDocument(std::string_view title, std::string_view markdown);

  // The passes, in the order `parse` runs them.
  struct ImageBudget {
    std::size_t count = 0;
    std::size_t bytes = 0;
  };
  static std::string extractImages(std::string_view html, std::vector<NoteImage>& images);
  static std::optional<NoteImage> decodeDataURLImage(std::string_view source, ImageBudget& budget);
  static std::size_t estimatedBase64DecodedLength(std::string_view base64);
  static std::string convertPreformattedBlocks(std::string_view html);
  static std::string fencedCodeBlock(std::string_view innerHTML);
  static std::string convertTables(std::string_view html);
  static std::vector<std::vector<std::string>> tableRows(std::string_view tableHTML);
  static std::string convertTags(std::string_view html);
  static std::string stripTags(std::string_view html);
  static std::string decodeEntities(std::string_view text);
  static std::string normalizeLines(std::string_view text);
  static std::string cleanMarkdown(std::string_view text);
  static std::string mergeSplitHeadings(std::string_view text);
  static std::string stripUnbalancedBold(std::string_view line);
  static bool needsSpaceBetween(std::string_view left, std::string_view right);
};

}  // namespace ondrel
