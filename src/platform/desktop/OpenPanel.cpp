#include "platform/desktop/OpenPanel.h"

#include <algorithm>

#include "platform/async/Runtime.h"
#include "platform/desktop/Window.h"
#include "platform/desktop/internal/ScriptedModal.h"

namespace ondrel::platform {

namespace {

std::vector<OpenPanel*>& shown() {
  static std::vector<OpenPanel*> panels;
  return panels;
}

}  // namespace

OpenPanel::OpenPanel() = default;

OpenPanel::~OpenPanel() {
  *alive_ = false;
  std::erase(shown(), this);
  if (window_) window_->orderOut();
}

ModalResponse OpenPanel::runModal() {
  return detail::runScriptedModal(*this, [this] { urls.clear(); });
}

void OpenPanel::begin(std::function<void(ModalResponse)> completion) {
  if (window_) return;
  urls.clear();
  completion_ = std::move(completion);
  window_ = std::make_shared<OpenPanelWindow>(*this);
  window_->setTitle(title.empty() ? std::string("Open") : title);
  window_->makeKeyAndOrderFront();
  shown().push_back(this);

  auto& scripts = detail::scriptedAnswers<OpenPanel>();
  if (scripts.empty()) return;  // the user answers when they are ready
  auto responder = std::move(scripts.front());
  scripts.pop_front();
  // As with a real picker, the answer never comes inside `begin`: whoever began it may still be
  // setting up around it (attaching a guide, say).
  postToMain([this, alive = std::weak_ptr<bool>(alive_), responder = std::move(responder)] {
    if (alive.expired() || !window_) return;
    respond(responder(*this));
  });
}

bool OpenPanel::isVisible() const { return window_ && window_->isVisible(); }

void OpenPanel::respond(ModalResponse response) {
  if (!window_) return;
  if (response != kModalResponseOK) urls.clear();
  std::erase(shown(), this);
  auto window = std::move(window_);
  window->orderOut();
  // The completion may release the last owner of this panel.
  auto completion = std::move(completion_);
  completion_ = nullptr;
  if (completion) completion(response);
}

std::vector<OpenPanel*> OpenPanel::shownPanels() { return shown(); }

void OpenPanel::script(Responder responder) {
  detail::scriptedAnswers<OpenPanel>().push_back(std::move(responder));
}
void OpenPanel::clearScript() { detail::scriptedAnswers<OpenPanel>().clear(); }
std::size_t OpenPanel::pendingScripts() { return detail::scriptedAnswers<OpenPanel>().size(); }

}  // namespace ondrel::platform
