/*
 * Turns presses, drags and arrow keys into a value on a bounded range and connects that value to a
 * binding. User input goes through `choose`, which snaps it and reports a change through
 * `onChange` to the binding. Values from the binding come back through `updateView` and
 * `setValue`, which reports nothing, so the two directions do not feed each other.
 */
#include "ui/Slider.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/desktop/Window.h"

namespace ondrel::ui {

void SliderView::setValue(double value) { value_ = std::clamp(value, minimum, maximum); }

double SliderView::fraction() const {
  // An empty range would divide by zero.
  if (maximum <= minimum) return 0;
  return (value_ - minimum) / (maximum - minimum);
}

double SliderView::snapped(double value) const {
  value = std::clamp(value, minimum, maximum);
  // Steps count from the minimum, not from zero. Rounding can pass the end, hence the second
  // clamp: over 0 to 10 in steps of 4, 10 rounds to 12 and comes back to 10.
  if (step && *step > 0) value = minimum + std::round((value - minimum) / *step) * *step;
  return std::clamp(value, minimum, maximum);
}

double SliderView::valueAt(double x) const {
  // The knob's centre travels between half a knob from either end.
  const double travel = frame.width() - kKnobDiameter;
  if (travel <= 0) return minimum;
  const double f = std::clamp((x - kKnobDiameter / 2) / travel, 0.0, 1.0);
  return snapped(minimum + f * (maximum - minimum));
}

void SliderView::choose(double value) {
  value = snapped(value);
  // Dragging within one step, or pressing an arrow at an end, reports nothing.
  if (value == value_) return;
  // Stored before the callback, so a handler that reads `value()` sees the new one.
  value_ = value;
  if (onChange) onChange(value_);
}

void SliderView::mouseDown(const platform::Event&, platform::Point local) {
  if (!isEnabled) return;
  if (auto* w = window()) w->makeFirstResponder(shared_from_this());
  choose(valueAt(local.x));
}

void SliderView::mouseDragged(const platform::Event&, platform::Point local) {
  if (isEnabled) choose(valueAt(local.x));
}

bool SliderView::keyDown(const platform::Event& event) {
  if (!isEnabled) return false;
  const double increment = step && *step > 0 ? *step : (maximum - minimum) / 10;
  switch (event.keyCode) {
    case platform::KeyCode::kLeftArrow:
    case platform::KeyCode::kDownArrow:
      choose(value_ - increment);
      // The key counts as handled even when the value is already at the end.
      return true;
    case platform::KeyCode::kRightArrow:
    case platform::KeyCode::kUpArrow:
      choose(value_ + increment);
      return true;
    default:
      return false;
  }
}

namespace {

class SliderBridge final : public PlatformViewBridge {
 public:
  SliderBridge(Binding<double> value, double minimum, double maximum, std::optional<double> step)
      : value_(std::move(value)), minimum_(minimum), maximum_(maximum), step_(step) {}

  std::shared_ptr<PlatformView> makeView(BridgeContext&) override {
    return std::make_shared<SliderView>();
  }
  void updateView(PlatformView& view, BridgeContext& context) override {
    auto& slider = static_cast<SliderView&>(view);
    // The bounds go in before `setValue`, which clamps against them; the other order would clamp
    // to the old range.
    slider.minimum = minimum_;
    slider.maximum = maximum_;
    slider.step = step_;
    slider.isEnabled = context.environment.isEnabled;
    slider.setValue(value_.get());
    slider.onChange = [binding = value_](double v) { binding.set(v); };
  }
  std::optional<platform::Size> sizeThatFits(std::optional<double> width, std::optional<double>,
                                             PlatformView&) override {
    return platform::Size{width.value_or(160), SliderView::kHeight};
  }
  bool sizeIgnoresProposedHeight() const override { return true; }

 private:
  Binding<double> value_;
  double minimum_;
  double maximum_;
  std::optional<double> step_;
};

}  // namespace

Node Slider(Binding<double> value, double minimum, double maximum, std::optional<double> step) {
  return PlatformViewNode(std::make_shared<SliderBridge>(std::move(value), minimum, maximum, step));
}

}  // namespace ondrel::ui
