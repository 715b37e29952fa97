#pragma once
// Alerts of the simulated desktop. `runModal` answers with the button a scripted responder chose
// (`Alert::script`, first in first out) or, without a script, the first button; every alert shown
// is recorded for tests in `Alert::shownAlerts`.
//
// `beginSheetModal` shows the alert as a sheet on a window and returns at once; the completion
// gets the answer later. With a scripted responder queued, the script answers (on the next turn of
// the main executor); otherwise the user does, in the sheet: Return chooses the first button,
// Escape the button titled "Cancel" (nothing when there is none), a click the button under it
// (`AlertSheet::buttonFrame`). Main executor only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/ModalResponse.h"
#include "platform/desktop/Window.h"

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
  void beginSheetModal(const std::shared_ptr<Window>& window,
                       std::function<void(ModalResponse)> completion);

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

// The sheet an alert is shown in while the user answers it.
class AlertSheet final : public Panel {
 public:
  explicit AlertSheet(std::vector<std::string> buttons);
  // The sheet's least width; it grows when its buttons need more.
  static constexpr double kWidth = 420, kHeight = 150;
  // A button is as wide as its label (13-point text) with 16 points either side, at least 90.
  static constexpr double kButtonMinimumWidth = 90, kButtonPadding = 16;
  const std::vector<std::string>& buttons() const { return buttons_; }
  // The sheet's content width: kWidth, or what its buttons in a row need.
  double width() const { return width_; }
  // The button's frame in the sheet's content (origin top-left); the first button is rightmost.
  Rect buttonFrame(std::size_t index) const;
  // The centre of the button on the screen, where a user would click.
  Point buttonCenterOnScreen(std::size_t index) const;
  bool canBecomeKeyWindow() const override { return true; }
  // Ends the sheet with the button's response (kAlertFirstButtonReturn + index).
  void choose(std::size_t index);

 private:
  std::vector<std::string> buttons_;
  std::vector<double> buttonWidths_;
  double width_ = kWidth;
};

}  // namespace ondrel::platform
