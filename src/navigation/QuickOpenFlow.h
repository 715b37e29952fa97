#pragma once
// Quick open: the panel over the focused Notes window (or, global, on the screen under the
// pointer), its query searched by the session with a 90 ms typing pause, previews answered from
// the session's cache or loaded, and the chosen note or folder opened in Notes with its status
// text (a note's editor gets the focus back 150 ms later).
//
// Every callback and task holds the flow weakly, and the host too. Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "navigation/QuickOpenPanelController.h"
#include "navigation/QuickOpenSessionService.h"
#include "notes/NotesQuickOpenService.h"
#include "panels/FeatureFlowHost.h"
#include "panels/SurfaceArbiter.h"
#include "platform/async/Task.h"
#include "system/AccessibilityMonitor.h"

namespace ondrel {

class QuickOpenFlow : public std::enable_shared_from_this<QuickOpenFlow> {
 public:
  struct Dependencies {
    std::shared_ptr<QuickOpenPanelController> panel;
    std::shared_ptr<QuickOpenSessionService> session;
    std::shared_ptr<NotesQuickOpenService> notesQuickOpen;
    std::shared_ptr<AccessibilityMonitor> accessibilityMonitor;
    // The surfaces that never show with the panel go as it shows; it hears the panel close.
    std::shared_ptr<SurfaceArbiter> surfaces;
    // Usage events: the panel opened (by `source`), a note or a folder was opened from it.
    std::function<void(const std::string& source)> opened;
    std::function<void(bool isNote)> resultOpened;
    // The visible frame of the screen under the pointer.
    std::function<platform::Rect()> screenUnderPointer;
  };

  static std::shared_ptr<QuickOpenFlow> create(Dependencies dependencies,
                                               std::weak_ptr<FeatureFlowHost> host);

  // `source` names the opener in the usage event; without one, the shortcut that opened it.
  void openQuickOpen(bool isGlobal, std::optional<std::string> source);
  // Stops the search and closes the panel (with its close callback).
  void hideQuickOpenPanel();

  const std::shared_ptr<QuickOpenPanelController>& panel() const {
    return quickOpenPanelController_;
  }
  const std::shared_ptr<QuickOpenSessionService>& session() const { return quickOpenSession_; }

 private:
  QuickOpenFlow(Dependencies dependencies, std::weak_ptr<FeatureFlowHost> host);

  platform::Rect quickOpenAnchor(bool isGlobal);
  void quickOpenQueryChanged(const std::string& query);
  void quickOpenPreviewNoteChanged(const std::optional<QuickOpenNote>& note,
                                   const std::string& sessionID);
  bool applyCachedQuickOpenPreview(const std::optional<QuickOpenNote>& note,
                                   const std::string& sessionID);
  void loadQuickOpenPreview(const std::optional<QuickOpenNote>& note, const std::string& sessionID);
  void quickOpenOpenRequested(const QuickOpenSearchResult& result);
  platform::Task<void> openQuickOpenItem(QuickOpenSearchResult result);
  void quickOpenClosed();
  QuickOpenSessionService::SearchCallbacks quickOpenSearchCallbacks();
  std::function<std::string()> quickOpenSessionIDProvider();
  void setStatusMessage(std::string message);

  const Dependencies dependencies_;
  const std::weak_ptr<FeatureFlowHost> host_;
  const std::shared_ptr<QuickOpenPanelController> quickOpenPanelController_;
  const std::shared_ptr<QuickOpenSessionService> quickOpenSession_;
  const std::shared_ptr<NotesQuickOpenService> notesQuickOpen_;
  const std::shared_ptr<AccessibilityMonitor> accessibilityMonitor_;
  platform::Task<void> quickOpenTask_;
};

}  // namespace ondrel
