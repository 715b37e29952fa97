// The inline AI session: entry points, the run and its end, stop, the session actions and the
// write-back.
#include "inline/InlineAISession.h"

#include "formatting/MarkdownRichTextPasteboardWriter.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/UserMessage.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/WindowServer.h"
#include "system/AXReading.h"

namespace ondrel {

namespace {

// A parse failure is kept in the request instead of stopping the run here. The service's stream
// then ends with it, and the panel shows it like any other error.
std::expected<SkillDocument, SkillDocumentParserError> documentFor(const Skill& skill) {
  return inlineSkillDocument(skill);
}

}  // namespace

// The callback needs weak_from_this, which works once a shared pointer owns the session. That is
// why it is set here and not in the constructor.
std::shared_ptr<InlineAISession> InlineAISession::create(Dependencies dependencies,
                                                         std::weak_ptr<FeatureFlowHost> host) {
  auto session = std::shared_ptr<InlineAISession>(
      new InlineAISession(std::move(dependencies), std::move(host)));
  session->inlineAIController_->defaults = session->dependencies_.defaults;
  // The panel hides and comes back with Notes while its session lasts.
  session->inlineAIController_->onVisibilityChanged = [weak = session->weak_from_this()](bool) {
    if (auto self = weak.lock()) self->dependencies_.surfaces->note(Surface::inlinePanel);
  };
  return session;
}

// The shortcuts read the member dependencies_, not the parameter of nearly the same name, which
// has already been moved from at that point.
InlineAISession::InlineAISession(Dependencies dependencies, std::weak_ptr<FeatureFlowHost> host)
    : dependencies_(std::move(dependencies)),
      host_(std::move(host)),
      inlineAIService_(dependencies_.service),
      inlineAIController_(dependencies_.panel),
      inlineAIWriteBack_(dependencies_.writeBack),
      accessibilityMonitor_(dependencies_.accessibilityMonitor) {}

// The host is held weakly; once it is gone, messages are dropped.
void InlineAISession::setStatusMessage(std::string message) {
  if (auto host = host_.lock()) host->setStatusMessage(std::move(message));
}

// --- The run -------------------------------------------------------------------------------------

std::set<InlineAIAction> InlineAISession::availableInlineAIActions(
    const InlineAIRequest& request) const {
  using A = InlineAIAction;
  // For a note the write actions are offered whatever the write-back target is, even when the
  // selection could not be identified. For another app they depend on the strategies its selection
  // allows.
  if (request.source.isNote())
    return {A::copy, A::continueInChat, A::replace, A::insertBelow, A::retry};
  std::set<A> actions{A::copy, A::continueInChat, A::retry};
  // Reads the stored target, not an argument, so runInlineAI has to store the new target before it
  // asks for the actions.
  if (currentInlineAIWriteBackTarget_) {
    if (const auto* payload =
            std::get_if<SelectionPayload>(&currentInlineAIWriteBackTarget_->value)) {
      for (auto strategy : dependencies_.selectionWriteBack->strategies(*payload)) {
        actions.insert(strategy == SelectionWriteBackAction::replace ? A::replace : A::insertBelow);
      }
    }
  }
  return actions;
}

// Connects the panel's buttons to the session. The callbacks hold the session weakly, because the
// session owns the controller that stores them and a strong reference would keep both alive for
// good.
void InlineAISession::wireInlineAIPanel() {
  std::weak_ptr<InlineAISession> weak = weak_from_this();
  auto onMain = [weak](std::function<void(InlineAISession&)> action) {
    (void)platform::spawnOnMain([weak, action]() -> platform::Task<void> {
      if (auto self = weak.lock()) action(*self);
      co_return;
    });
  };
  auto& c = inlineAIController_->callbacks;
  c.onStop = [onMain] { onMain([](InlineAISession& self) { self.stopInlineAI(); }); };
  c.onCancel = [onMain] { onMain([](InlineAISession& self) { self.endInlineAISession(true); }); };
  // The write-back suspends, so it gets a coroutine of its own in place of onMain, whose actions
  // are plain functions. The locked pointer keeps the session alive until the write has ended.
  c.onReplace = [weak] {
    (void)platform::spawnOnMain([weak]() -> platform::Task<void> {
      if (auto self = weak.lock()) co_await self->applyInlineAIWriteBack(false);
    });
  };
  c.onInsertBelow = [weak] {
    (void)platform::spawnOnMain([weak]() -> platform::Task<void> {
      if (auto self = weak.lock()) co_await self->applyInlineAIWriteBack(true);
    });
  };
  c.onCopy = [onMain](std::string text) {
    onMain([text](InlineAISession& self) { self.copyInlineAIResult(text); });
  };
  c.onChat = [onMain] { onMain([](InlineAISession& self) { self.continueInlineAIInChat(); }); };
  c.onRetry = [onMain] { onMain([](InlineAISession& self) { self.retryInlineAI(); }); };
  c.onRetryWithModel = [onMain](std::string model) {
    onMain([model](InlineAISession& self) { self.retryInlineAI(model); });
  };
  // The two strings change places here: the panel gives model then effort, the service takes
  // effort then model. Both are strings, so the compiler would not notice a mix-up.
  c.onSetModelReasoningEffort = [weak](std::string model, std::string effort) {
    if (auto self = weak.lock()) self->inlineAIService_->setReasoningEffort(effort, model);
  };
}

// Starts a run, for the first time or as a retry: cancels the run before it, replaces the
// session's state, shows the panel as loading, then reads the stream in a task on the main
// executor. The state has to be in place before the panel is filled, since the panel's actions and
// window frame are taken from it.
void InlineAISession::runInlineAI(InlineAIRequest request,
                                  std::optional<platform::Rect> notesWindowFrame,
                                  InlineAIWriteBackTarget writeBackTarget, bool resetsPanelPosition,
                                  std::optional<std::string> preferredModel,
                                  std::optional<platform::Rect> replacementFrame) {
  // The cancelled task checks for cancellation after its awaits and before it touches the session,
  // so it does not write old text over the fields set below.
  inlineAITask_.cancel();
  // The run takes over from the formatting toolbar: its menu read, its kept position and the
  // toolbar itself go.
  dependencies_.closeFormattingToolbar();
  dependencies_.requestSubmitted(request);
  isInlineAISessionActive_.set(true);
  currentInlineAIRequest_.set(request);
  currentInlineAIWriteBackTarget_ = writeBackTarget;
  // A retry passes no frame and does not reset the position, so the frame stored by the first run
  // stays. A frame is also accepted when none has been stored yet.
  if (resetsPanelPosition || !currentInlineAINotesWindowFrame_.peek()) {
    currentInlineAINotesWindowFrame_.set(notesWindowFrame);
  }
  // Emptying the result also tells completeInlineAIResult that a preview still being built belongs
  // to an earlier run.
  currentInlineAIResult_.set("");
  currentInlineAIReplacementText_.set("");
  currentInlineAIAssistantTranscriptText_.set("");
  currentInlineAIResolvedPresentationPolicy_.set(request.skillDocument
                                                     ? request.skillDocument->metadata.presentation
                                                     : InlineAIPresentationPolicy::automatic);
  currentInlineAIResultPrefersRichText_.set(false);
  // Read once and used for both the panel and the stream, so the model name on display is resolved
  // from the same list as the model that answers.
  const auto models = inlineAIService_->availableModelIDs();
  dependencies_.surfaces->present(Surface::inlinePanel, [&] {
    wireInlineAIPanel();
    auto& panel = *inlineAIController_;
    panel.skill = request.skill;
    panel.modelName = inlineAIService_->resolveModel(models, preferredModel);
    panel.availableModelNames = models;
    panel.modelReasoningEfforts = inlineAIService_->reasoningEffortsByModel(models);
    panel.enabledActions = availableInlineAIActions(request);
    panel.primaryActions =
        request.source.isNote()
            ? std::set<InlineAIAction>{InlineAIAction::copy, InlineAIAction::continueInChat,
                                       InlineAIAction::replace, InlineAIAction::insertBelow}
            : std::set<InlineAIAction>{InlineAIAction::copy, InlineAIAction::insertBelow,
                                       InlineAIAction::replace};
    panel.mode = InlineAIPanelMode::loading();
    panel.anchorRect = request.anchorRect ? *request.anchorRect : panel.fallbackAnchorRect();
    panel.replacementFrame = replacementFrame;
    panel.notesWindowFrame = currentInlineAINotesWindowFrame_.peek();
    // A new run places the panel afresh and forgets that the user moved it. A retry leaves it
    // where it is, unless there is no panel yet to keep in place.
    if (resetsPanelPosition) {
      panel.shouldPlaceOnNextRender = true;
      panel.hasUserMovedPanel = false;
    } else {
      panel.shouldPlaceOnNextRender = !panel.panel();
    }
    panel.isHiddenPreservingSession = false;
    ++panel.focusParkingResetID;
    panel.render(false);
  });

  auto stream = inlineAIService_->stream(request, preferredModel, models);
  std::weak_ptr<InlineAISession> weak = weak_from_this();
  // The closure is not mutable, so its captures are const; through the shared pointer the stream
  // itself can still be advanced.
  auto holder = std::make_shared<InlineAISnapshotStream>(std::move(stream));
  inlineAITask_ = platform::spawnOnMain([weak, request, holder]() -> platform::Task<void> {
    using Policy = InlineAIPresentationPolicy;
    // Decides once per run what the panel does with partial text. With stream the text is shown as
    // it grows; with hold the loading state stays until the finished answer can be shown as a
    // diff; undecided shows nothing either and is looked at again with the next snapshot.
    enum class Display { undecided, stream, hold };
    Policy last =
        request.skillDocument ? request.skillDocument->metadata.presentation : Policy::automatic;
    Display display = Display::undecided;
    std::exception_ptr failure;
    try {
      while (true) {
        auto snapshot = co_await holder->next();
        if (!snapshot) break;
        // A stop or a newer run may have come in during the await, so this is checked before any
        // field is written.
        if (co_await platform::isCancelled()) co_return;
        auto self = weak.lock();
        if (!self) co_return;
        // Stored even while the panel holds the text back, because stopInlineAI judges from these
        // two fields whether there is something worth keeping.
        self->currentInlineAIResolvedPresentationPolicy_.set(snapshot->presentationPolicy);
        self->currentInlineAIResult_.set(snapshot->text);
        last = snapshot->presentationPolicy;
        if (display == Display::undecided) {
          switch (last) {
            case Policy::edit:
              display = Display::hold;
              break;
            case Policy::standalone: {
              // Waits until there is real text to show. An answer that so far consists of a piece
              // of a code fence or of an unfinished presentation header would flash up and vanish
              // again once the rest arrived.
              const auto trimmed = platform::trimmed(snapshot->text);
              if (!trimmed.empty() && !InlineAIResultPreview::isPartialFenceMarker(trimmed)) {
                const auto stripped = InlineAIResultPreview::stripStreamingFence(trimmed);
                if (!stripped.empty() &&
                    !InlineAIResultPreview::isPresentationHeaderPending(stripped)) {
                  display = Display::stream;
                }
              }
              break;
            }
            case Policy::automatic:
              // Under automatic the answer itself may declare its form. No declaration yet leaves
              // the display undecided, true holds the text for a diff, and false starts streaming.
              if (auto diff = InlineAIResultPreview::declaredPrefersDiff(snapshot->text)) {
                display = *diff ? Display::hold : Display::stream;
              }
              break;
          }
        }
        if (display != Display::stream) continue;
        const auto shown = InlineAIResultPreview::streamingDisplayText(snapshot->text, last);
        if (shown.empty()) continue;
        auto& panel = *self->inlineAIController_;
        // The counter moves when the panel enters streaming, not for each snapshot that lengthens
        // the text. The other changes of mode in this class raise it too.
        if (!panel.mode.as<InlineAIPanelMode::StreamingPlain>()) ++panel.focusParkingResetID;
        panel.mode = InlineAIPanelMode::streamingPlain(shown);
        panel.render(false);
      }
    } catch (const platform::CancellationError&) {
      co_return;
    } catch (...) {
      // C++ does not allow co_await inside a catch handler, so the failure is kept and dealt with
      // after the try block, where cancellation can be checked first.
      failure = std::current_exception();
    }
    if (failure) {
      if (co_await platform::isCancelled()) co_return;
      auto self = weak.lock();
      if (!self) co_return;
      auto& panel = *self->inlineAIController_;
      panel.mode = InlineAIPanelMode::error(
          platform::userMessage(failure, platform::localized("Inline AI failed")));
      ++panel.focusParkingResetID;
      panel.render(false);
      self->syncInlineAIPanelWithNotesActivation();
      self->setStatusMessage(platform::localized("Inline AI failed"));
      // Clearing the handle marks the run as over, but the session stays active, so the error
      // remains in the panel and a retry still finds its request and target.
      self->inlineAITask_ = {};
      co_return;
    }
    // The loop ends on a missing snapshot before it reaches its own cancellation check, so the
    // check is repeated here.
    if (co_await platform::isCancelled()) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    // Uses the policy of the last snapshot, or the one the skill declared if no snapshot came.
    co_await self->completeInlineAIResult(request, last);
    if (co_await platform::isCancelled()) co_return;
    // Reached when the task was not cancelled, so the handle is still its own. After a retry the
    // field holds the newer task, and clearing it would lose the means to stop that one.
    self->inlineAITask_ = {};
  });
}

std::optional<std::string> InlineAISession::finalizedInlineAIResultText() {
  // Gives the trimmed answer, or nothing after putting an error in the panel when only white space
  // came back. Callers just return in that case, as the user has already been told.
  const auto text = platform::trimmed(currentInlineAIResult_.peek());
  if (text.empty()) {
    auto& panel = *inlineAIController_;
    panel.mode =
        InlineAIPanelMode::error(platform::localized("Inline AI finished without returning text."));
    ++panel.focusParkingResetID;
    panel.render(false);
    syncInlineAIPanelWithNotesActivation();
    return std::nullopt;
  }
  // The trimmed text is written back because completeInlineAIResult compares this field with it
  // later; without this, an answer such as "Done\n" would look like one replaced by a newer run.
  currentInlineAIResult_.set(text);
  return text;
}

platform::Task<void> InlineAISession::completeInlineAIResult(InlineAIRequest request,
                                                             InlineAIPresentationPolicy policy) {
  // Keeps the session alive across the awaits, since a member coroutine holds no more than a plain
  // this pointer.
  auto self = shared_from_this();
  const auto text = finalizedInlineAIResultText();
  if (!text) co_return;
  // Built off the main executor: the diff of a long answer takes a while.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  // The background work gets copies and the shared flag, and so touches no session field away from
  // the main executor.
  auto build = platform::spawnOnBackground([selected = request.selectedText, answer = *text, policy,
                                            cancelled]() -> platform::Task<InlineAIResultPreview> {
    co_return InlineAIResultPreview::build(selected, answer, policy,
                                           [cancelled] { return cancelled->load(); });
  });
  InlineAIResultPreview preview;
  try {
    preview = co_await build;
  } catch (const platform::CancellationError&) {
    // The flag is what the build polls while it works. It is shared, so it outlives this coroutine
    // if the build is still busy when the coroutine returns.
    cancelled->store(true);
    co_return;
  }
  if (co_await platform::isCancelled()) co_return;
  // Drops a preview whose run has been replaced meanwhile. A retry uses an equal request, so the
  // first comparison would not notice it; the second does, because runInlineAI has emptied the
  // result.
  if (currentInlineAIRequest_.peek() != request || currentInlineAIResult_.peek() != *text)
    co_return;
  presentInlineAIResult(preview);
}

void InlineAISession::presentInlineAIResult(const InlineAIResultPreview& preview) {
  currentInlineAIReplacementText_.set(preview.replacementText);
  const auto* noChange = std::get_if<InlineAIResultPreview::NoChange>(&preview.presentation);
  // When the answer changes nothing, the chat gets the message that says so, while the replacement
  // text keeps what a write-back would use.
  currentInlineAIAssistantTranscriptText_.set(noChange ? noChange->message
                                                       : preview.replacementText);
  // Plain results are copied and written back as rich text made from Markdown; diffs and unchanged
  // text are not, so that they stay literal.
  currentInlineAIResultPrefersRichText_.set(
      std::holds_alternative<InlineAIResultPreview::Plain>(preview.presentation));
  auto& panel = *inlineAIController_;
  panel.mode = InlineAIPanelMode::result(preview);
  ++panel.focusParkingResetID;
  panel.render(false);
  syncInlineAIPanelWithNotesActivation();
  setStatusMessage(platform::localized("Inline AI result ready"));
}

void InlineAISession::stopInlineAI() {
  // Read before the cancellation, because it tells a run in progress from a finished one.
  const bool wasRunning = inlineAITask_.isValid();
  inlineAITask_.cancel();
  const auto policy = currentInlineAIResolvedPresentationPolicy_.peek();
  const auto& result = currentInlineAIResult_.peek();
  // Keeps a partial answer if the run was still going, its text is not meant for a diff and
  // something of it can be shown. Half an edit is not kept: set against the whole selection, the
  // part not yet received would look deleted.
  if (wasRunning && InlineAIResultPreview::streamingPrefersDiff(result, policy) == false &&
      !InlineAIResultPreview::streamingDisplayText(result, policy).empty() &&
      currentInlineAIRequest_.peek()) {
    if (auto text = finalizedInlineAIResultText()) {
      // Built as standalone whatever the policy was, and right here instead of in the background,
      // so the panel goes straight from streaming to its result.
      presentInlineAIResult(
          InlineAIResultPreview::build(currentInlineAIRequest_.peek()->selectedText, *text,
                                       InlineAIPresentationPolicy::standalone));
    }
    // Comes after presentInlineAIResult on purpose, since that sets the status to say the result
    // is ready.
    setStatusMessage(platform::localized("Inline AI stopped"));
    inlineAITask_ = {};
    return;
  }
  endInlineAISession(false);
  setStatusMessage(platform::localized("Inline AI stopped"));
}

// Returns the session to its idle state and takes the panel away. The panel's cancel passes true;
// stopInlineAI has already cancelled by itself, and the copy, chat and write-back actions pass
// false. Callers that still need the request, the target or the texts must read them first,
// because all of them are cleared here.
void InlineAISession::endInlineAISession(bool cancelTask) {
  if (cancelTask) inlineAITask_.cancel();
  inlineAITask_ = {};
  isInlineAISessionActive_.set(false);
  currentInlineAIRequest_.set(std::nullopt);
  currentInlineAIWriteBackTarget_.reset();
  currentInlineAINotesWindowFrame_.set(std::nullopt);
  currentInlineAIResult_.set("");
  currentInlineAIReplacementText_.set("");
  currentInlineAIAssistantTranscriptText_.set("");
  currentInlineAIResolvedPresentationPolicy_.set(InlineAIPresentationPolicy::automatic);
  currentInlineAIResultPrefersRichText_.set(false);
  inlineAIController_->hide();
  dependencies_.surfaces->dismiss(Surface::inlinePanel, false);
}

void InlineAISession::syncInlineAIPanelWithNotesActivation() {
  // Without a session or a run there is nothing to preserve, so the panel is hidden outright.
  if (!isInlineAISessionActive_.peek() && !inlineAITask_.isValid()) {
    inlineAIController_->hide();
    return;
  }
  const auto& request = currentInlineAIRequest_.peek();
  // A panel over another app does not follow Notes in and out of the foreground.
  if (request && !request->source.isNote()) return;
  if (dependencies_.isNotesFrontmost()) {
    inlineAIController_->showPanel();
  } else {
    // Hides the panel but keeps the session, so the answer is there again when Notes comes back to
    // the front.
    inlineAIController_->hidePreservingSession();
  }
}

// --- Entry points --------------------------------------------------------------------------------

platform::Task<void> InlineAISession::startInlineAI(Skill skill,
                                                    NotesAccessibilityContext context) {
  auto self = shared_from_this();
  // Refers into context, which the coroutine holds by value, so it stays valid across the await
  // below.
  const auto& selected = context.selectedText;
  if (!selected || platform::isBlank(*selected) || !context.selectedTextFrame ||
      context.selectedTextFrame->isEmpty()) {
    // Nothing to run on: the toolbar that offered the skill goes away.
    dependencies_.closeFormattingToolbar();
    co_return;
  }
  const auto title = co_await dependencies_.currentNoteTitle();
  InlineAIRequest request{*selected, AISourceContext::note(title), context.selectedTextFrame, skill,
                          documentFor(skill)};
  // The run goes ahead even if the place of the selection cannot be pinned down. The target
  // becomes a real one when the focused element is a text area with at least one character
  // selected; a bare caret, with length 0, leaves it unavailable.
  InlineAIWriteBackTarget target{InlineAIWriteBackTarget::UnavailableNotesSelection{}};
  if (auto element = accessibilityMonitor_->notesFocusedElement()) {
    const auto role = readStringAttribute(*element, platform::AXAttribute::kRole).value;
    const auto range = readSelectedTextRange(*element);
    if (role == "AXTextArea" && range.error == AXError::success && range.value &&
        range.value->length >= 1) {
      target.value = InlineAISelectionIdentity{*element, *range.value};
    }
  }
  runInlineAI(std::move(request), context.windowFrame, std::move(target), true, std::nullopt,
              std::nullopt);
}

platform::Task<void> InlineAISession::submitInlineAIPrompt(std::string prompt,
                                                           NotesAccessibilityContext context) {
  auto self = shared_from_this();
  const auto instruction = platform::trimmed(prompt);
  // An empty prompt does nothing at all. It returns before startInlineAI, so the toolbar is not
  // closed either.
  if (instruction.empty()) co_return;
  co_await startInlineAI(customPromptSkill(instruction), std::move(context));
}

void InlineAISession::startInlineAI(Skill skill, SelectionPayload selection,
                                    std::optional<platform::Rect> replacementFrame) {
  // The model gets the trimmed selection, while the target keeps the payload as it came: " teh
  // cat\n" is sent as "teh cat". The Notes entry point, by contrast, sends its selection
  // unchanged.
  const auto selected = platform::trimmed(selection.selectedText);
  if (selected.empty()) return;
  InlineAIRequest request{
      selected, AISourceContext::externalApp(selection.sourceAppName, selection.sourceBundleID),
      selection.selectionRect, skill, documentFor(skill)};
  // Copied out first because the call below moves the selection, and the order in which C++
  // evaluates arguments is not fixed.
  const auto windowRect = selection.windowRect;
  runInlineAI(std::move(request), windowRect, InlineAIWriteBackTarget{std::move(selection)}, true,
              std::nullopt, replacementFrame);
}

void InlineAISession::submitSkillsLauncherPrompt(std::string prompt, SelectionPayload selection,
                                                 std::optional<platform::Rect> replacementFrame) {
  const auto instruction = platform::trimmed(prompt);
  if (instruction.empty()) return;
  startInlineAI(customPromptSkill(instruction), std::move(selection), replacementFrame);
}

// --- Session actions -----------------------------------------------------------------------------

platform::Rect InlineAISession::inlineAIFeedbackAnchor() {
  // Tries the most exact place first: the request's own anchor, the present selection in the Notes
  // editor, the editor's frame, the window frame kept for the session, the live Notes window, and
  // last the fallback.
  if (const auto& request = currentInlineAIRequest_.peek(); request && request->anchorRect) {
    return *request->anchorRect;
  }
  if (const auto editor = accessibilityMonitor_->resolveNotesEditorElement()) {
    const auto range = readSelectedTextRange(*editor);
    if (range.error == AXError::success && range.value) {
      if (auto bounds = boundsForRange(*editor, range.value->location, range.value->length)) {
        // Accessibility bounds use a different coordinate system from the screen rectangles
        // returned by the other branches.
        return convertAXRectToScreenRect(*bounds);
      }
    }
  }
  if (auto editorFrame = accessibilityMonitor_->readFocusedWindowContext().editorFrame)
    return *editorFrame;
  if (auto frame = currentInlineAINotesWindowFrame_.peek()) return *frame;
  if (auto window = accessibilityMonitor_->readNotesWindowFrame()) return *window;
  return dependencies_.fallbackAnchor();
}

void InlineAISession::showInlineAIFeedback(const std::string& message) {
  dependencies_.feedback->show(message, inlineAIFeedbackAnchor());
}

void InlineAISession::copyInlineAIResult(std::string text) {
  const auto trimmed = platform::trimmed(text);
  // With nothing to copy the session stays open and the pasteboard keeps its contents.
  if (trimmed.empty()) return;
  const auto message = platform::localized("Copied");
  auto& pasteboard = platform::Pasteboard::general();
  if (currentInlineAIResultPrefersRichText_.peek()) {
    MarkdownRichTextPasteboardWriter::writeRichText(trimmed, pasteboard);
  } else {
    pasteboard.clearContents();
    pasteboard.setString(trimmed, platform::Pasteboard::kString);
  }
  // Has to come before the session ends, because the feedback is anchored at the current request,
  // which ending the session clears.
  showInlineAIFeedback(message);
  endInlineAISession(false);
  setStatusMessage(message);
}

void InlineAISession::continueInlineAIInChat() {
  // Copied, not bound by reference, since the field is emptied further down.
  const auto request = currentInlineAIRequest_.peek();
  if (!request) return;
  const auto transcript = platform::trimmed(currentInlineAIAssistantTranscriptText_.peek());
  if (transcript.empty()) return;
  const auto mouse = platform::WindowServer::shared().mouseLocation();
  // Without an anchor the chat opens from the mouse position, given as a rectangle of zero size.
  const platform::Rect anchor =
      request->anchorRect ? *request->anchorRect : platform::Rect{mouse.x, mouse.y, 0, 0};
  dependencies_.continueInChat(*request, transcript, anchor);
  endInlineAISession(false);
  setStatusMessage(platform::localized("Inline AI conversation opened in chat"));
}

void InlineAISession::retryInlineAI(std::optional<std::string> model) {
  const auto request = currentInlineAIRequest_.peek();
  if (!request || !currentInlineAIWriteBackTarget_) return;
  const auto target = *currentInlineAIWriteBackTarget_;
  setStatusMessage(platform::localized("Retrying inline AI"));
  // Passes no window frame and no reset, which makes runInlineAI keep the stored frame and the
  // panel's place. With no model given, the service picks one as for a first run.
  runInlineAI(*request, std::nullopt, target, false, std::move(model), std::nullopt);
}

// --- Write-back ----------------------------------------------------------------------------------

platform::Task<void> InlineAISession::applyInlineAIWriteBack(bool insertBelow) {
  auto self = shared_from_this();
  // A copy, because the session can end or start another run while the write-back is suspended.
  const auto request = currentInlineAIRequest_.peek();
  if (!request || !currentInlineAIWriteBackTarget_) co_return;
  const auto outcome = co_await inlineAIWriteBack_->apply(
      {*currentInlineAIWriteBackTarget_, request->selectedText,
       currentInlineAIReplacementText_.peek(), currentInlineAIResultPrefersRichText_.peek(),
       insertBelow});
  using Kind = InlineAIWriteBackService::Outcome::Kind;
  switch (outcome.kind) {
    case Kind::nothingToWrite:
      break;
    case Kind::applied:
      endInlineAISession(false);
      setStatusMessage(outcome.message);
      // The text in Notes has changed, so the context read from it before the write is out of
      // date.
      if (outcome.wroteIntoNotes) accessibilityMonitor_->refreshContext(false);
      break;
    case Kind::copied:
      // Shown before the session ends, as in copyInlineAIResult, while the request can still
      // supply the anchor.
      showInlineAIFeedback(outcome.message);
      endInlineAISession(false);
      setStatusMessage(outcome.message);
      break;
    case Kind::failed:
      // The session stays open with its result, so the user can still copy the text or try again.
      inlineAIController_->updateWriteBackUnavailableMessage(outcome.message);
      setStatusMessage(outcome.message);
      break;
  }
}

void InlineAISession::followNotesContext(const NotesAccessibilityContext& context) {
  // Moves the panel along with the Notes window for requests that came from a note. A context
  // without a window frame leaves the panel where it is.
  if (const auto& request = currentInlineAIRequest_.peek();
      request && request->source.isNote() && context.windowFrame) {
    inlineAIController_->followNotesWindow(*context.windowFrame);
  }
}

}  // namespace ondrel
