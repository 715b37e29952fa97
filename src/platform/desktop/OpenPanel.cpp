#include "platform/desktop/OpenPanel.h"

#include <deque>

#include "platform/desktop/Application.h"
#include "platform/desktop/Window.h"

namespace ondrel::platform {
namespace {
std::deque<OpenPanel::Responder>& scripts() {
  static std::deque<OpenPanel::Responder> queue;
  return queue;
}
}  // namespace

ModalResponse OpenPanel::runModal() {
  urls.clear();
  if (scripts().empty()) return kModalResponseCancel;
  auto responder = std::move(scripts().front());
  scripts().pop_front();
  auto window = std::make_shared<Panel>(Rect{0, 0, 640, 420}, StyleMask::kTitled);
  Application::shared().beginModalSession(window);
  ModalResponse response = responder(*this);
  Application::shared().endModalSession();
  if (response != kModalResponseOK) urls.clear();
  return response;
}

void OpenPanel::begin(const std::function<void(ModalResponse)>& completion) {
  ModalResponse response = runModal();
  if (completion) completion(response);
}

void OpenPanel::script(Responder responder) { scripts().push_back(std::move(responder)); }
void OpenPanel::clearScript() { scripts().clear(); }
std::size_t OpenPanel::pendingScripts() { return scripts().size(); }

}  // namespace ondrel::platform
