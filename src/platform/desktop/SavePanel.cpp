#include "platform/desktop/SavePanel.h"

#include <deque>

#include "platform/desktop/Application.h"
#include "platform/desktop/Window.h"

namespace ondrel::platform {
namespace {
std::deque<SavePanel::Responder>& scripts() {
  static std::deque<SavePanel::Responder> queue;
  return queue;
}
}  // namespace

ModalResponse SavePanel::runModal() {
  url.clear();
  if (scripts().empty()) return kModalResponseCancel;
  auto responder = std::move(scripts().front());
  scripts().pop_front();
  auto window = std::make_shared<Panel>(Rect{0, 0, 640, 420}, StyleMask::kTitled);
  Application::shared().beginModalSession(window);
  ModalResponse response = responder(*this);
  Application::shared().endModalSession();
  if (response != kModalResponseOK) url.clear();
  return response;
}

void SavePanel::begin(const std::function<void(ModalResponse)>& completion) {
  ModalResponse response = runModal();
  if (completion) completion(response);
}

void SavePanel::script(Responder responder) { scripts().push_back(std::move(responder)); }
void SavePanel::clearScript() { scripts().clear(); }

}  // namespace ondrel::platform
