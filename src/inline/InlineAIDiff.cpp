#include "inline/InlineAIDiff.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <string_view>

#include "platform/Unicode.h"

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

constexpr std::size_t kLongestText = std::size_t{1} << 31;

enum class CharacterClass { none, whiteSpace, number, letter, single };

bool containsIdeograph(std::string_view character) {
  for (std::size_t i = 0; i < character.size();) {
    const char32_t c = unicode::nextScalar(character, i);
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_IDEOGRAPHIC)) return true;
  }
  return false;
}

constexpr std::array<CharacterClass, 128> kASCIIClasses = [] {
  std::array<CharacterClass, 128> classes{};
  for (int c = 0; c < 128; ++c) {
    classes[c] = CharacterClass::single;
    if (c == ' ' || (c >= '\t' && c <= '\r')) classes[c] = CharacterClass::whiteSpace;
    if (c >= '0' && c <= '9') classes[c] = CharacterClass::number;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) classes[c] = CharacterClass::letter;
  }
  return classes;
}();

CharacterClass classifyASCII(unsigned char c) { return kASCIIClasses[c & 0x7f]; }

CharacterClass classify(std::string_view character) {
  std::size_t i = 0;
  const char32_t first = unicode::nextScalar(character, i);
  if (first < 0x80 && character.size() == 1)
    return classifyASCII(static_cast<unsigned char>(first));
  const auto scalar = static_cast<UChar32>(first);
  // A CR LF pair and other line-break clusters are white space.
  if (u_isUWhiteSpace(scalar) || unicode::isLineBreak(first)) return CharacterClass::whiteSpace;
  if (u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE) return CharacterClass::number;
  if (u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC) && !containsIdeograph(character)) {
    return CharacterClass::letter;
  }
  return CharacterClass::single;
}

bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Where each token starts, in order, then where the text ends: token k is the bytes from
// `starts[k]` to `starts[k + 1]`. Four bytes a token, where views would take sixteen.
struct TokenStarts {
  std::string_view text;
  std::vector<std::uint32_t> starts;

  int count() const { return static_cast<int>(starts.size()) - 1; }
  std::string_view token(int k) const { return text.substr(starts[k], starts[k + 1] - starts[k]); }
  // The bytes of tokens `from` up to `to`, as one stretch.
  std::string_view stretch(int from, int to) const {
    return text.substr(starts[from], starts[to] - starts[from]);
  }
};

// Cuts the text into tokens as its characters arrive, in order.
class TokenCutter {
 public:
  explicit TokenCutter(std::string_view text) { tokens_.text = text; }

  void add(std::size_t start, std::size_t end, CharacterClass kind) {
    if (kind == CharacterClass::single) {
      if (start > runStart_) push(runStart_);
      push(start);
      runStart_ = end;
      runClass_ = CharacterClass::none;
      return;
    }
    if (kind != runClass_) {
      if (start > runStart_) push(runStart_);
      runStart_ = start;
      runClass_ = kind;
    }
  }

  TokenStarts finish() {
    if (tokens_.text.size() > runStart_) push(runStart_);
    push(tokens_.text.size());
    return std::move(tokens_);
  }

 private:
  void push(std::size_t offset) { tokens_.starts.push_back(static_cast<std::uint32_t>(offset)); }

  TokenStarts tokens_;
  std::size_t runStart_ = 0;
  CharacterClass runClass_ = CharacterClass::none;
};

