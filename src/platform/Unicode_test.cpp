#include "platform/Unicode.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace ondrel {
namespace {

TEST(NotesUnicodeTest, FoldedNeedleFindsWhatFindFoldedFinds) {
  // Every needle length and every place in texts long enough to cross the wide scan's blocks.
  const std::string filler = "abcabdabeabfxyzzyabcabdabeabfxyzzyabcabdabe";
  // Rare bytes at the ends, and common ones around rare ones inside (the scan keys on the rarest).
  const auto rareInside = [](std::size_t length) {
    std::string needle;
    for (std::size_t i = 0; i < length; ++i) needle += "eatb"[i % 4];
    if (length > 2) needle[length / 2] = 'x';
    if (length > 4) needle[length / 3] = 'y';
    return needle;
  };
  for (std::size_t length = 1; length <= 18; ++length) {
    for (const std::string& needle :
         {"q" + std::string(length > 2 ? length - 2 : 0, 'a') + (length > 1 ? "z" : ""),
          rareInside(length)}) {
      const unicode::FoldedNeedle searcher(needle.substr(0, length));
      for (std::size_t size = 0; size <= filler.size(); ++size) {
        for (std::size_t at = 0; at <= size; ++at) {
          std::string text = filler.substr(0, size);
          text.replace(at, std::min(length, size - at), needle.substr(0, length));
          text.resize(size);
          ASSERT_EQ(searcher.findIn(text), unicode::findFolded(text, needle.substr(0, length)))
              << "needle " << needle.substr(0, length) << " in " << text;
        }
      }
    }
  }
  EXPECT_EQ(unicode::FoldedNeedle("").findIn("abc"), std::string_view::npos);
  EXPECT_EQ(unicode::FoldedNeedle("abab").findIn("aabababab"), 1u);
}

TEST(NotesUnicodeTest, BoundaryPrefixesAreThoseOfTheWholeText) {
  const std::vector<std::string> texts = {
      "plain ascii text", "e\xcc\x81t\xc3\xa9 e\xcc\x81t\xc3\xa9 \xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",
      "line\r\nbreaks\r\n", "a\xcc\x81\xcc\x82\xcc\x83 b", ""};
  for (const auto& text : texts) {
    const auto all = unicode::graphemeBoundaries(text);
    for (std::size_t count = 0; count <= all.size(); ++count) {
      for (std::size_t past = 0; past <= text.size(); ++past) {
        const auto prefix = unicode::graphemeBoundaries(text, count, past);
        ASSERT_LE(prefix.size(), all.size());
        ASSERT_TRUE(std::equal(prefix.begin(), prefix.end(), all.begin())) << text;
        const bool whole = prefix.size() == all.size();
        EXPECT_TRUE(whole || (prefix.size() > count && prefix.back() > past)) << text;
      }
    }
  }
}

TEST(NotesUnicodeTest, LatinTextIsCutWhereTheFullRulesCutIt) {
  // Every scalar up to U+02FF, each after a letter and each alone, then the same text with a
  // combining accent at its end, which the short way does not take, as the reference.
  std::string text = "a\n";
  for (char32_t c = 0x80; c < 0x300; ++c) {
    unicode::appendUtf8(text, c);
    text += "a";
    unicode::appendUtf8(text, c);
    unicode::appendUtf8(text, c);
  }
  const auto reference = unicode::graphemeBoundaries(text + "e\xcc\x81");
  auto expected = std::vector<std::size_t>(reference.begin(), reference.end() - 1);
  expected.back() = text.size();
  EXPECT_EQ(unicode::graphemeBoundaries(text), expected);
  EXPECT_EQ(reference.back(), text.size() + 3);
}

TEST(UnicodeTest, LowerCasingFollowsTheRootLocaleWhateverTheProcessLocale) {
  struct Case {
    const char* text;
    const char* lowered;
  };
  const Case cases[] = {
      {"Inline AI", "inline ai"},
      {"ISTANBUL", "istanbul"},             // a Turkish locale would give dotless i
      {"\u0130stanbul", "i\u0307stanbul"},  // capital I with dot: full mapping keeps the dot
      {"\u00C9T\u00C9", "\u00E9t\u00E9"},
      {"\u03A3\u039F\u03A6\u0399\u0391", "\u03C3\u03BF\u03C6\u03B9\u03B1"},
      {"", ""},
  };
  const icu::Locale before = icu::Locale::getDefault();
  for (const char* locale : {"en_US", "tr_TR", "lt_LT"}) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(locale), status);
    for (const auto& c : cases) {
      EXPECT_EQ(unicode::lowercased(c.text), c.lowered) << c.text << " in " << locale;
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(before, status);
}

// The collator is made once per thread, from the locale the process has when the thread first
// compares: each locale is tried on a thread of its own.
TEST(UnicodeTest, CaseInsensitiveOrderIsAlphabeticalAlsoForAProcessWithoutALanguage) {
  const icu::Locale before = icu::Locale::getDefault();
  for (const char* locale : {"en_US_POSIX", "en_US", "de_DE"}) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(locale), status);
    std::vector<std::string> names = {"Echo", "charlie", "Bravo", "alpha", "delta"};
    std::thread([&] {
      std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return unicode::localizedCaseInsensitiveCompare(a, b) < 0;
      });
      EXPECT_EQ(unicode::localizedCaseInsensitiveCompare("Alpha", "alpha"), 0) << locale;
    }).join();
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Bravo", "charlie", "delta", "Echo"}))
        << locale;
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(before, status);
}

}  // namespace
}  // namespace ondrel
