// The coordinator's assistant entry points: the note context captured at the caret through
// Accessibility, the snapshots the panel asks for (the quick one with the note's identity, the full
// one with its text and images read by AppleScript), opening the panel at once with a context that
// carries no text and handing the rest over in a follow-up only while that presentation lasts, the
// activation policy that follows the panel, and the menu and settings entry points.
#include "app/AppController.h"

#include "analytics/AnalyticsService.h"
#include "assistant/AIAssistantPanelController.h"
#include "notes/content/NoteContentParser.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/Application.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"
#include "preferences/FeatureSettings.h"
#include "system/AXReading.h"

namespace ondrel {

namespace {

platform::WallTime now() { return platform::Runtime::clock().wallNow(); }

// The braces fill the snapshot's two parts, the context and an empty image list. Taking the
// context by value lets a caller either move its own in or pass a copy and keep the original.
AINoteContextSnapshot withoutImages(AINoteContext context) { return {std::move(context), {}}; }

// The by-value parameter is a copy the function may edit, so the caller's context keeps its
// selection and line. The name, the note's identity and the capture time pass through unchanged.
AINoteContext withoutSelectionAndLine(AINoteContext context) {
  context.selectedText.clear();
  context.currentLine.clear();
  return context;
}

}  // namespace

// Reads the selection and the caret's line live from the Notes editor, then decides which
// application the context is credited to. Each read may fail on its own and leaves an empty
// string, so the result always has a capture time but possibly no text.
AINoteContext AppController::accessibilityNoteContext() {
  std::string selectedText;
  std::string currentLine;
  if (auto element = accessibilityMonitor_->resolveNotesEditorElement()) {
    if (auto selected = readStringAttribute(*element, "AXSelectedText").value;
        selected && !selected->empty()) {
      selectedText = *selected;
    } else {
      // Without a usable AXSelectedText the selection is cut out of the whole value. The range
      // counts UTF-16 units, not bytes: in "Hello world", location 6 and length 5 give "world". A
      // length of 0 is a bare caret and selects nothing.
      auto range = readSelectedTextRange(*element).value;
      auto value = readStringAttribute(*element, "AXValue").value;
      if (range && value && range->length > 0)
        selectedText = substringAtUTF16Range(*value, *range).value_or("");
    }
  }
  if (auto element = accessibilityMonitor_->resolveNotesEditorElement()) {
    // The line is taken up to the range's location. With a selection that is where the selection
    // begins, so the line holds the text leading up to it and not the selected text itself.
    auto range = readSelectedTextRange(*element).value;
    auto value = readStringAttribute(*element, "AXValue").value;
    if (range && value)
      currentLine = textBeforeCaretOnCurrentLine(*value, range->location).value_or("");
  }
  // The cached context stands in for a line that could not be read, or that is empty, only while
  // Notes is frontmost. Away from Notes it could describe an editor the person has already left.
  if (currentLine.empty() && isNotesFrontmost_.peek()) {
    const auto& context = notesAccessibilityContext_.peek();
    if (context && context->currentLine) currentLine = *context->currentLine;
  }
  AINoteContext context;
  context.capturedAt = now();
  // With Notes in the background and neither text worth using, the context names the frontmost
  // application and carries no text. A selection or line of spaces alone counts as blank here and
  // is dropped.
  if (!isNotesFrontmost_.peek() && platform::isBlank(selectedText) &&
      platform::isBlank(currentLine)) {
    context.appName = frontmostAppName_.peek();
    context.isAppleNotesActive = false;
    return context;
  }
  // Text found while Notes is in the background still came from its editor, so the context is
  // credited to Apple Notes although isAppleNotesActive stays false. The two fields can therefore
  // disagree on purpose.
  context.appName = isNotesFrontmost_.peek() ? frontmostAppName_.peek() : "Apple Notes";
  context.isAppleNotesActive = isNotesFrontmost_.peek();
  context.selectedText = std::move(selectedText);
  context.currentLine = std::move(currentLine);
  return context;
}

// Built from the coordinator's own observed state without asking Accessibility or Notes, so the
// context holds a name, a flag and a time but no text and no note identity.
AINoteContext AppController::frontmostApplicationNoteContext() const {
  AINoteContext context;
  context.appName = frontmostAppName_.peek();
  context.isAppleNotesActive = isNotesFrontmost_.peek();
  context.capturedAt = now();
  return context;
}

AINoteContextSnapshot AppController::makeNoteContextSnapshot(AINoteContext context) {
  // A selection wins over everything around it: with "budget" selected in the line "Plan the
  // budget", only "budget" is kept. A blank selection leaves the line and the note text in place.
  if (!platform::isBlank(context.selectedText)) {
    context.currentLine.clear();
    context.noteText.clear();
  }
  return withoutImages(std::move(context));
}

bool AppController::isNotesApplicationRunning() {
  return !platform::Workspace::shared().runningApplications(kNotesBundleIdentifier).empty();
}

// Adds the selected note's id and title to the accessibility context. Failure to get them is not
// an error for the caller, who still receives the text already read; only cancellation passes
// through.
platform::Task<AINoteContext> AppController::noteContextWithIdentity(bool alwaysResolvesIdentity) {
  auto context = accessibilityNoteContext();
  // Tested before anything is asked of Notes, since an application that is not running has no
  // selected note to report.
  if (!isNotesApplicationRunning()) co_return context;
  // Unless the caller insists, Notes is asked only when it is frontmost or when the context
  // already holds content from it.
  if (!alwaysResolvesIdentity && !isNotesFrontmost_.peek() && !context.hasContent())
    co_return context;
  // The local copy keeps the content reader alive while the coroutine is suspended. Past the await
  // the code touches only locals, not members of the coordinator.
  auto content = notesContent_;
  std::optional<NotesNoteMetadata> metadata;
  try {
    metadata = co_await content->selectedNoteMetadata();
  } catch (const platform::CancellationError&) {
    // Cancellation must leave as an exception. Caught by the handler below, it would turn a
    // cancelled request into an ordinary context that the caller goes on to use.
    throw;
  } catch (...) {
    co_return context;
  }
  // A blank id counts as no note at all, and its title is then ignored too. A valid id with a
  // blank title still sets the id, but leaves the title and application name as they were.
  if (!metadata || platform::isBlank(metadata->id)) {
    context.noteID.reset();
    co_return context;
  }
  context.noteID = metadata->id;
  if (!platform::isBlank(metadata->title)) {
    context.noteTitle = platform::trimmed(metadata->title);
    context.appName = "Apple Notes";
  }
  co_return context;
}

platform::Task<AINoteContextSnapshot> AppController::lightweightNoteContextSnapshot() {
  std::weak_ptr<AppController> weak = weak_from_this();
  auto identity = noteContextWithIdentity(true);
  co_return makeNoteContextSnapshot(co_await identity);
}

// Starts from the accessibility context and adds the note's identity, text and images as far as
// they can be had. Each early return hands over what was gathered up to that point, without
// images.
platform::Task<AINoteContextSnapshot> AppController::fullNoteContextSnapshot() {
  auto context = accessibilityNoteContext();
  if (!isNotesApplicationRunning()) co_return withoutImages(std::move(context));
  auto content = notesContent_;
  std::optional<NotesNoteBody> body;
  // The failure is only noted in the handler, because C++ does not allow co_await inside a catch
  // block and the fallback below has to await.
  bool readFailed = false;
  try {
    body = co_await content->selectedNoteBody();
  } catch (const platform::CancellationError&) {
    throw;
  } catch (...) {
    readFailed = true;
  }
  // A failed body read falls back to the identity alone, which starts again from a fresh
  // accessibility context. A read that succeeds but finds no body keeps the context captured at
  // the start.
  if (readFailed) co_return withoutImages(co_await noteContextWithIdentity(true));
  if (!body) co_return withoutImages(std::move(context));
  context.noteID = body->id;
  if (!platform::isBlank(body->title)) {
    context.noteTitle = platform::trimmed(body->title);
    context.appName = "Apple Notes";
  }
  // An empty body still yields the note's id and title, so the panel can name the note although
  // there is nothing to parse.
  if (body->html.empty()) co_return withoutImages(std::move(context));
  auto parsed = NoteContentParser::parse(body->html, false);
  // The text may come out empty while images were found, as in a note holding one picture. The
  // images are returned either way; only the text and the name depend on this test.
  if (!parsed.text.empty()) {
    context.noteText = std::move(parsed.text);
    context.appName = "Apple Notes";
  }
  // The selection and line stay beside the full note text here, unlike in makeNoteContextSnapshot,
  // which clears both line and note text once something is selected.
  co_return AINoteContextSnapshot{std::move(context), std::move(parsed.images)};
}

// Gives the screen rectangle of the selection or caret, or nothing when the editor, its range or
// the bounds cannot be read. Accessibility measures from the top left of the main screen, hence
// the conversion to screen coordinates.
std::optional<platform::Rect> AppController::assistantAnchorAtCaret() {
  if (auto element = accessibilityMonitor_->resolveNotesEditorElement()) {
    if (auto range = readSelectedTextRange(*element).value) {
      if (auto bounds = boundsForRange(*element, range->location, range->length)) {
        return convertAXRectToScreenRect(*bounds);
      }
    }
  }
  return std::nullopt;
}

// A rectangle of zero size at the pointer, the last resort of the openers when neither caret nor
// window gives a place.
platform::Rect AppController::mouseAnchor() {
  return {platform::WindowServer::shared().mouseLocation(), {}};
}

void AppController::openAIAssistantPanel() {
  presentAIAssistantWithFollowUp(assistantAnchorAtCaret().value_or(mouseAnchor()));
}

void AppController::presentAIAssistantWithFollowUp(platform::Rect anchor) {
  // The panel comes up at once; the selection and the note's identity follow when Notes answers.
  const auto captured = makeNoteContextSnapshot(accessibilityNoteContext());
  // The panel first gets a copy without selection and line, while captured keeps them for the
  // decision just below on whether to resolve the identity.
  const auto shown = withoutImages(withoutSelectionAndLine(captured.context));
  const auto presentation = showAIAssistantPanel(shown, true, anchor);
  // Decided from the state before the panel came up. Showing it activates our application, so by
  // the time the task runs Notes may no longer count as frontmost, and noteContextWithIdentity
  // would otherwise skip the lookup.
  const bool resolvesIdentity =
      captured.context.isAppleNotesActive || captured.context.hasContent();
  std::weak_ptr<AppController> weak = weak_from_this();
  // A new opening replaces the follow-up of the previous one, so at most one is wanted at a time.
  // The presentation check inside the task covers a result that arrives despite the cancellation.
  aiAssistantFollowUpTask_.cancel();
  aiAssistantFollowUpTask_ = platform::spawnOnMain([weak, resolvesIdentity,
                                                    presentation]() -> platform::Task<void> {
    auto self = weak.lock();
    if (!self) co_return;
    auto identity = self->noteContextWithIdentity(resolvesIdentity);
    // The strong reference is given up for the length of the wait, so a slow answer from Notes
    // does not keep the coordinator alive. It has to be locked again, and tested again,
    // afterwards.
    self.reset();
    auto context = co_await identity;
    self = weak.lock();
    if (!self) co_return;
    auto& panel = *self->aiPanelController_;
    // A result for an earlier presentation (the panel was hidden or shown again) is dropped.
    if (panel.presentationID() != presentation) co_return;
    const auto available = makeNoteContextSnapshot(std::move(context));
    // The shown context again goes without selection and line, while the next call offers the
    // complete one as available. The full snapshot is requested last, once the panel knows both.
    panel.applyNoteContextSnapshot(withoutImages(withoutSelectionAndLine(available.context)), true);
    panel.updateAvailableNoteContext(available.context);
    panel.requestFullSnapshotIfNeeded();
  });
}

std::string AppController::showAIAssistantPanel(const AINoteContextSnapshot& snapshot,
                                                bool allowsLauncherRetention,
                                                platform::Rect anchorRect) {
  // Must come before the activation below. Retention requires Notes to be the frontmost
  // application, and once our own application is active that test would fail and hide the
  // launcher.
  updateAssistantLauncherRetention(allowsLauncherRetention);
  auto& application = platform::Application::shared();
  application.setActivationPolicy(platform::ActivationPolicy::regular);
  application.activate(true);
  std::string presentation;
  // The lambda writes the presentation id through a reference to the local above, so it must run
  // before present returns. The id is what a follow-up later compares with the panel's current
  // one.
  surfaces_->present(Surface::assistant,
                     [&] { presentation = aiPanelController_->showPanel(snapshot, anchorRect); });
  if (!snapshot.context.hasContent()) {
    setStatusMessage(platform::localized("AI panel opened without note text"));
  } else if (!snapshot.images.empty()) {
    setStatusMessage(platform::localizedCount(snapshot.images.size(),
                                              "AI panel opened with note context and %lld image",
                                              "AI panel opened with note context and %lld images"));
  } else {
    setStatusMessage(platform::localized("AI panel opened with current note context"));
  }
  return presentation;
}

void AppController::updateAssistantLauncherRetention(bool allowsRetention) {
  const auto frontmost = platform::Workspace::shared().frontmostApplication();
  // Both the coordinator's own flag and the workspace's answer must say that Notes is in front,
  // and the launcher must be visible already. If one condition fails, the launcher is hidden at
  // once.
  const bool retains = allowsRetention && isNotesFrontmost_.peek() &&
                       aiLauncherController_->isVisible() && frontmost &&
                       frontmost->bundleIdentifier == kNotesBundleIdentifier;
  retainsAILauncherForAssistant_.set(retains);
  if (!retains) aiLauncherController_->hide();
}

void AppController::handleAIAssistantVisibilityChange(bool visible) {
  isAIAssistantVisible_.set(visible);
  // Hiding hands the activation policy back to the general rule, since other windows may still
  // need a regular application. Showing forces the regular policy before activating and counts one
  // opening.
  if (!visible) {
    updateActivationPolicy();
    return;
  }
  AnalyticsService::shared()->track(AnalyticsEvent::assistantOpened);
  auto& application = platform::Application::shared();
  application.setActivationPolicy(platform::ActivationPolicy::regular);
  application.activate(true);
}

void AppController::installAssistantPanelCallbacks() {
  // The coordinator holds the panel and the panel holds these callbacks, so a strong capture would
  // close a cycle and neither would be released.
  std::weak_ptr<AppController> weak = weak_from_this();
  auto& panel = *aiPanelController_;
  panel.onRequestNoteContextSnapshot = [weak]() -> platform::Task<AINoteContextSnapshot> {
    auto self = weak.lock();
    // A request that outlives the coordinator still gets a valid snapshot, built by a function
    // that needs no instance.
    if (!self) co_return defaultAssistantSnapshot();
    auto full = self->fullNoteContextSnapshot();
    self.reset();
    co_return co_await full;
  };
  panel.onRequestLightweightNoteContextSnapshot =
      [weak]() -> platform::Task<AINoteContextSnapshot> {
    auto self = weak.lock();
    if (!self) co_return defaultAssistantSnapshot();
    auto quick = self->lightweightNoteContextSnapshot();
    self.reset();
    co_return co_await quick;
  };
  panel.onAssistantMessageSent = [](AIProvider provider, const std::string& model) {
    AnalyticsService::shared()->track(
        AnalyticsEvent::assistantMessageSent,
        {{"provider", std::string(rawValue(provider))}, {"model", model}});
  };
  panel.onWebFetchCompleted = [](const std::map<std::string, std::string>& parameters) {
    AnalyticsService::shared()->track(AnalyticsEvent::webFetchCompleted, parameters);
  };
  panel.onVisibilityChanged = [weak](bool visible) {
    auto self = weak.lock();
    if (!self) return;
    self->handleAIAssistantVisibilityChange(visible);
    if (!visible) {
      // Retention ends with the panel and is cleared before the launcher is updated, so that the
      // update does not act on the old flag. Keyboard interception is recomputed last, for showing
      // as well as hiding.
      self->retainsAILauncherForAssistant_.set(false);
      self->updateAILauncher();
    }
    self->updateKeyboardInterception();
  };
  panel.onKeyStatusChanged = [weak](bool isKey) {
    auto self = weak.lock();
    if (self && isKey && !self->retainsAILauncherForAssistant_.peek())
      self->aiLauncherController_->hide();
  };
}

AINoteContextSnapshot AppController::defaultAssistantSnapshot() {
  AINoteContext context;
  context.appName = "Apple Notes";
  context.isAppleNotesActive = true;
  context.capturedAt = now();
  return withoutImages(std::move(context));
}

// --- Menu and settings ---------------------------------------------------------------------------

void AppController::openAssistantFromMenuBar() {
  // The anchor is looked for at the caret, then in the focused window's frame, then at the
  // pointer. Passing false for retention also hides the launcher.
  auto anchor = assistantAnchorAtCaret();
  if (!anchor) anchor = accessibilityMonitor_->readFocusedWindowContext().windowFrame;
  // The menu bar never reads the note: the panel names the frontmost application only.
  showAIAssistantPanel(withoutImages(frontmostApplicationNoteContext()), false,
                       anchor.value_or(mouseAnchor()));
}

void AppController::openAIAssistantFromLauncher() {
  // An open panel is brought forward again without a new snapshot, so its presentation id is not
  // renewed here and a follow-up under way is left running.
  if (aiPanelController_->isVisible()) {
    updateAssistantLauncherRetention(true);
    aiPanelController_->reassertPanelPresentation();
    return;
  }
  auto anchor = aiLauncherController_->currentFrame();
  // The launcher's frame can be empty, and then the focused window and finally the pointer serve
  // as anchor.
  if (anchor.isEmpty()) {
    if (auto window = accessibilityMonitor_->readFocusedWindowContext().windowFrame) {
      anchor = *window;
    } else {
      anchor = mouseAnchor();
    }
  }
  presentAIAssistantWithFollowUp(anchor);
}

void AppController::launchGlobalSkillsLauncher() {
  globalSkillsLauncherTask_.cancel();
  globalSkillsLauncherTask_ =
      platform::spawnOnMain([self = shared_from_this()]() -> platform::Task<void> {
        co_await self->openSkillsLauncherForExternalSelection();
      });
}

void AppController::applySettings() {
  // Retention is applied before the summary is read, so the published summary reflects the history
  // as it is after the change.
  aiPanelController_->applyChatHistoryRetention(loadChatHistoryRetention(*defaults_));
  chatHistorySummary_.set(aiPanelController_->chatHistorySummary());
}

platform::Task<std::optional<std::string>> AppController::currentNoteTitle() {
  // Members are read again after the await, so the coroutine keeps its own strong reference for as
  // long as it runs.
  auto self = shared_from_this();
  if (!currentNoteResolver_) co_return std::nullopt;
  std::optional<CurrentNoteResolution> resolution;
  try {
    resolution = co_await currentNoteResolver_->resolve(true);
  } catch (const platform::CancellationError&) {
    throw;
  } catch (...) {
    co_return std::nullopt;
  }
  if (!resolution || !lastResolvedNoteMetadata_ ||
      lastResolvedNoteMetadata_->id != resolution->noteID) {
    co_return std::nullopt;
  }
  co_return lastResolvedNoteMetadata_->title;
}

AIAssistantPanelController::InlineConversation AppController::inlineConversation(
    const InlineAIRequest& request, std::string answer, platform::Rect anchor) {
  using Conversation = AIAssistantPanelController::InlineConversation;
  Conversation conversation;
  conversation.selectedText = request.selectedText;
  if (const auto* note = std::get_if<AISourceContext::Note>(&request.source.value)) {
    conversation.source = Conversation::Note{note->title};
  } else {
    const auto& application = std::get<AISourceContext::ExternalApp>(request.source.value);
    conversation.source = Conversation::OtherApplication{application.name, application.bundleID};
  }
  conversation.skill = request.skill;
  conversation.answer = std::move(answer);
  // The chat sends the exchange's request again as history, so it keeps the inline run's own
  // instructions and the selection as its reference; a skill whose note does not parse has none.
  try {
    const auto input = InlineAIService::chatHandoffModelInput(request);
    conversation.turnInput =
        ChatTurnInput{input.taskInstructions, input.referenceContext, input.request, std::nullopt};
  } catch (const std::exception&) {
  }
  conversation.anchorRect = anchor;
  return conversation;
}

}  // namespace ondrel
