#include "settings/AIModelPreferenceSection.h"

#include <gtest/gtest.h>

#include "ai/core/models/ModelPreferences.h"
#include "ai/core/models/ModelReasoningOptions.h"
#include "platform/UserDefaults.h"
#include "preferences/AppSettings.h"

namespace ondrel {
namespace {

using Row = AIModelPreferenceSection::ModelPreferenceConfiguration;

constexpr const char* kSol = "openai:gpt-6-sol";
constexpr const char* kLuna = "openai:gpt-6-luna";
constexpr const char* kPlain = "openrouter:openrouter/auto";

// A row over values of its own, as the tab's settings and view state would be.
struct RowValues {
  ui::Observable<std::string> model;
  ui::Observable<std::string> effort;
  ui::Observable<bool> presented{true};
  Row row(std::vector<std::string> offered, bool allowsLastUsed = true) {
    return {"Assistant",
            "detail",
            offered,
            model.binding(),
            offered.empty() ? "" : offered.front(),
            effort.binding(),
            "medium",
            presented.binding(),
            allowsLastUsed,
            "assistant"};
  }
};

struct SectionValues {
  std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  ui::Observable<std::map<std::string, std::string>> efforts;
  AIModelPreferenceSection section() {
    AIModelPreferenceSection s;
    s.modelReasoningEfforts = efforts.binding();
    s.defaults = defaults;
    return s;
  }
};

TEST(AIModelPreferenceSectionTest, WhatTheButtonShows) {
  ASSERT_TRUE(modelHasReasoningOptions(kSol));
  ASSERT_FALSE(modelHasReasoningOptions(kPlain));
  struct Case {
    std::vector<std::string> offered;
    std::string stored;
    std::string storedEffort;
    bool allowsLastUsed;
    std::map<std::string, std::string> remembered;
    AIModelPreferenceSection::Face face;
    std::string shown;
  };
  const std::string lastUsed(settings::kLastUsedModelSentinel);
  const std::vector<Case> cases{
      {{}, kSol, "", true, {}, {"No enabled provider", std::nullopt}, ""},
      {{kSol, kLuna}, lastUsed, "high", true, {}, {"Last Used Model", std::nullopt}, ""},
      // The chat titles row takes the sentinel as a model not offered: its fallback.
      {{kLuna}, lastUsed, "", false, {}, {"GPT-6 Luna", "Medium"}, kLuna},
      // A stored model no longer offered shows the fallback; the stored value is untouched.
      {{kLuna, kSol}, "openai:retired", "", true, {}, {"GPT-6 Luna", "Medium"}, kLuna},
      // No stored effort: the one remembered for the shown model.
      {{kSol}, kSol, "", true, {{kSol, "high"}}, {"GPT-6 Sol", "High"}, kSol},
      // A stored effort the model takes wins over the remembered one.
      {{kSol}, kSol, " LOW ", true, {{kSol, "high"}}, {"GPT-6 Sol", "Low"}, kSol},
      {{kPlain}, kPlain, "high", true, {}, {"Auto Router", std::nullopt}, kPlain},
  };
  for (const auto& c : cases) {
    RowValues values;
    values.model.set(c.stored);
    values.effort.set(c.storedEffort);
    const Row row = values.row(c.offered, c.allowsLastUsed);
    EXPECT_EQ(AIModelPreferenceSection::face(row, c.remembered), c.face) << c.stored;
    EXPECT_EQ(AIModelPreferenceSection::shownModel(row), c.shown) << c.stored;
    EXPECT_EQ(values.model.peek(), c.stored);
  }
}

TEST(AIModelPreferenceSectionTest, PickingAModelOrAnEffort) {
  SectionValues section;
  RowValues values;
  values.model.set(kSol);
  values.effort.set("high");
  const Row row = values.row({kSol, kLuna});
  auto s = section.section();

  // "Last Used Model": the sentinel, the effort as it was, the panel closed.
  s.select(row, "");
  EXPECT_EQ(values.model.peek(), settings::kLastUsedModelSentinel);
  EXPECT_EQ(values.effort.peek(), "high");
  EXPECT_FALSE(values.presented.peek());

  // A model with a remembered effort takes it; one without takes the default.
  section.efforts.set({{kLuna, "xhigh"}});
  s.select(row, kLuna);
  EXPECT_EQ(values.model.peek(), kLuna);
  EXPECT_EQ(values.effort.peek(), "xhigh");
  section.efforts.set({});
  s.select(row, kSol);
  EXPECT_EQ(values.effort.peek(), "medium");

  // An effort for another model is remembered and saved, the row's stays; for the row's own
  // model it becomes the row's too; one the model does not take is ignored.
  s.setReasoningEffort(row, kLuna, " High ");
  EXPECT_EQ(section.efforts.peek().at(kLuna), "high");
  EXPECT_EQ(loadModelReasoningEfforts(*section.defaults).at(kLuna), "high");
  EXPECT_EQ(values.effort.peek(), "medium");
  s.setReasoningEffort(row, kSol, "low");
  EXPECT_EQ(values.effort.peek(), "low");
  s.setReasoningEffort(row, kSol, "extreme");
  EXPECT_EQ(values.effort.peek(), "low");
  EXPECT_FALSE(section.efforts.peek().contains("extreme"));
}

}  // namespace
}  // namespace ondrel
