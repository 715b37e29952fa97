#pragma once
// The outline of the note open in Notes: its headings read through Accessibility (three reads at
// most, 45 ms apart), shown in the panel grown out of the launcher, and the caret moved to the
// chosen heading when the note is unchanged up to it.
//
// Every callback and task holds the flow weakly, and the host too. Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "navigation/TableOfContentsPanelController.h"
#include "panels/AILauncher.h"
#include "panels/FeatureFlowHost.h"
#include "panels/SurfaceArbiter.h"
#include "platform/async/Task.h"
#include "system/AccessibilityMonitor.h"

namespace ondrel {

class TableOfContentsFlow : public std::enable_shared_from_this<TableOfContentsFlow> {
 public:
  struct Dependencies {
    std::shared_ptr<TableOfContentsPanelController> panel;
    std::shared_ptr<AILauncherPanelController> launcher;
    std::shared_ptr<AccessibilityMonitor> accessibilityMonitor;
    // The launcher stands for a Notes context: Notes is frontmost, or the launcher stays beside
    // the assistant it opened.
    std::function<bool()> isNotesContext;
    // The surfaces that never show with the panel go as it shows (the launcher and the
    // formatting toolbar among them), as the surface table says; it hears the panel close.
    std::shared_ptr<SurfaceArbiter> surfaces;
  };

  static std::shared_ptr<TableOfContentsFlow> create(Dependencies dependencies,
                                                     std::weak_ptr<FeatureFlowHost> host);

  // Reads the outline and shows it; nothing when it could not be read.
  platform::Task<void> showTableOfContents();
  // Dismisses a shown panel (with its close callback).
  void dismiss();
  const std::shared_ptr<TableOfContentsPanelController>& panel() const {
    return tableOfContentsPanelController_;
  }

 private:
  TableOfContentsFlow(Dependencies dependencies, std::weak_ptr<FeatureFlowHost> host);

  bool canReadTableOfContents() const;
  platform::Task<std::optional<NotesTableOfContentsSnapshot>> readTableOfContentsSnapshot();
  void jumpToTableOfContentsEntry(platform::AXRange range, const std::string& sourceText);
  void setStatusMessage(std::string message);

  const Dependencies dependencies_;
  const std::weak_ptr<FeatureFlowHost> host_;
  const std::shared_ptr<TableOfContentsPanelController> tableOfContentsPanelController_;
  const std::shared_ptr<AILauncherPanelController> aiLauncherController_;
  const std::shared_ptr<AccessibilityMonitor> accessibilityMonitor_;
};

}  // namespace ondrel
