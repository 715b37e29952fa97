/*
 * Renders the section inside a form over in-memory defaults and checks what it shows against what
 * is stored. The fixture configures one section object and lets the host render from it, so a test
 * can operate the controls through the tester and also ask the same object for its format or
 * pattern. A fixed instant keeps the example texts predictable. Several checks read the defaults
 * again after a render, because showing the section must not change them.
 */
#include "settings/DateTimeFormatSettingsSection.h"

#include <gtest/gtest.h>

#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "preferences/AppSettings.h"
#include "preferences/FeatureSettings.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using ui::NodeQuery;

// 2026-05-27 09:40:00 UTC.
constexpr double kInstant = 1779874800.0 * 1000.0;

// The host renders through a lambda that captures the fixture. Members are destroyed in reverse
// order, so the tester goes before the host, and the host before the section, focus and defaults
// it draws from.
class DateTimeFormatSectionTest : public ::testing::Test {
 protected:
  ui::ViewTester& show(std::string language, bool custom) {
    section_.defaults = revision_;
    section_.appLanguageID = std::move(language);
    section_.dateFormatKey =
        custom ? settings::kTemplateDateFormat : settings::kSlashCommandDateFormat;
    section_.timeFormatKey =
        custom ? settings::kTemplateTimeFormat : settings::kSlashCommandTimeFormat;
    // Nothing clears this key again, so a test stays with one of the two variants.
    if (custom) section_.customDateFormatKey = settings::kTemplateCustomDateFormat;
    section_.configuration = custom ? DateTimeFormatSettingsConfiguration::templateVariables
                                    : DateTimeFormatSettingsConfiguration::slashCommands;
    section_.isCustomDateFormatFieldFocused = focus_.binding();
    section_.exampleEpochMillis = kInstant;
    // The section's body is built anew at each render, so it picks up the current fields and
    // defaults.
    host_ = std::make_shared<ui::HostingView>(
        std::make_shared<ui::NodeView>([this] { return ui::Form({section_.body()}); }));
    tester_.emplace(*host_, env_);
    return *tester_;
  }
  std::optional<std::string> stored(const char* key) { return defaults_->stringValue(key); }

  platform::TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  std::shared_ptr<platform::UserDefaults> defaults_ = platform::UserDefaults::inMemory();
  std::shared_ptr<SettingsDefaultsRevision> revision_ =
      std::make_shared<SettingsDefaultsRevision>(defaults_);
  ui::Observable<bool> focus_;
  DateTimeFormatSettingsSection section_;
  std::shared_ptr<ui::HostingView> host_;
  std::optional<ui::ViewTester> tester_;
};

TEST_F(DateTimeFormatSectionTest, ShowingMarksTheEffectiveFormatAndWritesNothing) {
  // Each row gives a language, a stored value and the format the menu must mark. For example,
  // German does not offer "MMM d, yyyy", so "dd/MM/yyyy" is marked, while the Japanese row stores
  // a format its language offers and keeps it.
  const struct {
    const char* language;
    const char* stored;
    const char* shown;
  } cases[] = {
      {"en", "dd.MM.yyyy", "MMM d, yyyy"},  // offered only in German
      {"de", "MMM d, yyyy", "dd/MM/yyyy"}, {"ja", "yyyy/M/d", "yyyy/M/d"},
      {"en", "yyyy/M/d", "MMM d, yyyy"},   {"ko", "MM/dd/yyyy", "yyyy년 M월 d일"},
      {"tlh", "custom", "MMM d, yyyy"},  // unknown language: English; no custom in this pane
  };
  for (const auto& c : cases) {
    defaults_->set(settings::kSlashCommandDateFormat, std::string(c.stored));
    show(c.language, false);
    EXPECT_EQ(section_.shownDateFormat(), c.shown) << c.language << " " << c.stored;
    EXPECT_EQ(stored(settings::kSlashCommandDateFormat), c.stored) << "showing writes nothing";
  }
  // The inserters read the same way: the stored choice returns when the language offers it.
  defaults_->set(settings::kTemplateDateFormat, std::string("EEE, MMM d, yyyy"));
  // Nothing is written between these two reads. Japanese does not offer the stored format and gets
  // its own default; English offers it and gets it back.
  EXPECT_EQ(templateDateFormatPattern(*defaults_, AppLanguage::japanese), "yyyy-MM-dd");
  EXPECT_EQ(templateDateFormatPattern(*defaults_, AppLanguage::english), "EEE, MMM d, yyyy");
}

