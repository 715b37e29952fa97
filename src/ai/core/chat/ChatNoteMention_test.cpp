/*
 * Checks where a mention finds its token in a message text. A table of texts runs through one
 * helper, which builds a mention from a span and a token and returns the text its range covers, so
 * both the yes-or-no answer and the offsets are tested. A second test covers a token held in
 * another Unicode form.
 */
#include "ai/core/chat/ChatNoteMention.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

// Location and length count UTF-16 units, but the resulting range is in bytes of the UTF-8 text.
// In the "after an emoji" case the token sits at unit 3 and starts at byte 5: four bytes of emoji
// and one space.
std::optional<std::string> found(std::string_view text, std::int64_t location, std::int64_t length,
                                 std::string token) {
  ChatNoteMention mention{location, length, std::move(token), "N1", "Plans", std::nullopt};
  auto range = mention.range(text);
  if (!range) return std::nullopt;
  return std::string(text.substr(range->start, range->end - range->start));
}

// The rule is not the same on both sides: an ideographic full stop may follow the token but not
// precede it.
TEST(ChatNoteMentionTest, RangeHoldsOnlyWhereTheTokenStandsAlone) {
  struct Case {
    const char* name;
    std::string text;
    std::int64_t location;
    std::int64_t length;
    bool found;
  };
  const Case cases[] = {
      {"between spaces", "see @Plans now", 4, 6, true},
      {"letter typed behind", "see @Plansx now", 4, 6, false},
      {"letter before", "see x@Plans now", 5, 6, false},
      {"parentheses and full stop", "(@Plans).", 1, 6, true},
      {"ideographic full stop after", "@Plans\u3002", 0, 6, true},
      {"ideographic full stop before", "\u3002@Plans", 1, 6, false},
      {"at the start and the end", "@Plans", 0, 6, true},
      {"line break before", "a\n@Plans", 2, 6, true},
      {"tab before", "a\t@Plans", 2, 6, true},
      {"zero length", "@Plans", 0, 0, false},
      {"negative location", "@Plans", -1, 6, false},
      {"past the end", "@Plans", 1, 6, false},
      {"edited inside", "@Plams", 0, 6, false},
      // U+1F600 is two UTF-16 units: a span starting in its middle cuts a character.
      {"split surrogate pair", "\U0001F600@Plans", 1, 7, false},
      {"after an emoji", "\U0001F600 @Plans", 3, 6, true},
      // A combining accent after the token makes "s" + U+0301 one character.
      {"combining mark after", "@Plans\u0301", 0, 6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = found(c.text, c.location, c.length, "@Plans");
    EXPECT_EQ(text.has_value(), c.found);
    if (c.found) EXPECT_EQ(text, "@Plans");
  }
}

TEST(ChatNoteMentionTest, TokenComparesUnderCanonicalEquivalence) {
  // The span is 5 units long and the token 6; the result keeps the spelling of the text, not of
  // the token.
  EXPECT_EQ(found("@Caf\u00E9", 0, 5, "@Cafe\u0301"), "@Caf\u00E9");
}

}  // namespace
}  // namespace ondrel
