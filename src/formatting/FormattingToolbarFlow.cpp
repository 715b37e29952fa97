// The formatting toolbar flow: when the toolbar shows, the active formats it marks, refreshed from
// the Notes menus once the selection settles, and what its buttons do.
#include "formatting/FormattingToolbarFlow.h"

#include "formatting/InlineToolbarSelection.h"
#include "platform/Crypto.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "preferences/FeatureSettings.h"
#include "system/AXReading.h"

namespace ondrel {

using Action = InlineFormattingAction;
using C = NotesFormatCommand;

// Built in two steps because weak_from_this gives an empty pointer until a shared_ptr owns the
// object; callbacks installed from the constructor would never reach the flow.
std::shared_ptr<FormattingToolbarFlow> FormattingToolbarFlow::create(
    Dependencies dependencies, std::weak_ptr<FeatureFlowHost> host) {
  auto flow = std::shared_ptr<FormattingToolbarFlow>(
      new FormattingToolbarFlow(std::move(dependencies), std::move(host)));
  flow->installFormattingToolbarCallbacks();
  return flow;
}

// The parameter has been moved from by the time the later members are set, so they read
// dependencies_, which must be declared before them in the class.
FormattingToolbarFlow::FormattingToolbarFlow(Dependencies dependencies,
                                             std::weak_ptr<FeatureFlowHost> host)
    : dependencies_(std::move(dependencies)),
      host_(std::move(host)),
      inlineToolbarController_(dependencies_.toolbar),
      accessibilityMonitor_(dependencies_.accessibilityMonitor),
      notesFormatting_(dependencies_.notesFormatting),
      defaults_(dependencies_.defaults) {}

// The host is held weakly, and a message that comes after it is gone is dropped.
void FormattingToolbarFlow::setStatusMessage(std::string message) {
  if (auto host = host_.lock()) host->setStatusMessage(std::move(message));
}

// The flow holds the controller, so the callbacks stored in the controller hold the flow weakly;
// strong pointers would form a cycle that keeps both alive.
void FormattingToolbarFlow::installFormattingToolbarCallbacks() {
  inlineToolbarMenuStateRefreshID_ = platform::uuidV4String();
  // A selection made with the mouse is read as soon as the button comes up.
  std::weak_ptr<FormattingToolbarFlow> weak = weak_from_this();
  // The toolbar comes up after its appearance delay, or fades out: either way the surface table
  // hears of it once, then decides the launcher and the key interception again.
  inlineToolbarController_->onVisibilityChanged = [weak](bool) {
    if (auto self = weak.lock()) self->dependencies_.surfaces->note(Surface::formattingToolbar);
  };
  // Keys typed into the prompt belong to it: the key tap hears when it takes or gives them back.
  inlineToolbarController_->onPromptFocusChanged = [weak](bool) {
    if (auto self = weak.lock()) self->dependencies_.surfaces->note(Surface::formattingToolbar);
  };
  inlineToolbarController_->onSelectionInteractionEnded = [weak] {
    auto self = weak.lock();
    if (self && self->dependencies_.isNotesFrontmost())
      self->accessibilityMonitor_->refreshContext(false);
  };
}

// --- When the toolbar shows --------------------------------------------------------------------

void FormattingToolbarFlow::closeInlineToolbar() {
  resetInlineToolbarMenuState();
  // With the hold cleared, shouldPreserveInlineToolbarPosition answers false the next time the
  // toolbar is presented.
  inlineToolbarPreservePositionUntil_.reset();
  inlineToolbarPreservedSelection_.reset();
  inlineToolbarController_->hide(false);
}

// Decides in a fixed order: general conditions close the toolbar, an unsuitable selection
// schedules a hide, and a suppressed selection hides it at once. Otherwise the toolbar is shown
// with the formats known so far, and a read of the Notes menus may follow to correct them.
void FormattingToolbarFlow::refreshInlineToolbar(const NotesAccessibilityContext& context) {
  // Stored before any check, even when no toolbar results, because dismissal,
  // refreshForLastContext and the running menu read all compare against or reuse the latest
  // context.
  lastInlineToolbarContext_ = context;
  const auto identity = inlineToolbarSelectionIdentity(context);
  // A suppression lasts exactly as long as the selection stays the same.
  if (suppressedInlineToolbarSelection_ &&
      (!identity || !(*identity == *suppressedInlineToolbarSelection_))) {
    suppressedInlineToolbarSelection_.reset();
  }
  // Every path that ends without a toolbar also keeps the inline AI panel in step with Notes.
  if (dependencies_.surfaces->keepsLauncherAway() || !loadInlineToolbarEnabled(*defaults_) ||
      !dependencies_.isNotesFrontmost()) {
    closeInlineToolbar();
    dependencies_.syncInlineAIPanel();
    return;
  }
  if (!qualifiesForInlineToolbar(context)) {
    // Forgetting the identity means that selecting the same text again later asks for skills
    // again.
    lastSkillsSynchronizationSelectionIdentity_.reset();
    resetInlineToolbarMenuState();
    inlineToolbarController_->scheduleHide();
    dependencies_.syncInlineAIPanel();
    return;
  }
  // The check above has already dropped a suppression that belongs to another selection, so one
  // still present here applies to this one.
  if (suppressedInlineToolbarSelection_) {
    resetInlineToolbarMenuState();
    inlineToolbarController_->hide(false);
    dependencies_.syncInlineAIPanel();
    return;
  }
  // Each new selection looks for new skills once; the refresh brings the toolbar up to date.
  if (!sameIdentity(identity, lastSkillsSynchronizationSelectionIdentity_)) {
    // Recorded before the call, so a skills refresh that leads back into this method for the same
    // selection does not ask a second time.
    lastSkillsSynchronizationSelectionIdentity_ = identity;
    dependencies_.refreshSkills();
  }
  auto actions = enabledInlineToolbarActions(*defaults_);
  if (actions.empty()) {
    closeInlineToolbar();
    return;
  }
  // The marks are the union of both sources: with italic in the cache and bold in the context, the
  // toolbar first shows both.
  NotesFormatCommandSet active =
      inlineToolbarMenuStateCache_.cachedCommands(identity).value_or(NotesFormatCommandSet{});
  active.insert(context.selectedFormatCommands.begin(), context.selectedFormatCommands.end());
  // The frame is dereferenced without a check, so qualifiesForInlineToolbar must accept only
  // contexts that have one.
  presentInlineToolbar(context, actions, active, *context.selectedTextFrame);
  if (!inlineToolbarMenuStateCache_.needsRefresh(identity)) return;
  // This cancels the previous read and takes note of the new one in the cache. It has to come
  // before the ID and the task are set below, since it replaces both.
  beginInlineToolbarMenuStateRefresh(identity);
  inlineToolbarMenuStateRefreshID_ = platform::uuidV4String();
  // The task is stored in the flow and gets only a weak pointer to it. The ID it receives must
  // equal the member, because the task treats any difference as a sign that it is stale.
  inlineToolbarMenuStateTask_ = refreshInlineToolbarMenuState(
      weak_from_this(), inlineToolbarMenuStateRefreshID_, identity, context, std::move(actions),
      std::move(active), *context.selectedTextFrame);
}

// Gives the controller callbacks that carry their own copies of the context, and for the buttons
// the active commands. A click therefore works from what the toolbar was shown with, even if a
// newer context has been stored since.
void FormattingToolbarFlow::presentInlineToolbar(const NotesAccessibilityContext& context,
                                                 std::vector<InlineFormattingAction> actions,
                                                 NotesFormatCommandSet activeCommands,
                                                 platform::Rect selection) {
  auto [skills, isLoadingSkills] = dependencies_.offeredSkills();
  const bool preserve = shouldPreserveInlineToolbarPosition(context);
  std::weak_ptr<FormattingToolbarFlow> weak = weak_from_this();
  // applyInlineFormattingAction takes its arguments by value, so the coroutine keeps them even if
  // the controller replaces this callback while it runs.
  auto onSelect = [weak, activeCommands, context](Action action) {
    return applyInlineFormattingAction(action, weak, activeCommands, context);
  };
  auto onSelectSkill = [weak, context](const Skill& skill) {
    if (auto self = weak.lock()) self->dependencies_.startInlineAI(skill, context);
  };
  auto onSubmitPrompt = [weak, context](std::string prompt) {
    if (auto self = weak.lock()) self->dependencies_.submitPrompt(std::move(prompt), context);
  };
  // Opening is posted to the main executor instead of being done inside the callback, and the flow
  // is looked up again when the posted work runs.
  auto onOpenSkillSettings = [weak] {
    platform::postToMain([weak] {
      if (auto self = weak.lock()) self->dependencies_.openSkillSettings();
    });
  };
  inlineToolbarController_->show(selection, std::move(actions), std::move(activeCommands),
                                 std::move(skills), isLoadingSkills, preserve, std::move(onSelect),
                                 std::move(onSelectSkill), std::move(onSubmitPrompt),
                                 std::move(onOpenSkillSettings));
}

bool FormattingToolbarFlow::sameIdentity(const std::optional<SelectionIdentity>& a,
                                         const std::optional<SelectionIdentity>& b) {
  // Two missing identities count as the same selection; one missing and one present do not.
  if (!a || !b) return !a && !b;
  return *a == *b;
}

// Answers whether the toolbar may stay where it is, which needs a visible toolbar, an unexpired
// hold and an unchanged selection. A yes leaves the hold in place, so a second presentation within
// the time, such as the one after a menu read, stays put too. A no ends the hold.
bool FormattingToolbarFlow::shouldPreserveInlineToolbarPosition(
    const NotesAccessibilityContext& context) {
  const auto identity = inlineToolbarSelectionIdentity(context);
  if (inlineToolbarController_->isShowing() && inlineToolbarPreservePositionUntil_ &&
      identity.has_value() == inlineToolbarPreservedSelection_.has_value() &&
      (!identity || *identity == *inlineToolbarPreservedSelection_) &&
      platform::Runtime::clock().now() <= *inlineToolbarPreservePositionUntil_) {
    return true;
  }
  inlineToolbarPreservePositionUntil_.reset();
  inlineToolbarPreservedSelection_.reset();
  return false;
}

void FormattingToolbarFlow::dismissInlineToolbarForCurrentSelection() {
  // Without a last context, or with one that has no identity, nothing is suppressed and the
  // toolbar is merely closed.
  suppressedInlineToolbarSelection_ =
      lastInlineToolbarContext_ ? inlineToolbarSelectionIdentity(*lastInlineToolbarContext_)
                                : std::nullopt;
  closeInlineToolbar();
}

void FormattingToolbarFlow::refreshForLastContext() {
  // Runs the whole decision again, so this can hide the toolbar as well as show it. Before the
  // first context it does nothing.
  if (lastInlineToolbarContext_) refreshInlineToolbar(*lastInlineToolbarContext_);
}

void FormattingToolbarFlow::hideForNotesDeactivation() {
  resetInlineToolbarMenuState();
  inlineToolbarController_->hideForNotesDeactivation();
}

void FormattingToolbarFlow::stop() {
  resetInlineToolbarMenuState();
  inlineToolbarController_->hide(true);
}

// --- The active formats from the Notes menus ----------------------------------------------------

void FormattingToolbarFlow::resetInlineToolbarMenuState() {
  inlineToolbarMenuStateTask_.cancel();
  inlineToolbarMenuStateTask_ = {};
  // Cancelling alone may come too late for a read that has already finished waiting. The new ID
  // makes such a read fail its comparison, so it cannot write into the emptied cache.
  inlineToolbarMenuStateRefreshID_ = platform::uuidV4String();
  inlineToolbarMenuStateCache_ = {};
}

void FormattingToolbarFlow::beginInlineToolbarMenuStateRefresh(
    const std::optional<SelectionIdentity>& identity) {
  inlineToolbarMenuStateTask_.cancel();
  inlineToolbarMenuStateTask_ = {};
  inlineToolbarMenuStateRefreshID_ = platform::uuidV4String();
  // Unlike a reset, this keeps the cache object and tells it which selection is being read.
  inlineToolbarMenuStateCache_.beginRefresh(identity);
}

bool FormattingToolbarFlow::isInlineToolbarSelectionCurrent(
    const std::optional<SelectionIdentity>& identity) const {
  // The conditions for showing are tested again because the setting, the frontmost app or the
  // surfaces may have changed while a read was waiting.
  if (!loadInlineToolbarEnabled(*defaults_) || !dependencies_.isNotesFrontmost()) return false;
  if (dependencies_.surfaces->keepsLauncherAway()) return false;
  return sameIdentity(lastInlineToolbarContext_
                          ? inlineToolbarSelectionIdentity(*lastInlineToolbarContext_)
                          : std::nullopt,
                      identity);
}

void FormattingToolbarFlow::finishInlineToolbarMenuStateRefresh(
    const std::string& requestID, bool didStoreResult,
    const std::optional<SelectionIdentity>& identity) {
  // A stale refresh changes nothing.
  if (inlineToolbarMenuStateRefreshID_ != requestID) return;
  inlineToolbarMenuStateTask_ = {};
  // The cache was told of this read by beginRefresh, so a read that ends without a result has to
  // be withdrawn.
  if (!didStoreResult) inlineToolbarMenuStateCache_.abandonRefresh(identity);
}

// Waits out the debounce, checks that the read is still wanted, reads the menus, checks again,
// then stores the result and updates the toolbar if needed. The flow is not held during the sleep
// or the menu read, so a pending refresh does not keep it alive. Arguments are taken by value
// because the caller returns long before the end.
platform::Task<void> FormattingToolbarFlow::refreshInlineToolbarMenuState(
    std::weak_ptr<FormattingToolbarFlow> coordinator, std::string requestID,
    std::optional<SelectionIdentity> identity, NotesAccessibilityContext context,
    std::vector<InlineFormattingAction> actions, NotesFormatCommandSet shownCommands,
    platform::Rect selection) {
  platform::Duration debounce;
  {
    auto self = coordinator.lock();
    if (!self) co_return;
    debounce = kMenuStateDebounce;
  }
  // A burst of selection changes reads the menus once, for the last selection.
  try {
    // A cancelled sleep does not return from here; it falls through to the check below, which also
    // does the finishing.
    co_await platform::sleepFor(debounce);
  } catch (const platform::CancellationError&) {
  }
  bool didStoreResult = false;
  // Captures didStoreResult by reference, so it reports the value at the time of the call.
  auto finish = [&] {
    if (auto self = coordinator.lock())
      self->finishInlineToolbarMenuStateRefresh(requestID, didStoreResult, identity);
  };
  auto stillWanted = [&](FormattingToolbarFlow& self) {
    return self.inlineToolbarMenuStateRefreshID_ == requestID &&
           self.isInlineToolbarSelectionCurrent(identity);
  };
  std::shared_ptr<NotesFormattingService> formatting;
  std::int32_t process = 0;
  {
    auto self = coordinator.lock();
    if (!self) co_return;
    const auto notesProcess = self->dependencies_.notesProcessIdentifier();
    // Finishing is harmless for a stale read, since finishInlineToolbarMenuStateRefresh ignores an
    // ID that is no longer current.
    if (co_await platform::isCancelled() || !stillWanted(*self) || !notesProcess) {
      finish();
      co_return;
    }
    // The shared pointer keeps the service alive through the read even if the flow goes away
    // meanwhile.
    formatting = self->notesFormatting_;
    process = *notesProcess;
    ++self->inlineToolbarMenuStateReads_;
  }
  // Stays empty when the read is cancelled, which the check below treats like a read no longer
  // wanted.
  std::optional<NotesFormatCommandSet> read;
  try {
    read = co_await formatting->activeCommands(process);
  } catch (const platform::CancellationError&) {
  }
  auto self = coordinator.lock();
  if (!self) co_return;
  if (!read || co_await platform::isCancelled() || !stillWanted(*self)) {
    finish();
    co_return;
  }
  self->inlineToolbarMenuStateCache_.completeRefresh(identity, *read);
  didStoreResult = true;
  // Starts from the context and leaves out the earlier cached marks, so outdated ones disappear.
  // With bold in the context, italic from the cache and an empty read, the toolbar showed both,
  // the merged set is bold alone, and the toolbar is presented again.
  NotesFormatCommandSet merged = context.selectedFormatCommands;
  merged.insert(read->begin(), read->end());
  if (merged != shownCommands)
    self->presentInlineToolbar(context, std::move(actions), std::move(merged), selection);
  finish();
}

// --- What the buttons do -------------------------------------------------------------------------

std::string FormattingToolbarFlow::formattingStatusMessage(NotesFormatCommand command) {
  // There is no default case, so a compiler that warns about switches can point out a newly added
  // command. A value outside the list gives an empty message.
  switch (command) {
    case C::title:
      return platform::localized("Applied title command");
    case C::heading:
      return platform::localized("Applied heading command");
    case C::subheading:
      return platform::localized("Applied subheading command");
    case C::body:
      return platform::localized("Applied body command");
    case C::checklist:
      return platform::localized("Applied checklist command");
    case C::monostyled:
      return platform::localized("Applied monostyled command");
    case C::quote:
      return platform::localized("Applied quote command");
    case C::table:
      return platform::localized("Inserted table");
    case C::bold:
      return platform::localized("Applied bold");
    case C::italic:
      return platform::localized("Applied italic");
    case C::underline:
      return platform::localized("Applied underline");
    case C::strikethrough:
      return platform::localized("Applied strikethrough");
    case C::addLink:
      return platform::localized("Opened link editor");
    case C::bulletedList:
      return platform::localized("Applied bulleted list");
    case C::dashedList:
      return platform::localized("Applied dashed list");
    case C::numberedList:
      return platform::localized("Applied numbered list");
    case C::highlight:
      return platform::localized("Applied highlight");
  }
  return {};
}

namespace {

struct Shortcut {
  std::uint16_t keyCode;
  platform::ModifierFlags flags;
};

// The modifiers are part of the choice, as key code 11 shows: with Command and Shift it means
// body, with Command alone bold.
std::optional<Shortcut> formattingShortcut(NotesFormatCommand command) {
  constexpr auto cmd = platform::Modifier::kCommand;
  constexpr auto shiftCmd = platform::Modifier::kCommand | platform::Modifier::kShift;
  switch (command) {
    case C::title:
      return Shortcut{17, shiftCmd};
    case C::heading:
      return Shortcut{4, shiftCmd};
    case C::subheading:
      return Shortcut{38, shiftCmd};
    case C::body:
      return Shortcut{11, shiftCmd};
    case C::checklist:
      return Shortcut{37, shiftCmd};
    case C::monostyled:
      return Shortcut{46, shiftCmd};
    case C::quote:
      return Shortcut{39, cmd};
    case C::bold:
      return Shortcut{11, cmd};
    case C::italic:
      return Shortcut{34, cmd};
    case C::underline:
      return Shortcut{32, cmd};
    case C::addLink:
      return Shortcut{40, cmd};
    case C::bulletedList:
      return Shortcut{26, shiftCmd};
    case C::dashedList:
      return Shortcut{28, shiftCmd};
    case C::numberedList:
      return Shortcut{25, shiftCmd};
    case C::highlight:
      return Shortcut{14, shiftCmd};
    case C::table:
    case C::strikethrough:
      // These two have no shortcut and depend on the menu route in applyFormattingCommand.
      return std::nullopt;
  }
  return std::nullopt;
}

// Sorts actions by what follows them in applyInlineFormattingAction: true collapses the selection
// and keeps the toolbar away, false lets the toolbar return for more styles. The link action is
// handled before this is asked.
bool isParagraphAction(Action action) {
  switch (action) {
    case Action::title:
    case Action::heading:
    case Action::subheading:
    case Action::body:
    case Action::monostyled:
    case Action::quote:
    case Action::checklist:
    case Action::bulletedList:
    case Action::numberedList:
    case Action::table:
      return true;
    default:
      return false;
  }
}

// Waits without treating an interruption as an error: the caller checks for cancellation.
platform::Task<void> settle(std::chrono::milliseconds duration) {
  try {
    co_await platform::sleepFor(duration);
  } catch (const platform::CancellationError&) {
  }
}

}  // namespace

platform::Task<bool> FormattingToolbarFlow::applyFormattingCommand(InlineFormattingAction action,
                                                                   bool wasActive) {
  // Keeps the flow alive while the menu command is awaited.
  auto self = shared_from_this();
  const NotesFormatCommand command = formatCommandForApply(action, wasActive);
  // Stays as it is when neither route fits, so the action is reported as failed.
  NotesFormattingOutcome outcome = NotesFormattingOutcome::unavailable;
  const bool throughMenu =
      action == Action::addLink || action == Action::strikethrough || action == Action::table;
  // The route depends on the action, while the menu item, shortcut and status text come from the
  // command. The shortcut is tried when the command has no menu item kind, not when a menu attempt
  // fails.
  if (throughMenu && NotesFormattingService::menuItemKind(command)) {
    outcome = co_await notesFormatting_->applyThroughMenu(command);
  } else if (const auto shortcut = formattingShortcut(command)) {
    outcome = notesFormatting_->postFormattingShortcut(shortcut->keyCode, shortcut->flags);
  }
  if (!succeeded(outcome)) {
    setStatusMessage(platform::localized("Could not apply formatting"));
    co_return false;
  }
  setStatusMessage(formattingStatusMessage(command));
  co_return true;
}

// Focuses the editor, applies the command, then treats links, paragraph formats and inline styles
// differently. The result tells whether the command was applied: a cancellation before it gives
// false, one after it still gives true. The strong pointer taken first keeps the flow alive to the
// end.
platform::Task<bool> FormattingToolbarFlow::applyInlineFormattingAction(
    InlineFormattingAction action, std::weak_ptr<FormattingToolbarFlow> coordinator,
    NotesFormatCommandSet activeCommands, NotesAccessibilityContext context) {
  auto self = coordinator.lock();
  if (!self) co_return false;
  const auto cannotFocus = platform::localized("Could not focus Apple Notes");
  if (!self->accessibilityMonitor_->refocusNotesEditor()) {
    self->setStatusMessage(cannotFocus);
    co_return false;
  }
  // Gives the focus change time to take effect; the request above may have been accepted without
  // the text area having the focus yet.
  co_await settle(std::chrono::milliseconds(45));
  if (co_await platform::isCancelled()) co_return false;
  if (!self->accessibilityMonitor_->isNotesTextAreaFocused()) {
    self->setStatusMessage(cannotFocus);
    co_return false;
  }
  // Taken from the marks the toolbar was shown with, not from a new read of the menus.
  const bool wasActive = activeCommands.contains(formatCommand(action));
  if (!co_await self->applyFormattingCommand(action, wasActive)) co_return false;
  // Evaluated when called, so after a wait it uses the newest stored context.
  auto lastIdentity = [&] {
    return self->lastInlineToolbarContext_
               ? inlineToolbarSelectionIdentity(*self->lastInlineToolbarContext_)
               : std::nullopt;
  };
  if (action == Action::addLink) {
    // Notes' link editor keeps the focus; the toolbar stays away from this selection.
    self->suppressedInlineToolbarSelection_ = lastIdentity();
    self->resetInlineToolbarMenuState();
    co_return true;
  }
  if (isParagraphAction(action)) {
    // Notes gets time to format the whole selection before it is collapsed.
    co_await settle(std::chrono::milliseconds(90));
    if (co_await platform::isCancelled()) co_return true;
    if (auto editor = self->accessibilityMonitor_->resolveNotesEditorElement())
      collapseSelectionToEnd(*editor);
    // Covers refreshes that still report this selection; the first one with another identity lifts
    // the suppression.
    self->suppressedInlineToolbarSelection_ = lastIdentity();
    self->resetInlineToolbarMenuState();
    self->accessibilityMonitor_->refocusNotesEditor();
    co_return true;
  }
  // An inline style: the toolbar comes back where it was for the same selection, so several styles
  // can be applied in a row.
  self->accessibilityMonitor_->refocusNotesEditor();
  // Set before the context is refreshed below, so the resulting presentation can find the hold.
  // The 90 ms wait comes out of the 600 ms, which leaves about 510 ms for the toolbar to be shown
  // again in place.
  self->inlineToolbarPreservePositionUntil_ =
      platform::Runtime::clock().now() + std::chrono::milliseconds(600);
  self->inlineToolbarPreservedSelection_ = inlineToolbarSelectionIdentity(context);
  // The cached marks date from before this style was applied, so they are discarded.
  self->resetInlineToolbarMenuState();
  co_await settle(std::chrono::milliseconds(90));
  if (co_await platform::isCancelled()) co_return true;
  self->accessibilityMonitor_->refreshContext(false);
  self->accessibilityMonitor_->refocusNotesEditor();
  co_return true;
}

}  // namespace ondrel
