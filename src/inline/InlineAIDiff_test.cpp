/*
 * Checks the word diff in two ways: small hand-written inputs with exact expected segments, and
 * large or random texts checked by properties. The property tests build an old and a new text side
 * by side, run the diff, rebuild both texts from the segment list, and count tokens in the equal
 * segments to judge how much was kept. That count relies on the tokenizer under test, so the exact
 * token cases underpin the later ones. Random engines have fixed seeds, so a failure repeats on
 * the same build.
 */
#include "inline/InlineAIDiff.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace ondrel {
namespace {

using Kind = InlineAIDiffSegment::Kind;
using Segments = std::vector<InlineAIDiffSegment>;

// Each call makes a segment with a fresh id. Expected lists still match because segment equality
// compares only text and kind.
InlineAIDiffSegment eq(std::string t) { return {std::move(t), Kind::equal}; }
InlineAIDiffSegment ins(std::string t) { return {std::move(t), Kind::inserted}; }
InlineAIDiffSegment del(std::string t) { return {std::move(t), Kind::deleted}; }

// Gives failure messages a readable form of the list, since the segment type has no stream output
// of its own.
std::string describe(const Segments& segments) {
  std::string out;
  for (const auto& s : segments) out += std::string(rawValue(s.kind)) + "[" + s.text + "] ";
  return out;
}

TEST(InlineAIDiffTest, TokensAreRunsOfLettersDigitsAndSpaceAndSingleOtherCharacters) {
  // The accented and emoji cases need cuts at whole characters, not bytes: "é😀é" must give three
  // tokens although each character takes several bytes in UTF-8.
  const struct {
    std::string text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"Hello, world 42", {"Hello", ",", " ", "world", " ", "42"}},
      {"don't", {"don", "'", "t"}},
      {"a  \n\tb", {"a", "  \n\t", "b"}},
      {"你好ab", {"你", "好", "ab"}},
      {"x1y", {"x", "1", "y"}},
      {"é😀é", {"é", "😀", "é"}},
      {"line\r\nnext", {"line", "\r\n", "next"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> texts;
    for (const auto& t : InlineAIDiff::tokenize(c.text)) {
      EXPECT_EQ(t.text, t.comparisonKey);
      texts.push_back(t.text);
    }
    EXPECT_EQ(texts, c.tokens) << c.text;
  }
}

TEST(InlineAIDiffTest, SegmentsOfTheListedCases) {
  // "a b" to "a c b" pins the tie-break. The old space could pair with either new space; pairing
  // it with the later one gives the insertion " c" and the equal text " b", where the earlier one
  // would give "c ".
  const struct {
    std::string oldText, newText;
    Segments full, shown;
  } cases[] = {
      {"same text", "same text", {eq("same text")}, {eq("same text")}},
      {"", "new", {ins("new")}, {ins("new")}},
      {"old", "", {del("old")}, {del("old")}},
      {"", "", {}, {}},
      {"cat", "dog", {del("cat"), ins("dog")}, {ins("dog")}},
      {"a b", "a c b", {eq("a"), ins(" c"), eq(" b")}, {eq("a"), ins(" c"), eq(" b")}},
      {"one two three",
       "one three",
       {eq("one"), del(" two"), eq(" three")},
       {eq("one"), del(" two"), eq(" three")}},
      {"The quick brown fox",
       "The quick red fox jumps",
       {eq("The quick "), del("brown"), ins("red"), eq(" fox"), ins(" jumps")},
       {eq("The quick "), ins("red"), eq(" fox"), ins(" jumps")}},
      {"Word", "word", {del("Word"), ins("word")}, {ins("word")}},
      {"你好世界", "你好地球", {eq("你好"), del("世界"), ins("地球")}, {eq("你好"), ins("地球")}},
      // Canonically equivalent spellings are the same word.
      {"caf\u00e9 au lait",
       "cafe\u0301 au lait",
       {eq("caf\u00e9 au lait")},
       {eq("caf\u00e9 au lait")}},
  };
  for (const auto& c : cases) {
    const auto full = InlineAIDiff::segments(c.oldText, c.newText);
    // Stops the test here on an abandoned comparison, because the next lines dereference the
    // result.
    ASSERT_TRUE(full) << c.oldText;
    EXPECT_EQ(*full, c.full) << c.oldText << " -> " << c.newText << ": " << describe(*full);
    EXPECT_EQ(InlineAIDiff::removeDeletionsBesideInsertions(*full), c.shown) << c.oldText;
  }
}

TEST(InlineAIDiffTest, DisplayListKeepsIdentitiesAndMergingMakesNewOnes) {
  const auto full = *InlineAIDiff::segments("The quick brown fox", "The quick red fox jumps");
  const auto shown = InlineAIDiff::removeDeletionsBesideInsertions(full);
  ASSERT_EQ(shown.size(), 4u);
  // The full list is equal, deleted "brown", inserted "red", equal, inserted. Dropping the
  // deletion moves "red" from index 2 to index 1, and it must bring its id along.
  EXPECT_EQ(shown[0].id, full[0].id);
  EXPECT_EQ(shown[1].id, full[2].id);
  std::set<std::uint64_t> ids;
  for (const auto& s : full) ids.insert(s.id);
  // The set drops repeats, so equal sizes mean that no two segments share an id.
  EXPECT_EQ(ids.size(), full.size());
}

// Declared ahead of its definition because the long-text test below uses it before the random-edit
// test does.
std::vector<std::string> tokenTexts(const std::string& text);

TEST(InlineAIDiffTest, CancelledComparisonIsAbandoned) {
  std::string oldText, newText;
  // The digits 0 to 4 and the spaces recur in both texts, so the comparison still has work left
  // once the words found in only one text are set aside.
  for (int i = 0; i < 2000; ++i) {
    oldText += "alpha" + std::to_string(i % 7) + " ";
    newText += "beta" + std::to_string(i % 5) + " ";
  }
  int polls = 0;
  // The callback answers false three times and true from the fourth poll on, so this passes only
  // if polling goes on during the work and a later true still abandons it.
  EXPECT_FALSE(InlineAIDiff::segments(oldText, newText, [&] { return ++polls > 3; }));
  EXPECT_FALSE(InlineAIDiff::segments("a", "b", [] { return true; }));
}

TEST(InlineAIDiffTest, WhollyRewrittenLongTextsStillGiveADiff) {
  // Every word and gap differs and only the numbers recur: far more changes than the shortest
  // search would follow to the end, yet the comparison finishes and rebuilds both texts.
  std::string oldText, newText;
  for (int i = 0; i < 30000; ++i) {
    oldText += "a" + std::to_string(i) + " ";
    newText += "b" + std::to_string(i) + "\n";
  }
  const auto full = InlineAIDiff::segments(oldText, newText);
  ASSERT_TRUE(full);
  // Only the rebuilding is checked, not the length of the script, as a split search need not find
  // a shortest one.
  EXPECT_EQ(InlineAIDiff::oldText(*full), oldText);
  EXPECT_EQ(InlineAIDiff::newText(*full), newText);
}

// A long text with a fifth of its words replaced, spread all over: the comparison finishes, the
// list rebuilds both texts, and it keeps nearly every word that was left alone.
TEST(InlineAIDiffTest, FortyThousandWordsWithAFifthChangedGiveADiffThatRebuildsBothTexts) {
  std::mt19937 random(47);
  const std::vector<std::string> words = {"note", "idea",   "plan",  "draft", "meeting",
                                          "the",  "a",      "with",  "for",   "project",
                                          "über", "result", "today", "write", "edit"};
  std::string oldText, newText;
  std::size_t unchangedTokens = 0;
  for (int i = 0; i < 40'000; ++i) {
    const std::string& word = words[random() % words.size()];
    const std::string gap = (i % 12 == 11) ? ".\n" : " ";
    const bool changed = random() % 5 == 0;
    oldText += word + gap;
    // About half of the changed words become a unique "changed" plus number, which is two tokens;
    // the rest come from the first five words and may happen to equal the old word.
    newText +=
        (changed ? (random() % 2 ? "changed" + std::to_string(i) : words[random() % 5]) : word) +
        gap;
    // A lower bound on what the texts share: the gap is the same in both and counts one token for
    // " " or two for ".\n", while a changed word counts zero even if the same word was drawn
    // again.
    unchangedTokens += (changed ? 0 : 1) + tokenTexts(gap).size();
  }
  const auto full = InlineAIDiff::segments(oldText, newText);
  ASSERT_TRUE(full) << "the comparison gave up";
  EXPECT_EQ(InlineAIDiff::oldText(*full), oldText);
  EXPECT_EQ(InlineAIDiff::newText(*full), newText);
  std::size_t equalTokens = 0;
  for (std::size_t k = 0; k < full->size(); ++k) {
    ASSERT_FALSE((*full)[k].text.empty());
    if (k > 0) ASSERT_NE((*full)[k].kind, (*full)[k - 1].kind);
    if ((*full)[k].kind == Kind::equal) equalTokens += tokenTexts((*full)[k].text).size();
  }
  // One percent of slack allows for regions where the search is split and misses some matches.
  EXPECT_GE(equalTokens, unchangedTokens * 99 / 100);
}

// Random edits of generated texts: the full list rebuilds both texts, its kinds alternate, no text
// is empty, and it keeps as many tokens unchanged as a quadratic LCS table finds.
std::size_t lcsLength(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // The extra row and column stay zero and stand for an empty prefix, so the loops can read i - 1
  // and j - 1 without a special case.
  std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
    }
  }
  return t[a.size()][b.size()];
}

