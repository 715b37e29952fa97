/*
 * Builds the buttons of the inline AI panel: a capsule with symbol and title, a round icon button,
 * and a flat icon that also serves as a menu label. The functions at the end wrap a config in a
 * view object and embed it as a node; the view's body then picks its look from the config, the
 * colour scheme and, for the first two kinds, a hover flag. That flag lives in context-local
 * state, so it outlasts the view object, which is made anew with its config. The colour functions
 * are pure and depend on their arguments alone.
 */
#include "inline/internal/InlineAIPanelButtons.h"

#include <memory>

#include "aiviews/ActivityIndicators.h"
#include "ui/Animation.h"
#include "ui/Observable.h"
#include "ui/View.h"

namespace ondrel {

using namespace ui;

// Each return lists foreground, fill and stroke in that order. Hover changes only opacities: a
// primary button without glass goes from 0.13 to 0.19 in its fill and from 0.3 to 0.42 in its
// stroke.
InlineAIButtonColors inlineAITextButtonColors(bool isPrimary, bool isHovered, ColorScheme scheme,
                                              bool isGlassAvailable) {
  const auto pick = [&](double normal, double hovered) { return isHovered ? hovered : normal; };
  const bool dark = scheme == ColorScheme::dark;
  const ShapeStyle accent = Color::named("controlAccentColor");
  if (isPrimary) {
    // With glass the accent colour is the fill and the label takes the colour meant for text on a
    // selection; without glass the accent is the label's colour over a faint tint of itself.
    if (isGlassAvailable) {
      return {Color::named("alternateSelectedControlTextColor"),
              accent.withOpacity(pick(0.92, 0.98)), Color::white().withOpacity(dark ? 0.18 : 0.24)};
    }
    return {accent, accent.withOpacity(pick(0.13, 0.19)), accent.withOpacity(pick(0.3, 0.42))};
  }
  const ShapeStyle separator = Color::named("separatorColor");
  // Glass gets the stronger values in both schemes, for example a resting light fill of 0.075
  // against 0.045 without glass.
  if (isGlassAvailable) {
    if (dark) {
      return {Color::primary().withOpacity(0.9), Color::white().withOpacity(pick(0.12, 0.18)),
              Color::white().withOpacity(pick(0.2, 0.28))};
    }
    return {Color::primary().withOpacity(0.78), Color::primary().withOpacity(pick(0.075, 0.12)),
            separator.withOpacity(pick(0.36, 0.5))};
  }
  if (dark) {
    return {Color::primary().withOpacity(0.9), Color::white().withOpacity(pick(0.085, 0.14)),
            Color::white().withOpacity(pick(0.15, 0.22))};
  }
  return {Color::primary().withOpacity(0.78), Color::primary().withOpacity(pick(0.045, 0.085)),
          separator.withOpacity(pick(0.3, 0.42))};
}

// Disabled takes precedence over hover for the symbol and the fill, so a hovered disabled button
// keeps the 0.08 fill.
InlineAIButtonColors inlineAIIconButtonColors(bool isDisabled, bool isHovered, ColorScheme scheme) {
  const auto pick = [&](double normal, double hovered) { return isHovered ? hovered : normal; };
  const bool dark = scheme == ColorScheme::dark;
  // The stroke ignores whether the button is enabled.
  const ShapeStyle stroke = dark ? Color::white().withOpacity(pick(0.14, 0.22))
                                 : Color::black().withOpacity(pick(0.06, 0.1));
  if (isDisabled) return {Color::secondary(), Color::primary().withOpacity(0.08), stroke};
  // The symbol is white in both schemes, so the light scheme needs a nearly black fill. Hover
  // therefore works in opposite directions: white rises from 0.18 to 0.24 in the dark, black falls
  // from 0.86 to 0.78 in the light.
  return {Color::white(),
          dark ? Color::white().withOpacity(pick(0.18, 0.24))
               : Color::black().withOpacity(pick(0.86, 0.78)),
          stroke};
}

namespace {

struct HoverState {
  Observable<bool> isHovered{false};
};

// Sets the hover flag on pointer enter and leave (never while disabled), animated.
Node trackingHover(Node node, const std::shared_ptr<HoverState>& state, bool isDisabled) {
  // The handler is stored with the node, so it holds the state weakly and does not keep it alive;
  // an event that comes after the state is gone is dropped.
  std::weak_ptr<HoverState> weak = state;
  return std::move(node).onHover([weak, isDisabled](bool inside) {
    auto hover = weak.lock();
    if (!hover) return;
    // A disabled button writes false on enter as well as on leave, which also lowers a flag that
    // was still up when the button became disabled.
    withAnimation(Animation::easeOut(0.12), [&] { hover->isHovered.set(inside && !isDisabled); });
  });
}

// The side padding is applied before the minimum width, so the width includes it: a 60-point label
// with 10 points on each side makes 80, and a `minWidth` of 88 then widens the capsule to 88.
class TextButton final : public View {
 public:
  explicit TextButton(InlineAITextButtonConfig config) : config_(std::move(config)) {}
  Node body(ViewContext& context) const override {
    auto hover = context.local<HoverState>();
    const auto& environment = context.environment();
    const auto colors =
        inlineAITextButtonColors(config_.isPrimary, hover->isHovered.get(), environment.colorScheme,
                                 environment.isGlassAvailable);
    // One string is both tooltip and accessibility label; a short title such as "Chat" can thus be
    // announced by a fuller phrase.
    const std::string label = config_.accessibilityLabel.value_or(config_.title);
    Node content = HStack(VerticalAlignment::center, 4,
                          {SystemImage(config_.systemImage), Text(config_.title).lineLimit(1)})
                       .font(Font::system(12, FontWeight::semibold))
                       .foregroundStyle(colors.foreground)
                       .padding(EdgeInsets{0, 10, 0, 10})
                       .frame(FrameSpec{.minWidth = config_.minWidth, .minHeight = 34})
                       .background(ShapeNode(Shape::capsule()).fill(colors.fill))
                       .overlay(ShapeNode(Shape::capsule()).stroke(colors.stroke, 1));
    // The click handler owns a copy of the action, so it does not refer to this view, which may be
    // replaced while the button is in use. An empty action makes the click do nothing.
    auto action = config_.action;
    Node button = Button(std::move(content),
                         [action] {
                           if (action) action();
                         })
                      .buttonStyle(ButtonStyleKind::plain)
                      .disabled(config_.isDisabled)
                      .opacity(config_.isDisabled ? 0.5 : 1)
                      .help(label)
                      .accessibilityLabel(label)
                      .id(config_.id);
    return trackingHover(std::move(button), hover, config_.isDisabled);
  }

