/*
 * Draws a 32-point round icon button whose look depends on its options, the colour scheme, glass
 * support and hover. Each build picks the glyph colour, stacks the background, recessed and hover
 * circles behind the glyph, and adds a help bubble beneath while hovered. Hover is the only state
 * the button keeps: the handler sets it in RoundButtonLocal, and the drawing code ignores it for a
 * disabled button. glassCircleSurface supplies the base disc and can also be used alone.
 */
#include "aiviews/AssistantRoundIconButton.h"

#include "ui/Animation.h"
#include "ui/Observable.h"
#include "ui/View.h"

namespace ondrel {

using namespace ui;
using Options = AssistantRoundIconButtonOptions;

namespace {

struct RoundButtonLocal {
  Observable<bool> isHovered{false};
};

double glyphSize(const std::string& name) {
  if (name == "xmark" || name == "plus") return 12;
  if (name == "clock.arrow.circlepath") return 13.5;
  if (name == "pin.fill" || name == "pin") return 14;
  return 13;
}

}  // namespace

Node glassCircleSurface(ColorScheme colorScheme, bool isGlassAvailable) {
  bool dark = colorScheme == ColorScheme::dark;
  ShapeStyle tint = dark ? Color::white().withOpacity(0.06) : Color::clear();
  ShapeStyle rim = dark ? Color::white().withOpacity(0.1) : Color::black().withOpacity(0.025);
  Node base;
  // Without glass, light mode gets plain white with no tint, while dark mode uses the material
  // under its faint white tint.
  if (isGlassAvailable) {
    base = Circle().fill(Glass::regular()).overlay(Circle().fill(tint));
  } else if (dark) {
    base = Circle().fill(Material::regular()).overlay(Circle().fill(tint));
  } else {
    base = Circle().fill(Color::white());
  }
  return base.overlay(Circle().stroke(rim, 1));
}

Node AssistantRoundIconButton(Options options) {
  return embed(std::make_shared<FunctionView>([options](ViewContext& context) {
    auto local = context.local<RoundButtonLocal>();
    const auto& environment = context.environment();
    bool dark = environment.colorScheme == ColorScheme::dark;
    bool glass = environment.isGlassAvailable;
    bool hovered = local->isHovered.get();
    // At most one of these two is true, and neither is for an inactive button. The chains below
    // test isDisabled first, so a button that is both disabled and active looks disabled.
    bool accentActive =
        options.isActive && options.activeAppearance == Options::ActiveAppearance::accent;
    bool recessedActive =
        options.isActive && options.activeAppearance == Options::ActiveAppearance::recessed;

    ShapeStyle glyphColour;
    if (options.isDisabled) {
      glyphColour = Color::primary().withOpacity(0.3);
    } else if (accentActive) {
      glyphColour = Color::accentColor();
    } else if (recessedActive) {
      glyphColour = Color::primary().withOpacity(hovered ? 0.9 : 0.78);
    } else {
      glyphColour = Color::primary().withOpacity(hovered ? 0.86 : 0.72);
    }
    // Pins get a 15-point box to go with their 14-point glyph; the outer 32-point frame keeps the
    // button the same size for all icons.
    double frame = options.systemImage == "pin" || options.systemImage == "pin.fill" ? 15 : 14;
    Node glyph = SystemImage(options.systemImage)
                     .font(Font::system(glyphSize(options.systemImage), FontWeight::semibold))
                     .frame(frame, frame)
                     .frame(32, 32)
                     .foregroundStyle(glyphColour);

    // Order matters: later layers lie on top, so the hover fill shades the recessed disc, which in
    // turn covers the background. With no layers the stack is still framed at 32 points.
    std::vector<Node> layers;
    if (options.showsBackground) {
      ShapeStyle tint;
      if (options.isDisabled) {
        tint = Color::primary().withOpacity(dark ? 0.16 : 0.12);
      } else if (accentActive) {
        tint =
            Color::accentColor().withOpacity(glass ? (dark ? 0.34 : 0.26) : (dark ? 0.42 : 0.32));
      } else {
        // The recessed state also takes this neutral tint; its own disc is added below.
        tint = dark ? Color::white().withOpacity(glass ? 0.1 : 0.18)
                    : Color::black().withOpacity(glass ? 0.04 : 0.09);
      }
      layers.push_back(
          glassCircleSurface(environment.colorScheme, glass).overlay(Circle().fill(tint)));
    }
    if (recessedActive && !options.isDisabled) {
      ShapeStyle fill = dark ? Color::white().withOpacity(glass ? 0.16 : 0.22)
                             : Color::black().withOpacity(glass ? 0.08 : 0.12);
      layers.push_back(
          Circle()
              .fill(fill)
              .overlay(Circle().stroke(Color::white().withOpacity(dark ? 0.12 : 0.46), 0.75))
              .shadow(Shadow{2, 0, 1, Color::black().withOpacity(dark ? 0.28 : 0.1)})
              .id("round.recessed"));
    }
    if (hovered && !options.isDisabled) {
      ShapeStyle fill = recessedActive ? Color::primary().withOpacity(dark ? 0.12 : 0.07)
                        : accentActive ? Color::accentColor().withOpacity(dark ? 0.22 : 0.16)
                                       : Color::primary().withOpacity(dark ? 0.14 : 0.09);
      layers.push_back(Circle().fill(fill).id("round.hover"));
    }
    Node label = glyph.background(ZStack(std::move(layers)).frame(32, 32));
    // The hover handler holds the state weakly and changes nothing once that state is gone.
    std::weak_ptr<RoundButtonLocal> weak = local;
    // The system tooltip is given text only for systemAndVisible, and the accessibility label
    // falls back to help when visibleHelp is empty.
    Node button =
        Button(label, options.action)
            .buttonStyle(ButtonStyleKind::plain)
            .focusable(false)
            .disabled(options.isDisabled)
            .help(options.helpDisplay == Options::HelpDisplay::systemAndVisible ? options.help : "")
            .accessibilityLabel(options.visibleHelp.empty() ? options.help : options.visibleHelp);
    if (options.keyboardShortcut) button = button.keyboardShortcut(*options.keyboardShortcut);
    if (!options.id.empty()) button = button.id(options.id);
    bool showsBubble =
        hovered && !options.isDisabled && options.helpDisplay != Options::HelpDisplay::hidden;
    // Stays an empty node unless the bubble is due; the overlay below is applied either way.
    Node bubble;
    if (showsBubble) {
      ShapeStyle surface = glass ? Glass::regular() : Material::regular();
      // The 34-point offset moves the bubble down past the button, and with hit testing off it
      // does not take pointer events from what lies beneath it.
      bubble =
          Text(options.visibleHelp)
              .font(Font::system(12))
              .foregroundStyle(Color::primary())
              .lineLimit(1)
              .fixedSize()
              .padding(EdgeInsets{5, 8, 5, 8})
              .background(surface, Shape::capsule())
              .background(dark ? Color::black().withOpacity(0.22) : Color::white().withOpacity(0.4),
                          Shape::capsule())
              .overlay(Capsule().stroke(
                  dark ? Color::white().withOpacity(0.13) : Color::black().withOpacity(0.11), 0.75))
              .shadow(Shadow{8, 0, 3, Color::black().withOpacity(dark ? 0.3 : 0.12)})
              .offset(0, 34)
              .allowsHitTesting(false)
              .transition(Transition::opacity())
              .accessibilityIdentifier("round.bubble");
    }
    return button.overlay(bubble, Alignment::bottom())
        .animation(Animation::easeOut(0.12), hovered)
        .onHover([weak](bool hovering) {
          withAnimation(Animation::easeOut(0.12), [&] {
            if (auto l = weak.lock()) l->isHovered.set(hovering);
          });
        });
  }));
}

}  // namespace ondrel