std::vector<std::string> tokenTexts(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& t : InlineAIDiff::tokenize(text)) out.push_back(t.text);
  return out;
}

TEST(InlineAIDiffTest, ApplyingTheDiffToTheOldTextGivesTheNewText) {
  std::mt19937 random(20261217);
  const std::vector<std::string> words = {"the", "a", "cat",   "dog", "über", "你", "好",   "42",
                                          ",",   ".", "don't", "  ",  "\n",   "😀", "Word", "word"};
  // Returns 0 to n - 1. n must be at least 1, since n - 1 would wrap around at zero.
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> pieces;
    const std::size_t count = pick(40);
    // About a third of the pieces get no trailing space and can fuse with the next: "cat" then
    // "dog" reads as the single token "catdog". Pieces are therefore not tokens, and the check
    // below tokenizes the joined texts instead.
    for (std::size_t i = 0; i < count; ++i)
      pieces.push_back(words[pick(words.size())] + (pick(3) ? " " : ""));
    std::string oldText;
    for (const auto& p : pieces) oldText += p;
    auto edited = pieces;
    // Zero to five edits; with zero the two texts are identical.
    const std::size_t edits = pick(6);
    for (std::size_t e = 0; e < edits; ++e) {
      // The position may be one past the last piece. An insertion then appends, while the erase
      // and replace cases check the bound and do nothing.
      const std::size_t at = edited.empty() ? 0 : pick(edited.size() + 1);
      switch (pick(3)) {
        case 0:
          edited.insert(edited.begin() + static_cast<long>(at), words[pick(words.size())] + " ");
          break;
        case 1:
          if (at < edited.size()) edited.erase(edited.begin() + static_cast<long>(at));
          break;
        default:
          if (at < edited.size()) edited[at] = words[pick(words.size())];
      }
    }
    std::string newText;
    for (const auto& p : edited) newText += p;

    const auto full = InlineAIDiff::segments(oldText, newText);
    ASSERT_TRUE(full) << oldText;
    EXPECT_EQ(InlineAIDiff::oldText(*full), oldText);
    EXPECT_EQ(InlineAIDiff::newText(*full), newText) << describe(*full);
    std::size_t equalTokens = 0;
    for (std::size_t k = 0; k < full->size(); ++k) {
      EXPECT_FALSE((*full)[k].text.empty());
      if (k > 0) EXPECT_NE((*full)[k].kind, (*full)[k - 1].kind);
      if ((*full)[k].kind == Kind::equal) equalTokens += tokenTexts((*full)[k].text).size();
    }
    // Merged equal text is a contiguous stretch of the old text, so it splits into the same tokens
    // again: their count is the length of the common subsequence, which must be the longest.
    EXPECT_EQ(equalTokens, lcsLength(tokenTexts(oldText), tokenTexts(newText))) << describe(*full);
  }
}

}  // namespace
}  // namespace ondrel
