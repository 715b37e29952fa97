#pragma once
// The sheet shown while an xAI device-code sign-in runs: what the sign-in needs, the code to enter
// on the xAI page with Copy and Open Browser, the waiting state, an error, and Cancel. It keeps no
// state: everything comes from its inputs, and each button only calls its action (the presenter
// copies, opens and closes). Built and acted on on the main thread.
#include <functional>
#include <optional>
#include <string>

#include "ai/providers/xai/account/XAIOAuthTypes.h"
#include "ui/View.h"

namespace ondrel {

class XAIAccountSignInSheet final : public ui::View {
 public:
  static constexpr double kWidth = 420;

  XAIAccountSignInSheet(std::optional<XAIDeviceCodeInfo> deviceCode, std::string errorMessage,
                        bool isWaiting, std::function<void()> onOpenBrowser,
                        std::function<void()> onCopyCode, std::function<void()> onCancel);
  ui::Node body(ui::ViewContext& context) const override;

 private:
  ui::Node codePanel(const XAIDeviceCodeInfo& code) const;

  const std::optional<XAIDeviceCodeInfo> deviceCode_;
  const std::string errorMessage_;
  const bool isWaiting_;
  const std::function<void()> onOpenBrowser_;
  const std::function<void()> onCopyCode_;
  const std::function<void()> onCancel_;
};

}  // namespace ondrel
