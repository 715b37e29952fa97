#pragma once
// The chat-history list of the assistant panel: a floating card with a search field, the saved
// conversations grouped by day, keyboard and pointer selection, Return or a click to open one and
// a context menu to delete one. Opening and deleting are left to the owner through the callbacks.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "chat/AIChatHistoryPanelState.h"
#include "ui/PlatformView.h"
#include "ui/TextView.h"
#include "ui/View.h"

namespace ondrel {

class AIChatHistoryPanelView final : public ui::View {
 public:
  AIChatHistoryPanelView(std::shared_ptr<AIChatHistoryPanelState> state,
                         std::function<void(const ChatSession&)> onSelect,
                         std::function<void(const ChatSession&)> onDelete);
  ui::Node body(ui::ViewContext& context) const override;

  // The runs of a row's title: the first occurrence of the trimmed query bold, ignoring case and
  // diacritics; plain when the query is blank or absent from the title.
  static std::vector<ui::TextRun> emphasizedTitle(const std::string& title,
                                                  const std::string& query);

 private:
  std::shared_ptr<AIChatHistoryPanelState> state_;
  std::function<void(const ChatSession&)> onSelect_;
  std::function<void(const ChatSession&)> onDelete_;
};

// The single-line search field of the list, a platform text field that takes the keyboard focus
// whenever `focusToken` changes and reports the arrow keys and Return.
class ChatHistorySearchField final : public ui::PlatformViewBridge {
 public:
  class FocusingSearchTextField final : public ui::TextView {};

  struct Coordinator {
    Coordinator(ui::Binding<std::string> text, std::function<void(int)> onMove,
                std::function<void()> onConfirm)
        : text(std::move(text)), onMove(std::move(onMove)), onConfirm(std::move(onConfirm)) {}
    ui::Binding<std::string> text;
    std::function<void(int)> onMove;
    std::function<void()> onConfirm;
    std::optional<std::string> lastFocusToken;

    void controlTextDidChange(const ui::TextView& field);
    // Whether the command was consumed.
    bool doCommandBySelector(const std::string& selector);
  };

  ChatHistorySearchField(ui::Binding<std::string> text, std::string focusToken,
                         std::function<void(int)> onMove, std::function<void()> onConfirm);

  std::shared_ptr<void> makeCoordinator() override;
  std::shared_ptr<ui::PlatformView> makeView(ui::BridgeContext& context) override;
  void updateView(ui::PlatformView& view, ui::BridgeContext& context) override;
  std::optional<platform::Size> sizeThatFits(std::optional<double> width,
                                             std::optional<double> height,
                                             ui::PlatformView& view) override;

 private:
  ui::Binding<std::string> text_;
  std::string focusToken_;
  std::function<void(int)> onMove_;
  std::function<void()> onConfirm_;
};

}  // namespace ondrel
