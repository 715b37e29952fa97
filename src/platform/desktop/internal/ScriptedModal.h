#pragma once
// The shared run of the scriptable open and save panels: each modal run takes the next scripted
// answer (a test's stand-in for the user), as a modal session of its own window; no script means
// the user cancelled.
#include <deque>
#include <memory>

#include "platform/desktop/Application.h"
#include "platform/desktop/ModalResponse.h"
#include "platform/desktop/Window.h"

namespace ondrel::platform::detail {

template <typename PanelType>
std::deque<typename PanelType::Responder>& scriptedAnswers() {
  static std::deque<typename PanelType::Responder> queue;
  return queue;
}

// `clearResult` empties the panel's chosen location(s): before the run and after a cancel.
template <typename PanelType, typename Clear>
ModalResponse runScriptedModal(PanelType& panel, Clear clearResult) {
  clearResult();
  auto& scripts = scriptedAnswers<PanelType>();
  if (scripts.empty()) return kModalResponseCancel;
  auto responder = std::move(scripts.front());
  scripts.pop_front();
  auto window = std::make_shared<Panel>(Rect{0, 0, 640, 420}, StyleMask::kTitled);
  Application::shared().beginModalSession(window);
  ModalResponse response = responder(panel);
  Application::shared().endModalSession();
  if (response != kModalResponseOK) clearResult();
  return response;
}

}  // namespace ondrel::platform::detail
