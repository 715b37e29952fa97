#pragma once
// The assistant's presentation: the panel opened at the caret (or the launcher, the menu bar's
// anchor) at once with a context that carries no note text, the note's identity handed over in a
// follow-up while that presentation lasts, the snapshots the panel asks for, the launcher kept
// beside the panel it opened, and the activation policy that follows the panel.
//
// Every callback and task holds the flow weakly, and the host too. Main executor only.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ai/core/chat/AINoteContext.h"
#include "assistant/AIAssistantPanelController.h"
#include "notes/content/NotesContentService.h"
#include "notes/interaction/NotesAccessibilityContext.h"
#include "panels/AILauncher.h"
#include "panels/FeatureFlowHost.h"
#include "panels/SurfaceArbiter.h"
#include "platform/async/Task.h"
#include "system/AccessibilityMonitor.h"
#include "ui/Observable.h"

namespace ondrel {

class AssistantFlow : public std::enable_shared_from_this<AssistantFlow> {
 public:
  struct Dependencies {
    std::shared_ptr<AIAssistantPanelController> panel;
    std::shared_ptr<AILauncherPanelController> launcher;
    // Decides which floating surfaces give way when the panel shows.
    std::shared_ptr<SurfaceArbiter> surfaces;
    std::shared_ptr<AccessibilityMonitor> accessibilityMonitor;
    // Reads the selected note by script (its identity, or its text and images).
    std::shared_ptr<NotesContentService> notesContent;
    std::function<bool()> isNotesFrontmost;
    std::function<std::string()> frontmostAppName;
    // The last context the Accessibility monitor published.
    std::function<std::optional<NotesAccessibilityContext>()> notesContext;
    // The panel went away: the application's activation policy is decided again.
    std::function<void()> updateActivationPolicy;
    // Usage events.
    std::function<void()> opened;
    std::function<void(AIProvider, const std::string& model)> messageSent;
    std::function<void(const std::map<std::string, std::string>&)> webFetchCompleted;
  };

  static std::shared_ptr<AssistantFlow> create(Dependencies dependencies,
                                               std::weak_ptr<FeatureFlowHost> host);

  // Counts the request and opens the panel at the caret.
  void openAIAssistant();
  void openAIAssistantPanel();
  void openAssistantFromMenuBar();
  // The launcher's assistant button: brings a visible panel to the front, else opens it at the
  // capsule.
  void openAIAssistantFromLauncher();
  // Shows the panel with `snapshot`; returns the presentation's identifier. `anchorIsLauncher`:
  // the anchor is the launcher's capsule, which the panel leaves uncovered when it is retained.
  std::string showAIAssistantPanel(const AINoteContextSnapshot& snapshot,
                                   bool allowsLauncherRetention, platform::Rect anchorRect,
                                   bool anchorIsLauncher = false);
  // The bounds of the selection (or caret) in the Notes editor, in screen coordinates.
  std::optional<platform::Rect> assistantAnchorAtCaret();
  // The note at the Notes caret, offered to the open panel as its available context.
  void offerAccessibilityNoteContext();
  void countOpenRequest() { ++aiAssistantOpenRequests_; }
  void stop();

  const ui::Observable<bool>& isAIAssistantVisible() const { return isAIAssistantVisible_; }
  // The launcher capsule stays on screen while the assistant it opened is open.
  bool retainsLauncher() const { return retainsAILauncherForAssistant_.peek(); }
  void setRetainsAILauncherForAssistant(bool value) { retainsAILauncherForAssistant_.set(value); }
  void setAIAssistantVisible(bool value) { isAIAssistantVisible_.set(value); }
  int aiAssistantOpenRequests() const { return aiAssistantOpenRequests_; }

 private:
  AssistantFlow(Dependencies dependencies, std::weak_ptr<FeatureFlowHost> host);

  void installAssistantPanelCallbacks();
  // The note context at the caret through Accessibility (never the note's text).
  AINoteContext accessibilityNoteContext();
  AINoteContext frontmostApplicationNoteContext() const;
  // A selection drops the current line and the note text.
  static AINoteContextSnapshot makeNoteContextSnapshot(AINoteContext context);
  static bool isNotesApplicationRunning();
  platform::Task<AINoteContext> noteContextWithIdentity(bool alwaysResolvesIdentity);
  platform::Task<AINoteContextSnapshot> lightweightNoteContextSnapshot();
  platform::Task<AINoteContextSnapshot> fullNoteContextSnapshot();
  static AINoteContextSnapshot defaultAssistantSnapshot();
  static platform::Rect mouseAnchor();
  void presentAIAssistantWithFollowUp(platform::Rect anchor, bool anchorIsLauncher = false);
  void updateAssistantLauncherRetention(bool allowsRetention);
  // The panel came up or went away: the activation policy follows it.
  void handleAIAssistantVisibilityChange(bool visible);
  void setStatusMessage(std::string message);

  const Dependencies dependencies_;
  const std::weak_ptr<FeatureFlowHost> host_;
  const std::shared_ptr<AIAssistantPanelController> aiPanelController_;
  const std::shared_ptr<AILauncherPanelController> aiLauncherController_;
  const std::shared_ptr<AccessibilityMonitor> accessibilityMonitor_;
  ui::Observable<bool> isAIAssistantVisible_{false};
  ui::Observable<bool> retainsAILauncherForAssistant_{false};
  int aiAssistantOpenRequests_ = 0;
  platform::Task<void> aiAssistantFollowUpTask_;
};

}  // namespace ondrel
