#pragma once
// Alerts of the simulated desktop. `runModal` answers with the button a scripted responder chose
// (`Alert::script`, first in first out) or, without a script, the first button; every alert shown
// is recorded for tests in `Alert::shownAlerts`. Main executor only.
#include <functional>
#include <string>
#include <vector>

#include "platform/desktop/ModalResponse.h"

namespace ondrel::platform {

enum class AlertStyle { warning = 0, informational = 1, critical = 2 };

class Alert {
 public:
  std::string messageText;
  std::string informativeText;
  AlertStyle alertStyle = AlertStyle::warning;
  std::vector<std::string> buttons;
  bool showsSuppressionButton = false;
  bool suppressionButtonChecked = false;  // the responder may tick it

  void addButton(std::string title) { buttons.push_back(std::move(title)); }
  ModalResponse runModal();

  struct Record {
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;
    bool operator==(const Record&) const = default;
  };
  using Responder = std::function<ModalResponse(Alert&)>;
  static void script(Responder responder);
  static void clearScript();
  static const std::vector<Record>& shownAlerts();
  static void clearShownAlerts();
};

}  // namespace ondrel::platform
