#include "inline/InlineAIDiff.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <string_view>
#include <unordered_map>

#include "notes/NotesUnicode.h"

namespace ondrel {

std::uint64_t InlineAIDiffSegment::nextID() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

const char* rawValue(InlineAIDiffSegment::Kind kind) {
  switch (kind) {
    case InlineAIDiffSegment::Kind::equal:
      return "equal";
    case InlineAIDiffSegment::Kind::inserted:
      return "inserted";
    case InlineAIDiffSegment::Kind::deleted:
      return "deleted";
  }
  return "equal";
}

namespace InlineAIDiff {
namespace {

using Kind = InlineAIDiffSegment::Kind;

enum class CharacterClass { none, whiteSpace, number, letter, single };

bool containsIdeograph(std::string_view character) {
  for (std::size_t i = 0; i < character.size();) {
    const char32_t c = unicode::nextScalar(character, i);
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_IDEOGRAPHIC)) return true;
  }
  return false;
}

CharacterClass classify(std::string_view character) {
  std::size_t i = 0;
  const char32_t first = unicode::nextScalar(character, i);
  if (first < 0x80 && character.size() == 1) {
    const auto c = static_cast<unsigned char>(first);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return CharacterClass::whiteSpace;
    if (c >= '0' && c <= '9') return CharacterClass::number;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return CharacterClass::letter;
    return CharacterClass::single;
  }
  const auto scalar = static_cast<UChar32>(first);
  // A CR LF pair and other line-break clusters are white space.
  if (u_isUWhiteSpace(scalar) || unicode::isLineBreak(first)) return CharacterClass::whiteSpace;
  if (u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE) return CharacterClass::number;
  if (u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC) && !containsIdeograph(character)) {
    return CharacterClass::letter;
  }
  return CharacterClass::single;
}

// Tokens as views into the text, for the comparison; `tokenize` copies them out.
std::vector<std::string_view> tokenViews(std::string_view text) {
  std::vector<std::string_view> tokens;
  const auto bounds = unicode::graphemeBoundaries(text);
  std::size_t runStart = 0;
  CharacterClass runClass = CharacterClass::none;
  for (std::size_t b = 0; b + 1 < bounds.size(); ++b) {
    const std::size_t start = bounds[b];
    const std::size_t end = bounds[b + 1];
    const CharacterClass kind = classify(text.substr(start, end - start));
    if (kind == CharacterClass::single) {
      if (start > runStart) tokens.push_back(text.substr(runStart, start - runStart));
      tokens.push_back(text.substr(start, end - start));
      runStart = end;
      runClass = CharacterClass::none;
      continue;
    }
    if (kind != runClass) {
      if (start > runStart) tokens.push_back(text.substr(runStart, start - runStart));
      runStart = start;
      runClass = kind;
    }
  }
  if (text.size() > runStart) tokens.push_back(text.substr(runStart));
  return tokens;
}

bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Canonically equivalent tokens get the same number.
class Interner {
 public:
  int key(std::string_view token) {
    // Ill-formed bytes compare as they are: normalizing would make different ones equal.
    if (!isASCII(token) && unicode::isValidUtf8(token)) {
      normalized_.push_back(unicode::nfc(token));
      token = normalized_.back();
    }
    const auto [it, inserted] = ids_.try_emplace(token, static_cast<int>(ids_.size()));
    return it->second;
  }

 private:
  std::unordered_map<std::string_view, int> ids_;
  // The normalized forms the map's views point into; a deque keeps their addresses.
  std::deque<std::string> normalized_;
};

// One step of the edit script over token indices.
struct Edit {
  Kind kind;
  int oldIndex;  // equal and deleted
  int newIndex;  // equal and inserted
};

// Myers' shortest edit script in linear space (the middle-snake bisection). Work is counted in
// diagonal steps; past the budget the comparison is abandoned.
class Differ {
 public:
  Differ(const std::vector<int>& a, const std::vector<int>& b,
         const std::function<bool()>& cancelled)
      : a_(a), b_(b), cancelled_(cancelled) {}

