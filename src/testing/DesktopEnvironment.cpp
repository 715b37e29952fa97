#include "testing/DesktopEnvironment.h"

#include "platform/desktop/Alert.h"
#include "platform/desktop/OpenPanel.h"
#include "platform/desktop/SavePanel.h"
#include "platform/desktop/StatusItem.h"

namespace ondrel::testing {

DesktopEnvironment::DesktopEnvironment(std::vector<platform::Screen> screens)
    : server_(std::make_shared<platform::WindowServer>()) {
  if (!screens.empty()) server_->setScreens(std::move(screens));
  previous_ = platform::WindowServer::install(server_);
  server_->application().activate();
  platform::StatusBar::system().reset();
  platform::OpenPanel::clearScript();
  platform::SavePanel::clearScript();
  platform::Alert::clearScript();
  platform::Alert::clearShownAlerts();
}

DesktopEnvironment::~DesktopEnvironment() {
  platform::WindowServer::install(previous_);
  platform::StatusBar::system().reset();
}

}  // namespace ondrel::testing
