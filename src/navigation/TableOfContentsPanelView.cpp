/*
 * Turns the panel state into a tree of nodes: a title bar above either a placeholder or a list of
 * rows, wrapped in the launcher card. The outer view only gives the tree an identity per session;
 * the presentation view reads the state and builds one row view per visible heading. Each row gets
 * its values and two closures at construction, so clicks travel back through the closures to the
 * callbacks given to the outer view. The panel's size comes from a static function, which uses the
 * same row height as the list.
 */
#include "navigation/TableOfContentsPanelView.h"

#include <algorithm>
#include <limits>

#include "panels/LauncherAnchoredCard.h"
#include "platform/Localization.h"

namespace ondrel {

using namespace ui;

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Shared by the row frames and the panel height, so that a whole number of rows fits; changing it
// in one place only would cut a row.
constexpr double kRowHeight = 30;
std::string text(std::string_view english) { return platform::localized(english); }

// Hover state is fetched from the view context instead of being a field of the row, because the
// list constructs new row objects every time it is built.
struct RowLocal {
  Observable<bool> isHovered{false};
};

class TableOfContentsEntryRow final : public View {
 public:
  TableOfContentsEntryRow(NotesTableOfContentsEntry entry, int baseLevel, bool hasChildren,
                          bool isCollapsed, bool isSelected, std::function<void()> onToggle,
                          std::function<void()> onOpen)
      : entry_(std::move(entry)),
        baseLevel_(baseLevel),
        hasChildren_(hasChildren),
        isCollapsed_(isCollapsed),
        isSelected_(isSelected),
        onToggle_(std::move(onToggle)),
        onOpen_(std::move(onOpen)) {}

  Node body(ViewContext& context) const override {
    auto local = context.local<RowLocal>();
    const bool dark = context.environment().colorScheme == ColorScheme::dark;
    // Indentation counts from the shallowest heading of the note: with a base level of 2, a level
    // 3 heading has depth 1. The lower bound keeps the widths below from shrinking under their
    // base values.
    const int depth = std::max(entry_.level - baseLevel_, 0);
    ShapeStyle fill = Color::clear();
    // Selection is tested first, so hovering over the selected row does not weaken its highlight.
    if (isSelected_) {
      fill = Color::primary().withOpacity(dark ? 0.16 : 0.1);
    } else if (local->isHovered.get()) {
      fill = Color::primary().withOpacity(dark ? 0.1 : 0.06);
    }
    Node title =
        Text(entry_.title)
            .font(entry_.level == 1 ? Font::system(13, FontWeight::semibold) : Font::system(12))
            .lineLimit(1)
            .id("title");
    // The clear block reserves the indent and the chevron's column on rows with and without a
    // chevron, so titles of one level line up. At depth 1 it is 44 wide, and the chevron, 24 wide
    // at offset 20, ends exactly there. Changing the 18 per level here means changing it in the
    // chevron's offset too.
    Node label =
        HStack(VerticalAlignment::center, 2,
               {ColorFill(Color::clear()).frame(26 + 18.0 * depth, 24), title, Spacer(0)})
            .padding(Edge::kTrailing, 10)
            .frame(FrameSpec{
                .maxWidth = kInfinity, .maxHeight = kInfinity, .alignment = Alignment::leading()})
            .contentShape(Shape::roundedRectangle(8, true))
            .background(fill, Shape::roundedRectangle(8, true));
    // The hover callback holds the state weakly, so it does not keep it alive, and a hover event
    // that comes after the state is gone does nothing.
    std::weak_ptr<RowLocal> weak = local;
    Node row = Button(label, onOpen_)
                   .buttonStyle(ButtonStyleKind::plain)
                   .focusable(false)
                   .accessibilityLabel(entry_.title)
                   .accessibilityHint(text("Jumps to this header in Apple Notes"))
                   .onHover([weak](bool hovering) {
                     if (auto l = weak.lock()) {
                       withAnimation(Animation::easeOut(0.1), [&] { l->isHovered.set(hovering); });
                     }
                   });
    if (isSelected_) row = row.accessibilityAddTraits(AccessibilityTrait::kSelected);
    // A heading without deeper ones after it is finished here; its id may still be in the
    // collapsed set, but that has no visible effect.
    if (!hasChildren_) return row;
    const std::string toggleText = text(isCollapsed_ ? "Expand" : "Collapse");
    // The chevron is a button of its own laid over the row, not part of the row's label, so that a
    // click on it toggles the section instead of opening the heading. It points down for an open
    // section and is turned a quarter for a collapsed one.
    Node chevron = Button(SystemImage("chevron.down")
                              .font(Font::system(10, FontWeight::semibold))
                              .rotationEffect(isCollapsed_ ? -90 : 0)
                              .frame(24, 30)
                              .contentShape(Shape::rectangle()),
                          onToggle_)
                       .buttonStyle(ButtonStyleKind::plain)
                       .focusable(false)
                       .help(toggleText)
                       .accessibilityLabel(toggleText)
                       .accessibilityHint(entry_.title)
                       .offset(2 + 18.0 * depth, 0)
                       .id("chevron");
    return row.overlay(chevron, Alignment::leading());
  }

