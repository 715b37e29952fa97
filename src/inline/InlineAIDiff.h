#pragma once
// The word-level difference between a selection and the text that is to replace it.
//
// Texts are split into word-like tokens (runs of letters, runs of digits, runs of white space, and
// every other character on its own, so ideographs, punctuation and emoji compare one by one) and
// compared exactly. Tokens found in only one text are set aside first; in long texts, stretches
// that occur once in each are matched first, and only the gaps between them are searched. The
// search is Myers' algorithm in linear space: the edit script is a shortest one where the changes
// in a region take fewer than 256 steps to cross, and otherwise the region is split where the
// search got furthest. Time grows with the size of the texts times at most that bound, and memory
// stays linear in the input: texts changed all over, hundreds of thousands of words long, are
// compared in well under a second. Only a pathological pair far beyond that is abandoned. At a
// change the deleted text comes before the inserted text; where several alignments are equally
// short, the unchanged text is matched towards the end.
//
// Pure functions; any thread. `isCancelled` is polled while the comparison runs.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

struct InlineAIDiffSegment {
  enum class Kind { equal, inserted, deleted };

  // Identity in lists only: every segment made gets a new one. Not compared.
  std::uint64_t id = nextID();
  std::string text;
  Kind kind = Kind::equal;

  InlineAIDiffSegment() = default;
  InlineAIDiffSegment(std::string text, Kind kind) : text(std::move(text)), kind(kind) {}
  bool operator==(const InlineAIDiffSegment& other) const {
    return text == other.text && kind == other.kind;
  }
  static std::uint64_t nextID();
};

const char* rawValue(InlineAIDiffSegment::Kind kind);

namespace InlineAIDiff {

struct Token {
  std::string text;
  std::string comparisonKey;
  bool operator==(const Token&) const = default;
};

std::vector<Token> tokenize(std::string_view text);

// The merged segments in text order (kinds alternate; no empty text), or nothing when the
// comparison is abandoned: cancelled, or too much work for the two texts.
std::optional<std::vector<InlineAIDiffSegment>> segments(
    std::string_view oldText, std::string_view newText,
    const std::function<bool()>& isCancelled = {});

// The list to show: a deletion beside an insertion is dropped (a replaced word shows only its new
// text); a deletion with unchanged text on both sides stays.
std::vector<InlineAIDiffSegment> removeDeletionsBesideInsertions(
    const std::vector<InlineAIDiffSegment>& segments);

// The old text rebuilt from a full segment list (equal and deleted), and the new one (equal and
// inserted).
std::string oldText(const std::vector<InlineAIDiffSegment>& segments);
std::string newText(const std::vector<InlineAIDiffSegment>& segments);

}  // namespace InlineAIDiff
}  // namespace ondrel
