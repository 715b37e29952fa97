/*
 * Records one keyboard shortcut for a chosen target. begin() installs event monitors and
 * notification observers, and each key press then goes through handleKeyDown(), which turns it
 * into a candidate and hands it to the caller's handler. A rejection is published and recording
 * goes on; an accepted candidate ends it. Every ending goes through cancel(), which also serves
 * clicks and the loss of focus. The callbacks hold the session weakly, so they do not keep it
 * alive.
 */
#include "settings/ShortcutRecordingSession.h"

#include <algorithm>

#include "platform/Localization.h"
#include "platform/desktop/Application.h"
#include "platform/desktop/Window.h"

namespace ondrel {

namespace {
using platform::Modifier::kShortcutMask;
namespace KeyCode = platform::KeyCode;
}  // namespace

std::string title(ShortcutRecordingTarget target) {
  switch (target) {
    case ShortcutRecordingTarget::commandPalette:
      return platform::localized("Command Palette");
    case ShortcutRecordingTarget::quickOpen:
      return platform::localized("Quick Open");
    case ShortcutRecordingTarget::globalQuickOpen:
      return platform::localized("Global Quick Open");
    case ShortcutRecordingTarget::globalSkillsLauncher:
      return platform::localized("Open Actions");
    case ShortcutRecordingTarget::assistant:
      return platform::localized("AI Assistant");
  }
  return {};
}

// Modifier symbols come first, then the key's label, as in ⌘K.
std::string shortcutDisplayText(const QuickOpenKeyboardShortcut& shortcut) {
  return modifierFlagsSymbols(shortcut.modifierFlags) + shortcut.keyLabel;
}

std::string ShortcutRejection::message() const {
  switch (kind) {
    case Case::missingModifier:
      return platform::localized("Shortcuts must include Command, Control, or Option.");
    case Case::reservedByAppMenu:
      return platform::localized("Shortcuts cannot use Command-Q or Command-Comma.");
    // The placeholders are filled in order, first the shortcut and then the target that holds it,
    // as in "⌘K is already used by Quick Open."
    case Case::inUse:
      return platform::localizedFormat("%@ is already used by %@.",
                                       {shortcutDisplayText(shortcut), title(target)});
  }
  return {};
}

std::shared_ptr<ShortcutRecordingSession> ShortcutRecordingSession::create() {
  return std::shared_ptr<ShortcutRecordingSession>(new ShortcutRecordingSession());
}

// Removes the monitors but does not call onRecordingChanged, unlike cancel().
ShortcutRecordingSession::~ShortcutRecordingSession() { removeMonitorsAndObservers(); }

// May be called while already recording: the old monitors go first, so a key press is never
// handled twice, and the new target and handler replace the old ones without the old handler being
// told.
void ShortcutRecordingSession::begin(ShortcutRecordingTarget target, Handler handler) {
  removeMonitorsAndObservers();
  target_.set(target);
  handler_ = std::move(handler);
  rejection_.set(std::nullopt);

  std::weak_ptr<ShortcutRecordingSession> weak = weak_from_this();
  auto& server = platform::WindowServer::shared();
  monitors_.push_back(server.addLocalMonitor(
      platform::EventMasks::kKeyDown,
      [weak](const platform::Event& event) -> std::optional<platform::Event> {
        if (auto self = weak.lock()) self->handleKeyDown(event);
        return std::nullopt;  // no key press reaches a window or menu while recording
      }));
  // A click ends the recording, but the event is passed on, so it still acts on whatever was
  // clicked.
  monitors_.push_back(server.addLocalMonitor(
      platform::EventMasks::kLeftMouseDown | platform::EventMasks::kRightMouseDown,
      [weak](const platform::Event& event) -> std::optional<platform::Event> {
        if (auto self = weak.lock()) self->cancel();
        return event;
      }));

  auto center = platform::NotificationCenter::defaultCenter();
  auto cancelOnNotification = [weak](const platform::Notification&) {
    if (auto self = weak.lock()) self->cancel();
  };
  observers_.push_back(center->addObserver(platform::Application::kDidResignActiveNotification,
                                           cancelOnNotification));
  if (auto key = platform::Application::shared().keyWindow()) {
    // Kept only to compare addresses; it is never dereferenced and does not keep the window alive.
    const platform::Window* keyWindow = key.get();
    observers_.push_back(center->addObserver(
        platform::Window::kDidResignKeyNotification,
        [weak, keyWindow](const platform::Notification& notification) {
          // The pointer form of any_cast gives null instead of throwing when the sender is of
          // another type. Other windows losing key status are ignored.
          const auto* sender = std::any_cast<const platform::Window*>(&notification.object);
          if (!sender || *sender != keyWindow) return;
          if (auto self = weak.lock()) self->cancel();
        }));
  }
  if (onRecordingChanged) onRecordingChanged();
}

// Can be called at any time, also twice. The target is emptied before onRecordingChanged runs, so
// the callback sees the finished state, and it runs only if a recording was really under way.
void ShortcutRecordingSession::cancel() {
  removeMonitorsAndObservers();
  const bool wasRecording = target_.peek().has_value();
  if (wasRecording) target_.set(std::nullopt);
  handler_ = nullptr;
  rejection_.set(std::nullopt);
  if (wasRecording && onRecordingChanged) onRecordingChanged();
}

void ShortcutRecordingSession::removeMonitorsAndObservers() {
  auto& server = platform::WindowServer::shared();
  // The list is emptied before the first removal, so an identifier is not removed twice.
  for (auto id : std::exchange(monitors_, {})) server.removeMonitor(id);
  observers_.clear();
}

void ShortcutRecordingSession::handleKeyDown(const platform::Event& event) {
  // A held key counts once; its repeats are ignored here, though the monitor still swallows them.
  if (!handler_ || event.isARepeat) return;
  const platform::ModifierFlags flags = event.modifierFlags & kShortcutMask;
  // Without modifiers, Return, Enter and Escape give up and the delete keys clear the shortcut by
  // passing no value. With a modifier the same keys are ordinary candidates. Other bare keys go on
  // to the handler, which decides about them.
  if (flags == 0) {
    switch (event.keyCode) {
      case KeyCode::kReturn:
      case KeyCode::kKeypadEnter:
      case KeyCode::kEscape:
        cancel();
        return;
      case KeyCode::kDelete:
      case KeyCode::kForwardDelete: {
        auto handler = handler_;  // the handler may end the recording
        handler(std::nullopt);
        cancel();
        return;
      }
      default:
        break;
    }
  }
  // Escape, Return and Delete report control characters, which would make an invisible label:
  // such keys take their name instead.
  platform::Event labelled = event;
  if (labelled.charactersIgnoringModifiers &&
      std::ranges::all_of(*labelled.charactersIgnoringModifiers, [](char c) {
        // The cast matters where char is signed: the UTF-8 bytes of é would be negative there and
        // pass for control characters. Escape (0x1b) and Delete (0x7f) do match.
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
      })) {
    labelled.charactersIgnoringModifiers.reset();
    labelled.characters.reset();
  }
  QuickOpenKeyboardShortcut candidate{event.keyCode, flags,
                                      QuickOpenKeyboardShortcut::keyLabelFor(labelled)};
  // Last resort for a key with no name or character: key code 10 would be shown as "Key 10".
  if (candidate.keyLabel.empty()) candidate.keyLabel = "Key " + std::to_string(event.keyCode);
  // Called through a copy, because a handler that calls cancel() clears handler_ while it is still
  // running.
  auto handler = handler_;
  if (auto rejection = handler(std::move(candidate))) {
    // The handler may have ended the recording itself; a message set then would stay behind with
    // no recording to belong to.
    if (isRecording()) rejection_.set(std::move(*rejection));
  } else {
    cancel();
  }
}

}  // namespace ondrel
