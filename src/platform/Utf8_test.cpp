#include "platform/Utf8.h"

#include <gtest/gtest.h>

namespace ondrel::platform {
namespace {

TEST(Utf8Test, ValidityAndLossyDecodingFollowTheMaximalSubpartRule) {
  const std::string kReplacement = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const Case cases[] = {
      {"plain", true, "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x99\x82", true, "caf\xC3\xA9 \xF0\x9F\x99\x82"},
      {"\xC0\xAF", false, kReplacement + kReplacement},  // overlong: two bad bytes
      {"\xED\xA0\x80", false, kReplacement + kReplacement + kReplacement},  // surrogate
      {"\xF4\x90\x80\x80", false, kReplacement + kReplacement + kReplacement + kReplacement},
      {"a\xE2\x82", false, "a" + kReplacement},  // truncated: one replacement
      {"\xE2\x82"
       "b",
       false, kReplacement + "b"},
      {"\xFF", false, kReplacement},
      // A bad byte after a character and a long ASCII run (which is checked eight at a time).
      {"\xC3\xA9 then plain text \xFF", false, "\xC3\xA9 then plain text " + kReplacement},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidUTF8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(decodeUTF8Lossy(c.bytes), c.lossy) << c.bytes;
    EXPECT_TRUE(isValidUTF8(decodeUTF8Lossy(c.bytes)));
  }
}

TEST(Utf8Test, PrefixesNeverCutACharacter) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC";  // a, é (2 bytes), € (3 bytes)
  const std::pair<std::size_t, std::string_view> cases[] = {
      {0, ""}, {1, "a"}, {2, "a"}, {3, "a\xC3\xA9"}, {5, "a\xC3\xA9"}, {6, text}, {100, text}};
  for (const auto& [limit, expected] : cases) EXPECT_EQ(utf8Prefix(text, limit), expected) << limit;
}

// The UTF-16 forms convert ASCII a run at a time and compare sixteen units at a time: texts whose
// runs end inside and at the edge of a block, with two-, three- and four-byte characters and
// invalid bytes, come back as the lossy decoding reads them, and compare equal only to their own
// units.
TEST(Utf8Test, UTF16FormsRoundTripAndCompareOnlyEqualTexts) {
  const std::string runs(15, 'a'), block(16, 'b'), longer(37, 'c');
  const std::string cases[] = {
      "",
      "a",
      runs,
      block,
      longer + "\xC3\xA9" + block + "\xE4\xBD\xA0" + runs,
      block + "\xF0\x9F\x98\x80" + longer,
      "\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
      runs + "\xFF" + block + "\xE4\xBD" + "x",
      "\xC3\xA9" + longer + longer,
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const std::u16string units = utf16FromUTF8(text);
    EXPECT_EQ(utf8FromUTF16(units), decodeUTF8Lossy(text));
    EXPECT_EQ(static_cast<std::int64_t>(units.size()), utf16Length(decodeUTF8Lossy(text)));
    EXPECT_TRUE(sameText(text, units));
    for (std::size_t at = 0; at < units.size(); ++at) {
      std::u16string changed = units;
      changed[at] = changed[at] == u'z' ? u'y' : u'z';
      EXPECT_FALSE(sameText(text, changed)) << at;
    }
    EXPECT_FALSE(sameText(text, units + u"a"));
    if (!units.empty()) EXPECT_FALSE(sameText(text, units.substr(0, units.size() - 1)));
  }
}

}  // namespace
}  // namespace ondrel::platform
