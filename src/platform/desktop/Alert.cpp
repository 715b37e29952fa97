#include "platform/desktop/Alert.h"

#include <deque>
#include <memory>

#include "platform/desktop/Application.h"
#include "platform/desktop/Window.h"

namespace ondrel::platform {
namespace {
std::deque<Alert::Responder>& scripts() {
  static std::deque<Alert::Responder> queue;
  return queue;
}
std::vector<Alert::Record>& shown() {
  static std::vector<Alert::Record> records;
  return records;
}
}  // namespace

ModalResponse Alert::runModal() {
  if (buttons.empty()) buttons.push_back("OK");
  shown().push_back({messageText, informativeText, buttons});
  if (scripts().empty()) return kAlertFirstButtonReturn;
  auto responder = std::move(scripts().front());
  scripts().pop_front();
  auto window = std::make_shared<Panel>(Rect{0, 0, 260, 140}, StyleMask::kTitled);
  Application::shared().beginModalSession(window);
  ModalResponse response = responder(*this);
  Application::shared().endModalSession();
  return response;
}

void Alert::script(Responder responder) { scripts().push_back(std::move(responder)); }
void Alert::clearScript() { scripts().clear(); }
const std::vector<Alert::Record>& Alert::shownAlerts() { return shown(); }
void Alert::clearShownAlerts() { shown().clear(); }

}  // namespace ondrel::platform
