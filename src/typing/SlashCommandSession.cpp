// The slash-command session: "/" typed in the Notes editor opens a list beside the caret, filtered
// by the text typed after the slash; the arrows move the highlight, Return or a click runs the
// command (the typed token removed first), Escape closes it.
#include "typing/SlashCommandSession.h"

#include "analytics/AnalyticsService.h"
#include "platform/Localization.h"
#include "platform/Unicode.h"
#include "platform/UserDefaults.h"
#include "platform/async/Task.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/WindowServer.h"
#include "preferences/AppLanguage.h"
#include "preferences/AppSettings.h"
#include "preferences/FeatureSettings.h"
#include "skills/NoteTemplatePaste.h"
#include "system/AXReading.h"

namespace ondrel {

namespace {

// Each change of the query cancels the waiting presentation and starts this wait again, so keys
// typed at 0, 20 and 40 ms lead to one list at about 75 ms.
constexpr auto kSlashPresentationDelay = std::chrono::milliseconds(35);
constexpr std::uint16_t kReturn = 36;
constexpr std::uint16_t kKeypadEnter = 76;
constexpr std::uint16_t kDelete = 51;
constexpr std::uint16_t kEscape = 53;
constexpr std::uint16_t kDown = 125;
constexpr std::uint16_t kUp = 126;

using K = SlashCommandKind::Case;

// Doubles as the test for formatting commands: performSlashCommand sends a kind down the
// formatting path when this returns a value. runSlashFormattingCommand then dereferences the
// result unchecked, so it must be reached only through that test.
std::optional<InlineFormattingAction> formattingAction(K kind) {
  using A = InlineFormattingAction;
  switch (kind) {
    case K::formatTitle:
      return A::title;
    case K::formatHeading:
      return A::heading;
    case K::formatSubheading:
      return A::subheading;
    case K::formatBody:
      return A::body;
    case K::formatChecklist:
      return A::checklist;
    case K::formatBulletedList:
      return A::bulletedList;
    case K::formatNumberedList:
      return A::numberedList;
    case K::formatMonostyled:
      return A::monostyled;
    case K::formatQuote:
      return A::quote;
    case K::insertTable:
      return A::table;
    default:
      return std::nullopt;
  }
}

// Called only after the formatting or insertion reported success. The askAI path never gets here,
// so it is counted as triggered but not as completed.
void recordCompletion(const SlashCommand& command) {
  AnalyticsService::shared()->track(AnalyticsEvent::slashCommandCompleted,
                                    {{"command", std::string(command.kind.caseName())}});
  AnalyticsService::shared()->recordFirstNotesAction(FirstNotesAction::slashCommand,
                                                     *platform::UserDefaults::standard());
}

}  // namespace

namespace {
// With text selected, the range location is the start of the selection, so the result ends there.
// A failed read gives nullopt, which is not the same as an empty line.
std::optional<std::string> caretLineOf(const AXUIElement& editor) {
  const auto range = readSelectedTextRange(editor).value;
  const auto value = readStringAttribute(editor, "AXValue").value;
  if (!range || !value) return std::nullopt;
  return textBeforeCaretOnCurrentLine(*value, range->location);
}
}  // namespace

std::optional<std::string> readCaretLine(AccessibilityMonitor& monitor) {
  auto editor = monitor.resolveNotesEditorElement();
  if (!editor) return std::nullopt;
  return caretLineOf(*editor);
}

// Errs towards true: a focused element or a line that can't be read counts as a slash token. False
// is returned only when a line was read and holds no slash query.
bool isSlashTokenBeforeFocusedCaret(std::int32_t pid, std::chrono::nanoseconds timeout) {
  auto application = AXUIElement::application(pid);
  application.setMessagingTimeout(timeout);
  auto focused = readElementAttribute(application, platform::AXAttribute::kFocusedUIElement).value;
  if (!focused) return true;
  // The line is read from the focused element, not from the application, so the timeout has to be
  // set on this element too.
  focused->setMessagingTimeout(timeout);
  const auto line = caretLineOf(*focused);
  return !line || SlashCommand::queryOfLine(*line).has_value();
}

// The tasks and panel handlers hold the session through weak_from_this(), which yields a usable
// pointer only when a shared_ptr owns the object.
std::shared_ptr<SlashCommandSession> SlashCommandSession::create(
    Dependencies dependencies, std::weak_ptr<FeatureFlowHost> host) {
  return std::shared_ptr<SlashCommandSession>(
      new SlashCommandSession(std::move(dependencies), std::move(host)));
}

// The later members copy from the member dependencies_, because the parameter has already been
// moved from. That relies on the class declaring dependencies_ before them, since members are
// initialised in declaration order.
SlashCommandSession::SlashCommandSession(Dependencies dependencies,
                                         std::weak_ptr<FeatureFlowHost> host)
    : dependencies_(std::move(dependencies)),
      host_(std::move(host)),
      panel_(dependencies_.panel),
      accessibilityMonitor_(dependencies_.accessibilityMonitor),
      noteTemplateCache_(dependencies_.noteTemplates),
      defaults_(dependencies_.defaults) {}

void SlashCommandSession::setStatusMessage(std::string message) {
  if (auto host = host_.lock()) host->setStatusMessage(std::move(message));
}

AppLanguage SlashCommandSession::language() const {
  return resolveAppLanguage(*defaults_, dependencies_.preferredLanguages);
}

// An empty query is a live session, a bare slash with nothing after it; nullopt means no session.
// The list itself appears only after the presentation delay.
void SlashCommandSession::open() {
  storeSlashQuery(std::string());
  scheduleSlashCommandPanelPresentation();
}

// Follows a session but never starts one. A line that still holds a slash query updates the
// filter, and a line without one ends the session.
void SlashCommandSession::followLine(const std::string& line) {
  if (!slashQuery_.peek()) return;
  if (auto query = SlashCommand::queryOfLine(line)) {
    updateSlashQuery(*query);
  } else {
    reset();
    setStatusMessage(platform::localized("Slash command panel closed"));
  }
}

void SlashCommandSession::parkForNotesDeactivation() {
  // A presentation still waiting would otherwise show the list while Notes is in the background.
  // The query and the highlight stay, so the session goes on when Notes returns.
  slashPanelPresentationTask_.cancel();
  slashPanelPresentationTask_ = {};
  panel_->hideForNotesDeactivation();
}

void SlashCommandSession::restoreAfterNotesActivation() { panel_->restoreAfterNotesActivation(); }

void SlashCommandSession::stop() {
  // reset() leaves a running template refresh alone so that the next session can profit from it;
  // stopping the whole object has to cancel it here.
  templateRefreshTask_.cancel();
  templateRefreshTask_ = {};
  reset();
}

// Tells three cases apart: nullopt to "" opens, "" to "he" only replaces the text, and "he" to
// nullopt closes. nullopt over nullopt does nothing, so a repeated close doesn't dismiss the
// surface again.
void SlashCommandSession::storeSlashQuery(std::optional<std::string> query) {
  const bool wasOpen = isOpen();
  const bool opens = !wasOpen && query.has_value();
  const bool closes = wasOpen && !query.has_value();
  // Captures locals by reference and moves the query out, so it must run once and before this
  // function returns. presentSlashCommandPanel also reads the stored query straight after this
  // call. The opening and closing flags are worked out first because this changes what they depend
  // on.
  auto store = [&] {
    if (slashQuery_.peek() != query) slashQuery_.set(std::move(query));
  };
  // The key tap swallows the session's keys exactly while a session is open: opening and closing
  // go through the surface table, which decides the key interception and the launcher again.
  if (opens) {
    dependencies_.surfaces->present(Surface::slashList, store);
    return;
  }
  store();
  // The query is already cleared at this point, so whatever is decided again during the dismissal
  // finds no session.
  if (closes) dependencies_.surfaces->dismiss(Surface::slashList, false);
}

// Ends the session from any state and may be called when none is open. Clearing the
// synchronisation flag lets the next session ask for fresh templates. A template refresh in flight
// is not cancelled.
void SlashCommandSession::reset() {
  storeSlashQuery(std::nullopt);
  hasSynchronizedTemplatesForCurrentSlashSession_ = false;
  if (slashSelectedCommandID_.peek()) slashSelectedCommandID_.set(std::nullopt);
  if (slashScrollTargetID_.peek()) slashScrollTargetID_.set(std::nullopt);
  if (slashScrollAnchor_.peek()) slashScrollAnchor_.set(std::nullopt);
  clearSlashCommandCache();
  slashPanelPresentationTask_.cancel();
  slashPanelPresentationTask_ = {};
  panel_->hide();
}

void SlashCommandSession::clearSlashCommandCache() {
  cachedSlashCommands_.clear();
  // Emptying this key alone forces the next lookup to rebuild, because an empty optional equals no
  // query, not even "".
  cachedSlashCommandsQuery_.reset();
  cachedSlashCommandsLoadedAt_.reset();
  cachedSlashCommandsHasDatabaseAccess_.reset();
  cachedSlashCommandsLanguage_.reset();
}

void SlashCommandSession::handleKey(const KeyInputEvent& event) {
  switch (event.keyCode) {
    case kReturn:
    case kKeypadEnter:
      // The text in the note may differ from the stored query, so the line is read again before a
      // command is chosen. On false the session has already been closed and its message set.
      if (!syncSlashQueryFromCurrentLine()) return;
      if (auto command = selectedSlashCommand()) executeSlashCommand(*command);
      return;
    case kDelete:
      return;  // the deletion reaches Notes, and the next context re-reads the line
    case kEscape:
      reset();
      setStatusMessage(platform::localized("Slash command panel closed"));
      return;
    case kDown:
      moveSlashSelection(1, SlashCommandScrollAnchor::bottom);
      return;
    case kUp:
      moveSlashSelection(-1, SlashCommandScrollAnchor::top);
      return;
    default:
      break;
  }
  if (event.characters.empty()) return;
  // One line break or control character rejects the whole event: "a" followed by a newline leaves
  // the query as it was instead of adding the "a".
  for (char32_t c : unicode::scalars(event.characters)) {
    if (unicode::isLineBreak(c) || unicode::isControl(c)) return;
  }
  updateSlashQuery(slashQuery_.peek().value_or("") + event.characters);
}

// The same text can arrive twice, once from the key and again from the line read afterwards. The
// early return keeps the second arrival from clearing the highlight and restarting the delay. A
// changed query drops the highlight, so the first match of the new list gets it.
void SlashCommandSession::updateSlashQuery(const std::string& query) {
  if (slashQuery_.peek() == query) return;
  storeSlashQuery(query);
  slashSelectedCommandID_.set(std::nullopt);
  slashScrollTargetID_.set(std::nullopt);
  slashScrollAnchor_.set(std::nullopt);
  scheduleSlashCommandPanelPresentation();
}

void SlashCommandSession::scheduleSlashCommandPanelPresentation() {
  slashPanelPresentationTask_.cancel();
  slashPanelPresentationTask_ =
      platform::spawnOnMain([weak = weak_from_this()]() -> platform::Task<void> {
        try {
          co_await platform::sleepFor(kSlashPresentationDelay);
        } catch (const platform::CancellationError&) {
          co_return;
        }
        // Cancellation may come after the sleep has finished, when it no longer throws, so it is
        // checked again before the list is shown.
        if (co_await platform::isCancelled()) co_return;
        auto self = weak.lock();
        if (self && self->slashQuery_.peek()) self->presentSlashCommandPanel(std::nullopt);
      });
}

// nullopt keeps the current query, or opens a session with an empty one if there is none. Runs
// again for every filter change and after a template refresh, so it must work on a list that is
// already showing.
void SlashCommandSession::presentSlashCommandPanel(std::optional<std::string> query) {
  if (query) {
    storeSlashQuery(std::move(query));
  } else if (!slashQuery_.peek()) {
    storeSlashQuery(std::string());
  }
  const std::string q = *slashQuery_.peek();
  if (!hasSynchronizedTemplatesForCurrentSlashSession_) {
    // Set before the refresh starts and kept until reset(). A successful refresh calls this method
    // again, and without the flag that call would start another refresh, and so on without end.
    hasSynchronizedTemplatesForCurrentSlashSession_ = true;
    synchronizeTemplatesForSlashSession();
  }
  auto commands = slashCommands(q);
  auto selection = resolveSlashSelection(commands);
  const auto anchor = slashCommandAnchorRect(q);
  std::weak_ptr<SlashCommandSession> weak = weak_from_this();
  // Wraps a method as a panel handler. The panel keeps the handler, so it holds the session
  // weakly, and the command is copied into the task because the reference passed in may not live
  // that long.
  auto later = [weak](void (SlashCommandSession::*action)(const SlashCommand&)) {
    return [weak, action](const SlashCommand& command) {
      platform::spawnOnMain([weak, action, command]() -> platform::Task<void> {
        if (auto self = weak.lock()) ((*self).*action)(command);
        co_return;
      }).detach();
    };
  };
  panel_->show(std::move(commands), std::move(selection), slashScrollTargetID_.peek(),
               slashScrollAnchor_.peek(), anchor, later(&SlashCommandSession::executeSlashCommand),
               later(&SlashCommandSession::hoverSlashCommand));
}

// Returns false only after closing the session. If "he" is stored and the line now ends in
// "/head", the query becomes "head" and the highlight is dropped, so the caller gets the first
// match for "head". No presentation is scheduled, since the caller goes straight on to run a
// command.
bool SlashCommandSession::syncSlashQueryFromCurrentLine() {
  const auto line = readCaretLine(*accessibilityMonitor_);
  const auto query = line ? SlashCommand::queryOfLine(*line) : std::nullopt;
  if (!query) {
    reset();
    setStatusMessage(platform::localized("Slash command panel closed"));
    return false;
  }
  if (slashQuery_.peek() != query) {
    storeSlashQuery(query);
    slashSelectedCommandID_.set(std::nullopt);
    slashScrollTargetID_.set(std::nullopt);
    slashScrollAnchor_.set(std::nullopt);
  }
  return true;
}

// Return, the arrows and each presentation all ask for the list, so the last result is kept. It is
// reused only while the query, the template load time, the database access and the language all
// match; a finished refresh or a changed setting therefore rebuilds it.
std::vector<SlashCommand> SlashCommandSession::slashCommands(const std::string& query) {
  const auto language = this->language();
  const auto loadedAt = noteTemplateCache_->cache->cachedLoadedAt();
  const bool access = dependencies_.hasNotesDatabaseAccess();
  if (cachedSlashCommandsQuery_ == query && cachedSlashCommandsLoadedAt_ == loadedAt &&
      cachedSlashCommandsHasDatabaseAccess_ == access && cachedSlashCommandsLanguage_ == language) {
    return cachedSlashCommands_;
  }
  auto commands = SlashCommand::matchingBuiltIns(query, language);
  const auto& snapshot = noteTemplateCache_->cache->cachedValue();
  // Templates that are still cached stay out of the list while there is no database access.
  if (access && snapshot) {
    auto rows = SlashCommand::templateCommands(snapshot->templates, query);
    // Templates go after the built-in commands, so the default highlight, the first row, is a
    // built-in whenever one matches.
    commands.insert(commands.end(), std::make_move_iterator(rows.begin()),
                    std::make_move_iterator(rows.end()));
  }
  cachedSlashCommands_ = commands;
  cachedSlashCommandsQuery_ = query;
  cachedSlashCommandsLoadedAt_ = loadedAt;
  cachedSlashCommandsHasDatabaseAccess_ = access;
  cachedSlashCommandsLanguage_ = language;
  return commands;
}

// Keeps the highlight if its command is still listed, otherwise moves it to the first row and
// stores that. With "c" selected and a list of "a" and "b", the result is "a"; an empty list
// stores and returns nullopt.
std::optional<std::string> SlashCommandSession::resolveSlashSelection(
    const std::vector<SlashCommand>& commands) {
  const auto& selected = slashSelectedCommandID_.peek();
  if (selected && std::ranges::any_of(commands, [&](const auto& c) { return c.id == *selected; })) {
    return selected;
  }
  std::optional<std::string> first;
  if (!commands.empty()) first = commands.front().id;
  slashSelectedCommandID_.set(first);
  return first;
}

// Works from the query rather than from what the panel shows, so Return pressed before the delayed
// list appears still finds the first match. With no matches it returns nullopt and Return runs
// nothing.
std::optional<SlashCommand> SlashCommandSession::selectedSlashCommand() {
  const auto commands = slashCommands(slashQuery_.peek().value_or(""));
  const auto id = resolveSlashSelection(commands);
  for (const auto& command : commands) {
    if (command.id == id) return command;
  }
  return std::nullopt;
}

void SlashCommandSession::moveSlashSelection(int delta, SlashCommandScrollAnchor anchor) {
  const auto commands = slashCommands(slashQuery_.peek().value_or(""));
  if (commands.empty()) return;
  const auto id = resolveSlashSelection(commands);
  const int count = static_cast<int>(commands.size());
  int current = 0;
  for (int i = 0; i < count; ++i) {
    if (commands[static_cast<std::size_t>(i)].id == id) {
      current = i;
      break;
    }
  }
  // Wraps at both ends. The remainder of a negative number is negative in C++, hence the added
  // count: with 4 rows, up from row 0 gives -1, then 3; down from row 3 gives 4, then 0.
  const auto& next =
      commands[static_cast<std::size_t>(((current + delta) % count + count) % count)];
  slashSelectedCommandID_.set(next.id);
  slashScrollTargetID_.set(next.id);
  slashScrollAnchor_.set(anchor);
  panel_->updateSelection(next.id, next.id, anchor);
}

void SlashCommandSession::hoverSlashCommand(const SlashCommand& command) {
  // The hover arrives through a separate task, and the session may have ended in the meantime.
  if (!slashQuery_.peek()) return;
  // A row highlighted by the keyboard still has a scroll target, so hovering over it goes on to
  // clear that; otherwise a later presentation would pass the old target to the panel again.
  if (slashSelectedCommandID_.peek() == command.id && !slashScrollTargetID_.peek() &&
      !slashScrollAnchor_.peek()) {
    return;
  }
  slashSelectedCommandID_.set(command.id);
  slashScrollTargetID_.set(std::nullopt);
  slashScrollAnchor_.set(std::nullopt);
  panel_->selectHoveredCommand(command.id);
}

// Removes the typed token, closes the session, then runs the command. If the focus, the line or
// the editor no longer fits, the session closes and the note is left untouched.
void SlashCommandSession::executeSlashCommand(const SlashCommand& command) {
  if (!accessibilityMonitor_->isNotesTextAreaFocused()) {
    reset();
    return;
  }
  // Built before reset() clears the query. The removal counts UTF-16 units: "/he" is 3, and a
  // character outside the basic plane counts as 2.
  const std::string token = "/" + slashQuery_.peek().value_or("");
  const auto line = readCaretLine(*accessibilityMonitor_);
  auto editor = accessibilityMonitor_->resolveNotesEditorElement();
  // The removal goes by length alone, so the text before the caret must be exactly this token, or
  // other text of the note would be deleted.
  if (!line || !line->ends_with(token) || !editor) {
    reset();
    return;
  }
  // A command run over a token still in the note would insert beside it: a failed removal stops
  // here and says so.
  const bool removed = replaceTextBeforeCaret(
      *editor, static_cast<std::int64_t>(unicode::toUtf16(token).size()), "");
  reset();
  if (!removed) {
    setStatusMessage(platform::localized("Could not remove slash command"));
    return;
  }
  performSlashCommand(command);
}

// Tries several sources and always returns a rectangle. Once text follows the slash, the bounds of
// the whole token are preferred to those of the caret.
platform::Rect SlashCommandSession::slashCommandAnchorRect(const std::string& query) {
  auto caret = [&]() -> std::optional<platform::Rect> {
    auto editor = accessibilityMonitor_->resolveNotesEditorElement();
    if (!editor) return std::nullopt;
    const auto range = readSelectedTextRange(*editor).value;
    if (!range) return std::nullopt;
    const auto bounds = boundsForRange(*editor, range->location, range->length);
    if (!bounds) return std::nullopt;
    return convertAXRectToScreenRect(*bounds);
  };
  std::optional<platform::Rect> rect;
  // A bare slash is placed by the caret first. For "he" the request below covers 3 units, the
  // extra one being the slash.
  if (query.empty()) rect = caret();
  if (!rect) {
    rect = accessibilityMonitor_->notesEditor()->boundsOfTextBeforeCaret(
        static_cast<std::int64_t>(unicode::toUtf16(query).size()) + 1);
  }
  if (!rect) rect = caret();
  if (rect) return *rect;
  // Last resort when no bounds can be read: an empty rectangle at the pointer, so the list still
  // opens somewhere on screen.
  const auto mouse = platform::WindowServer::shared().mouseLocation();
  return platform::Rect{mouse.x, mouse.y, 0, 0};
}

void SlashCommandSession::synchronizeTemplatesForSlashSession() {
  // One refresh at a time. A refresh left over from an earlier session serves this one too,
  // because on success it presents whichever session is open by then.
  if (!dependencies_.hasNotesDatabaseAccess() || templateRefreshTask_.isValid()) return;
  templateRefreshTask_ = platform::spawnOnMain([weak = weak_from_this()]() -> platform::Task<void> {
    std::shared_ptr<NoteTemplateCache> cache;
    // Only the cache is held during the wait, so a long refresh doesn't keep the session object
    // alive.
    if (auto self = weak.lock()) cache = self->noteTemplateCache_;
    if (!cache) co_return;
    bool refreshed = true;
    try {
      (void)co_await cache->cache->synchronize(false);
    } catch (...) {
      refreshed = false;  // the list stays as it was; the next session asks again
    }
    auto self = weak.lock();
    if (!self) co_return;
    // Frees the slot, after a failure as well; a finished task left here could keep the next
    // session from refreshing.
    self->templateRefreshTask_ = {};
    if (refreshed && self->slashQuery_.peek()) self->presentSlashCommandPanel(std::nullopt);
  });
}

// Runs after the token is gone and the session is closed. The trigger is recorded at once, while
// completion waits for the result. Formatting, templates and the assistant each return early; the
// rest of the method builds date and time text, with the plain date as the default.
void SlashCommandSession::performSlashCommand(const SlashCommand& command) {
  const std::string caseName(command.kind.caseName());
  AnalyticsService::shared()->track(AnalyticsEvent::slashCommandTriggered, {{"command", caseName}});
  std::weak_ptr<SlashCommandSession> weak = weak_from_this();
  const auto kind = command.kind.kind;
  if (formattingAction(kind)) {
    platform::spawnOnMain([weak, command]() -> platform::Task<void> {
      co_await runSlashFormattingCommand(weak, command);
    }).detach();
    return;
  }
  if (kind == K::insertTemplate && command.kind.noteTemplate) {
    platform::spawnOnMain([weak, command]() -> platform::Task<void> {
      auto self = weak.lock();
      if (self && co_await self->insertTemplate(*command.kind.noteTemplate)) {
        recordCompletion(command);
      }
    }).detach();
    return;
  }
  if (kind == K::askAI) {
    platform::spawnOnMain([weak]() -> platform::Task<void> {
      if (auto self = weak.lock()) self->dependencies_.openAssistant();
      co_return;
    }).detach();
    return;
  }
  const auto language = this->language();
  const auto datePattern = std::string(rawValue(allowedTemplateDateFormat(
      loadTemplateDateFormat(*defaults_, settings::kSlashCommandDateFormat,
                             rawValue(TemplateDateFormat::monthDayYear)),
      language)));
  const auto timePattern = std::string(rawValue(loadTemplateTimeFormat(
      *defaults_, settings::kSlashCommandTimeFormat, rawValue(TemplateTimeFormat::twelveHour))));
  std::string pattern = datePattern;
  std::string success = "Inserted date", failure = "Could not insert date";
  if (kind == K::insertTime) {
    pattern = timePattern;
    success = "Inserted time";
    failure = "Could not insert time";
  } else if (kind == K::insertDateTime) {
    pattern = datePattern + " " + timePattern;
    success = "Inserted date and time";
    failure = "Could not insert date and time";
  }
  // Formatted before the task is spawned, so the text carries the time at which the command was
  // run, not the time of the paste.
  auto text = NoteTemplatePasteService::formatDate(platform::Runtime::clock().wallNow(), pattern,
                                                   formattingLocaleIdentifier(language));
  platform::spawnOnMain([weak, command, text, success, failure]() -> platform::Task<void> {
    auto self = weak.lock();
    if (self && co_await self->insertTextIntoNotes(text, platform::localized(success),
                                                   platform::localized(failure))) {
      recordCompletion(command);
    }
  }).detach();
}

// Takes its arguments by value because the coroutine can outlive the caller's copies. The locked
// pointer keeps the session alive until the formatting has finished.
platform::Task<void> SlashCommandSession::runSlashFormattingCommand(
    std::weak_ptr<SlashCommandSession> weak, SlashCommand command) {
  auto self = weak.lock();
  if (!self) co_return;
  // Table goes through the Notes menu item, as the toolbar's does; the rest by shortcut.
  if (co_await self->dependencies_.applyFormatting(*formattingAction(command.kind.kind))) {
    recordCompletion(command);
  }
}

platform::Task<bool> SlashCommandSession::insertTemplate(NoteTemplate noteTemplate) {
  auto self = shared_from_this();
  // Only a template without HTML is looked up. An empty result or an exception leaves the template
  // as it was passed in.
  if (!noteTemplate.html) {
    try {
      if (auto rich = co_await NoteTemplateCache::richTemplate(noteTemplateCache_, noteTemplate)) {
        noteTemplate = std::move(*rich);
      }
    } catch (...) {
      // A failed lookup is no failure: the template is pasted as it is.
    }
  }
  bool pasted = false;
  // Checked after the lookup, because the user may have left the note while it was running.
  // Without focus nothing is pasted and the failure message is shown.
  if (accessibilityMonitor_->isNotesTextAreaFocused()) {
    pasted = co_await NoteTemplatePasteService::pasteTemplate(
        std::move(noteTemplate), dependencies_.pasteboardRestoration,
        platform::Pasteboard::general(), *defaults_,
        std::string(formattingLocaleIdentifier(language())));
  }
  setStatusMessage(platform::localized(pasted ? "Inserted template" : "Could not insert template"));
  co_return pasted;
}

// Reports the outcome twice: as a status message for the user and as the result, on which the
// caller decides whether to record a completion. Lost focus counts as a failed paste.
platform::Task<bool> SlashCommandSession::insertTextIntoNotes(std::string text,
                                                              std::string successMessage,
                                                              std::string failureMessage) {
  auto self = shared_from_this();
  bool pasted = false;
  if (accessibilityMonitor_->isNotesTextAreaFocused()) {
    pasted = co_await NoteTemplatePasteService::pastePayload(
        NoteTemplatePastePayload{std::nullopt, std::nullopt, std::move(text)},
        dependencies_.pasteboardRestoration, platform::Pasteboard::general());
  }
  setStatusMessage(pasted ? std::move(successMessage) : std::move(failureMessage));
  co_return pasted;
}

}  // namespace ondrel
