/*
 * Builds the card that presents an announcement: a draggable header, a scrolling list of sections
 * by category, and a footer with a release notes link and a Done button. body groups the
 * highlights by category, and the collapsed set in AnnouncementViewState decides which sections
 * show their rows. Clicking a section header toggles its category in that set, which body reads
 * when it builds the sections. Closing goes through onDismiss_ alone; nothing here records that
 * the announcement was shown.
 */
#include "app/ReleaseAnnouncementView.h"

#include <limits>
#include <set>

#include "platform/Localization.h"
#include "platform/desktop/Workspace.h"
#include "ui/Node.h"
#include "ui/Observable.h"

namespace ondrel {

using namespace ui;
using Category = ReleaseAnnouncement::Category;

namespace {

// Holds the collapsed categories rather than the open ones, so the initial empty set shows every
// section expanded.
struct AnnouncementViewState {
  Observable<std::set<Category>> collapsedCategories;

  void toggle(Category category) {
    auto collapsed = collapsedCategories.peek();
    // erase returns 0 when the category was absent, and only then is it inserted: {fix} becomes
    // empty on one toggle and {fix} again on the next.
    if (!collapsed.erase(category)) collapsed.insert(category);
    collapsedCategories.set(std::move(collapsed));
  }
};

std::string announcementText(const char* key) { return platform::localized(key); }

const char* iconSymbol(Category category) {
  switch (category) {
    case Category::feature:
      return ui::symbol("sparkles");
    case Category::fix:
      return ui::symbol("ladybug");
    case Category::other:
      return ui::symbol("ellipsis");
  }
  return "";
}

// Gives the localization key, which can differ from the English wording: "Release Fixes" pairs
// with "Fixes" from englishTitle. The section header passes both to localized, so the two switches
// must change together.
const char* titleKey(Category category) {
  switch (category) {
    case Category::feature:
      return "Features";
    case Category::fix:
      return "Release Fixes";
    case Category::other:
      return "Release Other Updates";
  }
  return "";
}

std::string englishTitle(Category category) {
  switch (category) {
    case Category::feature:
      return "Features";
    case Category::fix:
      return "Fixes";
    case Category::other:
      return "Other Updates";
  }
  return "";
}

}  // namespace

ui::Node ReleaseAnnouncementView::body(ui::ViewContext& context) const {
  auto local = context.local<AnnouncementViewState>();
  const bool reduceTransparency = context.environment().accessibilityReduceTransparency;
  const auto collapsed = local->collapsedCategories.get();
  // A copy, so the button callbacks hold the action itself and not a pointer to this view.
  auto dismiss = onDismiss_;

  std::vector<Node> sections;
  // Walking the fixed category order, not the highlights, sets the section order, while rows keep
  // the announcement's order. Highlights fix, feature, fix give a Features section with one row
  // and then Fixes with two.
  for (Category category : kReleaseAnnouncementCategoryOrder) {
    std::vector<Node> rows;
    for (const auto& highlight : announcement_.highlights) {
      if (highlight.category != category) continue;
      // The bullet is a separate text, so wrapped lines stay beside it, and it is hidden so that a
      // screen reader speaks only the detail.
      rows.push_back(HStack(VerticalAlignment::top, 8,
                            {Text("•").accessibilityHidden(),
                             Text(platform::localized(highlight.detailKey))
                                 .multilineTextAlignment(TextAlignment::leading)})
                         .font(Font::system(13))
                         .foregroundStyle(Color::secondary()));
    }
    // Skipping here, before the divider is added, keeps an empty category from leaving a stray
    // line.
    if (rows.empty()) continue;
    const bool isCollapsed = collapsed.contains(category);
    const std::string raw(rawValue(category));
    // The divider goes in front of every section but the first, so two sections get one.
    if (!sections.empty()) sections.push_back(Divider().padding(Edge::kVertical, 14));
    Node header =
        Button(HStack(VerticalAlignment::center, 9,
                      {SystemImage(iconSymbol(category))
                           .frame(19, 19)
                           .foregroundStyle(Color::secondary())
                           .accessibilityHidden(),
                       Text(platform::localized(titleKey(category), englishTitle(category)))
                           .font(Font::system(14, FontWeight::semibold)),
                       SystemImage(isCollapsed ? "chevron.right" : "chevron.down")
                           .font(Font::system(10, FontWeight::medium))
                           .foregroundStyle(Color::tertiary())
                           .accessibilityHidden()}),
               [weak = std::weak_ptr<AnnouncementViewState>(local), category] {
                 // The weak pointer keeps the button from prolonging the state's life; a click
                 // after the state is gone does nothing.
                 if (auto state = weak.lock()) state->toggle(category);
               })
            .buttonStyle(ButtonStyleKind::plain)
            .accessibilityValue(announcementText(isCollapsed ? "Collapsed" : "Expanded"))
            .id("section." + raw);
    std::vector<Node> section{header};
    if (!isCollapsed) {
      section.push_back(VStack(HorizontalAlignment::leading, 14, std::move(rows))
                            .padding(Edge::kLeading, 27)
                            .id("rows." + raw));
    }
    sections.push_back(VStack(HorizontalAlignment::leading, 12, std::move(section)));
  }

  Node headerPart = VStack(HorizontalAlignment::center, 9,
                           {SystemImage("sparkles")
                                .frame(42, 42)
                                .foregroundStyle(Color::primary())
                                .accessibilityHidden()
                                .padding(Edge::kBottom, 5),
                            Text(announcementText("What's New"))
                                .font(Font::system(21, FontWeight::medium))
                                .accessibilityAddTraits(AccessibilityTrait::kHeader)
                                .id("title"),
                            Text("Ondrel " + announcement_.version)
                                .font(Font::system(12))
                                .foregroundStyle(Color::secondary())
                                .id("version")})
                        .frame(FrameSpec{.maxWidth = std::numeric_limits<double>::infinity()})
                        .padding(Edge::kTop, 30)
                        .padding(Edge::kBottom, 28)
                        .windowDragGesture();

  // Only the sections scroll; header and footer sit outside, so Done stays in view in the
  // fixed-size card however long the text is.
  Node bodyPart = ScrollView(
      Axis::vertical, VStack(HorizontalAlignment::leading, 0, std::move(sections))
                          .frame(FrameSpec{.maxWidth = std::numeric_limits<double>::infinity(),
                                           .alignment = Alignment::leading()})
                          .padding(Edge::kHorizontal, 28)
                          .padding(Edge::kBottom, 16));

  // The link's callback captures this string by value and does not call dismiss, so opening the
  // notes leaves the card up.
  const std::string url = releaseNotesURL_;
  Node footer = HStack({Button(announcementText("View Full Release Notes"),
                               [url] { platform::Workspace::shared().openURL(url); })
                            .buttonStyle(ButtonStyleKind::plain)
                            .font(Font::system(11))
                            .foregroundStyle(Color::secondary())
                            .accessibilityAddTraits(AccessibilityTrait::kLink),
                        Spacer(),
                        Button(Text(announcementText("Done"))
                                   .font(Font::system(13, FontWeight::medium))
                                   .frame(88, 34),
                               dismiss)
                            .buttonStyle(ButtonStyleKind::plain)
                            .background(Color::accentColor(), Shape::capsule())
                            .keyboardShortcut(KeyboardShortcut::defaultAction())
                            .accessibilityLabel(announcementText("Done"))
                            .id("done")})
                    .padding(Edge::kHorizontal, 24)
                    .padding(Edge::kVertical, 20);

  const Shape card = Shape::roundedRectangle(30, true);
  // With reduced transparency a named window color replaces the glass. The close button is an
  // overlay, so it takes no room in the column.
  Node cardNode =
      VStack(HorizontalAlignment::center, 0, {headerPart, bodyPart, footer})
          .frame(kCardWidth, kCardHeight)
          .background(reduceTransparency ? Color::named("windowBackground")
                                         : ShapeStyle{ShapeStyle::Kind::glass, "regular"},
                      card)
          .id("card")
          .overlay(Button(SystemImage("xmark"), dismiss)
                       .buttonStyle(ButtonStyleKind::plain)
                       .help(announcementText("Close"))
                       .accessibilityLabel(announcementText("Close"))
                       .id("close")
                       .padding(14),
                   Alignment::topLeading());

  // This invisible zero-size button exists to carry the cancel shortcut, which the visible close
  // button lacks; hiding it from accessibility avoids announcing Close twice. The padding lies
  // outside the card's fixed frame and so adds to the total size.
  return ZStack({Button(announcementText("Close"), dismiss)
                     .keyboardShortcut(KeyboardShortcut::cancelAction())
                     .frame(0, 0)
                     .opacity(0)
                     .accessibilityHidden()
                     .id("hiddenClose"),
                 cardNode})
      .padding(kShadowMargin);
}

}  // namespace ondrel
