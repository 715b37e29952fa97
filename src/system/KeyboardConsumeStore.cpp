/*
 * Decides, from a snapshot and one key event alone, whether the key is delivered and whether it is
 * swallowed. Both decisions test conditions in order and the first that applies wins: shortcut
 * recording, global shortcuts, Escape and open panels, then the rules for Notes itself. Delivery
 * has to be asked first, because the verdict on swallowing does not repeat its test for
 * command-like modifiers.
 */
#include "system/KeyboardConsumeStore.h"

#include "platform/desktop/Event.h"

namespace ondrel {

namespace {
namespace Modifier = platform::Modifier;
// Shift is left out on purpose, so that capitals typed in Notes still count as plain typing.
constexpr platform::ModifierFlags kCommandLikeFlags =
    Modifier::kControl | Modifier::kOption | Modifier::kCommand;

// An unset shortcut matches nothing. Flags outside the mask, such as Caps Lock, are dropped before
// the comparison, which is otherwise exact.
bool matches(const std::optional<QuickOpenKeyboardShortcut>& shortcut, const KeyInputEvent& event) {
  return shortcut && event.keyCode == shortcut->keyCode &&
         (event.modifierFlags & Modifier::kShortcutMask) == shortcut->modifierFlags;
}

bool isEscape(const KeyInputEvent& event) { return event.keyCode == platform::KeyCode::kEscape; }
}  // namespace

namespace {
bool globalMatch(const KeyboardConsumeSnapshot& s, const KeyInputEvent& e) {
  return matches(s.globalQuickOpenShortcut, e) || matches(s.assistantShortcut, e) ||
         matches(s.globalSkillsLauncherShortcut, e);
}
bool notesMatch(const KeyboardConsumeSnapshot& s, const KeyInputEvent& e) {
  return matches(s.commandPaletteShortcut, e) || matches(s.quickOpenShortcut, e);
}
// An unknown identifier counts as agreement: with Notes at 600, a target of 601 fails, while an
// event without a target passes.
bool isNotesProcess(const KeyboardConsumeSnapshot& s, const KeyInputEvent& e) {
  const auto agrees = [&](const std::optional<std::int32_t>& pid) {
    return !pid || !s.notesProcessIdentifier || *pid == *s.notesProcessIdentifier;
  };
  return agrees(e.keyboardFocusProcessIdentifier) && agrees(e.targetProcessIdentifier);
}
}  // namespace

bool KeyboardConsumeSnapshot::requiresEventTap() const {
  if (globalQuickOpenShortcut || assistantShortcut || globalSkillsLauncherShortcut) return true;
  return isNotesFrontmost || inlineAIShowing || inlineToolbarShowing ||
         inlineToolbarPromptFocused || skillsLauncherShowing;
}

bool KeyboardConsumeSnapshot::shouldDeliver(const KeyInputEvent& event) const {
  if (isRecordingShortcut) return false;
  if (globalMatch(*this, event)) return true;
  // Stands before the frontmost test, so Escape reaches these two panels while another application
  // is in front.
  if (isEscape(event) && (inlineAIShowing || skillsLauncherShowing)) return true;
  if (inlineToolbarPromptFocused) return isEscape(event);
  if (commandPalettePresented) return false;
  if (!isNotesFrontmost) return false;
  if (!isNotesProcess(*this, event)) return false;
  if (notesMatch(*this, event)) return true;
  if (isEscape(event) && inlineToolbarShowing) return true;
  return (event.modifierFlags & kCommandLikeFlags) == 0;
}

namespace {
enum class Verdict { pass, consume, consumeForSlashSession };

Verdict verdictOf(const KeyboardConsumeSnapshot& s, const KeyInputEvent& event) {
  if (s.isRecordingShortcut) return Verdict::pass;
  if (globalMatch(s, event)) return Verdict::consume;
  if (isEscape(event)) {
    if (s.inlineAIShowing || s.skillsLauncherShowing || s.inlineToolbarPromptFocused) {
      return Verdict::consume;
    }
    if (s.commandPalettePresented) return Verdict::pass;
  } else if (s.inlineToolbarPromptFocused || s.commandPalettePresented) {
    return Verdict::pass;
  }
  if (!s.isNotesFrontmost) return Verdict::pass;
  if (!isNotesProcess(s, event)) return Verdict::pass;
  if (notesMatch(s, event)) return Verdict::consume;
  if (isEscape(event) && s.inlineToolbarShowing) return Verdict::consume;
  if (!s.slashQueryActive || !s.isNotesTextAreaFocusedCached) return Verdict::pass;
  // Modifiers are not looked at here: Command-Return in a slash session gets a consuming verdict
  // too, and only shouldDeliver keeps it out.
  const bool sessionKey = isEscape(event) || event.keyCode == 36 || event.keyCode == 76 ||
                          event.keyCode == 125 || event.keyCode == 126;
  return sessionKey ? Verdict::consumeForSlashSession : Verdict::pass;
}
}  // namespace

bool KeyboardConsumeSnapshot::shouldConsume(const KeyInputEvent& event) const {
  return verdictOf(*this, event) != Verdict::pass;
}

bool KeyboardConsumeSnapshot::consumesForSlashSession(const KeyInputEvent& event) const {
  return verdictOf(*this, event) == Verdict::consumeForSlashSession;
}

}  // namespace ondrel
