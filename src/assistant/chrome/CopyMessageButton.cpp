/*
 * Builds the copy button from the caller's copied flag and two view-local flags, hover and
 * keyboard focus, either of which highlights it. The copied flag picks the icon, the help text and
 * the opacity; a click just runs the action, so the check mark appears once the caller passes a
 * new flag.
 */
#include "assistant/chrome/CopyMessageButton.h"

#include "panels/BundleIconCache.h"
#include "platform/Localization.h"

namespace ondrel {

using namespace ui;

namespace {
struct CopyButtonLocal {
  Observable<bool> isHovered{false};
  Observable<bool> isFocused{false};
};
}  // namespace

Node CopyMessageButton::body(ViewContext& context) const {
  auto local = context.local<CopyButtonLocal>();
  bool highlighted = local->isHovered.get() || local->isFocused.get();
  Node icon;
  if (isCopied_) {
    icon = SystemImage("checkmark").font(Font::system(12, FontWeight::medium)).id("copyIcon");
  } else if (BundleIconCache::shared().image(kCopyIconName, true)) {
    icon = Image(kCopyIconName)
               .resizable()
               .renderingModeTemplate()
               .aspectRatio(ImageScaling::fit)
               .id("copyIcon")
               .frame(14, 14);
  } else {
    icon = SystemImage("doc.on.doc").font(Font::system(12, FontWeight::medium)).id("copyIcon");
  }
  // The copied state takes precedence over the highlight: 0.74 when copied, else 0.72 when hovered
  // or focused, else 0.58.
  double opacity = isCopied_ ? 0.74 : highlighted ? 0.72 : 0.58;
  Node label = icon.frame(24, 24)
                   .foregroundStyle(Color::primary().withOpacity(opacity))
                   .background(ShapeNode(Shape::roundedRectangle(7, true))
                                   .fill(highlighted ? Color::primary().withOpacity(0.08)
                                                     : Color::clear())
                                   .id("copyBackground"));
  // The hover handler holds the state weakly, so it does not extend the life of the view's local
  // state.
  auto weak = std::weak_ptr<CopyButtonLocal>(local);
  auto onFocusChanged = onFocusChanged_;
  Node button = Button(label, action_)
                    .buttonStyle(ButtonStyleKind::plain)
                    .focusable(isFocusable_)
                    .help(platform::localized(isCopied_ ? "Copied" : "Copy"))
                    .onHover([weak](bool hovering) {
                      withAnimation(Animation::easeOut(0.12), [&] {
                        if (auto l = weak.lock()) l->isHovered.set(hovering);
                      });
                    })
                    .animation(Animation::easeOut(0.12), isCopied_)
                    .id("copyMessageButton");
  // Focus is bound and reported only for a focusable button, so `onFocusChanged` stays silent for
  // the others.
  if (isFocusable_) {
    button = button.focused(local->isFocused.binding())
                 .onChange<bool>(local->isFocused.get(), [onFocusChanged](const bool& focused) {
                   if (onFocusChanged) onFocusChanged(focused);
                 });
  }
  return button;
}

}  // namespace ondrel
