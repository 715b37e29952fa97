// The quick-open flow: opening the panel from the shortcuts, the status menu, the launcher and the
// palette; wiring the panel's callbacks to the search session; answering preview requests from the
// session's cache; and opening the chosen note or folder in Notes with its status text and usage
// events.
#include "navigation/QuickOpenFlow.h"

#include <chrono>

#include "platform/Crypto.h"
#include "platform/Localization.h"
#include "platform/async/Runtime.h"
#include "system/AXReading.h"

namespace ondrel {

using namespace std::chrono_literals;

namespace {
// Applies to typed queries; the search made on opening passes 0 and starts without a pause.
constexpr int kTypingDebounceMilliseconds = 90;
constexpr auto kNoteOpenSettleDelay = 150ms;
}  // namespace

// The panel's callback is wired here and not in the constructor because `weak_from_this()` yields
// an empty pointer until a `shared_ptr` owns the flow.
std::shared_ptr<QuickOpenFlow> QuickOpenFlow::create(Dependencies dependencies,
                                                     std::weak_ptr<FeatureFlowHost> host) {
  auto flow =
      std::shared_ptr<QuickOpenFlow>(new QuickOpenFlow(std::move(dependencies), std::move(host)));
  // However the panel goes (Escape, a click away, a result opened), the surface table hears it.
  flow->quickOpenPanelController_->onVisibilityChanged = [weak =
                                                              flow->weak_from_this()](bool shown) {
    // Just the closing is passed on: showing already goes through `surfaces->present` in
    // `openQuickOpen`.
    if (auto self = weak.lock(); self && !shown)
      self->dependencies_.surfaces->dismiss(Surface::quickOpen, false);
  };
  return flow;
}

// Members are initialised in the order the header declares them. `dependencies_` comes first
// there, so the others copy from it after the argument has been moved in; declaring one of them
// above it would make it read an unset member.
QuickOpenFlow::QuickOpenFlow(Dependencies dependencies, std::weak_ptr<FeatureFlowHost> host)
    : dependencies_(std::move(dependencies)),
      host_(std::move(host)),
      quickOpenPanelController_(dependencies_.panel),
      quickOpenSession_(dependencies_.session),
      notesQuickOpen_(dependencies_.notesQuickOpen),
      accessibilityMonitor_(dependencies_.accessibilityMonitor) {}

void QuickOpenFlow::setStatusMessage(std::string message) {
  // With the host gone the message is dropped.
  if (auto host = host_.lock()) host->setStatusMessage(std::move(message));
}

void QuickOpenFlow::openQuickOpen(bool isGlobal, std::optional<std::string> source) {
  dependencies_.opened(source ? *source : (isGlobal ? "globalShortcut" : "panelShortcut"));
  // Cached previews last for one opening of the panel, so a note edited since the last one is not
  // previewed with its old text.
  quickOpenSession_->previewCache().clear();
  std::weak_ptr<QuickOpenFlow> weak = weak_from_this();
  // The outer lambda captures locals by reference and so must run before this method returns. The
  // callbacks inside outlive it, so they hold copies of the weak pointer.
  dependencies_.surfaces->present(Surface::quickOpen, [&] {
    quickOpenPanelController_->show(
        platform::localized("Search notes or folders..."),
        [weak](const std::string& query) {
          if (auto self = weak.lock()) self->quickOpenQueryChanged(query);
        },
        [weak](const std::optional<QuickOpenNote>& note, const std::string& sessionID) {
          if (auto self = weak.lock()) self->quickOpenPreviewNoteChanged(note, sessionID);
        },
        [weak](const QuickOpenSearchResult& result) {
          if (auto self = weak.lock()) self->quickOpenOpenRequested(result);
        },
        [weak] {
          if (auto self = weak.lock()) self->quickOpenClosed();
        },
        quickOpenAnchor(isGlobal));
  });
  setStatusMessage(platform::localized("Quick open opened"));
  // `show` gives the panel a new session id, so the id is read after `present`; read earlier, it
  // would belong to the previous opening and `markLoading` would reject it.
  const std::string sessionID = quickOpenPanelController_->state->sessionID.peek();
  quickOpenSession_->search("", sessionID, 0, true, false, quickOpenSearchCallbacks());
}

// Tries sources from best to worst: the Notes window, the focused window, the bounds of the
// selected text in the editor, and last the screen under the pointer. A global opening skips
// straight to the screen, since Notes need not be in front.
platform::Rect QuickOpenFlow::quickOpenAnchor(bool isGlobal) {
  if (isGlobal) return dependencies_.screenUnderPointer();
  if (auto frame = accessibilityMonitor_->readNotesWindowFrame()) return *frame;
  if (auto read = accessibilityMonitor_->readFocusedWindowContext(); read.windowFrame)
    return *read.windowFrame;
  if (auto editor = accessibilityMonitor_->resolveNotesEditorElement()) {
    if (auto range = readSelectedTextRange(*editor).value) {
      // Text bounds come in Accessibility coordinates, measured from the top of the screen, and
      // are converted; the two window frames above are returned as they come.
      if (auto bounds = boundsForRange(*editor, range->location, range->length))
        return convertAXRectToScreenRect(*bounds);
    }
  }
  return dependencies_.screenUnderPointer();
}

void QuickOpenFlow::hideQuickOpenPanel() {
  // The search is stopped here even if the panel is already hidden, when `hide` returns at once
  // and its close callback does not run.
  quickOpenSession_->cancel();
  quickOpenPanelController_->hide(true);
}

void QuickOpenFlow::quickOpenQueryChanged(const std::string& query) {
  std::weak_ptr<QuickOpenFlow> weak = weak_from_this();
  // The query is captured by copy because the reference may be gone when the task runs.
  // `quickOpenTask_` is one slot shared by typing, opening and closing, so a newer task replaces
  // the one held.
  quickOpenTask_ = platform::spawnOnMain([weak, query]() -> platform::Task<void> {
    auto self = weak.lock();
    if (!self) co_return;
    self->quickOpenSession_->search(query, self->quickOpenPanelController_->state->sessionID.peek(),
                                    kTypingDebounceMilliseconds, false, false,
                                    self->quickOpenSearchCallbacks());
    co_return;
  });
}

void QuickOpenFlow::quickOpenPreviewNoteChanged(const std::optional<QuickOpenNote>& note,
                                                const std::string& sessionID) {
  // A missing note is never answered from the cache, so it reaches `loadPreview` as an empty
  // optional.
  if (applyCachedQuickOpenPreview(note, sessionID)) return;
  loadQuickOpenPreview(note, sessionID);
}

bool QuickOpenFlow::applyCachedQuickOpenPreview(const std::optional<QuickOpenNote>& note,
                                                const std::string& sessionID) {
  // A request from an earlier opening is not answered from the cache either, and falls through to
  // the loader with its old id.
  if (!note || sessionID != quickOpenPanelController_->state->sessionID.peek()) return false;
  const auto& cache = quickOpenSession_->previewCache();
  auto cached = cache.find(note->id);
  if (cached == cache.end()) return false;
  quickOpenPanelController_->applyPreview(
      note->id,
      QuickOpenPreview::make(cached->second.title, cached->second.text, note->previewText, true),
      std::nullopt);
  return true;
}

void QuickOpenFlow::loadQuickOpenPreview(const std::optional<QuickOpenNote>& note,
                                         const std::string& sessionID) {
  std::weak_ptr<QuickOpenFlow> weakPanel = weak_from_this();
  quickOpenSession_->loadPreview(note, sessionID, quickOpenSessionIDProvider(),
                                 [weakPanel](const std::string& noteID, QuickOpenPreview preview,
                                             std::optional<std::string> message) {
                                   // `applyPreview` compares the note id with the preview on show,
                                   // so an answer that arrives after the selection has moved on is
                                   // dropped there.
                                   if (auto self = weakPanel.lock())
                                     self->quickOpenPanelController_->applyPreview(
                                         noteID, std::move(preview), std::move(message));
                                 });
}

void QuickOpenFlow::quickOpenOpenRequested(const QuickOpenSearchResult& result) {
  std::weak_ptr<QuickOpenFlow> weak = weak_from_this();
  quickOpenTask_ = platform::spawnOnMain([weak, result]() -> platform::Task<void> {
    if (auto self = weak.lock()) co_await self->openQuickOpenItem(result);
  });
}

// The result is taken by value so that the coroutine's frame owns it; the note or folder it points
// to stays valid across the waits.
platform::Task<void> QuickOpenFlow::openQuickOpenItem(QuickOpenSearchResult result) {
  // A chosen result hides the panel without the close callback, so the search that
  // `quickOpenClosed` would have stopped is stopped here.
  quickOpenSession_->cancel();
  // The local copy keeps the service alive while the coroutine is suspended. After each wait the
  // flow is reached through a fresh lock.
  auto index = notesQuickOpen_;
  std::weak_ptr<QuickOpenFlow> weak = weak_from_this();
  const bool isNote = result.item.asNote() != nullptr;
  bool opened = true;
  try {
    if (isNote) {
      co_await index->openNote(*result.item.asNote());
    } else {
      co_await index->openFolder(*result.item.asFolder());
    }
  } catch (const platform::CancellationError&) {
    // A cancelled opening ends silently, with no status text and no usage event; other failures
    // are reported in the status text.
    co_return;
  } catch (const std::exception&) {
    opened = false;
  }
  if (!opened) {
    if (auto self = weak.lock())
      self->setStatusMessage(platform::localized("Could not open item in Apple Notes"));
    co_return;
  }
  if (isNote) {
    // The note is already open at this point, so a cancelled pause just shortens the wait: the
    // focus, status and usage steps still run.
    try {
      co_await platform::sleepFor(kNoteOpenSettleDelay);
    } catch (const platform::CancellationError&) {
    }
    // Quick open shown again meanwhile keeps the keys: the person is typing its next query.
    if (auto self = weak.lock(); self && !self->quickOpenPanelController_->isShowing())
      self->accessibilityMonitor_->refocusNotesEditor();
  }
  auto self = weak.lock();
  if (!self) co_return;
  self->setStatusMessage(
      platform::localized(isNote ? "Opened note in Apple Notes" : "Opened folder in Apple Notes"));
  self->dependencies_.resultOpened(isNote);
}

void QuickOpenFlow::quickOpenClosed() {
  std::weak_ptr<QuickOpenFlow> weak = weak_from_this();
  quickOpenTask_ = platform::spawnOnMain([weak]() -> platform::Task<void> {
    if (auto self = weak.lock()) self->quickOpenSession_->cancel();
    co_return;
  });
}

QuickOpenSessionService::SearchCallbacks QuickOpenFlow::quickOpenSearchCallbacks() {
  std::weak_ptr<QuickOpenFlow> weak = weak_from_this();
  // The order is fixed by the aggregate: loading, results, failure. `markLoading` compares the
  // session id itself, but `applyResults` receives none and relies on the session to deliver
  // results for the current search.
  return {[weak](const std::string& sessionID) {
            if (auto self = weak.lock()) self->quickOpenPanelController_->markLoading(sessionID);
          },
          [weak](std::vector<QuickOpenSearchResult> results, bool isIncomplete,
                 std::optional<std::string> errorMessage) {
            if (auto self = weak.lock())
              self->quickOpenPanelController_->applyResults(std::move(results), isIncomplete,
                                                            std::move(errorMessage));
          },
          [weak] {
            if (auto self = weak.lock())
              self->setStatusMessage(platform::localized("Could not search Apple Notes"));
          }};
}

std::function<std::string()> QuickOpenFlow::quickOpenSessionIDProvider() {
  std::weak_ptr<QuickOpenFlow> weak = weak_from_this();
  return [weak]() -> std::string {
    if (auto self = weak.lock()) return self->quickOpenPanelController_->state->sessionID.peek();
    // With the flow gone, a fresh random id matches no session, so a comparison with the id of a
    // pending request fails.
    return platform::uuidV4String();
  };
}

}  // namespace ondrel
