#include "system/KeyboardConsumeStore.h"

#include "platform/desktop/Event.h"

namespace ondrel {

namespace {
namespace Modifier = platform::Modifier;
constexpr platform::ModifierFlags kCommandLikeFlags =
    Modifier::kControl | Modifier::kOption | Modifier::kCommand;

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
  if (isEscape(event) && (inlineAIShowing || skillsLauncherShowing)) return true;
  if (inlineToolbarPromptFocused) return isEscape(event);
  if (commandPalettePresented) return false;
  if (!isNotesFrontmost) return false;
  if (!isNotesProcess(*this, event)) return false;
  if (notesMatch(*this, event)) return true;
  if (isEscape(event) && inlineToolbarShowing) return true;
  return (event.modifierFlags & kCommandLikeFlags) == 0;
}

bool KeyboardConsumeSnapshot::shouldConsume(const KeyInputEvent& event) const {
  if (isRecordingShortcut) return false;
  if (globalMatch(*this, event)) return true;
  if (isEscape(event)) {
    if (inlineAIShowing || skillsLauncherShowing || inlineToolbarPromptFocused) return true;
    if (commandPalettePresented) return false;
  } else if (inlineToolbarPromptFocused || commandPalettePresented) {
    return false;
  }
  if (!isNotesFrontmost) return false;
  if (!isNotesProcess(*this, event)) return false;
  if (notesMatch(*this, event)) return true;
  if (isEscape(event) && inlineToolbarShowing) return true;
  if (!slashQueryActive) return false;
  if (isEscape(event)) return isNotesTextAreaFocusedCached;
  if (!isNotesTextAreaFocusedCached) return false;
  return event.keyCode == 36 || event.keyCode == 76 || event.keyCode == 125 || event.keyCode == 126;
}

}  // namespace ondrel
