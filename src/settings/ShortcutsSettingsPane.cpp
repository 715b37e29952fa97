/*
 * Maps each shortcut target to its stored key and default, checks a recorded candidate against the
 * rules and the other targets, and builds the pane that ties these to the recording session. A key
 * press reaches recordShortcut through the handler that a row gives to the session, and an
 * accepted one goes straight into the user defaults. The coordinator is told indirectly: the body
 * gathers the raw stored values, and a change in that list makes it reload its shortcuts. Rows,
 * checks and clash warnings all read through resolvedShortcut, so they compare the same resolved
 * values.
 */
#include "settings/ShortcutsSettingsPane.h"

#include "platform/Localization.h"
#include "preferences/AppSettings.h"
#include "preferences/FeatureSettings.h"
#include "preferences/ShortcutSettings.h"
#include "settings/SettingsHost.h"

namespace ondrel {

using namespace ui;
using platform::Modifier::kCommand;
using platform::Modifier::kControl;
using platform::Modifier::kOption;

const char* shortcutSettingsKey(ShortcutRecordingTarget target) {
  switch (target) {
    case ShortcutRecordingTarget::commandPalette:
      return settings::kCommandPaletteShortcut;
    case ShortcutRecordingTarget::quickOpen:
      return settings::kQuickOpenShortcut;
    case ShortcutRecordingTarget::globalQuickOpen:
      return settings::kGlobalQuickOpenShortcut;
    case ShortcutRecordingTarget::globalSkillsLauncher:
      return settings::kGlobalSkillsLauncherShortcut;
    case ShortcutRecordingTarget::assistant:
      return settings::kAssistantShortcut;
  }
  // Reached only by a value outside the enumeration. The switch has no default label, so a
  // compiler that checks enum switches can point out a new target without a case.
  return "";
}

std::string_view defaultShortcutStoredForm(ShortcutRecordingTarget target) {
  switch (target) {
    case ShortcutRecordingTarget::commandPalette:
      return kDefaultCommandPaletteShortcut;
    case ShortcutRecordingTarget::quickOpen:
      return kDefaultQuickOpenShortcut;
    case ShortcutRecordingTarget::globalQuickOpen:
      return kDefaultGlobalQuickOpenShortcut;
    case ShortcutRecordingTarget::globalSkillsLauncher:
      return kDefaultGlobalSkillsLauncherShortcut;
    case ShortcutRecordingTarget::assistant:
      return "";
  }
  return "";
}

// The assistant has a loader of its own; the other four targets share loadShortcut, which takes
// their key and default. nullopt means that the target has no shortcut.
std::optional<QuickOpenKeyboardShortcut> resolvedShortcut(const platform::UserDefaults& defaults,
                                                          ShortcutRecordingTarget target) {
  if (target == ShortcutRecordingTarget::assistant) return loadAssistantShortcut(defaults);
  return loadShortcut(defaults, shortcutSettingsKey(target), defaultShortcutStoredForm(target));
}

// The first check that fails is answered with nothing written. For example, with Command-K held by
// the command palette, Command-K recorded for Quick Open passes the modifier and menu checks, then
// matches in the loop and comes back as inUse naming the command palette.
std::optional<ShortcutRejection> recordShortcut(
    platform::UserDefaults& defaults, ShortcutRecordingTarget target,
    std::optional<QuickOpenKeyboardShortcut> candidate) {
  // Clearing skips the checks and writes an empty string instead of removing the key, which keeps
  // a cleared shortcut distinct from one that was never stored.
  if (!candidate) {
    defaults.set(shortcutSettingsKey(target), std::string());
    return std::nullopt;
  }
  const auto flags = candidate->modifierFlags;
  // Shift is not in the mask, so Shift with a letter is refused as if it had no modifier.
  if ((flags & (kCommand | kControl | kOption)) == 0) return ShortcutRejection::missingModifier();
  // Equality, not a mask test: plain Command-Q and Command-comma are refused, while
  // Command-Shift-Q goes on to the next check.
  if (flags == kCommand && (candidate->keyCode == platform::KeyCode::kQ ||
                            candidate->keyCode == platform::KeyCode::kComma)) {
    return ShortcutRejection::reservedByAppMenu();
  }
  for (auto other : kAllShortcutRecordingTargets) {
    // Skipping the target itself lets the user record again the shortcut it already has.
    if (other == target) continue;
    auto existing = resolvedShortcut(defaults, other);
    // Key code and modifiers decide; a target without a shortcut blocks nothing.
    if (existing && existing->keyCode == candidate->keyCode &&
        existing->modifierFlags == candidate->modifierFlags) {
      return ShortcutRejection::inUse(*candidate, other);
    }
  }
  defaults.set(shortcutSettingsKey(target), candidate->storedValue());
  return std::nullopt;
}

namespace {

// A warning for a target whose stored shortcut another target also holds (possible only through
// the stored values themselves).
std::optional<std::string> conflictMessage(const platform::UserDefaults& defaults,
                                           ShortcutRecordingTarget target) {
  auto own = resolvedShortcut(defaults, target);
  if (!own) return std::nullopt;
  // The first match in array order gives the text, so a row names one other target even if several
  // share its shortcut.
  for (auto other : kAllShortcutRecordingTargets) {
    if (other == target) continue;
    auto theirs = resolvedShortcut(defaults, other);
    if (theirs && theirs->keyCode == own->keyCode && theirs->modifierFlags == own->modifierFlags)
      return ShortcutRejection::inUse(*own, other).message();
  }
  return std::nullopt;
}

}  // namespace

Node ShortcutsSettingsPane::body(ViewContext&) const {
  auto controller = controller_;
  auto defaults = defaults_;
  auto session = controller->shortcutRecordingSession();
  const auto recording = session->target().get();
  const auto& rejection = session->rejection().get();
  auto& stored = defaults->read();

  std::vector<Node> rows;
  std::vector<std::string> storedValues;
  for (auto target : kAllShortcutRecordingTargets) {
    // A missing value gets a marker of its own, so going from missing to a stored empty string
    // counts as a change and triggers the reload below.
    storedValues.push_back(stored.stringValue(shortcutSettingsKey(target)).value_or("\x01"));
    ShortcutCaptureRowModel row;
    row.title = title(target);
    row.identifier = "shortcut-" + std::string(shortcutSettingsKey(target));
    row.shortcut = resolvedShortcut(stored, target);
    // While the session is idle, recording is empty and equals no target, so at most one row is in
    // the recording state.
    row.isRecording = recording == target;
    if (row.isRecording) {
      if (rejection) row.message = rejection->message();
    } else {
      row.message = conflictMessage(stored, target);
    }
    std::weak_ptr<ShortcutRecordingSession> weakSession = session;
    row.onRecord = [weakSession, defaults, target] {
      auto s = weakSession.lock();
      if (!s) return;
      // The handler holds the defaults and the target but not the session: the session stores the
      // handler, and a strong reference back would be a cycle.
      s->begin(target, [defaults, target](std::optional<QuickOpenKeyboardShortcut> candidate) {
        return recordShortcut(defaults->defaults(), target, std::move(candidate));
      });
    };
    row.onClear = [weakSession, defaults, target] {
      defaults->defaults().set(shortcutSettingsKey(target), std::string());
      // One session serves all the rows, so clearing this one also ends a recording under way on
      // another.
      if (auto s = weakSession.lock()) s->cancel();
    };
    rows.push_back(shortcutCaptureRow(row));
  }
  std::weak_ptr<ShortcutRecordingSession> weakSession = session;
  rows.push_back(Button(platform::localized("Reset to Defaults"),
                        [defaults, weakSession] {
                          for (auto target : kAllShortcutRecordingTargets) {
                            // These writes bypass recordShortcut, whose inUse check could refuse a
                            // default that a target later in the loop still holds at that moment.
                            defaults->defaults().set(
                                shortcutSettingsKey(target),
                                std::string(defaultShortcutStoredForm(target)));
                          }
                          if (auto s = weakSession.lock()) s->cancel();
                        })
                     .buttonStyle(ButtonStyleKind::bordered)
                     .id("resetShortcuts"));

  std::vector<PickerOption> clickActions;
  for (auto action : kAllMenuBarIconClickActions)
    clickActions.push_back({title(action), std::string(rawValue(action))});
  Node menuBar = Section(
      platform::localized("Menu Bar"),
      {Picker(platform::localized("Click menu bar icon to"),
              stringSetting(defaults, settings::kMenuBarIconClickAction, "showMenu"), clickActions)
           .pickerStyle(PickerStyleKind::menu)
           .id("menuBarClickAction")},
      platform::localized("Right-click or Control-click always shows the menu."));

  std::weak_ptr<SettingsHost> weak = controller;
  return settingsForm(
             {Section("", std::move(rows),
                      platform::localized("Use Command, Control, or Option with another key.")),
              menuBar})
      .onChange<std::vector<std::string>>(storedValues,
                                          [weak](const std::vector<std::string>&) {
                                            if (auto c = weak.lock()) c->loadShortcutSettings();
                                          })
      .onDisappear([weakSession] {
        if (auto s = weakSession.lock()) s->cancel();
      });
}

}  // namespace ondrel
