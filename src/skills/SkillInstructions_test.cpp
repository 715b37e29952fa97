// Skills taken once by name, whatever the process locale: a Turkish one lower-cases "I" to a
// dotless "ı" and must still not make "TITLE" and "Title" two skills.
#include "skills/SkillInstructions.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>

namespace ondrel {
namespace {

TEST(SkillInstructionsTest, NamesDifferingOnlyInCaseAreOneSkillUnderATurkishLocale) {
  const icu::Locale previous = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
  const std::vector<Skill> skills{{.id = "a", .title = "TITLE", .plainText = "TITLE\nShorten it."},
                                  {.id = "b", .title = "Title", .plainText = "Title\nLengthen it."},
                                  {.id = "c", .title = "Other", .plainText = "Other\nKeep it."}};
  const auto taken = skillsWithInstructions(skills);
  icu::Locale::setDefault(previous, status);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].first.id, "a");
  EXPECT_EQ(taken[1].first.id, "c");
}

}  // namespace
}  // namespace ondrel
