/*
 * Draws an icon tile by stacking plain shapes and symbols. body() picks one row of sizes for the
 * emphasis, puts the artwork for the kind over a card in that kind's tint, and then adds the
 * frame, rim and shadow. The artwork builders use fixed point sizes meant for a scale of 1.0, so a
 * smaller tile shrinks the finished drawing instead of changing its parts. Stacks list their parts
 * from back to front, and reordering a list changes what covers what. SetupTextBlock is
 * independent of the tiles and lays out a row's two texts.
 */
#include "app/SetupIllustrationIcon.h"

#include "panels/BundleIconCache.h"
#include "platform/Localization.h"

namespace ondrel {

using namespace ui;

namespace {

using Case = SetupIllustrationIcon::Case;

ShapeStyle rgb(double r, double g, double b) { return Color::rgb(r, g, b); }
ShapeStyle blackAt(double opacity) { return Color::black().withOpacity(opacity); }
// The values are radius, x, y and colour, the same order body() uses for the tile's own shadow.
Shadow soft(double opacity) { return Shadow{1.5, 0, 1, blackAt(opacity)}; }

// One row per emphasis. Lengths are in points, while `scale` applies to the artwork alone and not
// to the card behind it.
struct EmphasisMetrics {
  double side, radius, scale, strokeOpacity, shadowOpacity, shadowRadius, shadowY;
};

EmphasisMetrics metrics(SetupIllustrationIcon::Emphasis emphasis) {
  if (emphasis == SetupIllustrationIcon::Emphasis::prominent)
    return {44, 11, 1.0, 0.18, 0.16, 2.5, 1.5};
  // 0.94 is a little more than the ratio of the sides (40/44 is about 0.91), so the artwork fills
  // slightly more of the subdued tile. The 27 by 31 page of writing(), for example, comes out at
  // about 25.4 by 29.1.
  return {40, 10, 0.94, 0.1, 0.08, 1.5, 1.0};
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a Case is added. The return after it covers a value outside the enumeration.
ShapeStyle tint(Case kind) {
  switch (kind) {
    case Case::writing:
      return rgb(0.94, 0.40, 0.20);
    case Case::search:
      return rgb(0.22, 0.48, 0.94);
    case Case::shortcuts:
      return rgb(0.25, 0.23, 0.34);
    case Case::launchAtLogin:
      return rgb(0.91, 0.34, 0.25);
    case Case::accessibility:
      return rgb(0.16, 0.55, 0.86);
    case Case::notesLibrary:
      return rgb(0.96, 0.66, 0.12);
    case Case::symbol:
      return rgb(0.22, 0.48, 0.94);
  }
  return rgb(0.22, 0.48, 0.94);
}

// Returns the bare shape without a colour or size. Callers fill or stroke it and frame it
// themselves.
Node roundedCard(double radius) { return RoundedRectangle(radius, true); }

// The frame comes before the background, so the circle measures `side` across whatever the size of
// the glyph.
Node whiteCircleBadge(Node glyph, double side, Shadow shadow) {
  return glyph.frame(side, side).background(Color::white(), Shape::circle()).shadow(shadow);
}

Node ringedBadge(Node glyph, double side, ShapeStyle fill) {
  return glyph.frame(side, side)
      .background(fill, Shape::circle())
      .overlay(Circle().stroke(Color::white(), 1.25));
}

Node writing() {
  // The widest bar and its side padding need 17 + 12 = 29 points, two more than the page. Leading
  // alignment keeps the bars starting 6 points in and lets the excess fall on the trailing side,
  // where only padding is lost.
  Node page = VStack(HorizontalAlignment::leading, 3,
                     {Capsule().fill(rgb(1.0, 0.78, 0.25)).frame(14, 3),
                      Capsule().fill(blackAt(0.32)).frame(17, 2),
                      Capsule().fill(blackAt(0.2)).frame(12, 2)})
                  .padding(EdgeInsets{0, 6, 0, 6})
                  .frame(27, 31, Alignment::leading())
                  .background(Color::white(), Shape::roundedRectangle(5, true))
                  .shadow(soft(0.18));
  Node sparkle;
  // The lookup runs on each build, before a node is chosen, so the badge has a glyph whether or
  // not the image is there.
  if (BundleIconCache::shared().image("command_palette_sparkle_2", true)) {
    // Template rendering lets the foreground style set below colour the image, so both variants of
    // the sparkle come out in the same orange.
    sparkle = Image("command_palette_sparkle_2")
                  .renderingModeTemplate()
                  .resizable()
                  .aspectRatio(ImageScaling::fit);
  } else {
    sparkle = SystemImage("sparkles").font(Font::system(11, FontWeight::semibold));
  }
  // The padding precedes the background and so counts towards the circle: 13 + 2 * 3.5 gives a
  // 20-point badge. The offset then pushes it past the page's bottom trailing corner.
  Node badge = sparkle.foregroundStyle(rgb(0.96, 0.65, 0.10))
                   .frame(13, 13)
                   .padding(3.5)
                   .background(Color::white(), Shape::circle())
                   .shadow(soft(0.16))
                   .offset(4, 3)
                   .id("sparkleBadge");
  return ZStack(Alignment::bottomTrailing(), {page, badge});
}

Node search() {
  // The tilt and the shift up and left leave an edge of this yellow sheet visible. Without them
  // the front sheet, which has the same size, would hide it.
  Node back =
      roundedCard(5).fill(rgb(1.0, 0.91, 0.54)).frame(27, 29).rotationEffect(-6).offset(-2, -1);
  Node front = VStack(HorizontalAlignment::center, 3,
                      {Capsule().fill(rgb(1.0, 0.78, 0.25)).frame(16, 3),
                       Capsule().fill(blackAt(0.18)).frame(14, 2)})
                   .frame(27, 29)
                   .background(Color::white(), Shape::roundedRectangle(5, true))
                   .shadow(soft(0.16));
  Node badge = whiteCircleBadge(SystemImage("magnifyingglass")
                                    .font(Font::system(10, FontWeight::bold))
                                    .foregroundStyle(rgb(0.16, 0.32, 0.64)),
                                18, soft(0.18))
                   .offset(4, 3);
  return ZStack(Alignment::bottomTrailing(), {back, front, badge});
}

// "command" is drawn as the system symbol, and any other label appears literally as text.
Node keyLabel(const std::string& label) {
  Node glyph = label == "command"
                   ? SystemImage("command").font(Font::system(12, FontWeight::semibold))
                   : Text(label).font(Font::system(10, FontWeight::bold, FontDesign::rounded));
  // This is the same colour as the shortcuts tint, so the glyphs look cut through the white keys
  // to the tile. Change the two together.
  return glyph.foregroundStyle(rgb(0.25, 0.23, 0.34));
}

// The offsets count from the centre, as this stack sets no corner alignment. The large key spans
// -17.5 to 7.5 across and the small one -0.5 to 18.5, so they overlap by 8 points with the small
// key on top.
Node shortcuts() {
  Node large = keyLabel("command")
                   .frame(25, 25)
                   .background(Color::white(), Shape::roundedRectangle(5, true))
                   .shadow(soft(0.2))
                   .offset(-5, 4);
  Node small = keyLabel("K")
                   .frame(19, 19)
                   .background(Color::white(), Shape::roundedRectangle(5, true))
                   .shadow(soft(0.2))
                   .offset(9, -7);
  Node dot = Circle()
                 .fill(rgb(1.0, 0.77, 0.24))
                 .frame(6, 6)
                 .overlay(Circle().stroke(Color::white().withOpacity(0.8), 1))
                 .offset(15, 15);
  return ZStack({large, small, dot});
}

Node launchAtLogin() {
  // The inner card has no frame of its own: 3.5 points of padding on each side leave a grey
  // display of 21 by 13.
  Node screen = roundedCard(4)
                    .fill(Color::white())
                    .frame(28, 20)
                    .overlay(roundedCard(2.5).fill(blackAt(0.1)).padding(3.5));
  Node base =
      roundedCard(2)
          .fill(Color::white())
          .frame(34, 5)
          .overlay(Capsule().fill(blackAt(0.16)).frame(8, 1.25).padding(EdgeInsets{1, 0, 0, 0}),
                   Alignment::top());
  // Zero spacing joins the screen to its base, and the shadow is put on the joined stack instead
  // of on each part.
  Node laptop = VStack(HorizontalAlignment::center, 0, {screen, base}).shadow(soft(0.18));
  Node badge = ringedBadge(SystemImage("power")
                               .font(Font::system(9, FontWeight::bold))
                               .foregroundStyle(rgb(0.22, 0.42, 0.20)),
                           17, rgb(0.67, 0.91, 0.58))
                   .offset(3, 3);
  return ZStack(Alignment::bottomTrailing(), {laptop, badge});
}

Node accessibility() {
  Node gear = SystemImage("gearshape.fill")
                  .font(Font::system(28))
                  .foregroundStyle(Color::white())
                  .shadow(soft(0.18));
  Node badge = ringedBadge(SystemImage("accessibility")
                               .font(Font::system(11, FontWeight::semibold))
                               .foregroundStyle(rgb(0.12, 0.37, 0.67)),
                           19, rgb(0.70, 0.88, 1.0))
                   .offset(3, 3);
  return ZStack(Alignment::bottomTrailing(), {gear, badge});
}

Node notesLibrary() {
  Node folder = SystemImage("folder.fill")
                    .font(Font::system(29))
                    .foregroundStyle(Color::white())
                    .shadow(soft(0.18));
  // The yellow strip hangs from the top edge of the card, and its top inset of 5 points sets how
  // far down it sits.
  Node card =
      roundedCard(4)
          .fill(Color::white())
          .frame(17, 20)
          .overlay(Capsule().fill(rgb(1.0, 0.76, 0.18)).frame(9, 3).padding(EdgeInsets{5, 0, 0, 0}),
                   Alignment::top())
          .shadow(soft(0.16))
          .offset(3, 3);
  return ZStack(Alignment::bottomTrailing(), {folder, card});
}

// Only the symbol case reads `symbolName`; the other cases ignore it.
Node artwork(const SetupIllustrationIcon::Kind& kind) {
  switch (kind.kind) {
    case Case::symbol:
      return SystemImage(kind.symbolName)
          .font(Font::system(25))
          .foregroundStyle(Color::white())
          .shadow(soft(0.18));
    case Case::writing:
      return writing();
    case Case::search:
      return search();
    case Case::shortcuts:
      return shortcuts();
    case Case::launchAtLogin:
      return launchAtLogin();
    case Case::accessibility:
      return accessibility();
    case Case::notesLibrary:
      return notesLibrary();
  }
  return Node();
}

}  // namespace

// Reads the same row as body(), so a layout that reserves this width matches the drawn tile.
double SetupIllustrationIcon::tileSide(Emphasis emphasis) { return metrics(emphasis).side; }

Node SetupIllustrationIcon::body() const {
  const auto m = metrics(emphasis);
  // The scale is applied to the artwork before stacking, so the card still fills the whole frame.
  // Nothing clips the artwork, so a new part has to fit inside the tile by its own size and
  // offset.
  return ZStack({roundedCard(m.radius).fill(tint(kind.kind)), artwork(kind).scaleEffect(m.scale)})
      .frame(m.side, m.side)
      .overlay(roundedCard(m.radius).stroke(Color::white().withOpacity(m.strokeOpacity), 0.75))
      .shadow(Shadow{m.shadowRadius, 0, m.shadowY, blackAt(m.shadowOpacity)})
      .accessibilityHidden();
}

Node SetupTextBlock(const std::string& title, const std::string& detail,
                    std::optional<int> lineLimit) {
  // Both strings are localization keys as well as the default wording, so callers pass them
  // untranslated. Fixing only the vertical size lets the explanation grow in height as it wraps,
  // and the layout priority gives the texts first claim on the row's width.
  return VStack(HorizontalAlignment::leading, 4,
                {Text(platform::localized(title))
                     .font(Font::system(14, FontWeight::medium))
                     .foregroundStyle(Color::primary()),
                 Text(platform::localized(detail))
                     .font(Font::system(12.5))
                     .foregroundStyle(Color::secondary())
                     .multilineTextAlignment(TextAlignment::leading)
                     .lineLimit(lineLimit)
                     .fixedSize(false, true)})
      .layoutPriority(1);
}

}  // namespace ondrel