TEST_F(DateTimeFormatSectionTest, ChoosingStoresAndExamplesFollowTheLanguage) {
  auto& tester = show("de", false);
  EXPECT_FALSE(tester.exists(NodeQuery::id("customDateFormat")));
  // Options are selected by their tag, the raw value, and not by the pattern shown in the menu.
  ASSERT_TRUE(tester.select(NodeQuery::id("dateFormatPicker"), "dd.MM.yyyy"));
  EXPECT_EQ(stored(settings::kSlashCommandDateFormat), "dd.MM.yyyy");
  EXPECT_TRUE(tester.exists(NodeQuery::text("/date is 27.05.2026")));
  ASSERT_TRUE(tester.select(NodeQuery::id("dateFormatPicker"), "d MMMM yyyy"));
  EXPECT_TRUE(tester.exists(NodeQuery::text("/date is 27 Mai 2026")));
  // Written behind the section's back, as a damaged preference would be. The render that follows
  // may fall back for the example but must leave the text in place.
  defaults_->set(settings::kSlashCommandTimeFormat, std::string("not a format"));
  tester.settle();
  EXPECT_EQ(stored(settings::kSlashCommandTimeFormat), "not a format");
}

TEST_F(DateTimeFormatSectionTest, CustomPatternIsFilteredFocusedAndFallsBackWhenRejected) {
  auto& tester = show("en", true);
  ASSERT_TRUE(tester.select(NodeQuery::id("dateFormatPicker"), "custom"));
  EXPECT_TRUE(focus_.peek()) << "choosing Custom focuses the field";
  ASSERT_TRUE(tester.exists(NodeQuery::id("customDateFormat")));
  // Empty: the example falls back to the language's default.
  EXPECT_EQ(section_.exampleDatePattern(), "MMM d, yyyy");

  // Newline, tab and the line separator U+2028 are dropped, while spaces at either end stay. The
  // limit counts visible characters: 79 letters plus an "e" with its combining accent make 80,
  // although that is 81 code points, so the accent is kept and the "x" is cut.
  const struct {
    std::string typed;
    std::string kept;
  } inputs[] = {
      {"yyyy\nMM", "yyyyMM"},
      {"d\tMMMM\u2028yyyy", "dMMMMyyyy"},
      {" d MMM ", " d MMM "},
      {std::string(100, 'y'), std::string(80, 'y')},
      {std::string(79, 'd') + "e\u0301x", std::string(79, 'd') + "e\u0301"},
  };
  auto& field = tester.require(NodeQuery::kind(ui::NodeKind::textField));
  for (const auto& input : inputs) {
    // Writing through the field's own binding takes the same path as typing, so the filter runs
    // before the value is stored.
    field.controlExtras().textBinding.set(input.typed);
    EXPECT_EQ(stored(settings::kTemplateCustomDateFormat), input.kept);
  }
  field.controlExtras().textBinding.set("d MMMM yyyy");
  tester.settle();
  EXPECT_TRUE(tester.exists(NodeQuery::text("{{date}} is 27 May 2026")));
  // Another choice hides the field and keeps its text.
  ASSERT_TRUE(tester.select(NodeQuery::id("dateFormatPicker"), "yyyy-MM-dd"));
  EXPECT_FALSE(tester.exists(NodeQuery::id("customDateFormat")));
  // The pattern has its own key, apart from the format choice, so choosing Custom again brings it
  // back.
  EXPECT_EQ(stored(settings::kTemplateCustomDateFormat), "d MMMM yyyy");
}

}  // namespace
}  // namespace ondrel