  bool run(std::vector<Edit>& out) {
    out_ = &out;
    return diff(0, static_cast<int>(a_.size()), 0, static_cast<int>(b_.size()));
  }

 private:
  static constexpr std::int64_t kWorkBudget = 16'000'000;

  bool diff(int a0, int a1, int b0, int b1) {
    // The common suffix is set aside before the prefix, so an ambiguous match lands at the end.
    int suffix = 0;
    while (a1 - suffix > a0 && b1 - suffix > b0 && a_[a1 - suffix - 1] == b_[b1 - suffix - 1]) {
      ++suffix;
    }
    int prefix = 0;
    while (a0 + prefix < a1 - suffix && b0 + prefix < b1 - suffix &&
           a_[a0 + prefix] == b_[b0 + prefix]) {
      ++prefix;
    }
    for (int k = 0; k < prefix; ++k) out_->push_back({Kind::equal, a0 + k, b0 + k});
    const int ma0 = a0 + prefix, ma1 = a1 - suffix, mb0 = b0 + prefix, mb1 = b1 - suffix;
    if (ma0 == ma1) {
      for (int j = mb0; j < mb1; ++j) out_->push_back({Kind::inserted, -1, j});
    } else if (mb0 == mb1) {
      for (int i = ma0; i < ma1; ++i) out_->push_back({Kind::deleted, i, -1});
    } else if (!bisect(ma0, ma1, mb0, mb1)) {
      return false;
    }
    for (int k = suffix; k > 0; --k) out_->push_back({Kind::equal, a1 - k, b1 - k});
    return true;
  }

  bool bisect(int a0, int a1, int b0, int b1) {
    const int n = a1 - a0;
    const int m = b1 - b0;
    const int maxD = (n + m + 1) / 2;
    const int offset = maxD;
    const int length = 2 * maxD + 2;
    forward_.assign(length, -1);
    backward_.assign(length, -1);
    forward_[offset + 1] = 0;
    backward_[offset + 1] = 0;
    const int delta = n - m;
    const bool front = (delta % 2) != 0;
    int k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    for (int d = 0; d < maxD; ++d) {
      work_ += 2 * d + 2;
      if (work_ > kWorkBudget || (cancelled_ && cancelled_())) return false;
      for (int k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
        const int k1o = offset + k1;
        int x1 = (k1 == -d || (k1 != d && forward_[k1o - 1] < forward_[k1o + 1]))
                     ? forward_[k1o + 1]
                     : forward_[k1o - 1] + 1;
        int y1 = x1 - k1;
        while (x1 < n && y1 < m && a_[a0 + x1] == b_[b0 + y1]) {
          ++x1;
          ++y1;
        }
        forward_[k1o] = x1;
        if (x1 > n) {
          k1end += 2;
        } else if (y1 > m) {
          k1start += 2;
        } else if (front) {
          const int k2o = offset + delta - k1;
          if (k2o >= 0 && k2o < length && backward_[k2o] != -1 && x1 >= n - backward_[k2o]) {
            return split(a0, a1, b0, b1, x1, y1);
          }
        }
      }
      for (int k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
        const int k2o = offset + k2;
        int x2 = (k2 == -d || (k2 != d && backward_[k2o - 1] < backward_[k2o + 1]))
                     ? backward_[k2o + 1]
                     : backward_[k2o - 1] + 1;
        int y2 = x2 - k2;
        while (x2 < n && y2 < m && a_[a1 - x2 - 1] == b_[b1 - y2 - 1]) {
          ++x2;
          ++y2;
        }
        backward_[k2o] = x2;
        if (x2 > n) {
          k2end += 2;
        } else if (y2 > m) {
          k2start += 2;
        } else if (!front) {
          const int k1o = offset + delta - k2;
          if (k1o >= 0 && k1o < length && forward_[k1o] != -1) {
            const int x1 = forward_[k1o];
            const int y1 = offset + x1 - k1o;
            if (x1 >= n - x2) return split(a0, a1, b0, b1, x1, y1);
          }
        }
      }
    }
    // Nothing in common.
    for (int i = a0; i < a1; ++i) out_->push_back({Kind::deleted, i, -1});
    for (int j = b0; j < b1; ++j) out_->push_back({Kind::inserted, -1, j});
    return true;
  }

