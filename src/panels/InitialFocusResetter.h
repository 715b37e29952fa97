#pragma once
// An invisible, zero-sized view that takes a window's first keyboard focus itself, so that a panel
// does not open with a caret in its first text field: once when first shown, and again whenever the
// reset identifier changes. Hidden from assistive technologies. Main executor only.
#include <memory>
#include <optional>
#include <string>

#include "ui/Node.h"
#include "ui/PlatformView.h"

namespace ondrel {

// The view that holds the parked focus.
class FocusParkingView final : public ui::PlatformView {
 public:
  bool acceptsFirstResponder() const override { return true; }
};

class InitialFocusResetter final : public ui::PlatformViewBridge {
 public:
  explicit InitialFocusResetter(std::optional<std::string> resetID = std::nullopt)
      : resetID_(std::move(resetID)) {}

  struct Coordinator {
    bool didResetFocus = false;
    std::optional<std::string> lastResetID;
  };

  std::shared_ptr<void> makeCoordinator() override { return std::make_shared<Coordinator>(); }
  std::shared_ptr<ui::PlatformView> makeView(ui::BridgeContext& context) override;
  void updateView(ui::PlatformView& view, ui::BridgeContext& context) override;
  std::optional<platform::Size> sizeThatFits(std::optional<double>, std::optional<double>,
                                             ui::PlatformView&) override {
    return platform::Size{0, 0};
  }

  // The node to place in a panel's view, usually as a background.
  static ui::Node node(std::optional<std::string> resetID = std::nullopt);

 private:
  std::optional<std::string> resetID_;
};

}  // namespace ondrel
