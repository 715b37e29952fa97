#pragma once
// What the key-event tap decides from. The tap runs on a thread of its own and must decide,
// synchronously and for every key-down, whether the key goes to the coordinator and whether it is
// swallowed; it cannot ask the main thread. The coordinator therefore keeps one immutable value,
// `KeyboardConsumeSnapshot`, with everything the decision needs, and replaces it whole under the
// store's lock whenever an input changes; the tap copies it under the same lock and decides on the
// copy. The lock is held only for the copy or the replacement.
#include <cstdint>
#include <mutex>
#include <optional>

#include "notes/interaction/KeyInputEvent.h"
#include "notes/interaction/QuickOpenKeyboardShortcut.h"

namespace ondrel {

struct KeyboardConsumeSnapshot {
  std::optional<QuickOpenKeyboardShortcut> commandPaletteShortcut;  // acts only inside Notes
  std::optional<QuickOpenKeyboardShortcut> quickOpenShortcut;       // acts only inside Notes
  std::optional<QuickOpenKeyboardShortcut> globalQuickOpenShortcut;
  std::optional<QuickOpenKeyboardShortcut> assistantShortcut;
  std::optional<QuickOpenKeyboardShortcut> globalSkillsLauncherShortcut;
  bool isNotesFrontmost = false;
  std::optional<std::int32_t> notesProcessIdentifier;
  bool isNotesTextAreaFocusedCached = false;
  bool slashQueryActive = false;
  bool inlineAIShowing = false;
  bool inlineToolbarShowing = false;
  bool inlineToolbarPromptFocused = false;
  bool skillsLauncherShowing = false;
  bool commandPalettePresented = false;
  bool isRecordingShortcut = false;

  // Whether the system-wide key tap is needed at all.
  bool requiresEventTap() const;
  // Whether the key goes to the coordinator's key handler (asked first).
  bool shouldDeliver(const KeyInputEvent& event) const;
  // Whether the key is swallowed (asked only for a delivered key).
  bool shouldConsume(const KeyInputEvent& event) const;
  // Whether it is swallowed only because a slash session is open (Return, Enter, the arrows,
  // Escape): the session's state comes from keys the main thread has handled, which may lag
  // behind the keys that already passed, so a caller can check the line first.
  bool consumesForSlashSession(const KeyInputEvent& event) const;
  bool operator==(const KeyboardConsumeSnapshot&) const = default;
};

class KeyboardConsumeStore {
 public:
  KeyboardConsumeSnapshot snapshot() const {
    std::lock_guard lock(mutex_);
    return snapshot_;
  }
  void replace(KeyboardConsumeSnapshot snapshot) {
    std::lock_guard lock(mutex_);
    snapshot_ = std::move(snapshot);
  }

 private:
  mutable std::mutex mutex_;
  KeyboardConsumeSnapshot snapshot_;
};

// The file behind the executable, to notice that it was replaced while the program runs.
struct ExecutableFileIdentity {
  std::int32_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const ExecutableFileIdentity&) const = default;
};

}  // namespace ondrel
