#pragma once
// The floating launcher's decisions: for which Notes context it shows (its visibility setting and
// enabled actions, the editor's focus and selection), where (the editor's frame, read from the
// focused window when the context lacks it), the context it comes back at when only another panel
// closed, and where the Notes window is for the panels placed beside it.
//
// Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "notes/interaction/NotesAccessibilityContext.h"
#include "panels/AILauncher.h"
#include "platform/UserDefaults.h"
#include "preferences/SettingsEnumerations.h"
#include "system/AccessibilityMonitor.h"
#include "ui/Observable.h"

namespace ondrel {

class AILauncherFlow : public std::enable_shared_from_this<AILauncherFlow> {
 public:
  struct Dependencies {
    std::shared_ptr<AILauncherPanelController> launcher;
    std::shared_ptr<AccessibilityMonitor> accessibilityMonitor;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::function<bool()> isNotesFrontmost;
    std::function<bool()> isNotesTextAreaFocused;
    // The last context the Accessibility monitor published.
    std::function<std::optional<NotesAccessibilityContext>()> notesContext;
    // The launcher opened the assistant, which is still open: it stays, even away from Notes.
    std::function<bool()> isRetainedForAssistant;
    // Another surface keeps the launcher away.
    std::function<bool()> isBlocked;
    std::function<void(AILauncherAction)> performAction;
    // The launcher was placed for a Notes context.
    std::function<void()> afterUpdate;
    // Where panels go when no window is known.
    std::function<platform::Rect()> screenUnderPointer;
  };

  static std::shared_ptr<AILauncherFlow> create(Dependencies dependencies);

  // Re-reads both launcher settings; the caller re-decides the launcher.
  void loadSettings();
  // Shows, moves or hides the launcher. `useEligibleContext` when only another panel changed (it
  // closed): the launcher comes back at the context it last showed for, without reading
  // Accessibility; otherwise from the current Notes context.
  void decide(bool useEligibleContext);
  bool shouldShowAILauncher(const NotesAccessibilityContext& context) const;
  // A Notes context read from Accessibility, for when no published one is at hand.
  NotesAccessibilityContext readAILauncherContext();
  // The remembered launcher context's window (when `useEligibleContext`), else the Notes window
  // read now, else the focused window's editor, else the visible frame of the screen under the
  // pointer.
  platform::Rect aiLauncherAnchorFrame(bool useEligibleContext);

  const ui::Observable<AILauncherVisibility>& visibility() const { return aiLauncherVisibility_; }
  const ui::Observable<std::set<AILauncherAction>>& actions() const { return aiLauncherActions_; }
  const std::optional<NotesAccessibilityContext>& lastEligibleAILauncherContext() const {
    return lastEligibleAILauncherContext_;
  }
  // How often the launcher read Notes' window or context from Accessibility itself.
  int aiLauncherContextReads() const { return aiLauncherContextReads_; }

 private:
  explicit AILauncherFlow(Dependencies dependencies);

  const Dependencies dependencies_;
  const std::shared_ptr<AILauncherPanelController> aiLauncherController_;
  const std::shared_ptr<AccessibilityMonitor> accessibilityMonitor_;
  ui::Observable<AILauncherVisibility> aiLauncherVisibility_{
      AILauncherVisibility::alwaysWhenNotesActive};
  ui::Observable<std::set<AILauncherAction>> aiLauncherActions_;
  std::optional<NotesAccessibilityContext> lastEligibleAILauncherContext_;
  int aiLauncherContextReads_ = 0;
};

}  // namespace ondrel
