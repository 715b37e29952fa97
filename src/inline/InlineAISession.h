#pragma once
// The inline AI session, one at a time: a skill or a typed instruction run on a selection in the
// Notes editor (the formatting toolbar's) or in another application (the skills launcher's), its
// answer streamed into the inline panel, then the session's actions (copy, continue in chat,
// retry, replace or insert below through the write-back service).
//
// A new run cancels the one that runs and takes over from the surfaces over the selection. The
// panel shows a Notes session only while Notes is frontmost (hidden, the session goes on); a run
// that fails shows its error in the panel. Every callback and task holds the session weakly, and
// the host too. Main executor only.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "inline/InlineAIPanelController.h"
#include "inline/InlineAIRequest.h"
#include "inline/InlineAIResultPreview.h"
#include "inline/InlineAIService.h"
#include "inline/InlineAIWriteBackService.h"
#include "notes/interaction/NotesAccessibilityContext.h"
#include "panels/CommandFeedbackPanelController.h"
#include "panels/FeatureFlowHost.h"
#include "panels/SurfaceArbiter.h"
#include "platform/async/Task.h"
#include "system/AccessibilityMonitor.h"
#include "system/SelectionCapture.h"
#include "system/SelectionWriteBack.h"
#include "ui/Observable.h"

namespace ondrel {

class InlineAISession : public std::enable_shared_from_this<InlineAISession> {
 public:
  struct Dependencies {
    std::shared_ptr<InlineAIService> service;
    std::shared_ptr<InlineAIPanelController> panel;
    std::shared_ptr<InlineAIWriteBackService> writeBack;
    // Which write-back a selection in another application allows.
    std::shared_ptr<SelectionWriteBackService> selectionWriteBack;
    std::shared_ptr<AccessibilityMonitor> accessibilityMonitor;
    // The "Copied" toast by the selection.
    std::shared_ptr<CommandFeedbackPanelController> feedback;
    // The store the panel's retry picker reads model names from.
    std::shared_ptr<platform::UserDefaults> defaults;
    std::function<bool()> isNotesFrontmost;
    // The title of the note open in Notes, when it is known.
    std::function<platform::Task<std::optional<std::string>>()> currentNoteTitle;
    // The formatting toolbar with its menu read and kept position goes: a run takes over from
    // it, and a toolbar skill with no selection to run on leaves nothing to show it for.
    std::function<void()> closeFormattingToolbar;
    // The other surfaces over the selection (the skills launcher) give way to a run's panel as
    // it shows; it hears the panel show, hide and the session end.
    std::shared_ptr<SurfaceArbiter> surfaces;
    // Counts a submitted request in the usage events.
    std::function<void(const InlineAIRequest&)> requestSubmitted;
    // Hands the exchange over to the assistant's chat, opened at `anchor`.
    std::function<void(const InlineAIRequest&, std::string answer, platform::Rect anchor)>
        continueInChat;
    // Where a toast goes when neither the request nor Notes gives a place.
    std::function<platform::Rect()> fallbackAnchor;
  };

  static std::shared_ptr<InlineAISession> create(Dependencies dependencies,
                                                 std::weak_ptr<FeatureFlowHost> host);

  // Entry points. A Notes selection comes with the context it was read from; a selection in
  // another application with the rectangle the launcher's card covered.
  platform::Task<void> startInlineAI(Skill skill, NotesAccessibilityContext context);
  platform::Task<void> submitInlineAIPrompt(std::string prompt, NotesAccessibilityContext context);
  void startInlineAI(Skill skill, SelectionPayload selection,
                     std::optional<platform::Rect> replacementFrame);
  void submitSkillsLauncherPrompt(std::string prompt, SelectionPayload selection,
                                  std::optional<platform::Rect> replacementFrame);

  // The session's actions.
  void stopInlineAI();
  void endInlineAISession(bool cancelTask);
  void copyInlineAIResult(std::string text);
  void continueInlineAIInChat();
  void retryInlineAI(std::optional<std::string> model = std::nullopt);
  platform::Task<void> applyInlineAIWriteBack(bool insertBelow);

  // Notes became active or inactive, or the panel's content changed: a Notes session's panel
  // shows while Notes is frontmost and waits hidden otherwise; without a session it goes.
  void syncInlineAIPanelWithNotesActivation();
  // A new Notes context: a Notes session's panel moves with the Notes window.
  void followNotesContext(const NotesAccessibilityContext& context);
  // The toast by the selection: the request's own rectangle, else where the Notes editor shows its
  // selection now, else the editor, else the source window or the fallback.
  platform::Rect inlineAIFeedbackAnchor();
  void showInlineAIFeedback(const std::string& message);

  // A session is open or a run is on its way: the launcher and the toolbar stay away.
  bool keepsLauncherAway() const {
    return isInlineAISessionActive_.peek() || inlineAITask_.isValid();
  }
  const std::shared_ptr<InlineAIPanelController>& panel() const { return inlineAIController_; }
  const ui::Observable<bool>& isInlineAISessionActive() const { return isInlineAISessionActive_; }
  const ui::Observable<std::optional<InlineAIRequest>>& currentInlineAIRequest() const {
    return currentInlineAIRequest_;
  }
  const ui::Observable<bool>& currentInlineAIResultPrefersRichText() const {
    return currentInlineAIResultPrefersRichText_;
  }
  bool hasInlineAITask() const { return inlineAITask_.isValid(); }

 private:
  InlineAISession(Dependencies dependencies, std::weak_ptr<FeatureFlowHost> host);

  void runInlineAI(InlineAIRequest request, std::optional<platform::Rect> notesWindowFrame,
                   InlineAIWriteBackTarget writeBackTarget, bool resetsPanelPosition,
                   std::optional<std::string> preferredModel,
                   std::optional<platform::Rect> replacementFrame);
  std::optional<std::string> finalizedInlineAIResultText();
  void presentInlineAIResult(const InlineAIResultPreview& preview);
  platform::Task<void> completeInlineAIResult(InlineAIRequest request,
                                              InlineAIPresentationPolicy policy);
  std::set<InlineAIAction> availableInlineAIActions(const InlineAIRequest& request) const;
  void wireInlineAIPanel();
  void setStatusMessage(std::string message);

  const Dependencies dependencies_;
  const std::weak_ptr<FeatureFlowHost> host_;
  const std::shared_ptr<InlineAIService> inlineAIService_;
  const std::shared_ptr<InlineAIPanelController> inlineAIController_;
  const std::shared_ptr<InlineAIWriteBackService> inlineAIWriteBack_;
  const std::shared_ptr<AccessibilityMonitor> accessibilityMonitor_;

  ui::Observable<bool> isInlineAISessionActive_{false};
  ui::Observable<std::optional<InlineAIRequest>> currentInlineAIRequest_;
  std::optional<InlineAIWriteBackTarget> currentInlineAIWriteBackTarget_;
  ui::Observable<std::optional<platform::Rect>> currentInlineAINotesWindowFrame_;
  ui::Observable<std::string> currentInlineAIResult_;
  ui::Observable<std::string> currentInlineAIReplacementText_;
  ui::Observable<std::string> currentInlineAIAssistantTranscriptText_;
  ui::Observable<InlineAIPresentationPolicy> currentInlineAIResolvedPresentationPolicy_{
      InlineAIPresentationPolicy::automatic};
  ui::Observable<bool> currentInlineAIResultPrefersRichText_{false};
  platform::Task<void> inlineAITask_;
};

}  // namespace ondrel
