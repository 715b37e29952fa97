#include "panels/SurfaceArbiter.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/desktop/Window.h"
#include "platform/desktop/WindowServer.h"

namespace ondrel {

namespace {

using enum Surface;

std::size_t indexOf(Surface surface) { return static_cast<std::size_t>(surface); }

}  // namespace

std::string_view surfaceName(Surface surface) {
  switch (surface) {
    case quickOpen:
      return "quickOpen";
    case commandPalette:
      return "commandPalette";
    case backlinks:
      return "backlinks";
    case tableOfContents:
      return "tableOfContents";
    case skillsLauncher:
      return "skillsLauncher";
    case formattingToolbar:
      return "formattingToolbar";
    case launcher:
      return "launcher";
    case inlinePanel:
      return "inlinePanel";
    case slashList:
      return "slashList";
    case assistant:
      return "assistant";
    case settings:
      return "settings";
    case openPanel:
      return "openPanel";
    case savePanel:
      return "savePanel";
    case alert:
      return "alert";
  }
  return "unknown";
}

const std::array<Surface, kSurfaceCount>& allSurfaces() {
  static const std::array<Surface, kSurfaceCount> surfaces{
      quickOpen, commandPalette, backlinks, tableOfContents, skillsLauncher, formattingToolbar,
      launcher,  inlinePanel,    slashList, assistant,       settings,       openPanel,
      savePanel, alert};
  return surfaces;
}

// The hides of a row run in the order the surface's show path has always put them away in: quick
// open and the palette reset the slash session first; the backlinks and contents panels close
// each other, the palette and the Actions card before the launcher and the toolbar.
const std::vector<SurfaceRule>& surfaceRules() {
  using enum WhileNotesIsAway;
  static const std::vector<SurfaceRule> rules{
      {.surface = quickOpen,
       .hides = {slashList, backlinks, tableOfContents, launcher, commandPalette},
       .keepsLauncherAway = true,
       .takesKeyFocus = true,
       .whileNotesIsAway = goes},
      // The palette waits out of sight only while its export's save panel is up (its `park` says).
      {.surface = commandPalette,
       .hides = {slashList, quickOpen, backlinks, tableOfContents, launcher, formattingToolbar},
       .keepsLauncherAway = true,
       .takesKeyFocus = true,
       .whileNotesIsAway = waits,
       .launcherReturnsInPlace = true},
      {.surface = backlinks,
       .hides = {quickOpen, tableOfContents, commandPalette, skillsLauncher, launcher,
                 formattingToolbar},
       .keepsLauncherAway = true,
       .takesKeyFocus = true,
       .whileNotesIsAway = goes},
      {.surface = tableOfContents,
       .hides = {quickOpen, backlinks, commandPalette, skillsLauncher, formattingToolbar, launcher},
       .keepsLauncherAway = true,
       .takesKeyFocus = true,
       .whileNotesIsAway = goes},
      // The card's prompt field takes the keys the moment it shows: typing must never reach the
      // selection in the other application behind it.
      {.surface = skillsLauncher, .hides = {}, .takesKeyFocus = true},
      // The toolbar waits for Notes to come back to the same selection.
      {.surface = formattingToolbar, .hides = {}, .whileNotesIsAway = waits},
      // The launcher waits beside the assistant it opened, else goes (its `park` says which).
      {.surface = launcher, .hides = {}, .whileNotesIsAway = waits},
      // The run takes over from the toolbar and the card it was started from. Its panel follows
      // Notes by itself: a Notes session's panel waits hidden and keeps its session.
      {.surface = inlinePanel,
       .hides = {formattingToolbar, skillsLauncher},
       .keepsLauncherAway = true},
      // The list at the caret takes the place of the toolbar over the selection being typed over;
      // an open session waits for the next key in Notes.
      {.surface = slashList,
       .hides = {formattingToolbar},
       .keepsLauncherAway = true,
       .whileNotesIsAway = waits},
      {.surface = assistant,
       .hides = {commandPalette},
       .takesKeyFocus = true,
       .launcherStaysBeside = true},
      {.surface = settings,
       .hides = {commandPalette, formattingToolbar, skillsLauncher},
       .takesKeyFocus = true,
       .standsInFrontOfOpener = true},
      {.surface = openPanel,
       .hides = {},
       .takesKeyFocus = true,
       .standsInFrontOfOpener = true,
       .takesOpenerLevel = true},
      {.surface = savePanel,
       .hides = {},
       .takesKeyFocus = true,
       .standsInFrontOfOpener = true,
       .takesOpenerLevel = true},
      {.surface = alert,
       .hides = {},
       .takesKeyFocus = true,
       .standsInFrontOfOpener = true,
       .takesOpenerLevel = true},
  };
  return rules;
}

SurfaceArbiter::SurfaceArbiter(std::vector<SurfaceRule> rules) : rules_(std::move(rules)) {
  std::array<int, kSurfaceCount> rows{};
  for (const auto& rule : rules_) {
    if (indexOf(rule.surface) >= kSurfaceCount) throw std::invalid_argument("unknown surface");
    ++rows[indexOf(rule.surface)];
  }
  for (Surface surface : allSurfaces()) {
    if (rows[indexOf(surface)] != 1)
      throw std::invalid_argument("the surface table needs exactly one row for " +
                                  std::string(surfaceName(surface)));
  }
  std::sort(rules_.begin(), rules_.end(),
            [](const SurfaceRule& a, const SurfaceRule& b) { return a.surface < b.surface; });
}

void SurfaceArbiter::attach(Surface surface, Hooks hooks) {
  entry(surface).hooks = std::move(hooks);
}

const SurfaceRule& SurfaceArbiter::rule(Surface surface) const { return rules_[indexOf(surface)]; }

SurfaceArbiter::Entry& SurfaceArbiter::entry(Surface surface) { return entries_[indexOf(surface)]; }

const SurfaceArbiter::Entry& SurfaceArbiter::entry(Surface surface) const {
  return entries_[indexOf(surface)];
}

bool SurfaceArbiter::isShowing(Surface surface) const {
  const auto& e = entry(surface);
  if (e.hooks.isShowing) return e.hooks.isShowing();
  return e.presentedWindow && e.presentedWindow->isVisible();
}

bool SurfaceArbiter::keepsLauncherAway() const {
  return std::ranges::any_of(allSurfaces(), [this](Surface surface) {
    return rule(surface).keepsLauncherAway &&
           (presenting_[indexOf(surface)] > 0 || isShowing(surface));
  });
}

std::optional<Surface> SurfaceArbiter::keyFocus() const {
  for (auto it = focusOrder_.rbegin(); it != focusOrder_.rend(); ++it) {
    if (isShowing(*it)) return *it;
  }
  return std::nullopt;
}

std::shared_ptr<platform::Window> SurfaceArbiter::windowOf(Surface surface) const {
  const auto& e = entry(surface);
  if (e.presentedWindow) return e.presentedWindow;
  return e.hooks.window ? e.hooks.window() : nullptr;
}

void SurfaceArbiter::present(Surface surface, const std::function<void()>& show) {
  apply(surface, [&]() -> std::shared_ptr<platform::Window> {
    if (show) show();
    return nullptr;
  });
}

void SurfaceArbiter::presentWindow(Surface surface,
                                   const std::function<std::shared_ptr<platform::Window>()>& show) {
  apply(surface, show);
}

void SurfaceArbiter::apply(Surface surface,
                           const std::function<std::shared_ptr<platform::Window>()>& show) {
  // The opener is whatever took the keys last: a surface of the table, else the key window.
  std::shared_ptr<platform::Window> opener;
  if (const auto focused = keyFocus(); focused && *focused != surface) opener = windowOf(*focused);
  if (!opener) opener = platform::WindowServer::shared().keyWindow();
  ++presenting_[indexOf(surface)];
  try {
    for (Surface other : rule(surface).hides) {
      if (other == surface) continue;
      if (const auto& hide = entry(other).hooks.hide) hide();
    }
    auto shown = show ? show() : nullptr;
    entry(surface).presentedWindow = std::move(shown);
  } catch (...) {
    --presenting_[indexOf(surface)];
    throw;
  }
  --presenting_[indexOf(surface)];
  // The launcher itself shows only where its owner's decision lets it.
  if (surface == launcher && onLauncherChange) onLauncherChange(false);
  const auto& row = rule(surface);
  if (row.takesKeyFocus) {
    std::erase(focusOrder_, surface);
    focusOrder_.push_back(surface);
  }
  if (auto own = windowOf(surface); own && own->isVisible()) {
    if (row.standsInFrontOfOpener && opener && opener != own && opener->isVisible()) {
      if (row.takesOpenerLevel && opener->level() > own->level()) own->setLevel(opener->level());
      own->orderFrontRegardless();
    }
    if (row.takesKeyFocus) own->makeKeyWindow();
  }
  redecide(surface);
}

void SurfaceArbiter::dismiss(Surface surface, bool hide) {
  auto& e = entry(surface);
  if (hide && e.hooks.hide) e.hooks.hide();
  e.presentedWindow.reset();
  std::erase(focusOrder_, surface);
  redecide(surface);
}

void SurfaceArbiter::note(Surface surface) {
  if (!isShowing(surface)) {
    dismiss(surface, false);
    return;
  }
  if (rule(surface).takesKeyFocus && (focusOrder_.empty() || focusOrder_.back() != surface)) {
    std::erase(focusOrder_, surface);
    focusOrder_.push_back(surface);
  }
  redecide(surface);
}

void SurfaceArbiter::notesWentAway() {
  for (Surface surface : allSurfaces()) {
    const auto& hooks = entry(surface).hooks;
    switch (rule(surface).whileNotesIsAway) {
      case WhileNotesIsAway::stays:
        break;
      case WhileNotesIsAway::goes:
        if (hooks.hide) hooks.hide();
        break;
      case WhileNotesIsAway::waits:
        if (hooks.park) hooks.park();
        break;
    }
  }
}

void SurfaceArbiter::notesCameBack() {
  for (Surface surface : allSurfaces()) {
    const auto& hooks = entry(surface).hooks;
    if (rule(surface).whileNotesIsAway == WhileNotesIsAway::waits && hooks.restore) hooks.restore();
  }
}

void SurfaceArbiter::redecide() {
  launcherAway_ = keepsLauncherAway();
  if (onLauncherChange) onLauncherChange(false);
  if (onKeyInterceptionChange) onKeyInterceptionChange();
}

void SurfaceArbiter::redecide(Surface changed) {
  // The launcher's own decision reads the Notes context; it runs only when what keeps the
  // launcher away changed (or a surface it stays beside closed), so a surface that leaves the
  // launcher alone does not move it.
  const bool away = keepsLauncherAway();
  const auto& row = rule(changed);
  const bool closed = !isShowing(changed);
  const bool decides = away != launcherAway_ || (closed && row.launcherStaysBeside);
  launcherAway_ = away;
  if (decides && onLauncherChange) onLauncherChange(closed && row.launcherReturnsInPlace);
  if (onKeyInterceptionChange) onKeyInterceptionChange();
}

void presentAlert(platform::Alert& alert, const std::shared_ptr<platform::Window>& window,
                  std::function<void(platform::ModalResponse)> answer,
                  std::shared_ptr<SurfaceArbiter> surfaces) {
  if (!window) {
    const auto response = alert.runModal();
    if (answer) answer(response);
    return;
  }
  if (!surfaces) surfaces = std::make_shared<SurfaceArbiter>();
  surfaces->presentWindow(Surface::alert, [&]() -> std::shared_ptr<platform::Window> {
    alert.beginSheetModal(window,
                          [surfaces, answer = std::move(answer)](platform::ModalResponse r) {
                            surfaces->dismiss(Surface::alert, false);
                            if (answer) answer(r);
                          });
    return window->attachedSheet();
  });
}

void presentSheet(const std::shared_ptr<platform::Window>& parent,
                  const std::shared_ptr<platform::Window>& sheet,
                  std::function<void(platform::ModalResponse)> done,
                  std::shared_ptr<SurfaceArbiter> surfaces) {
  if (!surfaces) surfaces = std::make_shared<SurfaceArbiter>();
  surfaces->presentWindow(Surface::alert, [&]() -> std::shared_ptr<platform::Window> {
    parent->beginSheet(sheet, [surfaces, done = std::move(done)](platform::ModalResponse r) {
      surfaces->dismiss(Surface::alert, false);
      if (done) done(r);
    });
    return sheet;
  });
}

}  // namespace ondrel
