#pragma once
// The assistant's floating panel. It may become key and main, and it turns four keyboard commands
// into callbacks before the panel's own handling sees them: Command-Y (chat history), Command-W
// (close), Command-V with files on the general pasteboard (attach them), and Escape (unless an
// input method is composing). The close button and Escape that reaches the panel never close it by
// themselves. "Command" means Command alone of Shift, Control, Option and Command. Main executor
// only.
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/desktop/Layer.h"
#include "platform/desktop/Window.h"

namespace ondrel {

class KeyableAIPanel : public platform::Panel {
 public:
  static constexpr std::uint16_t kKeyCodeY = 16;
  static constexpr std::uint16_t kKeyCodeW = 13;
  static constexpr std::uint16_t kKeyCodeV = 9;

  KeyableAIPanel(platform::Rect contentRect, platform::StyleMaskFlags styleMask,
                 platform::BackingStoreType backing = platform::BackingStoreType::buffered,
                 bool defer = false);

  // True: the key was handled.
  std::function<bool()> onEscapeKey;
  std::function<void()> onCloseCommand;
  std::function<void()> onToggleChatHistory;
  std::function<void(std::vector<std::filesystem::path>)> onPasteAttachments;

  bool canBecomeKeyWindow() const override { return true; }
  bool canBecomeMainWindow() const override { return true; }
  void sendEvent(const platform::Event& event) override;
  void cancelOperation() override;
  void performClose() override;

  // The layer behind the content view, made on first use (the reveal animation's mask lives on it).
  platform::Layer& makeContentLayerBacked();
  const std::shared_ptr<platform::Layer>& contentLayer() const { return contentLayer_; }

  // The file URLs on the general pasteboard, in item order.
  static std::vector<std::filesystem::path> pasteboardFileURLs();

 private:
  bool firstResponderHasMarkedText() const;
  bool escapeOffered_ = false;
  std::shared_ptr<platform::Layer> contentLayer_;
};

}  // namespace ondrel
