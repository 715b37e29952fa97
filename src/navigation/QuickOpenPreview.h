#pragma once
// The preview of a note in quick open: a title, the note's opening text as Markdown (at most
// 8000 characters and "..."), and that text split into leading blank lines, a first heading and
// the Markdown after it. Made from the note's content as Markdown read from the Notes store, its
// literal characters escaped (or the index's preview text, escaped the same way, when nothing was
// read). Pure values and functions; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

struct QuickOpenMarkdownHeading {
  int level = 1;     // 1 to 6
  std::string text;  // never empty
  bool operator==(const QuickOpenMarkdownHeading&) const = default;
};

struct QuickOpenPreviewDocument {
  int leadingBlankLineCount = 0;
  std::optional<QuickOpenMarkdownHeading> heading;
  std::string remainingMarkdown;
  bool operator==(const QuickOpenPreviewDocument&) const = default;

  static QuickOpenPreviewDocument make(std::string_view markdown);
};

struct QuickOpenPreview {
  // How many user-perceived characters of the text the preview keeps before "...".
  static constexpr std::size_t kCharacterLimit = 8000;

  std::optional<std::string> title;
  std::string text;
  QuickOpenPreviewDocument document;  // always `QuickOpenPreviewDocument::make(text)`
  bool operator==(const QuickOpenPreview&) const = default;

  // `fallbackText` stands in for a blank body only when `useFallback` is set. A first line that
  // repeats the title (or, without a title, a Markdown heading that gives it) is dropped.
  static QuickOpenPreview make(std::optional<std::string_view> title,
                               std::optional<std::string_view> body, std::string_view fallbackText,
                               bool useFallback);
};

}  // namespace ondrel