TokenStarts tokenStarts(std::string_view text) {
  if (isASCII(text)) {
    // Every ASCII byte is a character of its own (CR LF is two, both white space, so they still
    // make one run): no boundaries to look up.
    TokenStarts tokens{text, {}};
    for (std::size_t i = 0; i < text.size();) {
      tokens.starts.push_back(static_cast<std::uint32_t>(i));
      const CharacterClass kind = classifyASCII(static_cast<unsigned char>(text[i++]));
      if (kind == CharacterClass::single) continue;
      while (i < text.size() && classifyASCII(static_cast<unsigned char>(text[i])) == kind) ++i;
    }
    tokens.starts.push_back(static_cast<std::uint32_t>(text.size()));
    return tokens;
  }
  TokenCutter cutter(text);
  const auto bounds = unicode::graphemeBoundaries(text);
  for (std::size_t b = 0; b + 1 < bounds.size(); ++b) {
    const std::size_t start = bounds[b];
    const std::size_t end = bounds[b + 1];
    cutter.add(start, end, classify(text.substr(start, end - start)));
  }
  return cutter.finish();
}

// Canonically equivalent tokens get the same number. Single bytes (spaces and punctuation, half
// of most texts' tokens) are looked up directly; the rest in an open-addressed table.
class Interner {
 public:
  Interner() { single_.fill(-1); }

  int size() const { return count_; }

  int key(std::string_view token) {
    if (token.size() == 1) {
      int& id = single_[static_cast<unsigned char>(token[0])];
      if (id < 0) id = count_++;
      return id;
    }
    // Ill-formed bytes compare as they are: normalizing would make different ones equal.
    if (!isASCII(token) && unicode::isValidUtf8(token)) {
      std::string normalized = unicode::nfc(token);
      if (normalized != token) {
        normalized_.push_back(std::move(normalized));
        token = normalized_.back();
      }
    }
    if (used_ * 2 >= slots_.size()) grow();
    const std::uint64_t hash = hashOf(token);
    Slot& slot = find(slots_, hash, token);
    if (slot.id < 0) {
      slot = {hash, token, count_++};
      ++used_;
    }
    return slot.id;
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::string_view text;
    int id = -1;
  };

  static std::uint64_t hashOf(std::string_view text) {
    std::uint64_t h = text.size() * 0x9E3779B97F4A7C15ULL;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
      std::uint64_t chunk;
      std::memcpy(&chunk, text.data() + i, 8);
      h = (h ^ chunk) * 0xff51afd7ed558ccdULL;
      h ^= h >> 32;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, text.data() + i, text.size() - i);
    h = (h ^ tail) * 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 29);
  }

  static Slot& find(std::vector<Slot>& slots, std::uint64_t hash, std::string_view text) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots[i];
      if (slot.id < 0 || (slot.hash == hash && slot.text == text)) return slot;
    }
  }

  void grow() {
    std::vector<Slot> larger(std::max<std::size_t>(64, slots_.size() * 2));
    for (const auto& slot : slots_) {
      if (slot.id >= 0) find(larger, slot.hash, slot.text) = slot;
    }
    slots_ = std::move(larger);
  }

  std::array<int, 256> single_;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  int count_ = 0;
  // The normalized forms the table's views point into; a deque keeps their addresses.
  std::deque<std::string> normalized_;
};

// A token left unchanged, by its index in each text; the edit script is what lies between them.
struct Match {
  int oldIndex;
  int newIndex;
};

// Unchanged stretches of two long texts, found in linear time: windows of kAnchorTokens tokens
// that occur once in each text, matched in order (the longest chain of pairs in the same order in
// both), so that only the gaps between them need the step-by-step search. Windows are sampled by
// their content, one in eight, so the same text is sampled alike in both.
struct Anchor {
  int oldStart, newStart, length;
};

constexpr int kAnchorTokens = 16;

