#pragma once
// The notes of an index newest first, in the order quick open ranks hits of one kind by (dated
// before undated, newer first, undated by title, then the index's own order), with their folded
// display titles back to back in one text, and their folded texts in another. A keystroke then
// reads only as far down the library as its best hits go, and the titles (and texts) of the rest
// in one pass over contiguous memory instead of a note, its keys and its title at three places
// each.
//
// Built once for a set of notes that it must not outlive; immutable after but for the memo of a
// search that read every note (behind a lock), so safe to use from any thread. Notes without
// prepared search keys are folded here, once.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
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

  // The ranks (ascending) of every note whose folded title or text holds a folded needle: kept
  // for the last search that read every note, so that a key typed after it, whose needle holds
  // that one, searches only those notes (a note holding the longer needle holds the shorter).
  struct NotesHolding {
    std::string needle;
    std::vector<std::uint32_t> ranks;
  };
  // The notes kept, when their needle is in `needle`; else nothing.
  std::shared_ptr<const NotesHolding> notesHoldingPartOf(std::string_view needle) const;
  void rememberNotesHolding(std::string needle, std::vector<std::uint32_t> ranks) const;
  // The first rank in [from, to) whose folded display title holds a needle of `needleSize` bytes,
  // which `find` looks for in a text (its offset there, or npos); `to` for none.
  template <typename Find>
  std::size_t firstTitleHit(std::size_t from, std::size_t to, std::size_t needleSize,
                            const Find& find) const {
    return firstHit(titles_, titleStarts_, from, to, needleSize, find);
  }
  // The same for the folded texts.
  template <typename Find>
  std::size_t firstTextHit(std::size_t from, std::size_t to, std::size_t needleSize,
                           const Find& find) const {
    return firstHit(texts_, textStarts_, from, to, needleSize, find);
  }

 private:
  // The first rank in [from, to) whose piece of `joined` (rank r's from `starts[r]` up to
  // `starts[r + 1]`) holds the needle: a whole run of pieces is searched in one pass, and a hit
  // running into the next piece is none (the piece holds no later one either).
  template <typename Starts, typename Find>
  static std::size_t firstHit(const std::string& joined, const Starts& starts, std::size_t from,
                              std::size_t to, std::size_t needleSize, const Find& find) {
    while (from < to) {
      const std::size_t base = starts[from];
      const std::size_t at = find(std::string_view(joined).substr(base, starts[to] - base));
      if (at == std::string_view::npos) return to;
      const std::size_t hit = rankAt(starts, base + at, from, to);
      if (base + at + needleSize <= starts[hit + 1]) return hit;
      from = hit + 1;
    }
    return to;
  }
  // The rank whose piece holds byte `at`, among ranks [from, to).
  template <typename Starts>
  static std::size_t rankAt(const Starts& starts, std::size_t at, std::size_t from,
                            std::size_t to) {
    // Mostly the hit is in one of the next few pieces: those are tried before a binary search.
    constexpr std::size_t kNear = 8;
    for (std::size_t rank = from; rank < std::min(to, from + kNear); ++rank) {
      if (at < starts[rank + 1]) return rank;
    }
    const auto first = starts.begin() + static_cast<long>(from + 1);
    const auto last = starts.begin() + static_cast<long>(to + 1);
    return static_cast<std::size_t>(std::upper_bound(first, last, at) - starts.begin()) - 1;
  }

  std::vector<std::uint32_t> order_;
  std::vector<const QuickOpenSearchKeys*> keys_;
  // The keys folded here for notes that had none.
  std::vector<std::shared_ptr<const QuickOpenSearchKeys>> folded_;
  std::string titles_;
  // Where each rank's title starts in `titles_`, and one more: the end.
  std::vector<std::uint32_t> titleStarts_;
  // The folded texts the same way: a keystroke that no note holds reads every one, and read
  // from one block the processor streams them in instead of waiting for each note's allocation.
  std::string texts_;
  std::vector<std::size_t> textStarts_;

  mutable std::mutex notesHoldingMutex_;
  mutable std::shared_ptr<const NotesHolding> notesHolding_;
};

}  // namespace ondrel
