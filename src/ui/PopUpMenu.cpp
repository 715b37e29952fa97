#include "ui/PopUpMenu.h"

#include "platform/desktop/MenuWindow.h"
#include "platform/desktop/WindowServer.h"

namespace ondrel::ui {

bool popUpMenu(std::shared_ptr<platform::Menu> menu, std::function<void()> onClose) {
  return platform::MenuTracking::popUp(std::move(menu),
                                       platform::WindowServer::shared().mouseLocation(),
                                       std::move(onClose));
}

}  // namespace ondrel::ui
