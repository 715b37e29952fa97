// Typing triggers in the Notes editor: the key dispatch's slash and trigger steps, the caret line's
// road of the triggers, and the edit that turns a typed prefix into Notes formatting.
#include "typing/TypingTriggers.h"

#include "platform/Crypto.h"
#include "platform/Localization.h"
#include "platform/Unicode.h"
#include "platform/UserDefaults.h"
#include "platform/async/Runtime.h"
#include "platform/async/Task.h"
#include "platform/desktop/Accessibility.h"
#include "preferences/FeatureSettings.h"
#include "system/AXReading.h"

namespace ondrel {

namespace {

// Five attempts have four waits between them, so a trigger waits for its text for about 48 ms
// before it is dropped.
constexpr auto kMarkdownTriggerRetryDelay = std::chrono::milliseconds(12);
constexpr int kMarkdownTriggerRetryLimit = 5;

struct TriggerShortcut {
  std::uint16_t keyCode;
  platform::ModifierFlags flags;
};

// The Notes shortcut of each formatting kind a typed prefix applies.
std::optional<TriggerShortcut> triggerShortcut(TriggerKind kind) {
  constexpr auto shiftCmd = platform::Modifier::kCommand | platform::Modifier::kShift;
  switch (kind) {
    case TriggerKind::title:
      return TriggerShortcut{17, shiftCmd};
    case TriggerKind::heading:
      return TriggerShortcut{4, shiftCmd};
    case TriggerKind::subheading:
      return TriggerShortcut{38, shiftCmd};
    case TriggerKind::checklist:
      return TriggerShortcut{37, shiftCmd};
    case TriggerKind::monostyled:
      return TriggerShortcut{46, shiftCmd};
    case TriggerKind::quote:
      return TriggerShortcut{39, platform::Modifier::kCommand};
    // These two have no shortcut, which also makes isFormattingKind false for them and keeps them
    // off the key road in handleKey.
    case TriggerKind::slashCommand:
    case TriggerKind::noteLink:
      return std::nullopt;
  }
  return std::nullopt;
}

bool isFormattingKind(TriggerKind kind) { return triggerShortcut(kind).has_value(); }

// The UTF-16 units of the last `characters` user-perceived characters of `line`: Accessibility
// edits count units, the trigger tables characters.
std::int64_t utf16CountOfLastCharacters(std::string_view line, int characters) {
  // The boundaries include both ends of the line, so n characters give n + 1 offsets. For "a"
  // followed by a four-byte emoji they are 0, 1 and 5; the last character starts at byte 1 and
  // counts as 2 units. A count larger than the line is cut to the whole line.
  const auto bounds = unicode::graphemeBoundaries(line);
  const std::size_t count = bounds.empty() ? 0 : bounds.size() - 1;
  const std::size_t keep = std::min<std::size_t>(count, static_cast<std::size_t>(characters));
  const std::size_t start = bounds.empty() ? 0 : bounds[count - keep];
  return static_cast<std::int64_t>(unicode::toUtf16(line.substr(start)).size());
}

// The slash opens its session straight from the key, without the trigger engine, so the event
// published through lastTrigger_ is built here.
TriggerEvent slashTriggerEvent() {
  return TriggerEvent{platform::uuidV4String(),
                      TriggerKind::slashCommand,
                      "/",
                      "/",
                      0,
                      platform::Runtime::clock().wallNow()};
}

}  // namespace

std::shared_ptr<TypingTriggers> TypingTriggers::create(Dependencies dependencies,
                                                       std::weak_ptr<FeatureFlowHost> host) {
  // The constructor is private, so std::make_shared cannot reach it; shared ownership is required
  // because scheduleMarkdownTrigger calls weak_from_this.
  return std::shared_ptr<TypingTriggers>(
      new TypingTriggers(std::move(dependencies), std::move(host)));
}

// The later members copy from dependencies_, not from the parameter, which has been moved from by
// then. This relies on dependencies_ being declared before them in the class.
TypingTriggers::TypingTriggers(Dependencies dependencies, std::weak_ptr<FeatureFlowHost> host)
    : dependencies_(std::move(dependencies)),
      host_(std::move(host)),
      slash_(dependencies_.slash),
      accessibilityMonitor_(dependencies_.accessibilityMonitor),
      defaults_(dependencies_.defaults) {}

void TypingTriggers::setStatusMessage(std::string message) {
  if (auto host = host_.lock()) host->setStatusMessage(std::move(message));
}

// An open session comes first and ends the dispatch, so its keys never reach the trigger engine.
// If the text area has lost the focus, the key closes the session instead of being handled.
void TypingTriggers::handleKey(const KeyInputEvent& event) {
  const bool textArea = dependencies_.isNotesTextAreaFocused();
  if (slash_->isOpen()) {
    if (textArea) {
      slash_->handleKey(event);
    } else {
      slash_->reset();
    }
    return;
  }
  if (loadSlashCommandsEnabled(*defaults_) && event.characters == "/") {
    if (!textArea) return;
    keyTypedSinceContext_ = true;
    slash_->open();
    lastTrigger_.set(slashTriggerEvent());
    setStatusMessage(platform::localized("Slash command panel opened"));
    return;
  }
  if (!loadMarkdownTriggersEnabled(*defaults_) || !textArea) return;
  keyTypedSinceContext_ = true;
  auto triggered =
      markdownEngine_.handleKey(event, loadFullWidthMarkdownTriggersEnabled(*defaults_));
  // A note link found by the engine is dropped here; it is converted from the caret line in
  // handleContext.
  if (!triggered || !isFormattingKind(triggered->kind)) return;
  lastTrigger_.set(triggered);
  // With the remembered line gone, the next context may schedule the same trigger again. That
  // cancels a task still pending, so the two do not run side by side.
  lastAccessibilityTriggerLine_.set(std::nullopt);
  scheduleMarkdownTrigger(std::move(*triggered));
}

void TypingTriggers::handleContext(const NotesAccessibilityContext& context, bool textArea) {
  // Taken before any early return, so a key counts for one context only and cannot make a later
  // caret move look like typing.
  const bool typed = std::exchange(keyTypedSinceContext_, false);
  const std::string previousLine = observedCurrentLine_.peek();
  if (!textArea || !context.currentLine || !dependencies_.isNotesFrontmost()) {
    observedCurrentLine_.set(std::string());
    lastAccessibilityTriggerLine_.set(std::nullopt);
    slash_->reset();
    return;
  }
  const std::string& line = *context.currentLine;
  observedCurrentLine_.set(line);
  // Runs ahead of the Markdown setting's check, so the slash query follows the line even with
  // Markdown triggers turned off.
  slash_->followLine(line);
  if (!loadMarkdownTriggersEnabled(*defaults_)) {
    lastAccessibilityTriggerLine_.set(std::nullopt);
    return;
  }
  auto triggered =
      MarkdownTriggerEngine::matchTrigger(line, loadFullWidthMarkdownTriggersEnabled(*defaults_));
  if (!triggered || triggered->kind == TriggerKind::slashCommand) {
    lastAccessibilityTriggerLine_.set(std::nullopt);
    return;
  }
  // A line already acted on is skipped, since a further context can report it again before the
  // edit shows. The memory is cleared once the line no longer holds a Markdown trigger.
  if (lastAccessibilityTriggerLine_.peek() == line) return;
  // Only text just typed converts: a caret put after an existing prefix by a click, or a line that
  // did not grow at its end, is left as it is.
  const bool grewAtEnd = line.size() > previousLine.size() && line.starts_with(previousLine);
  if (!typed || !grewAtEnd) return;
  lastAccessibilityTriggerLine_.set(line);
  lastTrigger_.set(triggered);
  // A note link is a plain text replacement, made at once with no shortcut and no retries.
  if (triggered->kind == TriggerKind::noteLink) {
    replaceNoteLinkTrigger(*triggered);
  } else {
    scheduleMarkdownTrigger(std::move(*triggered));
  }
}

void TypingTriggers::scheduleMarkdownTrigger(TriggerEvent event) {
  markdownTriggerTask_.cancel();
  // If task 1 is replaced by task 2, task 1 finds 2 in the counter when it ends and leaves the
  // field alone. Clearing the field otherwise is what turns hasMarkdownTriggerTask false again.
  const int generation = ++markdownTriggerGeneration_;
  markdownTriggerTask_ = platform::spawnOnMain(
      [weak = weak_from_this(), event = std::move(event), generation]() -> platform::Task<void> {
        co_await applyMarkdownTrigger(weak, event);
        // A task a newer trigger replaced leaves the field to its successor.
        auto self = weak.lock();
        if (self && self->markdownTriggerGeneration_ == generation) self->markdownTriggerTask_ = {};
      });
}

platform::Task<void> TypingTriggers::applyMarkdownTrigger(std::weak_ptr<TypingTriggers> weak,
                                                          TriggerEvent event) {
  const std::string bareInput = platform::trimmed(event.triggerInput);
  for (int attempt = 0; attempt < kMarkdownTriggerRetryLimit; ++attempt) {
    // A cancelled task returns without clearing the engine's typed line, which may already belong
    // to a newer trigger. The other ways of giving up break out of the loop and clear it at the
    // end.
    if (co_await platform::isCancelled()) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    if (!platform::Accessibility::isProcessTrusted() ||
        !self->accessibilityMonitor_->isNotesTextAreaFocused()) {
      break;
    }
    const auto line = readCaretLine(*self->accessibilityMonitor_);
    // A prefix is enough, because more text may have been typed after the trigger by the time the
    // line is read.
    if (line && line->starts_with(event.triggerInput)) {
      // One attempt reads, removes and posts without suspending: a newer trigger that cancels
      // this task can never see half of it.
      const std::string status = platform::localized("Markdown trigger: ") + event.text;
      // A failed removal has already set its own status, and no shortcut is posted after it.
      if (!self->removeMarkdownTrigger(event, *line)) break;
      const auto shortcut = triggerShortcut(event.kind);
      const auto outcome = shortcut ? self->dependencies_.notesFormatting->postFormattingShortcut(
                                          shortcut->keyCode, shortcut->flags)
                                    : NotesFormattingOutcome::unavailable;
      self->setStatusMessage(
          succeeded(outcome) ? status : platform::localized("Could not apply formatting"));
      self->markdownEngine_.clearCurrentLine();
      co_return;
    }
    // The typed Space may not have reached the editor yet; anything else is not this trigger.
    if (line && !line->starts_with(bareInput)) break;
    // The strong reference is released before the wait, so a sleeping task does not keep the
    // triggers alive.
    self.reset();
    if (attempt + 1 == kMarkdownTriggerRetryLimit) break;
    try {
      co_await platform::sleepFor(kMarkdownTriggerRetryDelay);
    } catch (const platform::CancellationError&) {
      co_return;
    }
  }
  if (auto self = weak.lock()) self->markdownEngine_.clearCurrentLine();
}

// With nothing after the prefix, the characters before the caret are deleted by count. Otherwise
// the line's prefix is replaced by the remainder: input "x " on the line "x abc" leaves "abc".
// Without an editor element nothing is edited, and the failure status is set.
bool TypingTriggers::removeMarkdownTrigger(const TriggerEvent& event, const std::string& line) {
  bool removed = false;
  if (line.starts_with(event.triggerInput)) {
    const std::string rest = line.substr(event.triggerInput.size());
    if (auto editor = accessibilityMonitor_->resolveNotesEditorElement()) {
      removed = rest.empty()
                    ? replaceTextBeforeCaret(
                          *editor, utf16CountOfLastCharacters(line, event.charactersToRemove), "")
                    : replaceCurrentLinePrefix(*editor, rest);
    }
  }
  if (!removed) setStatusMessage(platform::localized("Could not remove markdown trigger"));
  return removed;
}

// Reads the line afresh instead of relying on the context's copy, and makes a single attempt: a
// missing editor, an unreadable line or a moved caret ends in the failure status.
void TypingTriggers::replaceNoteLinkTrigger(const TriggerEvent& event) {
  auto editor = accessibilityMonitor_->resolveNotesEditorElement();
  const auto line = readCaretLine(*accessibilityMonitor_);
  // The pair is replaced only while it is still what stands before the caret.
  const bool replaced =
      editor && line && line->ends_with(event.triggerInput) &&
      replaceTextBeforeCaret(*editor, utf16CountOfLastCharacters(*line, event.charactersToRemove),
                             ">>");
  setStatusMessage(replaced ? platform::localized("Note link trigger: ") + event.text
                            : platform::localized("Could not replace note link trigger"));
}

void TypingTriggers::stop() {
  // Cancelling lets a task that is waiting between attempts return without touching the editor
  // again.
  markdownTriggerTask_.cancel();
  markdownTriggerTask_ = {};
  slash_->stop();
  markdownEngine_.clearCurrentLine();
}

}  // namespace ondrel
