// The coordinator's side of the floating panels: the confirmation label, the panels brought back
// after Notes returns, the entry points the menus and the launcher use, and the launcher's
// settings and actions.
#include <algorithm>
#include <chrono>

#include "app/AppController.h"
#include "notes/interaction/NotesPresenceState.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"
#include "preferences/AppSettings.h"
#include "preferences/FeatureSettings.h"

namespace ondrel {

using namespace std::chrono_literals;

platform::Rect AppController::visibleFrameOfScreenUnderMouse() {
  auto& server = platform::WindowServer::shared();
  platform::Point mouse = server.mouseLocation();
  for (const auto& screen : server.screens()) {
    if (screen.visibleFrame.contains(mouse)) return screen.visibleFrame;
  }
  if (auto main = server.mainScreen()) return main->visibleFrame;
  return {mouse.x, mouse.y, 0, 0};
}

void AppController::showCommandFeedback(const std::string& message) {
  // Unlike the palette, the confirmation prefers the caret: it answers what was just done there.
  std::optional<platform::Rect> anchor = assistant_->assistantAnchorAtCaret();
  if (!anchor) anchor = accessibilityMonitor_->readFocusedWindowContext().windowFrame;
  if (!anchor) anchor = accessibilityMonitor_->readNotesWindowFrame();
  commandFeedbackPanelController_->show(message, anchor.value_or(visibleFrameOfScreenUnderMouse()));
}

// --- Entry points --------------------------------------------------------------------------------

void AppController::showTableOfContentsPanel() {
  platform::spawnOnMain([flow = tableOfContents_]() -> platform::Task<void> {
    co_await flow->showTableOfContents();
  }).detach();
}

// --- Launcher ------------------------------------------------------------------------------------

void AppController::applyAILauncherSettings() {
  const bool backlinksWereEnabled =
      aiLauncher_->actions().peek().contains(AILauncherAction::backlinks);
  aiLauncher_->loadSettings();
  backlinks_->applyLauncherSettings(backlinksWereEnabled);
  updateAILauncher();
}

void AppController::handleAILauncherAction(AILauncherAction action) {
  switch (action) {
    case AILauncherAction::assistant:
      assistant_->countOpenRequest();
      assistant_->openAIAssistantFromLauncher();
      break;
    case AILauncherAction::commandPalette:
      openCommandPalette();
      break;
    case AILauncherAction::quickOpen:
      openQuickOpen(false, "floatingIcon");
      break;
    case AILauncherAction::backlinks:
      showBacklinksPanel();
      break;
    case AILauncherAction::tableOfContents:
      showTableOfContentsPanel();
      break;
  }
}

}  // namespace ondrel