 private:
  NotesTableOfContentsEntry entry_;
  int baseLevel_;
  bool hasChildren_;
  // Plain membership in the collapsed set, whether or not the heading has anything to hide; it is
  // read only once the row is known to have children.
  bool isCollapsed_;
  bool isSelected_;
  std::function<void()> onToggle_;
  std::function<void()> onOpen_;
};

// Reads the observable state and lays out the card's content. It holds the callbacks only to pass
// them on to the rows.
class TableOfContentsPanelPresentation final : public View {
 public:
  TableOfContentsPanelPresentation(std::shared_ptr<TableOfContentsPanelState> state,
                                   platform::Size collapsedSize,
                                   TableOfContentsPanelView::EntryAction onToggleCollapsed,
                                   TableOfContentsPanelView::EntryAction onOpenEntry)
      : state_(std::move(state)),
        collapsedSize_(collapsedSize),
        onToggleCollapsed_(std::move(onToggleCollapsed)),
        onOpenEntry_(std::move(onOpenEntry)) {}

  Node body(ViewContext& context) const override {
    // The card is given the same size that callers get from the static function, so both follow
    // the number of visible rows.
    const auto size = TableOfContentsPanelView::panelSize(*state_);
    Node titleBar =
        HStack(
            VerticalAlignment::center, std::nullopt,
            {Text(text("Table of Contents")).font(Font::system(14, FontWeight::medium)), Spacer(0)})
            .accessibilityElement(AccessibilityChildBehavior::combine)
            .frame(FrameSpec{.maxWidth = kInfinity,
                             .minHeight = 46,
                             .maxHeight = 46,
                             .alignment = Alignment::leading()})
            .padding(Edge::kHorizontal, 18)
            .id("titleBar");
    Node content = VStack(HorizontalAlignment::center, 0, {titleBar, list(context.environment())});
    return launcherAnchoredCard(context, size, collapsedSize_, state_->isDismissing.get(),
                                std::move(content));
  }

 private:
  // Builds the rows in document order, or the placeholder when the note has no headings at all.
  Node list(const EnvironmentValues& env) const {
    const auto& entries = state_->entries.get();
    if (entries.empty()) {
      return Text(text("No headers"))
          .foregroundStyle(Color::secondary())
          .frame(FrameSpec{.maxWidth = kInfinity, .maxHeight = kInfinity})
          .offset(0, -15)
          .id("noHeaders");
    }
    // The first heading need not be the shallowest: levels 3, 1, 2 give a base of 1 and depths 2,
    // 0, 1.
    int baseLevel = entries.front().level;
    for (const auto& entry : entries) baseLevel = std::min(baseLevel, entry.level);
    const auto collapsed = state_->collapsedEntryIDs.get();
    const auto selected = state_->selectedEntryID.get();
    std::vector<Node> rows;
    for (const auto& entry : state_->visibleEntries()) {
      // The callbacks are copied so that the closures own everything they use and do not depend on
      // this view object staying alive. An empty callback makes the click do nothing.
      auto toggle = onToggleCollapsed_;
      auto open = onOpenEntry_;
      rows.push_back(embed(std::make_shared<TableOfContentsEntryRow>(
                               entry, baseLevel, state_->hasChildren(entry),
                               collapsed.contains(entry.id()), selected == entry.id(),
                               [toggle, entry] {
                                 if (toggle) toggle(entry);
                               },
                               [open, entry] {
                                 if (open) open(entry);
                               }))
                         .frame(std::nullopt, kRowHeight)
                         .id("entry-" + std::to_string(entry.id())));
    }
    // The prefix must match the ids given to the rows above, as the selected id is passed beside
    // it to name a row.
    return launcherAnchoredList(std::move(rows), 3, selected, "entry-",
                                env.accessibilityReduceMotion, true)
        .id("entryList");
  }

  std::shared_ptr<TableOfContentsPanelState> state_;
  platform::Size collapsedSize_;
  TableOfContentsPanelView::EntryAction onToggleCollapsed_;
  TableOfContentsPanelView::EntryAction onOpenEntry_;
};

}  // namespace

TableOfContentsPanelView::TableOfContentsPanelView(std::shared_ptr<TableOfContentsPanelState> state,
                                                   platform::Size collapsedSize,
                                                   EntryAction onToggleCollapsed,
                                                   EntryAction onOpenEntry)
    : state_(std::move(state)),
      collapsedSize_(collapsedSize),
      onToggleCollapsed_(std::move(onToggleCollapsed)),
      onOpenEntry_(std::move(onOpenEntry)) {}

// Three visible rows give 142; seven or more give 262, and the rest has to be scrolled to. The
// first heading can't be hidden, so a list with entries is at least one row high.
platform::Size TableOfContentsPanelView::panelSize(const TableOfContentsPanelState& state) {
  if (state.entries.peek().empty()) return {360, 82};
  const auto visible = state.visibleEntries().size();
  return {360, 52 + kRowHeight * static_cast<double>(std::min<std::size_t>(visible, 7))};
}

Node TableOfContentsPanelView::body(ViewContext&) const {
  // The session id is part of the node's id, so a new session id gives the whole tree a new
  // identity.
  return embed(std::make_shared<TableOfContentsPanelPresentation>(state_, collapsedSize_,
                                                                  onToggleCollapsed_, onOpenEntry_))
      .id("tableOfContents-" + state_->sessionID.get());
}

}  // namespace ondrel
