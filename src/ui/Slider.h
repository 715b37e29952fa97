#pragma once
// A horizontal slider over a closed range with an optional step, bridged into the tree as a
// platform view, and its bridge to a two-way `Binding<double>`.
//
// A press on the track moves the knob there and keeps tracking while the button is held, also
// outside the view (the window server keeps the press with the view that took it). The left and
// right (or down and up) arrow keys move it one step, or a tenth of the range without a step.
// Every change the user makes is written through `onChange` with the value rounded to the step and
// clamped to the range; a value set from outside is shown as given, clamped. Main executor only.
#include <functional>
#include <optional>

#include "ui/Node.h"
#include "ui/PlatformView.h"

namespace ondrel::ui {

class SliderView final : public PlatformView {
 public:
  static constexpr double kKnobDiameter = 20;
  static constexpr double kHeight = 22;

  double minimum = 0;
  double maximum = 1;
  std::optional<double> step;
  std::function<void(double)> onChange;
  bool isEnabled = true;

  double value() const { return value_; }
  // Shows `value` (clamped) without reporting it.
  void setValue(double value);
  // Where the knob sits, 0 at the minimum to 1 at the maximum.
  double fraction() const;
  // The value a press at `x` (in the view's own coordinates) chooses.
  double valueAt(double x) const;

  bool acceptsFirstResponder() const override { return isEnabled; }
  void mouseDown(const platform::Event& event, platform::Point local) override;
  void mouseDragged(const platform::Event& event, platform::Point local) override;
  bool keyDown(const platform::Event& event) override;

 private:
  double snapped(double value) const;
  void choose(double value);
  double value_ = 0;
};

// `value` between `minimum` and `maximum`, in steps of `step` when given; the view fills the width
// it is offered and is `SliderView::kHeight` high.
Node Slider(Binding<double> value, double minimum, double maximum,
            std::optional<double> step = std::nullopt);

}  // namespace ondrel::ui