std::uint64_t mixBits(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// Calls visit(position, hash) for each sampled window; hashes are never zero.
template <typename Visit>
void sampledWindows(const std::vector<int>& tokens, Visit&& visit) {
  const int count = static_cast<int>(tokens.size());
  if (count < kAnchorTokens) return;
  constexpr std::uint64_t kBase = 0x100000001b3ULL;
  auto value = [&](int p) { return static_cast<std::uint64_t>(tokens[p]) * 0x9E3779B97F4A7C15ULL; };
  std::uint64_t top = 1;
  for (int k = 1; k < kAnchorTokens; ++k) top *= kBase;
  std::uint64_t h = 0;
  for (int k = 0; k < kAnchorTokens; ++k) h = h * kBase + value(k);
  for (int p = 0;; ++p) {
    const std::uint64_t mixed = mixBits(h) | 1;
    if ((mixed >> 61) == 0) visit(p, mixed);
    if (p + kAnchorTokens >= count) break;
    h = (h - value(p) * top) * kBase + value(p + kAnchorTokens);
  }
}

class WindowTable {
 public:
  static constexpr int kNone = -1;
  static constexpr int kSeveral = -2;

  // Where the window's hash occurs in each text: kNone, one position, or kSeveral.
  struct Slot {
    std::uint64_t hash = 0;
    int oldPosition = kNone;
    int newPosition = kNone;
  };

  explicit WindowTable(std::size_t tokens) {
    std::size_t size = 64;
    while (size < tokens / 8) size *= 2;
    slots_.resize(size);
  }

  // The slot of the hash, made when `make` and there is room; null otherwise.
  Slot* find(std::uint64_t hash, bool make) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      if (slots_[i].hash == hash) return &slots_[i];
      if (slots_[i].hash != 0) continue;
      // Three quarters full is the limit: the windows past it are simply not used as anchors.
      if (!make || used_ * 4 >= slots_.size() * 3) return nullptr;
      ++used_;
      slots_[i].hash = hash;
      return &slots_[i];
    }
  }

 private:
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

std::vector<Anchor> findAnchors(const std::vector<int>& a, const std::vector<int>& b) {
  WindowTable table(a.size() + b.size());
  using Slot = WindowTable::Slot;
  sampledWindows(a, [&](int p, std::uint64_t hash) {
    if (auto* slot = table.find(hash, true)) {
      slot->oldPosition = slot->oldPosition == WindowTable::kNone ? p : WindowTable::kSeveral;
    }
  });
  // Pairs in the new text's order, kept while the window is once in each text; the hash is
  // checked against the tokens themselves.
  struct Pair {
    int oldPosition, newPosition;
    const Slot* slot;
  };
  std::vector<Pair> candidates;
  sampledWindows(b, [&](int q, std::uint64_t hash) {
    auto* slot = table.find(hash, false);
    if (!slot) return;
    slot->newPosition = slot->newPosition == WindowTable::kNone ? q : WindowTable::kSeveral;
    if (slot->oldPosition >= 0 && slot->newPosition == q) {
      candidates.push_back({slot->oldPosition, q, slot});
    }
  });
  std::vector<std::pair<int, int>> pairs;
  for (const auto& c : candidates) {
    if (c.slot->newPosition != c.newPosition) continue;
    if (std::equal(a.begin() + c.oldPosition, a.begin() + c.oldPosition + kAnchorTokens,
                   b.begin() + c.newPosition)) {
      pairs.emplace_back(c.oldPosition, c.newPosition);
    }
  }
  // The longest chain with old positions rising too (patience sorting).
  std::vector<int> tails, previous(pairs.size(), -1);
  for (int k = 0; k < static_cast<int>(pairs.size()); ++k) {
    const auto at = std::lower_bound(tails.begin(), tails.end(), pairs[k].first,
                                     [&](int t, int p) { return pairs[t].first < p; });
    if (at != tails.begin()) previous[k] = *(at - 1);
    if (at == tails.end()) {
      tails.push_back(k);
    } else {
      *at = k;
    }
  }
  std::vector<int> chain;
  for (int k = tails.empty() ? -1 : tails.back(); k != -1; k = previous[k]) chain.push_back(k);
  std::reverse(chain.begin(), chain.end());
  // Overlapping windows on one diagonal make one stretch; a window that overlaps another way is
  // left to the search.
  std::vector<Anchor> anchors;
  for (int k : chain) {
    const auto [p, q] = pairs[k];
    if (!anchors.empty()) {
      auto& last = anchors.back();
      const int oldEnd = last.oldStart + last.length, newEnd = last.newStart + last.length;
      if (p - q == last.oldStart - last.newStart && p <= oldEnd) {
        last.length = p + kAnchorTokens - last.oldStart;
        continue;
      }
      if (p < oldEnd || q < newEnd) continue;
    }
    anchors.push_back({p, q, kAnchorTokens});
  }
  return anchors;
}

