/*
 * Draws the backlinks panel from its observable state, as a header above either a centred message
 * or the list of sources. The outer view only ties a presentation to the current session; the
 * presentation chooses its body by the load status and builds the rows anew from the sources. A
 * click on a row travels through the closure built for it to the handler passed in by the
 * controller. The static size function serves both the card drawn here and the controller's
 * window, so the two follow one formula.
 */
#include "navigation/BacklinksPanelView.h"

#include <algorithm>
#include <limits>

#include "panels/LauncherAnchoredCard.h"
#include "platform/Localization.h"

namespace ondrel {

using namespace ui;

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Used for the row frames and in panelSize, so the panel's height follows a change made here.
constexpr double kRowHeight = 52;
std::string text(std::string_view english) { return platform::localized(english); }

// Kept in the context's local storage because the row object itself is rebuilt with the list and
// would lose the flag.
struct RowLocal {
  Observable<bool> isHovered{false};
};

// One source row: a plain button that never takes the keyboard.
class BacklinkSourceRow final : public View {
 public:
  BacklinkSourceRow(BacklinkSourceReference item, bool isSelected, std::function<void()> action)
      : item_(std::move(item)), isSelected_(isSelected), action_(std::move(action)) {}

  Node body(ViewContext& context) const override {
    auto local = context.local<RowLocal>();
    const bool dark = context.environment().colorScheme == ColorScheme::dark;
    std::vector<Node> titles{Text(item_.source->title).lineLimit(1).id("title")};
    // A source without a folder path gets no second line, which leaves the title alone in the
    // column.
    if (!item_.source->folderPath.empty()) {
      titles.push_back(Text(item_.source->folderPath)
                           .font(Font::caption())
                           .foregroundStyle(Color::secondary())
                           .lineLimit(1)
                           .id("folder"));
    }
    std::vector<Node> columns{VStack(HorizontalAlignment::leading, 3, std::move(titles)),
                              Spacer(8)};
    // The trailing column exists only if it has something to say: three occurrences show "3×", a
    // single one shows no count, and a stale source with one occurrence shows just "Last known".
    if (item_.occurrenceCount >= 2 || item_.isStale) {
      std::vector<Node> marks;
      if (item_.occurrenceCount >= 2) {
        marks.push_back(
            Text(platform::localizedFormat("%lld×", {std::to_string(item_.occurrenceCount)}))
                .id("count"));
      }
      if (item_.isStale) marks.push_back(Text(text("Last known")).id("lastKnown"));
      columns.push_back(VStack(HorizontalAlignment::trailing, 2, std::move(marks))
                            .font(Font::caption())
                            .foregroundStyle(Color::secondary()));
    }
    ShapeStyle fill = Color::clear();
    // Selection is tested first, so a selected row keeps its accent fill while the pointer is over
    // it.
    if (isSelected_) {
      fill = Color::accentColor().withOpacity(dark ? 0.24 : 0.14);
    } else if (local->isHovered.get()) {
      fill = Color::primary().withOpacity(dark ? 0.10 : 0.06);
    }
    // The label is stretched to the whole row and given a content shape, so that the empty space
    // beside the text belongs to the button too.
    Node label = HStack(VerticalAlignment::center, 10, std::move(columns))
                     .padding(Edge::kHorizontal, 10)
                     .frame(FrameSpec{.maxWidth = kInfinity, .maxHeight = kInfinity})
                     .contentShape(Shape::roundedRectangle(8, true))
                     .background(fill, Shape::roundedRectangle(8, true));
    // The hover handler holds the flag weakly, so a late event after the row's storage is gone
    // does nothing.
    std::weak_ptr<RowLocal> weak = local;
    return Button(label, action_)
        .buttonStyle(ButtonStyleKind::plain)
        .focusable(false)
        .accessibilityLabel(item_.source->title)
        .accessibilityHint(text("Opens this source note in Apple Notes"))
        .onHover([weak](bool hovering) {
          if (auto l = weak.lock()) {
            withAnimation(Animation::easeOut(0.1), [&] { l->isHovered.set(hovering); });
          }
        });
  }

 private:
  BacklinkSourceReference item_;
  bool isSelected_;
  std::function<void()> action_;
};

// One presentation, identified by the state's session: its motion starts afresh with each show.
class BacklinksPanelPresentation final : public View {
 public:
  BacklinksPanelPresentation(std::shared_ptr<BacklinksPanelState> state,
                             platform::Size collapsedSize,
                             std::function<void(const BacklinkSourceReference&)> onOpenSource)
      : state_(std::move(state)),
        collapsedSize_(collapsedSize),
        onOpenSource_(std::move(onOpenSource)) {}

  Node body(ViewContext& context) const override {
    // panelSize only peeks at the status and sources; the header, built in the same pass, reads
    // both with get.
    const auto size = BacklinksPanelView::panelSize(*state_);
    Node content =
        VStack(HorizontalAlignment::center, 0, {header(), bodyContent(context.environment())});
    return launcherAnchoredCard(context, size, collapsedSize_, state_->isDismissing.get(),
                                std::move(content));
  }

