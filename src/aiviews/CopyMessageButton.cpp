/*
 * Builds the copy button in two forms and writes text to the general pasteboard. One form is plain
 * nodes drawn from the values passed in; the other embeds a view that keeps hover and focus in a
 * local object and draws itself from them. Neither form copies anything itself: a click runs the
 * caller's action, which has to do the writing.
 */
#include "aiviews/CopyMessageButton.h"

#include "platform/desktop/Pasteboard.h"
#include "ui/Animation.h"
#include "ui/Observable.h"
#include "ui/View.h"

namespace ondrel {
namespace {

struct CopyButtonLocal {
  ui::Observable<bool> isHovered{false};
  ui::Observable<bool> isFocused{false};
};

}  // namespace

// Tracks neither hover nor focus, so the caller must build the node again with a new `isRaised` to
// move the glyph between opacity 0.52 and 0.78.
ui::Node copyButtonNode(bool isCopied, bool isRaised, std::function<void()> action,
                        const std::string& identifier) {
  using namespace ui;
  Node glyph = isCopied ? SystemImage("checkmark").font(Font::system(12, FontWeight::medium))
                        : SystemImage("doc.on.doc").font(Font::system(12, FontWeight::medium));
  // The glyph stands in a 24-point square the button lays out itself (no frame node of its own).
  return Button(glyph.foregroundStyle(Color::primary().withOpacity(isRaised ? 0.78 : 0.52)),
                std::move(action), LabelFrame{24, 24})
      .buttonStyle(ButtonStyleKind::plain)
      .accessibilityIdentifier(identifier.empty() ? std::string("copy") : identifier)
      .help(isCopied ? "Copied" : "Copy")
      .accessibilityLabel(isCopied ? "Copied" : "Copy");
}

ui::Node CopyMessageButton(CopyMessageButtonOptions options) {
  return ui::embed(std::make_shared<ui::FunctionView>([options](ui::ViewContext& context) {
    using namespace ui;
    auto local = context.local<CopyButtonLocal>();
    // Either flag is enough: a focused button stays at 0.78 after the pointer has left it.
    bool raised = local->isHovered.get() || local->isFocused.get();
    Node glyph = options.isCopied
                     ? SystemImage("checkmark").font(Font::system(12, FontWeight::medium))
                     : SystemImage("doc.on.doc").font(Font::system(12, FontWeight::medium));
    Node button = Button(glyph.foregroundStyle(Color::primary().withOpacity(raised ? 0.78 : 0.52))
                             .frame(24, 24)
                             .contentShape(Shape::rectangle()),
                         options.action)
                      .buttonStyle(ButtonStyleKind::plain)
                      .accessibilityIdentifier(options.identifier.empty() ? std::string("copy")
                                                                          : options.identifier)
                      .help(options.isCopied ? "Copied" : "Copy")
                      .accessibilityLabel(options.isCopied ? "Copied" : "Copy")
                      .onHover([weak = std::weak_ptr<CopyButtonLocal>(local)](bool hovering) {
                        // The handler holds the state weakly, so it does not keep it alive, and a
                        // hover event that comes after the state is gone does nothing.
                        if (auto l = weak.lock()) l->isHovered.set(hovering);
                      });
    // Without the binding below nothing here sets `isFocused` or calls `onFocusChanged`, so such a
    // button is raised by hover alone.
    if (!options.isFocusable) return button;
    auto focusChanged = options.onFocusChanged;
    Binding<bool> focus(
        [weak = std::weak_ptr<CopyButtonLocal>(local)] {
          auto l = weak.lock();
          return l && l->isFocused.peek();
        },
        [weak = std::weak_ptr<CopyButtonLocal>(local), focusChanged](bool value) {
          auto l = weak.lock();
          // A repeated value stops here, so `onFocusChanged` hears of real changes only, and hears
          // of them after the state has been set.
          if (!l || l->isFocused.peek() == value) return;
          l->isFocused.set(value);
          if (focusChanged) focusChanged(value);
        });
    return button.focusable(true).focused(focus);
  }));
}

bool copyPlainTextToGeneralPasteboard(const std::string& text) {
  auto& pasteboard = platform::Pasteboard::general();
  pasteboard.clearContents();
  platform::PasteboardItem item;
  item.setString(std::string(platform::Pasteboard::kString), text);
  // The old contents have been cleared by now, so a false result does not mean that the pasteboard
  // is as it was before.
  if (!pasteboard.writeObjects({std::move(item)})) return false;
  // Success is judged by reading the text back, not by the write's own answer alone.
  return pasteboard.string(platform::Pasteboard::kString) == text;
}

}  // namespace ondrel