// Myers' shortest edit script in linear space (the middle-snake bisection). A region whose middle
// is not met within a cost bound (the square root of the whole comparison's size, at least 256
// steps) is split where one of the two searches got furthest: the script may then be a little
// longer than the shortest, but texts changed all over cost near-linear time instead of the square
// of their changes. Work is counted in diagonal and matching steps; past a budget far beyond any
// text a person edits the comparison is abandoned.
class Differ {
 public:
  Differ(const std::vector<int>& a, const std::vector<int>& b,
         const std::function<bool()>& cancelled)
      : a_(a), b_(b), cancelled_(cancelled) {
    // Both searches reach at most the cost bound's diagonals on either side, plus one beyond.
    forward_.assign(2 * kMaxCost + 6, -1);
    backward_.assign(2 * kMaxCost + 6, -1);
  }

  bool run(std::vector<Match>& out) {
    out_ = &out;
    const int n = static_cast<int>(a_.size());
    const int m = static_cast<int>(b_.size());
    if (n + m < kAnchoredSize) return diff(0, n, 0, m);
    int i = 0, j = 0;
    for (const auto& anchor : findAnchors(a_, b_)) {
      if (!diff(i, anchor.oldStart, j, anchor.newStart)) return false;
      for (int k = 0; k < anchor.length; ++k) {
        out_->push_back({anchor.oldStart + k, anchor.newStart + k});
      }
      i = anchor.oldStart + anchor.length;
      j = anchor.newStart + anchor.length;
    }
    return diff(i, n, j, m);
  }

