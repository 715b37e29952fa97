// The result list's headers, date labels, bold matches and hover selection.
#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "navigation/QuickOpenPanelView.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/WindowServer.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using Result = QuickOpenSearchResult;

// The id doubles as the title, and the tests later find rows by it. `matched` is the text that
// matched the search; left empty, the note counts as unmatched.
Result resultNote(std::string id, std::string matched = "") {
  return {Result::Item::note(QuickOpenNote{.id = id, .title = id}), "", std::move(matched)};
}
Result resultFolder(std::string id) {
  return {
      Result::Item::folder(QuickOpenFolder{.id = id, .title = id, .pathComponents = {"a", id}})};
}

TEST(QuickOpenResultListTest, HeadersMarkWhereTheListChangesBetweenNotesAndFolders) {
  using Titles = std::vector<std::optional<std::string>>;
  struct Case {
    const char* name;
    std::vector<Result> results;
    Titles titles;
  };
  // A header stands only where a run of notes or folders begins; `std::nullopt` means none.
  // Matched notes opening the list are "Top Notes", and a matched note after folders is then "More
  // Notes". It is plain "Notes" if folders came first, or if the note has no match. An unmatched
  // note at the very top gets no header.
  const Case cases[] = {
      {"folders first",
       {resultFolder("f1"), resultFolder("f2"), resultNote("n1", "x"), resultNote("n2")},
       {"Folders", std::nullopt, "Notes", std::nullopt}},
      {"matched notes around folders",
       {resultNote("n1", "x"), resultNote("n2"), resultFolder("f1"), resultNote("n3", "x")},
       {"Top Notes", std::nullopt, "Folders", "More Notes"}},
      {"unmatched note after folders",
       {resultNote("n1", "x"), resultFolder("f1"), resultNote("n3")},
       {"Top Notes", "Folders", "Notes"}},
      {"first note without a match",
       {resultNote("n1"), resultNote("n2")},
       {std::nullopt, std::nullopt}},
      {"blank match is no match", {resultNote("n1", "  ")}, {std::nullopt}},
  };
  for (const auto& c : cases) {
    Titles titles;
    for (std::size_t i = 0; i < c.results.size(); ++i)
      titles.push_back(QuickOpenPanelView::sectionTitle(c.results, static_cast<std::ptrdiff_t>(i)));
    EXPECT_EQ(titles, c.titles) << c.name;
    // Indexes just outside the list, on either side, must give no title rather than read past the
    // results.
    EXPECT_EQ(QuickOpenPanelView::sectionTitle(c.results, -1), std::nullopt);
    EXPECT_EQ(QuickOpenPanelView::sectionTitle(c.results, c.results.size()), std::nullopt);
  }
}

TEST(QuickOpenResultListTest, DatesReadAsTodayYesterdayWeekdayOrNumericDate) {
  // ICU's default locale and time zone belong to the whole process, so both are saved here and put
  // back at the end. A failed `EXPECT_EQ` does not leave the test, so the restore still runs; an
  // `ASSERT` in the loop would skip it.
  icu::Locale previousLocale = icu::Locale::getDefault();
  std::unique_ptr<icu::TimeZone> previousZone(icu::TimeZone::createDefault());
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
  auto at = [](std::int64_t seconds) { return platform::WallTime(std::chrono::seconds(seconds)); };
  const auto now = at(1773835200);  // Wednesday 18 March 2026, noon
  // Counted back from `now`, these are 2, 27, 51 and 99 hours, then a little over a year. Saturday
  // 14 March, four days back, already reads as a number, and the year appears only for the date in
  // 2025.
  const std::pair<std::int64_t, const char*> cases[] = {
      {1773828000, "Today"}, {1773738000, "Yesterday"}, {1773651600, "Monday"},
      {1773478800, "3/14"},  {1741942800, "3/14/25"},
  };
  for (const auto& [seconds, expected] : cases)
    EXPECT_EQ(QuickOpenPanelView::dateLabel(at(seconds), now), expected) << expected;
  icu::Locale::setDefault(previousLocale, status);
  // `adoptDefault` takes ownership of the zone, so the pointer must be released rather than lent.
  icu::TimeZone::adoptDefault(previousZone.release());
}

