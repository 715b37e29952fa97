/*
 * Lays out daily token use as a grid with one column per week, ending in the current week, and
 * draws it with month names and a legend. usageHeatmapWeeks does the calendar work, and the month
 * markers and visible totals are derived from its result, so all three agree on what is shown. The
 * view computes them once per body call and then sizes the cells to the available width. The
 * pressed day lives in a shared HeatmapState: the squares' gestures set and clear it, and it
 * decides which square carries the tooltip and which column is drawn on top.
 */
#include "settings/SettingsAIUsageHeatmap.h"

#include <algorithm>
#include <unordered_map>

#include "platform/Localization.h"
#include "settings/SettingsAIUsageCalendar.h"
#include "settings/SettingsControls.h"
#include "ui/GlassMaterialSurface.h"

namespace ondrel {

using namespace ui;
using Layout = UsageHeatmapLayout;

// Sums the buckets by day key, then walks the calendar and looks each day up. If today, the start
// of its week or the first week can't be determined, the result is empty and the grid has no
// columns.
std::vector<UsageHeatmapWeek> usageHeatmapWeeks(const std::vector<AIUsageBucket>& buckets,
                                                const UsageCalendar& calendar) {
  UsageDayCalendar days(calendar);
  auto today = days.startOfDay(calendar.now);
  if (!today) return {};
  auto currentWeek = days.startOfWeek(*today);
  if (!currentWeek) return {};
  // Goes back one week less than the count, because the current week is itself a column: with 26
  // weeks it steps back 25.
  auto firstWeek = days.addingWeeks(*currentWeek, 1 - Layout::kWeekCount);
  if (!firstWeek) return {};
  // Tokens first, requests second. The keys are views into the buckets' day strings, so the map is
  // of use only within this call.
  std::unordered_map<std::string_view, std::pair<std::int64_t, std::int64_t>> totals;
  // Buckets come grouped by day: the last day's sums are usually the ones to add to.
  std::pair<std::int64_t, std::int64_t>* last = nullptr;
  std::string_view lastDay;
  for (const auto& bucket : buckets) {
    // Without the null test, a first bucket with an empty day would match the empty lastDay and
    // write through null. Adding days doesn't move existing elements, so the kept pointer stays
    // good.
    if (!last || bucket.day != lastDay) {
      lastDay = bucket.day;
      last = &totals[lastDay];
    }
    last->first += bucket.reportedTokens;
    last->second += bucket.requests;
  }
  std::vector<UsageHeatmapWeek> weeks;
  weeks.reserve(Layout::kWeekCount);
  for (int w = 0; w < Layout::kWeekCount; ++w) {
    // Each week is counted from the first one and not from its predecessor, so a date that can't
    // be computed costs one column and doesn't shift the rest.
    auto start = days.addingWeeks(*firstWeek, w);
    if (!start) continue;
    UsageHeatmapWeek week{*start, {}};
    for (int d = 0; d < 7; ++d) {
      auto date = days.addingDays(*start, d);
      if (!date) continue;
      UsageHeatmapDay day{*date, days.dayKey(*date)};
      // Looks up without inserting: a new entry would hold a view of day.key, which is moved into
      // the week a few lines below. Days without buckets keep their default counts.
      if (auto found = totals.find(day.key); found != totals.end()) {
        day.tokens = found->second.first;
        day.requests = found->second.second;
      }
      // Both sides are compared as day starts, so today is not future. Later days of the week stay
      // in the column to keep its rows complete, and drawing and totals leave them out by this
      // flag.
      day.isFuture = *date > *today;
      week.days.push_back(std::move(day));
    }
    weeks.push_back(std::move(week));
  }
  return weeks;
}

std::vector<UsageHeatmapMonthMarker> usageHeatmapMonthMarkers(
    const std::vector<UsageHeatmapWeek>& weeks, const UsageCalendar& calendar) {
  UsageDayCalendar days(calendar);
  std::vector<UsageHeatmapMonthMarker> markers;
  std::optional<int> remembered;
  for (std::size_t i = 0; i < weeks.size(); ++i) {
    // The fourth day stands for the week, so a column is named after the month that holds at least
    // four of its days. The week from Sunday 28 September 2025 has its fourth day on 1 October and
    // counts as October.
    const auto anchor = days.addingDays(weeks[i].startDate, 3).value_or(weeks[i].startDate);
    const int month = days.month(anchor);
    // A marker is set only where the month differs from the column before, so each name stands
    // over the first column of its month.
    if (i > 0 && remembered == month) continue;
    remembered = month;
    markers.push_back({static_cast<int>(i), days.formatDate(anchor, UsageDateStyle::monthAbbrev)});
  }
  return markers;
}

std::pair<std::int64_t, std::int64_t> usageHeatmapVisibleTotals(
    const std::vector<UsageHeatmapWeek>& weeks) {
  std::int64_t tokens = 0, requests = 0;
  for (const auto& week : weeks) {
    for (const auto& day : week.days) {
      // A bucket dated after today has no filled square, so counting it would make the spoken
      // total differ from what the grid shows.
      if (day.isFuture) continue;
      tokens += day.tokens;
      requests += day.requests;
    }
  }
  return {tokens, requests};
}

// Returns no value for a day without tokens, which lets the caller pick a neutral fill. Thresholds
// are exclusive upper bounds and must ascend: 10000 is not below the first one and so takes the
// second opacity. There must be one more opacity than thresholds, for counts from the last
// threshold on.
std::optional<double> usageActivityOpacity(std::int64_t tokens) {
  if (tokens < 1) return std::nullopt;
  for (std::size_t i = 0; i < Layout::kActivityTokenThresholds.size(); ++i) {
    if (tokens < Layout::kActivityTokenThresholds[i]) return Layout::kActivityOpacities[i];
  }
  return Layout::kActivityOpacities.back();
}

double usageHeatmapCellSize(double width) {
  // There is one gap fewer than there are columns. The clamp can make the grid wider than the
  // space offered: at a width of 200 the cells stay at 10, and with gaps of 4 the grid takes 360.
  const double spacing = Layout::kCellSpacing * (Layout::kWeekCount - 1);
  return std::clamp((width - spacing) / Layout::kWeekCount, 10.0, 16.0);
}

std::string usageHeatmapTooltipText(const UsageHeatmapDay& day, const UsageCalendar& calendar) {
  UsageDayCalendar days(calendar);
  return platform::localizedFormat("%@ tokens on %@",
                                   {formattedUsageTokenCount(day.tokens, calendar.localeID),
                                    days.formatDate(day.date, UsageDateStyle::monthAndDay)});
}

std::string usageActivitySummary(std::int64_t tokens, std::int64_t requests,
                                 const std::string& localeID) {
  // The request part is built first as its own phrase, so it can choose singular or plural before
  // it is placed in the sentence. The clamp to 0 keeps a negative count from turning huge in the
  // unsigned cast.
  return platform::localizedFormat(
      "settings.usage.accessibilityValue", "%@ total tokens across %@",
      {formattedUsageInteger(tokens, localeID),
       platform::localizedCount(static_cast<std::size_t>(std::max<std::int64_t>(requests, 0)),
                                "%lld request", "%lld requests")});
}

namespace {

// Holds the start of the one day being pressed, or nothing. All squares share it, so at most one
// tooltip shows at a time.
struct HeatmapState {
  Observable<std::optional<platform::WallTime>> pressedDay;
};

Node pressTooltip(const std::string& text, ColorScheme scheme) {
  const bool dark = scheme == ColorScheme::dark;
  return Text(text)
      .font(Font::system(12, FontWeight::medium))
      .foregroundStyle(Color::primary())
      .lineLimit(1)
      .fixedSize()
      .padding(EdgeInsets{6, 10, 6, 10})
      .background(glassMaterialSurface(Shape::capsule()))
      .shadow(Shadow{8, 0, 3, Color::black().withOpacity(dark ? 0.3 : 0.12)})
      // At its natural size, wider than the square it stands over.
      .fixedSize()
      .allowsHitTesting(false)
      .id("usageHeatmapTooltip");
}

Node daySquare(const UsageHeatmapDay& day, int weekIndex, int dayOffset, double cell,
               const UsageCalendar& calendar, ColorScheme scheme,
               const std::shared_ptr<HeatmapState>& state) {
  const bool dark = scheme == ColorScheme::dark;
  // Future days stay clear but still take up their cell. Past days without tokens get a faint
  // neutral tint, so they can be told from days yet to come.
  ShapeStyle fill = Color::clear();
  if (!day.isFuture) {
    auto opacity = usageActivityOpacity(day.tokens);
    fill = opacity ? Color::accentColor().withOpacity(*opacity)
                   : Color::secondary().withOpacity(dark ? 0.2 : 0.14);
  }
  const bool pressed = state->pressedDay.get() == day.date;
  Node square = RoundedRectangle(std::min(cell * 0.3, 2.5), true)
                    .fill(fill)
                    .frame(cell, cell)
                    .contentShape(Shape::rectangle());
  if (pressed) {
    // In the outer five columns on each side the tooltip lines up with the square's edge and grows
    // inwards; elsewhere it is centred. With 26 weeks these are columns 0 to 4 and 21 to 25.
    Alignment alignment = weekIndex < 5                         ? Alignment::topLeading()
                          : weekIndex >= Layout::kWeekCount - 5 ? Alignment::topTrailing()
                                                                : Alignment::top();
    // The two top rows show the tooltip below the square, the others above it. For a cell of 12
    // that is 16 down or 28 up from the top alignment.
    const double shift = dayOffset < 2 ? cell + 4 : -(cell + 16);
    square = square.overlay(
        pressTooltip(usageHeatmapTooltipText(day, calendar), scheme).offset(0, shift).zIndex(1),
        alignment);
  }
  const auto date = day.date;
  const bool future = day.isFuture;
  // The handlers hold the state weakly, so they don't prolong its life; once it is gone, a press
  // does nothing.
  std::weak_ptr<HeatmapState> weak = state;
  square = square.onPressGesture(
      [weak, date, future] {
        auto s = weak.lock();
        if (s && !future && s->pressedDay.get() != date) s->pressedDay.set(date);
      },
      [weak, date] {
        auto s = weak.lock();
        // Clears only its own day. If another square has been pressed in the meantime, this late
        // release must not remove that one's tooltip.
        if (s && s->pressedDay.get() == date) s->pressedDay.set(std::nullopt);
      });
  // The square is read as one element, with the full date as label and the exact counts as value.
  // Future days and days without requests are hidden, so a reader isn't led through empty squares.
  square =
      square.accessibilityElement(AccessibilityChildBehavior::ignore)
          .accessibilityLabel(
              UsageDayCalendar(calendar).formatDate(day.date, UsageDateStyle::complete))
          .accessibilityValue(usageActivitySummary(day.tokens, day.requests, calendar.localeID))
          .accessibilityHidden(day.isFuture || day.requests == 0)
          .zIndex(pressed ? 1 : 0);
  return square.id("usageDay-" + day.key);
}

Node legend(double gridWidth) {
  // The leading spacer pushes the legend to the right edge of the grid. Its swatches use the same
  // opacities as the squares, so a changed level shows up in both.
  std::vector<Node> items{Spacer(0),
                          Text(platform::localized("settings.usage.heatmap.less", "Less"))};
  for (double opacity : Layout::kActivityOpacities) {
    items.push_back(
        RoundedRectangle(2, true).fill(Color::accentColor().withOpacity(opacity)).frame(9, 9));
  }
  items.push_back(Text(platform::localized("settings.usage.heatmap.more", "More")));
  return HStack(VerticalAlignment::center, 4, std::move(items))
      .font(Font::caption2())
      .foregroundStyle(Color::secondary())
      .frame(gridWidth, std::nullopt)
      .accessibilityHidden();
}

}  // namespace

Node AIUsageHeatmap::body(ViewContext& context) const {
  auto state = context.local<HeatmapState>();
  // Fetched once, so the weeks, month names, tooltips and labels of one drawing share the same
  // now, even around midnight.
  const UsageCalendar calendar = calendar_();
  const ColorScheme scheme = context.environment().colorScheme;
  auto weeks = usageHeatmapWeeks(*buckets_, calendar);
  auto markers = usageHeatmapMonthMarkers(weeks, calendar);
  auto [tokens, requests] = usageHeatmapVisibleTotals(weeks);
  const auto pressed = state->pressedDay.get();
  // Captures by value, so the closure holds its own weeks and markers and doesn't rely on the
  // locals of body(). Only the sizes are worked out inside.
  return GeometryReader([=](Size size) {
           const double cell = usageHeatmapCellSize(size.width);
           const double spacing = Layout::kCellSpacing;
           const double gridWidth = spacing * (Layout::kWeekCount - 1) + cell * Layout::kWeekCount;
           std::vector<Node> columns;
           for (std::size_t w = 0; w < weeks.size(); ++w) {
             std::vector<Node> squares;
             bool holdsPressed = false;
             for (std::size_t d = 0; d < weeks[w].days.size(); ++d) {
               const auto& day = weeks[w].days[d];
               // The square's own zIndex ranks it only within its column. The tooltip reaches over
               // neighbouring columns, so the whole column has to be raised as well.
               holdsPressed = holdsPressed || pressed == day.date;
               squares.push_back(daySquare(day, static_cast<int>(w), static_cast<int>(d), cell,
                                           calendar, scheme, state));
             }
             columns.push_back(VStack(HorizontalAlignment::center, spacing, std::move(squares))
                                   .zIndex(holdsPressed ? 1 : 0)
                                   .id("usageWeek-" + std::to_string(w)));
           }
           std::vector<Node> names;
           for (const auto& marker : markers) {
             // Each name is shifted by the same step as the columns: with cells of 12 and gaps of
             // 4, index 24 sits at 384. The fixed size lets a name run past the width of its
             // column.
             names.push_back(Text(marker.title)
                                 .fixedSize()
                                 .offset(marker.weekIndex * (cell + spacing), 0)
                                 .id("usageMonth-" + std::to_string(marker.weekIndex)));
           }
           Node monthRow = ZStack(Alignment::leading(), std::move(names))
                               .font(Font::caption2())
                               .foregroundStyle(Color::secondary())
                               .frame(FrameSpec{.maxWidth = kSettingsFill,
                                                .minHeight = 14,
                                                .alignment = Alignment::leading()})
                               .accessibilityHidden();
           // The inner frame holds the content at the grid's width, so the legend ends flush with
           // the last column. The outer one then fills the available width at a fixed height, with
           // the grid at the top left.
           return VStack(HorizontalAlignment::leading, 7,
                         {HStack(VerticalAlignment::top, spacing, std::move(columns))
                              .id("usageHeatmapGrid"),
                          monthRow, legend(gridWidth)})
               .frame(FrameSpec{
                   .minWidth = gridWidth, .maxWidth = gridWidth, .alignment = Alignment::leading()})
               .frame(FrameSpec{.maxWidth = kSettingsFill,
                                .minHeight = Layout::kHeight,
                                .maxHeight = Layout::kHeight,
                                .alignment = Alignment::topLeading()});
         })
      .frame(std::nullopt, Layout::kHeight)
      .accessibilityElement(AccessibilityChildBehavior::contain)
      .accessibilityLabel(platform::localized("AI usage activity for the last 6 months"))
      .accessibilityValue(usageActivitySummary(tokens, requests, calendar.localeID))
      .id("usageHeatmap");
}

}  // namespace ondrel