 private:
  static constexpr int kMaxCost = 256;
  // Below this many tokens the whole comparison is one search, and the script a shortest one.
  static constexpr int kAnchoredSize = 4096;
  static constexpr std::int64_t kWorkBudget = 4'000'000'000;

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
    for (int k = 0; k < prefix; ++k) out_->push_back({a0 + k, b0 + k});
    const int ma0 = a0 + prefix, ma1 = a1 - suffix, mb0 = b0 + prefix, mb1 = b1 - suffix;
    if (ma0 < ma1 && mb0 < mb1 && !bisect(ma0, ma1, mb0, mb1)) return false;
    for (int k = suffix; k > 0; --k) out_->push_back({a1 - k, b1 - k});
    return true;
  }

  bool bisect(int a0, int a1, int b0, int b1) {
    const int n = a1 - a0;
    const int m = b1 - b0;
    const int maxD = (n + m + 1) / 2;
    const int limit = std::min(maxD, maxCost_);
    // Only the diagonals within the cost bound are ever reached, so that is all the memory needed,
    // and only those reached so far are reset: most regions meet after a few steps.
    int window = 1;
    for (int k = -1; k <= 1; ++k) forward_[offset_ + k] = backward_[offset_ + k] = -1;
    forward_[offset_ + 1] = 0;
    backward_[offset_ + 1] = 0;
    const int delta = n - m;
    const bool front = (delta % 2) != 0;
    int k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    for (int d = 0; d < limit; ++d) {
      work_ += 2 * d + 2;
      if (work_ > kWorkBudget || (cancelled_ && cancelled_())) return false;
      for (; window < d + 1; ++window) {
        forward_[offset_ - window - 1] = forward_[offset_ + window + 1] = -1;
        backward_[offset_ - window - 1] = backward_[offset_ + window + 1] = -1;
      }
      for (int k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
        const int k1o = offset_ + k1;
        int x1 = (k1 == -d || (k1 != d && forward_[k1o - 1] < forward_[k1o + 1]))
                     ? forward_[k1o + 1]
                     : forward_[k1o - 1] + 1;
        int y1 = x1 - k1;
        const int x1start = x1;
        while (x1 < n && y1 < m && a_[a0 + x1] == b_[b0 + y1]) {
          ++x1;
          ++y1;
        }
        work_ += x1 - x1start;
        forward_[k1o] = x1;
        if (x1 > n) {
          k1end += 2;
        } else if (y1 > m) {
          k1start += 2;
        } else if (front) {
          const int k2 = delta - k1;
          if (std::abs(k2) <= window && backward_[offset_ + k2] != -1 &&
              x1 >= n - backward_[offset_ + k2]) {
            return split(a0, a1, b0, b1, x1, y1);
          }
        }
      }
      for (int k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
        const int k2o = offset_ + k2;
        int x2 = (k2 == -d || (k2 != d && backward_[k2o - 1] < backward_[k2o + 1]))
                     ? backward_[k2o + 1]
                     : backward_[k2o - 1] + 1;
        int y2 = x2 - k2;
        const int x2start = x2;
        while (x2 < n && y2 < m && a_[a1 - x2 - 1] == b_[b1 - y2 - 1]) {
          ++x2;
          ++y2;
        }
        work_ += x2 - x2start;
        backward_[k2o] = x2;
        if (x2 > n) {
          k2end += 2;
        } else if (y2 > m) {
          k2start += 2;
        } else if (!front) {
          const int k1 = delta - k2;
          if (std::abs(k1) <= window && forward_[offset_ + k1] != -1) {
            const int x1 = forward_[offset_ + k1];
            const int y1 = x1 - k1;
            if (x1 >= n - x2) return split(a0, a1, b0, b1, x1, y1);
          }
        }
      }
    }
    if (limit < maxD) {
      const auto [x, y] = furthestPoint(n, m, window);
      if (x + y > 0 && x + y < n + m) return split(a0, a1, b0, b1, x, y);
    }
    // Nothing in common.
    return true;
  }

  // The point of the region, in forward coordinates, that the forward or the backward search
  // reached with the most progress along its way.
  std::pair<int, int> furthestPoint(int n, int m, int window) const {
    std::pair<int, int> best{0, 0};
    int bestProgress = 0;
    for (int k = -window; k <= window; ++k) {
      if (const int x = forward_[offset_ + k], y = x - k; x >= 0 && x <= n && y >= 0 && y <= m) {
        if (x + y > bestProgress) best = {x, y}, bestProgress = x + y;
      }
      if (const int x = backward_[offset_ + k], y = x - k; x >= 0 && x <= n && y >= 0 && y <= m) {
        if (x + y > bestProgress) best = {n - x, m - y}, bestProgress = x + y;
      }
    }
    return best;
  }

  bool split(int a0, int a1, int b0, int b1, int x, int y) {
    return diff(a0, a0 + x, b0, b0 + y) && diff(a0 + x, a1, b0 + y, b1);
  }

  const std::vector<int>& a_;
  const std::vector<int>& b_;
  const std::function<bool()>& cancelled_;
  std::vector<Match>* out_ = nullptr;
  std::vector<int> forward_;
  std::vector<int> backward_;
  static constexpr int maxCost_ = kMaxCost;
  static constexpr int offset_ = kMaxCost + 2;
  std::int64_t work_ = 0;
};

// Tokens that occur in only one of the texts can never be matched: they are set aside before the
// comparison (which then runs over fewer, denser tokens) and put back around its edits. The
// shortest script over the remaining tokens is a shortest one over all of them.
class SharedTokens {
 public:
  SharedTokens(const std::vector<int>& a, const std::vector<int>& b, int keys) {
    std::vector<char> inA(keys), inB(keys);
    for (int key : a) inA[key] = 1;
    for (int key : b) inB[key] = 1;
    keep(a, inB, sharedA, indexA);
    keep(b, inA, sharedB, indexB);
  }

