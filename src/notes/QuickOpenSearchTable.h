#pragma once
// The notes of an index newest first, in the order quick open ranks hits of one kind by (dated
// before undated, newer first, undated by title, then the index's own order), with their folded
// display titles back to back in one text. A keystroke then reads only as far down the library as
// its best hits go, and the titles of the rest in one pass over contiguous memory instead of a
// note, its keys and its title at three places each.
//
// Built once for a set of notes that it must not outlive; immutable after, so safe to read from
// any thread. Notes without prepared search keys are folded here, once.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "notes/QuickOpenNote.h"

namespace ondrel {

class QuickOpenSearchTable {
 public:
  explicit QuickOpenSearchTable(const std::vector<QuickOpenNote>& notes);

  std::size_t size() const { return order_.size(); }
  // The index in the notes of the `rank`-th newest note.
  std::size_t noteIndex(std::size_t rank) const { return order_[rank]; }
  const QuickOpenSearchKeys& keys(std::size_t rank) const { return *keys_[rank]; }
  // Asks for the folded texts of the ranks a little after `rank` (up to `to`) to be read into the
  // cache: each text is an allocation of its own, whose place the processor cannot guess, and a
  // search that finds nothing reads every one.
  void prefetchTexts(std::size_t rank, std::size_t to) const {
    constexpr std::size_t kKeysAhead = 16;
    constexpr std::size_t kTextsAhead = 8;
    constexpr std::size_t kTextBytes = 512;
    if (rank + kKeysAhead < to) __builtin_prefetch(keys_[rank + kKeysAhead]);
    if (rank + kTextsAhead >= to) return;
    const std::string& text = keys_[rank + kTextsAhead]->foldedPreviewText;
    for (std::size_t at = 0; at < std::min(text.size(), kTextBytes); at += 64)
      __builtin_prefetch(text.data() + at);
  }

  // The first rank in [from, to) whose folded display title holds a needle of `needleSize` bytes,
  // which `find` looks for in a text (its offset there, or npos); `to` for none.
  template <typename Find>
  std::size_t firstTitleHit(std::size_t from, std::size_t to, std::size_t needleSize,
                            const Find& find) const {
    while (from < to) {
      const std::size_t base = titleStarts_[from];
      const std::size_t at = find(std::string_view(titles_).substr(base, titleStarts_[to] - base));
      if (at == std::string_view::npos) return to;
      const std::size_t hit = rankOfTitleAt(base + at, from, to);
      // A hit running into the next title is none; the title holds no later one either.
      if (base + at + needleSize <= titleStarts_[hit + 1]) return hit;
      from = hit + 1;
    }
    return to;
  }

 private:
  // The rank whose title holds byte `at` of `titles_`, among ranks [from, to).
  std::size_t rankOfTitleAt(std::size_t at, std::size_t from, std::size_t to) const;

  std::vector<std::uint32_t> order_;
  std::vector<const QuickOpenSearchKeys*> keys_;
  // The keys folded here for notes that had none.
  std::vector<std::shared_ptr<const QuickOpenSearchKeys>> folded_;
  std::string titles_;
  // Where each rank's title starts in `titles_`, and one more: the end.
  std::vector<std::uint32_t> titleStarts_;
};

}  // namespace ondrel