  bool split(int a0, int a1, int b0, int b1, int x, int y) {
    return diff(a0, a0 + x, b0, b0 + y) && diff(a0 + x, a1, b0 + y, b1);
  }

  const std::vector<int>& a_;
  const std::vector<int>& b_;
  const std::function<bool()>& cancelled_;
  std::vector<Edit>* out_ = nullptr;
  std::vector<int> forward_;
  std::vector<int> backward_;
  std::int64_t work_ = 0;
};

void appendMerged(std::vector<InlineAIDiffSegment>& out, std::string_view text, Kind kind) {
  if (text.empty()) return;
  if (!out.empty() && out.back().kind == kind) {
    // Merging makes a new segment, with an identity of its own.
    out.back().text.append(text);
    out.back().id = InlineAIDiffSegment::nextID();
    return;
  }
  out.emplace_back(std::string(text), kind);
}

}  // namespace

std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  for (auto view : tokenViews(text)) tokens.push_back({std::string(view), std::string(view)});
  return tokens;
}

std::optional<std::vector<InlineAIDiffSegment>> segments(std::string_view oldText,
                                                         std::string_view newText,
                                                         const std::function<bool()>& isCancelled) {
  if (isCancelled && isCancelled()) return std::nullopt;
  const auto oldTokens = tokenViews(oldText);
  const auto newTokens = tokenViews(newText);
  Interner interner;
  std::vector<int> a, b;
  a.reserve(oldTokens.size());
  b.reserve(newTokens.size());
  for (auto t : oldTokens) a.push_back(interner.key(t));
  for (auto t : newTokens) b.push_back(interner.key(t));

  std::vector<Edit> edits;
  edits.reserve(std::max(a.size(), b.size()) + 16);
  Differ differ(a, b, isCancelled);
  if (!differ.run(edits)) return std::nullopt;
  if (isCancelled && isCancelled()) return std::nullopt;

  // Between two unchanged stretches all deletions come first, then all insertions.
  std::vector<InlineAIDiffSegment> out;
  std::string deleted, inserted;
  auto flush = [&] {
    appendMerged(out, deleted, Kind::deleted);
    appendMerged(out, inserted, Kind::inserted);
    deleted.clear();
    inserted.clear();
  };
  for (const auto& edit : edits) {
    switch (edit.kind) {
      case Kind::equal:
        flush();
        appendMerged(out, oldTokens[edit.oldIndex], Kind::equal);
        break;
      case Kind::deleted:
        deleted.append(oldTokens[edit.oldIndex]);
        break;
      case Kind::inserted:
        inserted.append(newTokens[edit.newIndex]);
        break;
    }
  }
  flush();
  return out;
}

std::vector<InlineAIDiffSegment> removeDeletionsBesideInsertions(
    const std::vector<InlineAIDiffSegment>& segments) {
  std::vector<InlineAIDiffSegment> kept;
  for (std::size_t k = 0; k < segments.size(); ++k) {
    const auto& segment = segments[k];
    if (segment.kind == Kind::deleted) {
      const bool before = k > 0 && segments[k - 1].kind == Kind::inserted;
      const bool after = k + 1 < segments.size() && segments[k + 1].kind == Kind::inserted;
      if (before || after) continue;
    }
    kept.push_back(segment);
  }
  return kept;
}

std::string oldText(const std::vector<InlineAIDiffSegment>& segments) {
  std::string text;
  for (const auto& s : segments) {
    if (s.kind != Kind::inserted) text += s.text;
  }
  return text;
}

std::string newText(const std::vector<InlineAIDiffSegment>& segments) {
  std::string text;
  for (const auto& s : segments) {
    if (s.kind != Kind::deleted) text += s.text;
  }
  return text;
}

}  // namespace InlineAIDiff
}  // namespace ondrel