  // A match over the shared tokens, as indices into all of them.
  Match unshared(Match match) const { return {indexA[match.oldIndex], indexB[match.newIndex]}; }

  std::vector<int> sharedA, sharedB;

 private:
  static void keep(const std::vector<int>& tokens, const std::vector<char>& inOther,
                   std::vector<int>& shared, std::vector<int>& index) {
    for (int position = 0; position < static_cast<int>(tokens.size()); ++position) {
      if (!inOther[tokens[position]]) continue;
      shared.push_back(tokens[position]);
      index.push_back(position);
    }
  }

  std::vector<int> indexA, indexB;
};

}  // namespace

std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  const auto starts = tokenStarts(text);
  for (int k = 0; k < starts.count(); ++k) {
    const std::string token(starts.token(k));
    tokens.push_back({token, token});
  }
  return tokens;
}

std::optional<std::vector<InlineAIDiffSegment>> segments(std::string_view oldText,
                                                         std::string_view newText,
                                                         const std::function<bool()>& isCancelled) {
  if (isCancelled && isCancelled()) return std::nullopt;
  // Token positions are four bytes; longer texts are beyond any comparison shown to a person.
  if (oldText.size() >= kLongestText || newText.size() >= kLongestText) return std::nullopt;
  const auto oldTokens = tokenStarts(oldText);
  const auto newTokens = tokenStarts(newText);
  if (isCancelled && isCancelled()) return std::nullopt;
  Interner interner;
  std::vector<int> a, b;
  a.reserve(oldTokens.count());
  b.reserve(newTokens.count());
  for (int k = 0; k < oldTokens.count(); ++k) a.push_back(interner.key(oldTokens.token(k)));
  for (int k = 0; k < newTokens.count(); ++k) b.push_back(interner.key(newTokens.token(k)));
  if (isCancelled && isCancelled()) return std::nullopt;

  const SharedTokens shared(a, b, interner.size());
  std::vector<Match> matches;
  matches.reserve(std::min(shared.sharedA.size(), shared.sharedB.size()));
  Differ differ(shared.sharedA, shared.sharedB, isCancelled);
  if (!differ.run(matches)) return std::nullopt;
  if (isCancelled && isCancelled()) return std::nullopt;

  // Tokens tile their text, so every segment is one stretch of the old or the new text: unchanged
  // runs and deletions of the old, insertions of the new. Between two unchanged stretches the
  // deletion comes first.
  std::vector<InlineAIDiffSegment> out;
  int i = 0, j = 0, equalFrom = -1;
  auto change = [&](int oldEnd, int newEnd) {
    if (i == oldEnd && j == newEnd) return;
    if (equalFrom >= 0) out.emplace_back(std::string(oldTokens.stretch(equalFrom, i)), Kind::equal);
    equalFrom = -1;
    if (i < oldEnd) out.emplace_back(std::string(oldTokens.stretch(i, oldEnd)), Kind::deleted);
    if (j < newEnd) out.emplace_back(std::string(newTokens.stretch(j, newEnd)), Kind::inserted);
  };
  for (const auto match : matches) {
    const auto [oldIndex, newIndex] = shared.unshared(match);
    change(oldIndex, newIndex);
    if (equalFrom < 0) equalFrom = oldIndex;
    i = oldIndex + 1;
    j = newIndex + 1;
  }
  change(oldTokens.count(), newTokens.count());
  // The last unchanged stretch, when the texts end alike.
  if (equalFrom >= 0) {
    out.emplace_back(std::string(oldTokens.stretch(equalFrom, oldTokens.count())), Kind::equal);
  }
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
