#include "ui/TextEditor.h"

#include <algorithm>
#include <memory>

#include "platform/desktop/Window.h"
#include "ui/PlatformScrollView.h"
#include "ui/TextView.h"

namespace ondrel::ui {

namespace {

// A press in the editor gives it the keys, as a click in a text area does.
class EditorTextView final : public TextView {
 public:
  void mouseDown(const platform::Event& event, platform::Point local) override {
    if (auto* w = window(); w && isEditable) w->makeFirstResponder(shared_from_this());
    TextView::mouseDown(event, local);
  }
};

struct EditorCoordinator {
  Binding<std::string> text;
  // Set while the editor writes, so that the binding's answer is compared, not echoed.
  bool isWriting = false;
};

class TextEditorBridge final : public PlatformViewBridge {
 public:
  TextEditorBridge(Binding<std::string> text, TextEditorStyle style)
      : text_(std::move(text)), shown_(text_.get()), style_(std::move(style)) {}

  std::shared_ptr<void> makeCoordinator() override {
    return std::make_shared<EditorCoordinator>(EditorCoordinator{text_});
  }

  std::shared_ptr<PlatformView> makeView(BridgeContext& context) override {
    auto view = std::make_shared<EditorTextView>();
    // The text scrolls inside the editor, as a text area's does: a long text (pasted instructions)
    // keeps the editor its height, and the caret scrolls into view as the text grows.
    auto scroll = std::make_shared<PlatformScrollView>();
    scroll->hasVerticalScroller = true;
    scroll->autohidesScrollers = true;
    scroll->setDocumentView(view);
    std::weak_ptr<EditorCoordinator> coordinator =
        std::static_pointer_cast<EditorCoordinator>(context.coordinator);
    std::weak_ptr<TextView> weakView = view;
    view->textDidChange = [coordinator, weakView] {
      auto c = coordinator.lock();
      auto v = weakView.lock();
      if (!c || !v) return;
      c->isWriting = true;
      c->text.set(v->string());
      c->isWriting = false;
      // A binding that keeps less than was typed (a length limit) shows what it kept.
      if (auto kept = c->text.get(); kept != v->string()) {
        v->setString(kept);
        v->scrollRangeToVisible(v->selectedRange());
      }
    };
    return scroll;
  }

  void updateView(PlatformView& view, BridgeContext& context) override {
    auto& scroll = static_cast<PlatformScrollView&>(view);
    auto& editor = static_cast<TextView&>(*scroll.documentView());
    auto& coordinator = context.coordinatorAs<EditorCoordinator>();
    coordinator.text = text_;
    editor.font = style_.font;
    editor.fixedLineHeight = style_.font.lineHeight() + style_.lineSpacing;
    editor.textContainerInset = style_.inset;
    editor.placeholder = style_.placeholder;
    editor.isEditable = context.environment.isEnabled;
    if (!coordinator.isWriting && editor.string() != shown_) editor.setString(shown_);
    scroll.tile();
  }

  std::optional<platform::Size> sizeThatFits(std::optional<double> width, std::optional<double>,
                                             PlatformView&) override {
    return platform::Size{width.value_or(240), style_.minHeight};
  }
  bool sizeIgnoresProposedHeight() const override { return true; }

 private:
  Binding<std::string> text_;
  // Read while the parent evaluates, so that a change of the bound value evaluates it again.
  std::string shown_;
  TextEditorStyle style_;
};

}  // namespace

Node TextEditor(Binding<std::string> text, TextEditorStyle style) {
  return PlatformViewNode(std::make_shared<TextEditorBridge>(std::move(text), std::move(style)));
}

}  // namespace ondrel::ui