 private:
  Node header() const {
    const auto& status = state_->status.get();
    const auto& sources = state_->sources.get();
    std::vector<Node> title{Text(text("Backlinks")).font(Font::system(14, FontWeight::medium))};
    // The count waits for a loaded, non-empty result, so a "0" never stands beside the title.
    if (status.isLoaded() && !sources.empty()) {
      title.push_back(Text(BacklinksPanelView::formattedCount(sources.size()))
                          .font(Font::caption())
                          .foregroundStyle(Color::secondary())
                          .monospacedDigit()
                          .id("sourceCount"));
    }
    std::vector<Node> row{HStack(VerticalAlignment::bottom, 6, std::move(title))
                              .accessibilityElement(AccessibilityChildBehavior::combine),
                          Spacer(0)};
    // Independent of the load status: a cached result can stay listed while the spinner shows that
    // a fresh one is on its way.
    if (state_->isRefreshing.get()) {
      row.push_back(ProgressView()
                        .controlSize(ControlSize::mini)
                        .help(text("Updating…"))
                        .id("refreshSpinner"));
    }
    // Equal minimum and maximum heights keep the header from changing size when the count or the
    // spinner comes and goes.
    return HStack(VerticalAlignment::center, 8, std::move(row))
        .frame(FrameSpec{.maxWidth = kInfinity,
                         .minHeight = 46,
                         .maxHeight = 46,
                         .alignment = Alignment::leading()})
        .padding(Edge::kHorizontal, 18)
        .id("header");
  }

  static Node message(std::vector<Node> lines) {
    return VStack(HorizontalAlignment::center, 8, std::move(lines))
        .frame(FrameSpec{.maxWidth = kInfinity, .maxHeight = kInfinity})
        .foregroundStyle(Color::secondary())
        .multilineTextAlignment(TextAlignment::center)
        .padding()
        .offset(0, -15)
        .id("message");
  }

  Node bodyContent(const EnvironmentValues& env) const {
    const auto& status = state_->status.get();
    if (std::holds_alternative<BacklinksPanelStatus::Loading>(status.value)) {
      return message({Text(text("Checking for backlinks…"))
                          .overlay(ProgressView().controlSize(ControlSize::small).offset(22, 0),
                                   Alignment::trailing())});
    }
    if (const auto* failed = std::get_if<BacklinksPanelStatus::Unavailable>(&status.value)) {
      return message({Text(text("Backlinks are unavailable")),
                      Text(failed->message).font(Font::caption()).id("statusMessage")});
    }
    // The other two alternatives have returned by now; std::get would throw on them, so a new
    // status needs its own branch above this line.
    const auto& coverage = std::get<BacklinksPanelStatus::Loaded>(status.value).coverage;
    const auto& sources = state_->sources.get();
    if (sources.empty()) {
      // With incomplete coverage an empty list does not prove that there are no backlinks, hence
      // the more careful wording.
      return message({Text(text(coverage.isComplete() ? "No backlinks" : "No known backlinks"))});
    }
    const auto selected = state_->selectedSourceRowID.get();
    std::vector<Node> rows;
    for (const auto& source : sources) {
      // Handler and source are captured by value, since the click comes long after this loop, when
      // the presentation may have been replaced.
      auto onOpen = onOpenSource_;
      const bool isSelected = selected && *selected == source.sourceRowID;
      rows.push_back(embed(std::make_shared<BacklinkSourceRow>(source, isSelected,
                                                               [onOpen, source] {
                                                                 if (onOpen) onOpen(source);
                                                               }))
                         .frame(std::nullopt, kRowHeight)
                         .id("source-" + std::to_string(source.sourceRowID)));
    }
    // The "source-" prefix must match the row identifiers built above, where row 42 becomes
    // "source-42"; it is passed along with the selected row's identifier, so change both together.
    return launcherAnchoredList(std::move(rows), 6, selected, "source-",
                                env.accessibilityReduceMotion, false)
        .id("sourceList");
  }

  std::shared_ptr<BacklinksPanelState> state_;
  platform::Size collapsedSize_;
  std::function<void(const BacklinkSourceReference&)> onOpenSource_;
};

}  // namespace

BacklinksPanelView::BacklinksPanelView(
    std::shared_ptr<BacklinksPanelState> state, platform::Size collapsedSize,
    std::function<void(const BacklinkSourceReference&)> onOpenSource)
    : state_(std::move(state)),
      collapsedSize_(collapsedSize),
      onOpenSource_(std::move(onOpenSource)) {}

// Loading, unavailable and empty panels share the small fixed size. Otherwise the height grows by
// one row per source up to five: three sources give 58 + 3 * 52 = 214, five or more give 318.
platform::Size BacklinksPanelView::panelSize(const BacklinksPanelState& state) {
  const auto count = state.sources.peek().size();
  if (!state.status.peek().isLoaded() || count == 0) return {360, 110};
  return {360, 58 + kRowHeight * static_cast<double>(std::min<std::size_t>(count, 5))};
}

// Puts a comma before each group of three digits, working from the right so that earlier
// insertions do not shift the later positions: "1234567" becomes "1234,567", then "1,234,567". The
// position is signed because a short number makes it zero or negative, which ends the loop at
// once; "123" starts at 0 and gets no leading comma.
std::string BacklinksPanelView::formattedCount(std::size_t count) {
  std::string digits = std::to_string(count);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return digits;
}

// The session identifier is part of the node's id, so a new show counts as a different node and
// does not inherit the local state of the presentation before it.
Node BacklinksPanelView::body(ViewContext&) const {
  return embed(std::make_shared<BacklinksPanelPresentation>(state_, collapsedSize_, onOpenSource_))
      .id("backlinks-" + state_->sessionID.get());
}

}  // namespace ondrel