 private:
  InlineAITextButtonConfig config_;
};

// Unlike the text button it is not dimmed as a whole when disabled; the colour function alone
// shows that state. The fill is drawn by the activity background, which also receives the
// `showsActivity` flag.
class IconButton final : public View {
 public:
  explicit IconButton(InlineAIIconButtonConfig config) : config_(std::move(config)) {}
  Node body(ViewContext& context) const override {
    auto hover = context.local<HoverState>();
    const auto colors = inlineAIIconButtonColors(config_.isDisabled, hover->isHovered.get(),
                                                 context.environment().colorScheme);
    const std::string help = config_.help.value_or("");
    auto action = config_.action;
    // The content shape makes the whole 30-point circle react to the pointer, not just the strokes
    // of the symbol.
    Node button = Button(SystemImage(config_.systemImage)
                             .font(Font::system(12, config_.iconWeight))
                             .foregroundStyle(colors.foreground)
                             .frame(30, 30)
                             .contentShape(Shape::circle()),
                         [action] {
                           if (action) action();
                         })
                      .buttonStyle(ButtonStyleKind::plain)
                      .background(embed(std::make_shared<AIActivityButtonBackground>(
                          colors.fill, config_.showsActivity)))
                      .overlay(ShapeNode(Shape::circle()).stroke(colors.stroke, 1))
                      .disabled(config_.isDisabled)
                      .help(help)
                      .accessibilityLabel(help)
                      .id(config_.id);
    return trackingHover(std::move(button), hover, config_.isDisabled);
  }

 private:
  InlineAIIconButtonConfig config_;
};

// A view of its own because the opacity depends on the colour scheme, which is known only once a
// context is given.
class FlatIconLabel final : public View {
 public:
  FlatIconLabel(std::string systemImage, double iconSize)
      : systemImage_(std::move(systemImage)), iconSize_(iconSize) {}
  Node body(ViewContext& context) const override {
    const bool dark = context.environment().colorScheme == ColorScheme::dark;
    return SystemImage(systemImage_)
        .font(Font::system(iconSize_, FontWeight::semibold))
        .foregroundStyle(Color::primary().withOpacity(dark ? 0.78 : 0.62))
        .frame(34, 30)
        .contentShape(Shape::roundedRectangle(8, true));
  }

 private:
  std::string systemImage_;
  double iconSize_;
};

}  // namespace

Node InlineAITextButton(InlineAITextButtonConfig config) {
  return embed(std::make_shared<TextButton>(std::move(config)));
}

Node InlineAIIconButton(InlineAIIconButtonConfig config) {
  return embed(std::make_shared<IconButton>(std::move(config)));
}

Node InlineAIFlatIconLabel(std::string systemImage, double iconSize) {
  return embed(std::make_shared<FlatIconLabel>(std::move(systemImage), iconSize));
}

// Has no hover or disabled look. The fixed size keeps a tight or wide row from squeezing or
// stretching it.
Node InlineAIFlatIconButton(std::string systemImage, double iconSize,
                            std::optional<std::string> help, std::function<void()> action,
                            std::string id) {
  const std::string text = help.value_or("");
  return Button(InlineAIFlatIconLabel(std::move(systemImage), iconSize),
                [action = std::move(action)] {
                  if (action) action();
                })
      .buttonStyle(ButtonStyleKind::plain)
      .help(text)
      .accessibilityLabel(text)
      .id(std::move(id))
      .fixedSize();
}

}  // namespace ondrel
