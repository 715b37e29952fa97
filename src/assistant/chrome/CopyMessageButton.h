#pragma once
// The small square button that copies a chat message or a code block and confirms the copy with a
// check mark. It runs the action it is given; the caller owns the copied state. Main executor only.
#include <functional>
#include <optional>

#include "ui/View.h"

namespace ondrel {

class CopyMessageButton final : public ui::View {
 public:
  CopyMessageButton(bool isCopied, bool isFocusable, std::function<void(bool)> onFocusChanged,
                    std::function<void()> action)
      : isCopied_(isCopied),
        isFocusable_(isFocusable),
        onFocusChanged_(std::move(onFocusChanged)),
        action_(std::move(action)) {}

  ui::Node body(ui::ViewContext& context) const override;

  static constexpr const char* kCopyIconName = "copy_2_cute_re";

 private:
  bool isCopied_;
  bool isFocusable_;
  std::function<void(bool)> onFocusChanged_;
  std::function<void()> action_;
};

}  // namespace ondrel
