/*
 * Runs quick-open searches and preview loads as cancellable coroutines on the main executor. A
 * search waits out its debounce, loads a snapshot, ranks it in the background and reports through
 * its callbacks; if note text is still missing, that report is provisional and one more search
 * follows. A preview load rests briefly, reads one note and falls back on the index's text.
 * Cancellation is checked again after each wait, because a request may be replaced while it is
 * suspended.
 */
#include "navigation/QuickOpenSessionService.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "notes/NotesQuickOpenError.h"
#include "notes/NotesSearchRanking.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/UserMessage.h"

namespace ondrel {

using namespace std::chrono_literals;

namespace {

// Counted from the end of the debounce, not from the key: after a 90 ms debounce the loading
// callback comes 270 ms after the search was requested.
constexpr auto kLoadingDelay = 180ms;
constexpr auto kSecondPassDelay = 180ms;
constexpr auto kPreviewDelay = 80ms;

std::string describe(const std::exception_ptr& error) {
  return platform::userMessage(error, platform::localized("Could not search Apple Notes"));
}

// Cancels the loading watch whichever way the search ends.
struct LoadingWatch {
  platform::Task<void> task;
  ~LoadingWatch() { task.cancel(); }
};

// Decides whether a second pass is worthwhile. The snapshot must not be null. A blank query
// answers false without touching the memo, so it always finishes in one pass. The memo holds its
// snapshot weakly: an expired one locks to null, which never equals the live snapshot, so an old
// answer cannot be taken for a new snapshot.
bool isStillIndexing(const std::string& query, const NotesQuickOpenService::SnapshotPtr& snapshot,
                     QuickOpenSessionService::IndexingMemo& memo) {
  if (platform::trimmedView(query).empty()) return false;
  // A snapshot never changes: a large library's notes are looked through once, not at every key.
  if (memo.snapshot.lock() == snapshot) return memo.isIndexing;
  memo.snapshot = snapshot;
  return memo.isIndexing = std::any_of(
             snapshot->notes.begin(), snapshot->notes.end(), [](const QuickOpenNote& note) {
               // Locked notes are left out: one whose text stays incomplete would otherwise send
               // every query through two passes.
               return !note.isPasswordProtected && !note.searchTextIsComplete;
             });
}

// Takes its arguments by value so that the coroutine frame owns them across suspensions. It shares
// the index and the memo but holds no reference to the service itself.
platform::Task<void> runSearch(std::shared_ptr<NotesQuickOpenService> index,
                               std::shared_ptr<QuickOpenSessionService::IndexingMemo> memo,
                               std::string query, std::string sessionID, int debounceMilliseconds,
                               bool refreshIndex, bool notesOnly,
                               QuickOpenSessionService::SearchCallbacks callbacks) {
  // Zero or a negative value skips the wait altogether.
  if (debounceMilliseconds >= 1) {
    try {
      co_await platform::sleepFor(std::chrono::milliseconds(debounceMilliseconds));
    } catch (const platform::CancellationError&) {
      co_return;
    }
  }
  if (co_await platform::isCancelled()) co_return;
  // Started only after the debounce, so keys typed over never show loading. The watch lives until
  // this coroutine ends, second pass included: if provisional results arrive after 50 ms, the
  // second pass starts at 230 ms and the loading callback still fires at 180 ms.
  LoadingWatch watch{
      platform::spawnOnMain([onLoading = callbacks.onLoading, sessionID]() -> platform::Task<void> {
        try {
          co_await platform::sleepFor(kLoadingDelay);
        } catch (const platform::CancellationError&) {
          co_return;
        }
        if (co_await platform::isCancelled()) co_return;
        if (onLoading) onLoading(sessionID);
      })};

  NotesQuickOpenService::SnapshotPtr snapshot;
  // The exception is carried out of the handler because C++ allows no co_await inside a catch
  // block, and cancellation must be checked before anything is reported.
  std::exception_ptr failure;
  try {
    snapshot = co_await index->loadSnapshot(refreshIndex);
  } catch (...) {
    failure = std::current_exception();
  }
  if (co_await platform::isCancelled()) co_return;
  // A null snapshot without an exception counts as a failure too.
  if (failure || !snapshot) {
    if (failure && platform::isCancellation(failure)) co_return;
    if (callbacks.onResults) callbacks.onResults({}, false, describe(failure));
    if (callbacks.onFailure) callbacks.onFailure();
    co_return;
  }

  // The captured snapshot pointer keeps the notes alive while the ranking runs on another thread.
  // The query is copied because the second pass needs it again.
  auto results = co_await platform::onBackground([snapshot, query, notesOnly] {
    return rankedResults(query, *snapshot, QuickOpenSessionService::kResultLimit, notesOnly);
  });
  if (co_await platform::isCancelled()) co_return;
  if (!isStillIndexing(query, snapshot, *memo)) {
    if (callbacks.onResults) callbacks.onResults(std::move(results), false, std::nullopt);
    co_return;
  }

  // Some bodies are still being read: show what the titles give now, then search once more.
  if (callbacks.onResults) callbacks.onResults(results, true, std::nullopt);
  try {
    co_await platform::sleepFor(kSecondPassDelay);
  } catch (const platform::CancellationError&) {
    co_return;
  }
  if (co_await platform::isCancelled()) co_return;
  std::vector<QuickOpenSearchResult> second;
  failure = nullptr;
  try {
    second = co_await index->search(query, QuickOpenSessionService::kResultLimit, false, notesOnly,
                                    std::nullopt);
  } catch (...) {
    failure = std::current_exception();
  }
  if (co_await platform::isCancelled()) co_return;
  if (failure && platform::isCancellation(failure)) co_return;
  if (!failure) {
    if (callbacks.onResults) callbacks.onResults(std::move(second), false, std::nullopt);
    co_return;
  }
  // The provisional results are delivered again as final, which ends the incomplete state. With
  // three title matches the user keeps those three and sees no message; with none, the error is
  // shown. The failure callback runs in both cases.
  std::optional<std::string> message;
  if (results.empty()) message = describe(failure);
  if (callbacks.onResults) callbacks.onResults(std::move(results), false, std::move(message));
  if (callbacks.onFailure) callbacks.onFailure();
}

}  // namespace

std::shared_ptr<QuickOpenSessionService> QuickOpenSessionService::create(
    std::shared_ptr<NotesQuickOpenService> notesQuickOpen) {
  return std::shared_ptr<QuickOpenSessionService>(
      new QuickOpenSessionService(std::move(notesQuickOpen)));
}

QuickOpenSessionService::QuickOpenSessionService(
    std::shared_ptr<NotesQuickOpenService> notesQuickOpen)
    : notesQuickOpen_(std::move(notesQuickOpen)) {}

void QuickOpenSessionService::search(std::string query, std::string sessionID,
                                     int debounceMilliseconds, bool refreshIndex, bool notesOnly,
                                     SearchCallbacks callbacks) {
  // The old search is cancelled before the new one is spawned, since both would otherwise deliver
  // results.
  searchTask_.cancel();
  auto index = notesQuickOpen_;
  searchTask_ = platform::spawnOnMain([index, memo = indexingMemo_, query = std::move(query),
                                       sessionID = std::move(sessionID), debounceMilliseconds,
                                       refreshIndex, notesOnly,
                                       callbacks = std::move(callbacks)]() -> platform::Task<void> {
    co_await runSearch(index, memo, query, sessionID, debounceMilliseconds, refreshIndex, notesOnly,
                       callbacks);
  });
}

void QuickOpenSessionService::loadPreview(std::optional<QuickOpenNote> note, std::string sessionID,
                                          std::function<std::string()> currentSessionID,
                                          OnPreview onPreview) {
  // Done before anything else, so that neither a missing note nor a cached answer leaves an older
  // load running.
  previewTask_.cancel();
  previewTask_ = {};
  if (!note) return;
  // Cache entries carry no showing of their own, so they serve only a request for the current one.
  // A request for an earlier showing goes on to the task, which drops it at the end.
  if (currentSessionID() == sessionID) {
    if (auto cached = previewCache_.find(note->id); cached != previewCache_.end()) {
      auto preview = QuickOpenPreview::make(cached->second.title, cached->second.text,
                                            note->previewText, true);
      if (onPreview) onPreview(note->id, std::move(preview), std::nullopt);
      return;
    }
  }
  // The pending load does not keep the service alive; only the index is held strongly, for the
  // read.
  std::weak_ptr<QuickOpenSessionService> weak = weak_from_this();
  auto index = notesQuickOpen_;
  previewTask_ =
      platform::spawnOnMain([weak, index, note = std::move(*note), sessionID = std::move(sessionID),
                             currentSessionID = std::move(currentSessionID),
                             onPreview = std::move(onPreview)]() -> platform::Task<void> {
        try {
          // Moving through the list at 30 ms a row starts no read until the selection rests, as
          // each row cancels the load before it.
          co_await platform::sleepFor(kPreviewDelay);
        } catch (const platform::CancellationError&) {
          co_return;
        }
        if (co_await platform::isCancelled()) co_return;
        std::optional<QuickOpenNoteText> content;
        try {
          content = co_await index->runDetachedDatabaseRead(note.id);
        } catch (...) {
          // A failed read shows like a missing note: the index's preview text.
        }
        if (co_await platform::isCancelled()) co_return;
        auto preview =
            content ? QuickOpenPreview::make(content->title, content->text, note.previewText, false)
                    : QuickOpenPreview::make(std::nullopt, std::nullopt, note.previewText, true);
        auto self = weak.lock();
        // A read for an earlier showing is dropped whole: the panel has moved on.
        if (!self || currentSessionID() != sessionID) co_return;
        // Only a successful read is cached. After a fallback, selecting the note again tries the
        // read again.
        if (content) self->previewCache_[note.id] = *content;
        if (onPreview) onPreview(note.id, std::move(preview), std::nullopt);
      });
}

void QuickOpenSessionService::cancel() {
  searchTask_.cancel();
  searchTask_ = {};
  previewTask_.cancel();
  previewTask_ = {};
}

}  // namespace ondrel
