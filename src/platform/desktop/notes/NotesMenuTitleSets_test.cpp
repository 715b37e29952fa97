/*
 * Checks the generated title sets for size, order and overlap, then checks that the simulated menu
 * languages draw on those sets, by walking every set through its NotesMenuTitle index.
 */
#include "platform/desktop/notes/NotesMenuTitleSets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace ondrel::platform::notes {
namespace {

TEST(NotesMenuTitleSetsTest, SetsHaveTheirSizesInCodePointOrderWithoutOverlap) {
  // Indexed by NotesMenuTitle's numeric value: formatMenu is 0 and expects 22 titles, so
  // reordering the enum means reordering this list.
  const std::size_t sizes[kNotesMenuTitleCount] = {22, 26, 32, 35, 29, 31, 31, 30, 34, 35, 37,
                                                   27, 32, 28, 36, 35, 36, 34, 36, 34, 36};
  // Shared by all the sets, so a title repeated in another menu fails as well as one repeated in
  // its own.
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < kNotesMenuTitleCount; ++i) {
    const auto set = notesMenuTitleSet(static_cast<NotesMenuTitle>(i));
    EXPECT_EQ(set.size(), sizes[i]) << i;
    EXPECT_TRUE(std::is_sorted(set.begin(), set.end())) << i;
    for (const auto title : set) EXPECT_TRUE(seen.insert(title).second) << title;
  }
  // The characters that are easy to lose survive the generation.
  const auto addLink = notesMenuTitleSet(NotesMenuTitle::addLink);
  EXPECT_NE(std::find(addLink.begin(), addLink.end(), "Link hinzuf\u00FCgen\u00A0\u2026"),
            addLink.end());
  EXPECT_EQ(notesMenuTitleSet(NotesMenuTitle::dashedList).front().substr(0, 1), "C");
}

TEST(NotesMenuTitleSetsTest, ListedLanguagesUseMembersAndTheUnlistedOneUsesNone) {
  for (const auto* language : notesMenuLanguages()) {
    for (std::size_t i = 0; i < kNotesMenuTitleCount; ++i) {
      const auto set = notesMenuTitleSet(static_cast<NotesMenuTitle>(i));
      const bool member = std::find(set.begin(), set.end(), language->titles[i]) != set.end();
      // For "cy" every lookup must miss; for the other languages each title must be found in its
      // own set.
      EXPECT_EQ(member, language->code != "cy") << language->code << " " << language->titles[i];
    }
  }
  EXPECT_EQ(notesMenuLanguage("de")[NotesMenuTitle::fontMenu], "Schrift");
  EXPECT_EQ(notesMenuLanguage("fr")[NotesMenuTitle::bold], "Gras");
  EXPECT_EQ(notesMenuLanguage("xx").code, "en");
}

}  // namespace
}  // namespace ondrel::platform::notes
