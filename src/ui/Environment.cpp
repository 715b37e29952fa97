#include "ui/Environment.h"

#include "platform/desktop/Workspace.h"

namespace ondrel::ui {

bool OpenURLAction::operator()(const std::string& url) const {
  // A handler that declines leaves the URL to the system, as the platform's action does.
  if (handler_ && *handler_ && (*handler_)(url)) return true;
  return platform::Workspace::shared().openURL(url);
}

}  // namespace ondrel::ui
