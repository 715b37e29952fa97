#pragma once
// What an inline AI answer becomes once it is finished, and the small text rules that read it
// while it streams and fit it to the selection before it is written back.
//
// Models do not always answer in the requested form, so the reading is lenient: label variants in
// English and Chinese, code fences, preambles and commentary, a repeated copy of the selection
// and an unlabelled "selection, then revision" answer are all understood. After a replacement
// label, every line up to the next label is the replacement, paragraphs included; only a leading
// preamble paragraph is left out. Reading never fails: every answer gives a preview.
//
// Pure functions; any thread. `build` polls `isCancelled` while it compares texts; a cancelled
// build still returns a preview (the whole candidate as one insertion).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "inline/InlineAIDiff.h"
#include "inline/InlineAIPresentationPolicy.h"

namespace ondrel {

struct InlineAIResultPreview {
  struct Diff {
    std::vector<InlineAIDiffSegment> segments;
    std::optional<std::string> explanation;
    bool operator==(const Diff&) const = default;
  };
  struct Plain {
    std::string text;
    bool operator==(const Plain&) const = default;
  };
  struct NoChange {
    std::string message;
    bool operator==(const NoChange&) const = default;
  };
  using Presentation = std::variant<Diff, Plain, NoChange>;

  Presentation presentation;
  // What Replace, Insert below and Copy use.
  std::string replacementText;
  bool operator==(const InlineAIResultPreview&) const = default;

  static InlineAIResultPreview build(std::string_view selectedText, std::string_view answer,
                                     InlineAIPresentationPolicy policy,
                                     const std::function<bool()>& isCancelled = {});

  // While the answer streams. nullopt: not decided yet.
  static std::optional<bool> streamingPrefersDiff(std::string_view text,
                                                  InlineAIPresentationPolicy policy);
  // The empty text shows nothing yet.
  static std::string streamingDisplayText(std::string_view text, InlineAIPresentationPolicy policy);
  static std::optional<bool> declaredPrefersDiff(std::string_view text);
  static bool hasDeclaredPresentation(std::string_view text);
  static std::string labelledReplacementText(std::string_view text);
  static bool isPresentationHeaderPending(std::string_view text);
  static std::string stripStreamingFence(std::string_view text);
  static bool isPartialFenceMarker(std::string_view text);

  // Before write-back; the empty text when there is nothing to write.
  static std::string fittedReplacementText(std::string_view result, std::string_view selection);
  static std::string insertBelowText(std::string_view result, std::string_view selection);
};

}  // namespace ondrel
