#include "testing/DesktopEnvironment.h"

#include "platform/desktop/AXNode.h"
#include "platform/desktop/Alert.h"
#include "platform/desktop/AppleEvents.h"
#include "platform/desktop/AppleScript.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/OpenPanel.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/SavePanel.h"
#include "platform/desktop/StatusItem.h"
#include "platform/desktop/TextMeasurer.h"
#include "platform/desktop/Workspace.h"

namespace ondrel::testing {

DesktopEnvironment::DesktopEnvironment(std::vector<platform::Screen> screens)
    : server_(std::make_shared<platform::WindowServer>()) {
  if (!screens.empty()) server_->setScreens(std::move(screens));
  previous_ = platform::WindowServer::install(server_);
  resetSystem();
  server_->application().activate();
  platform::StatusBar::system().reset();
  platform::OpenPanel::clearScript();
  platform::SavePanel::clearScript();
  platform::Alert::clearScript();
  platform::Alert::clearShownAlerts();
}

DesktopEnvironment::~DesktopEnvironment() {
  resetSystem();
  platform::WindowServer::install(previous_);
  platform::StatusBar::system().reset();
}

void DesktopEnvironment::resetSystem() {
  // Simulated applications quit first: their trees, scripts and taps go with them.
  platform::Workspace::shared().reset();
  platform::Workspace::setMainBundle(std::nullopt);
  platform::AccessibilityServer::shared().reset();
  platform::EventSystem::shared().reset();
  platform::AppleScriptHost::shared().reset();
  platform::AppleEventManager::shared().reset();
  // What one test copied must not be on the next one's clipboard.
  platform::Pasteboard::general().reset();
  // The fixed text metrics, unless the test installs the font files' own.
  platform::setTextMeasurer(nullptr);
}

}  // namespace ondrel::testing
