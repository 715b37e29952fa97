// Where a mention ("@") or skill ("/") trigger stands before the composer's caret.
#include "assistant/mentions/MentionTrigger.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

TEST(MentionTriggerTest, TheTriggerRangeRunsFromTheTriggerToTheCaret) {
  struct Case {
    std::u16string text;
    std::optional<std::size_t> caret;
    std::optional<MentionTriggerRange> range;
  };
  const std::vector<Case> cases{
      {u"Ask @abc", std::nullopt, MentionTriggerRange{4, 4}},
      {u"Ask @abc", 8, MentionTriggerRange{4, 4}},
      {u"Ask @abc", 99, MentionTriggerRange{4, 4}},      // past the end: the end
      {u"/", 1, MentionTriggerRange{0, 1}},              // a lone slash
      {u"/", 0, std::nullopt},                           // caret before it
      {u"mail me@host", std::nullopt, std::nullopt},     // inside an address
      {u"Ask @abc ", std::nullopt, std::nullopt},        // a space ended the query
      {u"Ask @abc more", 8, MentionTriggerRange{4, 4}},  // caret before white space
      {u"Ask @abc more", 6, std::nullopt},               // caret inside the word
      {u"line\n/fix", std::nullopt, MentionTriggerRange{5, 4}},
      {u"a\u2028@x", std::nullopt, MentionTriggerRange{2, 2}},  // after a line separator
      {u"@a/b", std::nullopt, std::nullopt},  // the later trigger follows a letter
      {u"Ask @\U0001F600", std::nullopt, MentionTriggerRange{4, 3}},  // an emoji in the query
      {u"\U0001F600@x", std::nullopt, std::nullopt},                  // after an emoji
      {u"", std::nullopt, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(mentionTriggerRange(cases[i].text, cases[i].caret), cases[i].range) << "case " << i;
  }
}

}  // namespace
}  // namespace ondrel
