#pragma once
// The work behind the quick-open panel: the debounced searches of the notes index while the user
// types, and the loading of the selected note's preview. It never references the panel: results
// and previews go back through the callbacks given with each request.
//
// Main executor only: every operation is called there and its tasks run there; the index reads
// the store off the main thread and the ranking runs on the background pool. Stale searches are
// dropped by cancellation (each search cancels the previous one); previews carry the showing's
// identifier and are neither cached nor delivered once the panel shows another showing. Cancelled
// work never calls back. One instance for the whole run, made by the coordinator.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "navigation/QuickOpenPreview.h"
#include "notes/NotesQuickOpenService.h"
#include "notes/QuickOpenNoteText.h"
#include "notes/QuickOpenSearchResult.h"
#include "platform/async/Task.h"

namespace ondrel {

class QuickOpenSessionService : public std::enable_shared_from_this<QuickOpenSessionService> {
 public:
  static constexpr std::size_t kResultLimit = 50;

  struct SearchCallbacks {
    // The search still runs 180 ms after its debounce; at most once per search.
    std::function<void(const std::string& sessionID)> onLoading;
    // Results in the index's order; `isIncomplete` while a second pass over bodies still being
    // read will follow.
    std::function<void(std::vector<QuickOpenSearchResult> results, bool isIncomplete,
                       std::optional<std::string> errorMessage)>
        onResults;
    // Right after a failed search was reported through `onResults`.
    std::function<void()> onFailure;
  };
  using OnPreview = std::function<void(const std::string& noteID, QuickOpenPreview preview,
                                       std::optional<std::string> errorMessage)>;
  // Whether the snapshot last searched still lacks some note's text (main executor).
  struct IndexingMemo {
    std::weak_ptr<const QuickOpenSnapshot> snapshot;
    bool isIndexing = false;
  };

  static std::shared_ptr<QuickOpenSessionService> create(
      std::shared_ptr<NotesQuickOpenService> notesQuickOpen);
  QuickOpenSessionService(const QuickOpenSessionService&) = delete;
  QuickOpenSessionService& operator=(const QuickOpenSessionService&) = delete;

  // Replaces the running search; returns at once.
  void search(std::string query, std::string sessionID, int debounceMilliseconds, bool refreshIndex,
              bool notesOnly, SearchCallbacks callbacks);
  // Replaces the pending preview load; no note only abandons it. A cached preview of the current
  // showing is delivered before this returns.
  void loadPreview(std::optional<QuickOpenNote> note, std::string sessionID,
                   std::function<std::string()> currentSessionID, OnPreview onPreview);
  // Stops the search and the preview load; the cache stays.
  void cancel();

  // Previews read during the current showing, by note identifier; the coordinator empties it at
  // every showing.
  std::unordered_map<std::string, QuickOpenNoteText>& previewCache() { return previewCache_; }
  // A search or a preview load is still running.
  bool isSearching() const { return searchTask_.isValid() && !searchTask_.isDone(); }
  bool isLoadingPreview() const { return previewTask_.isValid() && !previewTask_.isDone(); }

 private:
  explicit QuickOpenSessionService(std::shared_ptr<NotesQuickOpenService> notesQuickOpen);

  const std::shared_ptr<NotesQuickOpenService> notesQuickOpen_;
  platform::Task<void> searchTask_;
  platform::Task<void> previewTask_;
  std::unordered_map<std::string, QuickOpenNoteText> previewCache_;
  const std::shared_ptr<IndexingMemo> indexingMemo_ = std::make_shared<IndexingMemo>();
};

}  // namespace ondrel
