/*
 * Shows alerts either as a sheet or application-modally and gets the answer from a queued
 * responder, from the user or by default. Both entry points first make sure there is a button,
 * record the alert, and then take the oldest responder if one is queued. Without one, runModal
 * returns the first button at once, while a sheet waits until its content view turns a key or
 * click into AlertSheet::choose, which ends the sheet on its parent. The responder queue and the
 * records are shared by all alerts in the process until cleared.
 */
#include "platform/desktop/Alert.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>

#include "platform/Utf8.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/Application.h"
#include "platform/desktop/TextMeasurer.h"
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
class AlertSheetContent final : public ContentView {
 public:
  // Refers to the sheet without owning it, because the sheet is given this view as its content and
  // an owning pointer back would form a cycle.
  explicit AlertSheetContent(AlertSheet& sheet) : sheet_(sheet) {}
  Size fittingSize() override { return {sheet_.width(), AlertSheet::kHeight}; }
  void setFrameSize(Size) override {}
  bool keyDown(const Event& event) override {
    const auto& buttons = sheet_.buttons();
    if (event.keyCode == KeyCode::kReturn || event.keyCode == KeyCode::kKeypadEnter) {
      sheet_.choose(0);
      return true;
    }
    if (event.keyCode == KeyCode::kEscape) {
      for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (buttons[i] == "Cancel") {
          sheet_.choose(i);
          break;
        }
      }
      return true;  // an alert without "Cancel" ignores Escape
    }
    return false;
  }
  void mouseEvent(const Event& event, Point point) override {
    // A click counts on release, so the button under the pointer at that moment is chosen,
    // wherever the press began.
    if (event.type != EventType::leftMouseUp) return;
    for (std::size_t i = 0; i < sheet_.buttons().size(); ++i) {
      if (sheet_.buttonFrame(i).contains(point)) {
        sheet_.choose(i);
        return;
      }
    }
  }

 private:
  AlertSheet& sheet_;
};

constexpr double kAlertMargin = 20, kAlertButtonGap = 12, kAlertButtonHeight = 22;

// A push button's width for its label as the screen draws it.
double alertButtonWidth(const std::string& title) {
  // The last caret position is the end of the label, hence its full width; rounding up keeps the
  // text from being cut by a fraction of a point.
  const auto positions = textMeasurer()->caretPositions(utf16FromUTF8(title), TextFont{13});
  return std::max(AlertSheet::kButtonMinimumWidth,
                  std::ceil(positions.back()) + 2 * AlertSheet::kButtonPadding);
}

}  // namespace

AlertSheet::AlertSheet(std::vector<std::string> buttons)
    : Panel(Rect{0, 0, kWidth, kHeight}, StyleMask::kDocModalWindow), buttons_(std::move(buttons)) {
  // Adds up both margins, the buttons and the gaps between them. Three buttons of 150 need 40 +
  // 450 + 24 = 514, so the sheet grows; two of 90 need 232 and it stays at 420.
  double row = 2 * kAlertMargin;
  for (const auto& title : buttons_) {
    buttonWidths_.push_back(alertButtonWidth(title));
    row += buttonWidths_.back();
  }
  if (buttons_.size() > 1) row += static_cast<double>(buttons_.size() - 1) * kAlertButtonGap;
  width_ = std::max(kWidth, row);
  if (width_ > kWidth) setContentSize({width_, kHeight});
  setHidesOnDeactivate(false);
}

// Walks leftwards from the right margin. With two 90-point buttons in a 420-point sheet, button 0
// spans 310 to 400 and button 1 spans 208 to 298, both at y = 150 - 20 - 22 = 108.
Rect AlertSheet::buttonFrame(std::size_t index) const {
  double maxX = width_ - kAlertMargin;
  for (std::size_t i = 0; i < index && i < buttonWidths_.size(); ++i)
    maxX -= buttonWidths_[i] + kAlertButtonGap;
  const double width = index < buttonWidths_.size() ? buttonWidths_[index] : kButtonMinimumWidth;
  return {maxX - width, kHeight - kAlertMargin - kAlertButtonHeight, width, kAlertButtonHeight};
}

Point AlertSheet::buttonCenterOnScreen(std::size_t index) const {
  Rect content = contentRect();
  Point center = buttonFrame(index).center();
  // Content y grows downwards and screen y upwards, so the centre is measured down from the
  // content's top edge.
  return {content.minX() + center.x, content.maxY() - center.y};
}

void AlertSheet::choose(std::size_t index) {
  // An index without a button leaves the sheet open, as does a sheet that has no parent.
  if (index >= buttons_.size()) return;
  if (auto parent = sheetParent()) {
    parent->endSheet(std::static_pointer_cast<Window>(shared_from_this()),
                     kAlertFirstButtonReturn + static_cast<ModalResponse>(index));
  }
}

void Alert::beginSheetModal(const std::shared_ptr<Window>& window,
                            std::function<void(ModalResponse)> completion) {
  if (!window) {
    // Nothing to attach to: the alert runs application-modal instead.
    ModalResponse response = runModal();
    if (completion) completion(response);
    return;
  }
  if (buttons.empty()) buttons.push_back("OK");
  shown().push_back({messageText, informativeText, buttons});
  if (!scripts().empty()) {
    // Taken off the queue before it runs, so an alert shown by the responder itself gets the next
    // script.
    auto responder = std::move(scripts().front());
    scripts().pop_front();
    // The job holds a copy, so the caller's Alert may be gone by then. Whatever the responder
    // changes stays in that copy, whereas in runModal it works on the caller's object.
    Runtime::main()->post([alert = *this, responder = std::move(responder),
                           completion = std::move(completion)]() mutable {
      ModalResponse response = responder(alert);
      if (completion) completion(response);
    });
    return;
  }
  auto sheet = std::make_shared<AlertSheet>(buttons);
  // A sheet shows no title bar; the title carries the message for whoever draws the sheet.
  sheet->setTitle(informativeText.empty() ? messageText : messageText + "\n" + informativeText);
  sheet->setContentView(std::make_shared<AlertSheetContent>(*sheet));
  window->beginSheet(sheet, std::move(completion));
}

ModalResponse Alert::runModal() {
  if (buttons.empty()) buttons.push_back("OK");
  shown().push_back({messageText, informativeText, buttons});
  if (scripts().empty()) return kAlertFirstButtonReturn;
  auto responder = std::move(scripts().front());
  scripts().pop_front();
  auto window = std::make_shared<Panel>(Rect{0, 0, 260, 140}, StyleMask::kTitled);
  // The session spans the responder's run, so code it calls finds the application modal, as it
  // would with a user answering.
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
