/*
 * Lays out the notes' folded titles and texts in recency order for searching, and keeps the memo
 * of an earlier search. The constructor finds or makes each note's keys, sorts small records
 * instead of notes, then joins the strings in that order, so one rank indexes the order, the keys
 * and both lists of starts. The memo is the only part that changes afterwards, under its own
 * mutex.
 */
#include "notes/QuickOpenSearchTable.h"

#include <algorithm>

#include "platform/Unicode.h"

namespace ondrel {

namespace {

// What the order compares, side by side: sorting by it reads no note.
struct Recency {
  bool dated;
  std::int64_t time;
  std::uint32_t index;
};

}  // namespace

QuickOpenSearchTable::QuickOpenSearchTable(const std::vector<QuickOpenNote>& notes) {
  const std::size_t count = notes.size();
  std::vector<const QuickOpenSearchKeys*> byIndex(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& note = notes[i];
    if (note.searchKeys == nullptr) {
      QuickOpenNote copy;
      copy.title = note.title;
      copy.previewText = note.previewText;
      copy.prepareSearchKeys();
      folded_.push_back(copy.searchKeys);
    }
    // Growth of `folded_` moves the shared pointers but not the keys they own, so raw pointers
    // taken earlier stay valid. Keys prepared beforehand remain owned by the note.
    byIndex[i] = note.searchKeys ? note.searchKeys.get() : folded_.back().get();
  }

  std::vector<Recency> recency(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& modified = notes[i].modifiedAt;
    // The 0 for an undated note is only a filler: the order looks at times only when both notes
    // are dated.
    recency[i] = {modified.has_value(), modified ? modified->time_since_epoch().count() : 0,
                  static_cast<std::uint32_t>(i)};
  }
  // The index breaks every tie, which makes this the order of a stable sort.
  std::sort(recency.begin(), recency.end(), [&](const Recency& a, const Recency& b) {
    if (a.dated != b.dated) return a.dated;
    if (a.dated) {
      if (a.time != b.time) return a.time > b.time;
    } else if (const int order = unicode::localizedCaseInsensitiveCompare(
                   byIndex[a.index]->displayTitle, byIndex[b.index]->displayTitle);
               order != 0) {
      return order < 0;
    }
    return a.index < b.index;
  });

  order_.reserve(count);
  keys_.reserve(count);
  titleStarts_.reserve(count + 1);
  textStarts_.reserve(count + 1);
  std::size_t titleBytes = 0;
  std::size_t textBytes = 0;
  for (const auto* keys : byIndex) {
    titleBytes += keys->foldedDisplayTitle.size();
    textBytes += keys->foldedPreviewText.size();
  }
  // Reserving the exact totals keeps the joined strings from being reallocated while they grow.
  titles_.reserve(titleBytes);
  texts_.reserve(textBytes);
  for (const auto& entry : recency) {
    order_.push_back(entry.index);
    keys_.push_back(byIndex[entry.index]);
    titleStarts_.push_back(static_cast<std::uint32_t>(titles_.size()));
    titles_ += byIndex[entry.index]->foldedDisplayTitle;
    textStarts_.push_back(texts_.size());
    texts_ += byIndex[entry.index]->foldedPreviewText;
  }
  // The closing entry gives the last piece an end: titles "ab" and "c" have starts 0, 2, 3.
  titleStarts_.push_back(static_cast<std::uint32_t>(titles_.size()));
  textStarts_.push_back(texts_.size());
}

// A memo for "no" serves "note" but not "on". The lock covers only the pointer copy; the returned
// pointer keeps the memo alive if another search replaces it meanwhile.
std::shared_ptr<const QuickOpenSearchTable::NotesHolding> QuickOpenSearchTable::notesHoldingPartOf(
    std::string_view needle) const {
  std::shared_ptr<const NotesHolding> kept;
  {
    std::lock_guard lock(notesHoldingMutex_);
    kept = notesHolding_;
  }
  if (kept == nullptr || kept->needle.empty() || needle.find(kept->needle) == needle.npos)
    return nullptr;
  return kept;
}

void QuickOpenSearchTable::rememberNotesHolding(std::string needle,
                                                std::vector<std::uint32_t> ranks) const {
  // Built before locking, so the mutex is held only for the swap of pointers.
  auto kept =
      std::make_shared<const NotesHolding>(NotesHolding{std::move(needle), std::move(ranks)});
  std::lock_guard lock(notesHoldingMutex_);
  notesHolding_ = std::move(kept);
}

}  // namespace ondrel
