/*
 * Checks which lines of a note become headings, which entry holds the caret, and when a jump to a
 * heading still holds. The snapshot tests build styled text line by line with styled() and pass
 * its own string back as the plain text, so that the two agree; the refusal cases break that
 * agreement on purpose. The jump check runs on bare strings alone.
 */
#include "notes/interaction/NotesTableOfContents.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

using platform::AXAttributedString;
using platform::AXObject;

AXAttributedString styled(std::vector<std::pair<std::string, std::string>> lines) {
  AXAttributedString string;
  for (auto& [text, styleName] : lines) {
    // Start and length are byte counts, which equal UTF-16 units only for ASCII text, so the lines
    // given to this helper must be ASCII.
    const auto start = static_cast<std::int64_t>(string.string.size());
    string.string += text;
    string.runs.push_back({{start, static_cast<std::int64_t>(text.size())},
                           {{"AXStyleName", AXObject::string(styleName)}}});
  }
  return string;
}

TEST(NotesTableOfContentsTest, HeadingLinesBecomeEntriesAndTheCaretMarksTheCurrentOne) {
  const auto text = styled({{"Plan\n", "Title"},
                            {"Intro text\n", "Body"},
                            {"Goals\r\n", "Heading"},
                            {"Soon\n", "Subheading"},
                            {"   \n", "Heading"},
                            {"end", "Body"}});
  // The lines start at 0, 5, 16, 23, 28 and 32. Caret 22 is the line feed of "Goals\r\n", one unit
  // before "Soon", so the entry at 16 is still the current one.
  const auto snapshot = makeTableOfContentsSnapshot(text.string, &text, 22);
  ASSERT_TRUE(snapshot);
  // Body lines and the heading line made of spaces give no entry.
  ASSERT_EQ(snapshot->entries.size(), 3u);
  EXPECT_EQ(snapshot->entries[0], (NotesTableOfContentsEntry{"Plan", 1, {0, 4}}));
  EXPECT_EQ(snapshot->entries[1], (NotesTableOfContentsEntry{"Goals", 2, {16, 5}}));
  EXPECT_EQ(snapshot->entries[2], (NotesTableOfContentsEntry{"Soon", 3, {23, 4}}));
  EXPECT_EQ(snapshot->currentEntryID, 16);
  EXPECT_EQ(makeTableOfContentsSnapshot(text.string, &text, std::nullopt)->currentEntryID,
            std::nullopt);
  // A location before the first entry's start belongs to no entry.
  EXPECT_EQ(makeTableOfContentsSnapshot(text.string, &text, -1)->currentEntryID, std::nullopt);
}

TEST(NotesTableOfContentsTest, OnlyLineTerminatorsEndAHeadingLine) {
  for (const std::string separator : {"\v", "\f"}) {
    const auto text = styled({{"Part" + separator + "One\n", "Title"}, {"Next", "Heading"}});
    const auto snapshot = makeTableOfContentsSnapshot(text.string, &text, 0);
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->entries.size(), 2u);
    // "Part", the separator and "One" make 8 units; the line feed is unit 8, so "Next" starts at
    // 9.
    EXPECT_EQ(snapshot->entries[0].range, (platform::AXRange{0, 8}));
    EXPECT_EQ(snapshot->entries[1].range.location, 9);
  }
}

TEST(NotesTableOfContentsTest, AnEmptyNoteHasNoEntriesAndDisagreeingTextsNoSnapshot) {
  const auto empty = makeTableOfContentsSnapshot("", nullptr, 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_FALSE(empty->currentEntryID);
  const auto text = styled({{"Plan", "Title"}});
  EXPECT_FALSE(makeTableOfContentsSnapshot("Plan", nullptr, 0));
  EXPECT_FALSE(makeTableOfContentsSnapshot("Plans", &text, 0));
}

TEST(NotesTableOfContentsTest, TheJumpCheckComparesTheTextUpToTheHeadingsEnd) {
  EXPECT_TRUE(tableOfContentsPrefixMatches(4, 5, "Plan Goals", "Plan Goals and more"));
  EXPECT_FALSE(tableOfContentsPrefixMatches(4, 5, "Plan Goals", "Xlan Goals"));
  // The prefix to compare is 4 + 5 = 9 units long, and the current text has only 7.
  EXPECT_FALSE(tableOfContentsPrefixMatches(4, 5, "Plan Goals", "Plan Go"));
  EXPECT_FALSE(tableOfContentsPrefixMatches(-1, 2, "Plan", "Plan"));
  EXPECT_FALSE(tableOfContentsPrefixMatches(0, -2, "Plan", "Plan"));
  // UTF-16 units: the emoji counts two.
  EXPECT_TRUE(tableOfContentsPrefixMatches(2, 1,
                                           "\xF0\x9F\x98\x80"
                                           "a",
                                           "\xF0\x9F\x98\x80"
                                           "ab"));
}

}  // namespace
}  // namespace ondrel