TEST(QuickOpenResultListTest, OnlyTheFirstMatchIsBoldIgnoringCaseAndDiacritics) {
  // Writes bold runs in brackets, so one string comparison checks both the text and where the bold
  // starts and ends.
  auto bold = [](const std::vector<ui::TextRun>& runs) {
    std::string out;
    for (const auto& run : runs)
      out += run.weight == ui::FontWeight::bold ? "[" + run.text + "]" : run.text;
    return out;
  };
  EXPECT_EQ(bold(QuickOpenPanelView::highlightedText("Résumé", "resume")), "[Résumé]");
  EXPECT_EQ(bold(QuickOpenPanelView::highlightedText("Plan a plan", "PLAN")), "[Plan] a plan");
  EXPECT_EQ(bold(QuickOpenPanelView::highlightedText("Groceries", "trip")), "Groceries");
  EXPECT_EQ(bold(QuickOpenPanelView::highlightedText("Groceries", "")), "Groceries");
  // The match is found without accents but must be marked in the original text, where "café" has
  // more bytes than the query.
  EXPECT_EQ(bold(QuickOpenPanelView::highlightedText("My café list", "cafe")), "My [café] list");
}

// Shows the panel with three notes and "n1" selected, on a test clock that moves only when a test
// advances it. The last callback given to the view counts preview requests.
class QuickOpenHoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view_ = std::make_shared<ui::HostingView>(std::make_shared<QuickOpenPanelView>(
        state_, [](const std::string&) {}, [](const Result&) {}, [](bool) {},
        [this] { ++previewRequests_; }));
    panel_ = std::make_shared<platform::Panel>(platform::Rect{0, 0, 860, 508},
                                               platform::StyleMask::kNonactivatingPanel);
    panel_->setContentView(view_);
    panel_->makeKeyAndOrderFront();
    tester_.emplace(*view_, env_);
    state_->results.set({resultNote("n1"), resultNote("n2"), resultNote("n3")});
    state_->selectedResultID.set("n1");
    tester_->settle();
  }
  // The pointer over a row, `dx` points right of where it last was.
  void hoverRow(const std::string& id, double x) {
    // `x` is a position across the panel, so the distance moved is the difference between two
    // calls. The same spot goes to the window server in screen coordinates and to the tester
    // relative to the row.
    auto frame = tester_->frame(ui::NodeQuery::id(id));
    platform::WindowServer::shared().setMouseLocation(
        panel_->convertPointToScreen({x, frame.midY()}));
    tester_->hover(ui::NodeQuery::id(id), platform::Point{x - frame.minX(), frame.height() / 2});
  }

  // Members are destroyed in reverse order, so `tester_`, which is built on `*view_` and `env_`,
  // must stay declared after both.
  platform::TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  std::shared_ptr<QuickOpenPanelState> state_ =
      std::make_shared<QuickOpenPanelState>(platform::UserDefaults::inMemory());
  std::shared_ptr<ui::HostingView> view_;
  std::shared_ptr<platform::Panel> panel_;
  std::optional<ui::ViewTester> tester_;
  int previewRequests_ = 0;
};

TEST_F(QuickOpenHoverTest, WithThePreviewClosedAHoverSelectsAtOnce) {
  hoverRow("n1", 100);
  hoverRow("n2", 200);
  EXPECT_EQ(state_->selectedResultID.peek(), "n2");
  // Two hovers make one request in all; the first was over the row already selected.
  EXPECT_EQ(previewRequests_, 1);
}

TEST_F(QuickOpenHoverTest, APointerHeadingForThePreviewSelectsOnlyWhereItRests) {
  state_->isPreviewEnabled.set(true);
  tester_->settle();
  hoverRow("n1", 100);
  hoverRow("n2", 110);  // more than 4 points to the right: deferred
  EXPECT_EQ(state_->selectedResultID.peek(), "n1");
  tester_->advance(160ms);
  EXPECT_EQ(state_->selectedResultID.peek(), "n2") << "rested within 6 points";

  // Again ten points to the right, so the choice waits. The pointer then moves far away without a
  // hover event, and once the delay has passed "n3" must not be selected.
  hoverRow("n3", 120);
  platform::WindowServer::shared().setMouseLocation(panel_->convertPointToScreen({300, 10}));
  tester_->advance(160ms);
  EXPECT_EQ(state_->selectedResultID.peek(), "n2") << "moved on: not selected";
}

}  // namespace
}  // namespace ondrel
