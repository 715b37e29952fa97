// The assistant's entry points: the note context captured at the caret through Accessibility, the
// snapshots the panel asks for (the quick one with the note's identity, the full one with its text
// and images read by AppleScript), opening the panel at once with a context that carries no text
// and handing the rest over in a follow-up only while that presentation lasts, the activation
// policy that follows the panel, and the menu and launcher entry points.
#include "assistant/AssistantFlow.h"

#include "notes/content/NoteContentParser.h"
#include "notes/interaction/NotesPresenceState.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/Application.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"
#include "system/AXReading.h"

namespace ondrel {

namespace {

platform::WallTime now() { return platform::Runtime::clock().wallNow(); }

// Pairs a context with an empty image list, for the paths that read no images from the note.
AINoteContextSnapshot withoutImages(AINoteContext context) { return {std::move(context), {}}; }

// Works on its own copy, so the caller's context keeps the selection and line that this one loses.
AINoteContext withoutSelectionAndLine(AINoteContext context) {
  context.selectedText.clear();
  context.currentLine.clear();
  return context;
}

}  // namespace

// Gathers the selection and the caret's line in separate steps, each falling back to an empty
// string, and then decides which application the result names. No script runs here, so noteText,
// noteID and noteTitle are left for the snapshot methods to fill.
AINoteContext AssistantFlow::accessibilityNoteContext() {
  std::string selectedText;
  std::string currentLine;
  if (auto element = accessibilityMonitor_->resolveNotesEditorElement()) {
    // AXSelectedText is tried first; when it is missing or empty, the selection is cut out of
    // AXValue instead. Accessibility ranges count UTF-16 units, not bytes of the std::string,
    // hence the UTF-16 helper. A range of length 0 is a bare caret and leaves the selection empty.
    if (auto selected = readStringAttribute(*element, "AXSelectedText").value;
        selected && !selected->empty()) {
      selectedText = *selected;
    } else {
      auto range = readSelectedTextRange(*element).value;
      auto value = readStringAttribute(*element, "AXValue").value;
      if (range && value && range->length > 0)
        selectedText = substringAtUTF16Range(*value, *range).value_or("");
    }
  }
  if (auto element = accessibilityMonitor_->resolveNotesEditorElement()) {
    auto range = readSelectedTextRange(*element).value;
    auto value = readStringAttribute(*element, "AXValue").value;
    if (range && value)
      currentLine = textBeforeCaretOnCurrentLine(*value, range->location).value_or("");
  }
  // With no line from the editor element, the monitor's last published context fills in, but just
  // while Notes is frontmost, so that a line published earlier is not attached to another
  // application.
  if (currentLine.empty() && dependencies_.isNotesFrontmost()) {
    const auto context = dependencies_.notesContext();
    if (context && context->currentLine) currentLine = *context->currentLine;
  }
  AINoteContext context;
  context.capturedAt = now();
  // With Notes in the background and nothing but blanks read, the context describes the frontmost
  // application, and the blank strings are not copied into it.
  if (!dependencies_.isNotesFrontmost() && platform::isBlank(selectedText) &&
      platform::isBlank(currentLine)) {
    context.appName = dependencies_.frontmostAppName();
    context.isAppleNotesActive = false;
    return context;
  }
  // Text may have been read from the Notes editor while another application is frontmost. The
  // context then names Apple Notes as the source of the text, while isAppleNotesActive still
  // reports false.
  context.appName =
      dependencies_.isNotesFrontmost() ? dependencies_.frontmostAppName() : "Apple Notes";
  context.isAppleNotesActive = dependencies_.isNotesFrontmost();
  context.selectedText = std::move(selectedText);
  context.currentLine = std::move(currentLine);
  return context;
}

AINoteContext AssistantFlow::frontmostApplicationNoteContext() const {
  AINoteContext context;
  context.appName = dependencies_.frontmostAppName();
  context.isAppleNotesActive = dependencies_.isNotesFrontmost();
  context.capturedAt = now();
  return context;
}

AINoteContextSnapshot AssistantFlow::makeNoteContextSnapshot(AINoteContext context) {
  // A selection narrows the context to itself: with "milk" selected on the line "Buy milk", the
  // snapshot keeps "milk" and loses the line. A selection of blanks alone does not count, so line
  // and note text stay.
  if (!platform::isBlank(context.selectedText)) {
    context.currentLine.clear();
    context.noteText.clear();
  }
  return withoutImages(std::move(context));
}

// Asked before the note is read by script, because AppleScript aimed at an application that is not
// running can launch it.
bool AssistantFlow::isNotesApplicationRunning() {
  return !platform::Workspace::shared().runningApplications(kNotesBundleIdentifier).empty();
}

// Adds the selected note's id and title to the Accessibility context. Each failure other than
// cancellation ends in the context as far as it is known, so callers need to handle a missing
// noteID but not a script error.
platform::Task<AINoteContext> AssistantFlow::noteContextWithIdentity(bool alwaysResolvesIdentity) {
  auto context = accessibilityNoteContext();
  if (!isNotesApplicationRunning()) co_return context;
  // Without the flag, the script is skipped when Notes is in the background and Accessibility
  // found no content, since nothing then ties the request to a note.
  if (!alwaysResolvesIdentity && !dependencies_.isNotesFrontmost() && !context.hasContent())
    co_return context;
  // A local copy of the service pointer keeps the service alive across the wait, and the code
  // after the wait works on locals alone. Callers drop their strong reference to the flow before
  // awaiting this task.
  auto content = dependencies_.notesContent;
  std::optional<NotesNoteMetadata> metadata;
  try {
    metadata = co_await content->selectedNoteMetadata();
  } catch (const platform::CancellationError&) {
    // Cancellation has to reach the awaiting task; the handler below would turn it into an
    // ordinary result.
    throw;
  } catch (...) {
    co_return context;
  }
  // No note, or one with a blank id, cannot be identified, so the title is not taken over either.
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

platform::Task<AINoteContextSnapshot> AssistantFlow::lightweightNoteContextSnapshot() {
  std::weak_ptr<AssistantFlow> weak = weak_from_this();
  auto identity = noteContextWithIdentity(true);
  co_return makeNoteContextSnapshot(co_await identity);
}

platform::Task<AINoteContextSnapshot> AssistantFlow::fullNoteContextSnapshot() {
  // Starts from the Accessibility context and adds the body read by script. The result does not
  // pass through makeNoteContextSnapshot, so a selection, the current line and the whole note text
  // can be present together.
  auto context = accessibilityNoteContext();
  if (!isNotesApplicationRunning()) co_return withoutImages(std::move(context));
  auto content = dependencies_.notesContent;
  std::optional<NotesNoteBody> body;
  // The fallback below awaits another task, and C++ does not allow co_await inside a catch
  // handler, so the handler just records the failure.
  bool readFailed = false;
  try {
    body = co_await content->selectedNoteBody();
  } catch (const platform::CancellationError&) {
    throw;
  } catch (...) {
    readFailed = true;
  }
  // A failed body read still tries for the note's identity, which is a separate request. A read
  // that succeeds but finds no note goes no further than the Accessibility context.
  if (readFailed) co_return withoutImages(co_await noteContextWithIdentity(true));
  if (!body) co_return withoutImages(std::move(context));
  context.noteID = body->id;
  if (!platform::isBlank(body->title)) {
    context.noteTitle = platform::trimmed(body->title);
    context.appName = "Apple Notes";
  }
  // The id and title set above survive an empty body.
  if (body->html.empty()) co_return withoutImages(std::move(context));
  auto parsed = NoteContentParser::parse(body->html, false);
  // A note made of images alone parses to empty text: noteText stays as it was, while the images
  // are still returned below.
  if (!parsed.text.empty()) {
    context.noteText = std::move(parsed.text);
    context.appName = "Apple Notes";
  }
  co_return AINoteContextSnapshot{std::move(context), std::move(parsed.images)};
}

// Each step can fail on its own (no editor, no range, no bounds), and each failure gives nullopt
// so the caller can choose its own fallback anchor. The bounds arrive in Accessibility coordinates
// and must be converted before they can place a window.
std::optional<platform::Rect> AssistantFlow::assistantAnchorAtCaret() {
  if (auto element = accessibilityMonitor_->resolveNotesEditorElement()) {
    if (auto range = readSelectedTextRange(*element).value) {
      if (auto bounds = boundsForRange(*element, range->location, range->length)) {
        return convertAXRectToScreenRect(*bounds);
      }
    }
  }
  return std::nullopt;
}

platform::Rect AssistantFlow::mouseAnchor() {
  // A rectangle without size: the anchor is the pointer's position itself.
  return {platform::WindowServer::shared().mouseLocation(), {}};
}

void AssistantFlow::offerAccessibilityNoteContext() {
  // Only an open panel: a hidden one takes its context when it opens, and an offer made before
  // would stand in for the whole note that opening reads.
  if (!aiPanelController_->isVisible()) return;
  aiPanelController_->updateAvailableNoteContext(accessibilityNoteContext());
}

void AssistantFlow::openAIAssistantPanel() {
  presentAIAssistantWithFollowUp(assistantAnchorAtCaret().value_or(mouseAnchor()));
}

void AssistantFlow::presentAIAssistantWithFollowUp(platform::Rect anchor, bool anchorIsLauncher) {
  // The panel comes up at once; the selection and the note's identity follow when Notes answers.
  const auto captured = makeNoteContextSnapshot(accessibilityNoteContext());
  const auto shown = withoutImages(withoutSelectionAndLine(captured.context));
  const auto presentation = showAIAssistantPanel(shown, true, anchor, anchorIsLauncher);
  // Decided from the capture made before the panel activates this application; by the time the
  // follow-up runs, Notes may no longer be frontmost.
  const bool resolvesIdentity =
      captured.context.isAppleNotesActive || captured.context.hasContent();
  std::weak_ptr<AssistantFlow> weak = weak_from_this();
  // At most one follow-up is current. Its predecessor is cancelled, and the presentation check
  // inside the task also drops a result that arrives in spite of that.
  aiAssistantFollowUpTask_.cancel();
  aiAssistantFollowUpTask_ = platform::spawnOnMain([weak, resolvesIdentity,
                                                    presentation]() -> platform::Task<void> {
    auto self = weak.lock();
    if (!self) co_return;
    // The flow is held just long enough to create the task, then released during the wait so that
    // a slow answer from Notes does not keep it alive. It must be locked again before the panel is
    // touched.
    auto identity = self->noteContextWithIdentity(resolvesIdentity);
    self.reset();
    auto context = co_await identity;
    self = weak.lock();
    if (!self) co_return;
    auto& panel = *self->aiPanelController_;
    // A result for an earlier presentation (the panel was hidden or shown again) is dropped.
    if (panel.presentationID() != presentation) co_return;
    const auto available = makeNoteContextSnapshot(std::move(context));
    // The panel's own context gains the identity but no selection or line; those are passed
    // separately as the available context. The full snapshot is requested last, once both are in
    // place.
    panel.applyNoteContextSnapshot(withoutImages(withoutSelectionAndLine(available.context)), true);
    panel.updateAvailableNoteContext(available.context);
    panel.requestFullSnapshotIfNeeded();
  });
}

std::string AssistantFlow::showAIAssistantPanel(const AINoteContextSnapshot& snapshot,
                                                bool allowsLauncherRetention,
                                                platform::Rect anchorRect, bool anchorIsLauncher) {
  // Retention is settled before activate, because it requires Notes to be the frontmost
  // application and activating this one changes that. anchorStaysBeside then reads the fresh
  // decision, so a launcher that was just hidden is not given room.
  updateAssistantLauncherRetention(allowsLauncherRetention);
  const bool anchorStaysBeside = anchorIsLauncher && retainsAILauncherForAssistant_.peek();
  auto& application = platform::Application::shared();
  application.setActivationPolicy(platform::ActivationPolicy::regular);
  application.activate(true);
  std::string presentation;
  // The block fills presentation by reference, so present has to run it before returning;
  // otherwise the identifier returned below would be empty.
  dependencies_.surfaces->present(Surface::assistant, [&] {
    presentation = aiPanelController_->showPanel(snapshot, anchorRect, anchorStaysBeside);
  });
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

void AssistantFlow::updateAssistantLauncherRetention(bool allowsRetention) {
  const auto frontmost = platform::Workspace::shared().frontmostApplication();
  // All conditions must hold, and the Workspace's own frontmost application has to agree with the
  // injected check. If one fails, the launcher is hidden here, so calling with allowsRetention
  // false, as the menu bar does, removes it.
  const bool retains = allowsRetention && dependencies_.isNotesFrontmost() &&
                       aiLauncherController_->isVisible() && frontmost &&
                       frontmost->bundleIdentifier == kNotesBundleIdentifier;
  retainsAILauncherForAssistant_.set(retains);
  if (!retains) aiLauncherController_->hide();
}

// Showing counts as a usage event and forces the regular policy, while hiding leaves the choice of
// policy to the callback.
void AssistantFlow::handleAIAssistantVisibilityChange(bool visible) {
  isAIAssistantVisible_.set(visible);
  if (!visible) {
    dependencies_.updateActivationPolicy();
    return;
  }
  dependencies_.opened();
  auto& application = platform::Application::shared();
  application.setActivationPolicy(platform::ActivationPolicy::regular);
  application.activate(true);
}

std::shared_ptr<AssistantFlow> AssistantFlow::create(Dependencies dependencies,
                                                     std::weak_ptr<FeatureFlowHost> host) {
  auto flow =
      std::shared_ptr<AssistantFlow>(new AssistantFlow(std::move(dependencies), std::move(host)));
  // The panel's callbacks hold the flow weakly, which needs it owned first.
  flow->installAssistantPanelCallbacks();
  return flow;
}

AssistantFlow::AssistantFlow(Dependencies dependencies, std::weak_ptr<FeatureFlowHost> host)
    : dependencies_(std::move(dependencies)),
      host_(std::move(host)),
      aiPanelController_(dependencies_.panel),
      aiLauncherController_(dependencies_.launcher),
      accessibilityMonitor_(dependencies_.accessibilityMonitor) {}

void AssistantFlow::setStatusMessage(std::string message) {
  if (auto host = host_.lock()) host->setStatusMessage(std::move(message));
}

void AssistantFlow::openAIAssistant() {
  ++aiAssistantOpenRequests_;
  openAIAssistantPanel();
}

void AssistantFlow::stop() { aiAssistantFollowUpTask_.cancel(); }

void AssistantFlow::installAssistantPanelCallbacks() {
  std::weak_ptr<AssistantFlow> weak = weak_from_this();
  auto& panel = *aiPanelController_;
  panel.onRequestNoteContextSnapshot = [weak]() -> platform::Task<AINoteContextSnapshot> {
    auto self = weak.lock();
    // The panel can outlive the flow, in which case it still gets a usable answer instead of an
    // error.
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
  panel.onAssistantMessageSent = dependencies_.messageSent;
  panel.onWebFetchCompleted = dependencies_.webFetchCompleted;
  panel.onVisibilityChanged = [weak](bool visible) {
    auto self = weak.lock();
    if (!self) return;
    self->handleAIAssistantVisibilityChange(visible);
    // The launcher kept beside the panel is decided again once the panel goes (its row says so).
    if (!visible) self->retainsAILauncherForAssistant_.set(false);
    self->dependencies_.surfaces->note(Surface::assistant);
  };
  panel.onKeyStatusChanged = [weak](bool isKey) {
    auto self = weak.lock();
    // When the panel takes the keyboard, a launcher that was not retained beside it is hidden.
    if (self && isKey && !self->retainsAILauncherForAssistant_.peek())
      self->aiLauncherController_->hide();
  };
}

AINoteContextSnapshot AssistantFlow::defaultAssistantSnapshot() {
  AINoteContext context;
  context.appName = "Apple Notes";
  context.isAppleNotesActive = true;
  context.capturedAt = now();
  return withoutImages(std::move(context));
}

// --- Menu and settings ---------------------------------------------------------------------------

void AssistantFlow::openAssistantFromMenuBar() {
  // The anchor falls back from the caret to the focused window's frame and then to the pointer.
  auto anchor = assistantAnchorAtCaret();
  if (!anchor) anchor = accessibilityMonitor_->readFocusedWindowContext().windowFrame;
  // The menu bar never reads the note: the panel names the frontmost application only.
  showAIAssistantPanel(withoutImages(frontmostApplicationNoteContext()), false,
                       anchor.value_or(mouseAnchor()));
}

void AssistantFlow::openAIAssistantFromLauncher() {
  // A panel that is already up gets no new capture, and its follow-up task is left running; just
  // the launcher's retention is decided again.
  if (aiPanelController_->isVisible()) {
    updateAssistantLauncherRetention(true);
    aiPanelController_->reassertPanelPresentation();
    return;
  }
  auto anchor = aiLauncherController_->currentFrame();
  // An empty frame means there is no capsule to sit beside, so the window or pointer anchor that
  // replaces it must not be flagged as the launcher.
  const bool atLauncher = !anchor.isEmpty();
  if (!atLauncher) {
    if (auto window = accessibilityMonitor_->readFocusedWindowContext().windowFrame) {
      anchor = *window;
    } else {
      anchor = mouseAnchor();
    }
  }
  presentAIAssistantWithFollowUp(anchor, atLauncher);
}

}  // namespace ondrel
