/*
 * Checks the ranking rules on small hand-made libraries: title hits before text hits, then newer
 * first, then the order given or the title. Notes come from `note`, go through `rankedResults`,
 * and are mostly compared as lists of titles. Other cases pin the fallback titles and the snippet
 * window. The snapshot cases run the same query over a snapshot and over its plain notes and
 * folders and require equal results, so the plain search serves as the reference for the table the
 * snapshot keeps.
 */
#include "notes/NotesSearchRanking.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

using MatchKind = QuickOpenSearchResult::MatchKind;

// Builds a note dated in seconds since the clock's epoch; `nullopt` leaves it undated. Keys are
// prepared last, once the title and text they are folded from are in place.
QuickOpenNote note(std::string title, std::string text, std::optional<int> modified) {
  QuickOpenNote n;
  // The id is built before `title` is moved from; swapped with the next line, it could lose the
  // title and notes could share an id.
  n.id = "x-coredata://S/ICNote/p" + title;
  n.title = std::move(title);
  n.previewText = std::move(text);
  if (modified) n.modifiedAt = platform::WallTime(std::chrono::seconds(*modified));
  n.prepareSearchKeys();
  return n;
}

std::vector<std::string> rankedTitles(const std::vector<QuickOpenSearchResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results)
    out.push_back(r.item.asNote() ? r.item.asNote()->title : r.item.asFolder()->title);
  return out;
}

TEST(NotesSearchRankingTest, EmptyQueryListsNotesNewestFirstUndatedByTitle) {
  const std::vector<QuickOpenNote> notes = {note("b undated", "", std::nullopt),
                                            note("old", "", 1),
                                            note("A undated", "", std::nullopt),
                                            note("new", "", 9),
                                            note("tie1", "", 5),
                                            note("tie2", "", 5)};
  QuickOpenFolder folder{"f", "new folder", {}, std::nullopt};
  // A query of nothing but whitespace counts as empty: it lists notes only, so "new folder" stays
  // out even though `notesOnly` is false. The two notes dated 5 keep the order they were given in.
  const auto results = rankedResults("  \n", notes, {folder}, 10, false);
  EXPECT_EQ(rankedTitles(results),
            (std::vector<std::string>{"new", "tie1", "tie2", "old", "A undated", "b undated"}));
  EXPECT_EQ(results[0].matchKind, MatchKind::none);
  EXPECT_EQ(results[0].matchedQuery, "");
  EXPECT_EQ(rankedResults("", notes, {}, 2, false).size(), 2u);
}

TEST(NotesSearchRankingTest, MatchingIgnoresCaseAndDiacritics) {
  const std::vector<QuickOpenNote> notes = {
      note("Cafe list", "", 1), note("Other", "at the CAF\xc3\x89", 2), note("None", "coffee", 3)};
  QuickOpenFolder empty{"f", " ", {"Acct"}, std::nullopt};
  // "Other" is newer (2 against 1) but matches only in its text, so it follows the title hit. The
  // accent is in the query for one hit and in the note for both sides of the other, so both sides
  // must be folded.
  const auto results = rankedResults("Caf\xc3\xa9", notes, {empty}, 10, false);
  EXPECT_EQ(rankedTitles(results), (std::vector<std::string>{"Cafe list", "Other"}));
  // None of the folder's stored fields holds "notes", so this hit has to come from a fallback text
  // shown in their place.
  EXPECT_EQ(rankedTitles(rankedResults("notes", {}, {empty}, 10, false)),
            (std::vector<std::string>{" "}));
  EXPECT_TRUE(rankedResults("notes", {}, {empty}, 10, true).empty());
}

TEST(NotesSearchRankingTest, DisplayTitleFallsBackToFirstPreviewLine) {
  EXPECT_EQ(note("  ", "\n\nFirst line\nSecond", 1).displayTitle(), "First line");
  // Empty leading lines are skipped, but a line of spaces is taken as the first line and trims to
  // nothing, so "Real line" is not reached.
  EXPECT_EQ(note("", "   \nReal line", 1).displayTitle(), "Untitled Note");
  EXPECT_EQ(note("", "", 1).displayTitle(), "Untitled Note");
  EXPECT_EQ(note(" Plan ", "", 1).displayTitle(), "Plan");
  QuickOpenFolder folder{"f", "Projects", {"iCloud", "Work", "Projects"}, std::nullopt};
  // The last path component is the folder itself and is left out of its location; with only that
  // one component, the location falls back to "Notes".
  EXPECT_EQ(folder.displayLocation(), "iCloud \u203A Work");
  folder.pathComponents = {"Work"};
  EXPECT_EQ(folder.displayLocation(), "Notes");
}

TEST(NotesSearchRankingTest, SnippetWindowTable) {
  std::string text;
  for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>('a' + i % 26));
  // Overwrites five letters with five, so the length stays 300 and offsets into the result equal
  // those in `text`. The cycling alphabet never spells "match" by itself.
  auto withMatchAt = [&](std::size_t at) {
    std::string t = text;
    t.replace(at, 5, "MATCH");
    return t;
  };
  const auto at20 = withMatchAt(20);
  EXPECT_EQ(makeSnippet(at20, "match", 170), "..." + at20.substr(20, 170) + "...");
  const auto at100 = withMatchAt(100);
  // The window opens 36 characters ahead of the match, 100 - 36 = 64, to show some of what leads
  // up to it.
  EXPECT_EQ(makeSnippet(at100, "match", 170), "..." + at100.substr(64, 170) + "...");
  const auto at34 = withMatchAt(34);
  EXPECT_EQ(makeSnippet(at34, "match", 170), at34.substr(0, 170) + "...");
  EXPECT_EQ(makeSnippet("  short \n\n text\r\nhere ", "x", 170), "short text here");
  EXPECT_EQ(makeSnippet(" \n ", "x", 170), "");
}

TEST(NotesSearchRankingTest, SnippetWindowCountsCharactersNotBytes) {
  // 300 characters, every third one a letter with a combining accent, the match among them.
  std::vector<std::string> characters;
  for (int i = 0; i < 300; ++i) {
    characters.push_back(std::string(1, static_cast<char>('a' + i % 26)) +
                         (i % 3 == 0 ? "\xcc\x81" : ""));
  }
  auto joined = [&](std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) text += characters[i];
    return text;
  };
  struct Case {
    std::size_t matchAt, from, to;
    bool before, after;
  };
  for (const auto& c : std::vector<Case>{
           {20, 20, 190, true, true}, {100, 64, 234, true, true}, {250, 214, 300, true, false}}) {
    // The match replaces whole characters, accents included, so the list is saved and put back for
    // the next case. `joined` reads the list by reference, which is why `expected` is built after
    // the edit.
    const auto saved = characters;
    for (std::size_t i = 0; i < 5; ++i) characters[c.matchAt + i] = std::string(1, "MATCH"[i]);
    const auto expected =
        std::string(c.before ? "..." : "") + joined(c.from, c.to) + (c.after ? "..." : "");
    EXPECT_EQ(makeSnippet(joined(0, 300), "match", 170), expected) << c.matchAt;
    characters = saved;
  }
  EXPECT_EQ(makeSnippet(joined(0, 300), "", 170), joined(0, 170) + "...");
  // These 170 characters take 284 bytes, 57 of them carrying a two-byte accent, and still come
  // back uncut.
  EXPECT_EQ(makeSnippet(joined(0, 170), "", 170), joined(0, 170));
}

TEST(NotesSearchRankingTest, ALargeLibraryRanksAsOneSearchedNoteByNoteWould) {
  // Enough notes to be matched on several threads. The title hits, spread over the whole library,
  // share one date, so they keep the library's order; the newer text hits come after them.
  std::vector<QuickOpenNote> notes;
  std::vector<std::string> expected;
  for (int i = 0; i < 50'000; ++i) {
    const std::string n = std::to_string(i);
    if (i % 1000 == 500) {
      notes.push_back(note("Match " + n, "body", 7));
      expected.push_back("Match " + n);
    } else {
      notes.push_back(note("Other " + n, i % 2 ? "a match in the text" : "nothing here", i));
    }
  }
  expected.push_back("Other 49999");
  // The 50 title hits leave room for one text hit under the limit of 51: "Other 49999", odd and
  // the newest. Almost every text hit is newer than date 7, so this also shows that kind outweighs
  // recency.
  const auto results = rankedResults("match", notes, {}, 51, true);
  EXPECT_EQ(rankedTitles(results), expected);
  EXPECT_EQ(results.back().matchKind, MatchKind::preview);
}

TEST(NotesSearchRankingTest, ASnapshotRanksAsItsNotes) {
  // Folded titles lie back to back in the snapshot's table: "road" then "map" must not read as
  // a title holding "dm". One note has no prepared keys; one has no date.
  QuickOpenSnapshot snapshot;
  snapshot.notes = {note("road", "", 3), note("map", "the roadmap", 2),
                    note("Road map", "", std::nullopt), note("b", "", 5)};
  // Its keys are left unprepared on purpose, so the search has to fold them itself.
  QuickOpenNote unprepared;
  unprepared.id = "x-coredata://S/ICNote/pRoadwork";
  unprepared.title = "Roadwork";
  unprepared.modifiedAt = platform::WallTime(std::chrono::seconds(4));
  snapshot.notes.push_back(unprepared);
  snapshot.folders = {{"f", "Roads", {}, std::nullopt}};
  struct Case {
    std::string query;
    std::vector<std::string> titles;
  };
  // For "ro", the undated "Road map" and the folder "Roads" go by title, and "map" comes last
  // despite its date because only its text matches.
  const std::vector<Case> cases = {{"", {"b", "Roadwork", "road", "map", "Road map"}},
                                   {"ro", {"Roadwork", "road", "Road map", "Roads", "map"}},
                                   {"dm", {"map"}},
                                   {"x", {}}};
  for (const auto& c : cases) {
    const auto results = rankedResults(c.query, snapshot, 10, false);
    EXPECT_EQ(rankedTitles(results), c.titles) << c.query;
    EXPECT_EQ(results, rankedResults(c.query, snapshot.notes, snapshot.folders, 10, false))
        << c.query;
  }
  // The snapshot is moved after it has been searched, so whatever it keeps for searching must
  // still be right in its new place.
  const QuickOpenSnapshot moved = std::move(snapshot);
  EXPECT_EQ(rankedTitles(rankedResults("ro", moved, 2, true)),
            (std::vector<std::string>{"Roadwork", "road"}));
}

TEST(NotesSearchRankingTest, ASnapshotsTextsBackToBackHoldNoHitAcrossTheirJoin) {
  // The newer note's text ends where the older one's begins in the table: "roa" + "dmap".
  QuickOpenSnapshot snapshot;
  snapshot.notes = {note("Older", "dmap in the middle", 1), note("Newer", "ends with roa", 2)};
  // "roadmap" and "adm" exist only across the join, while "roa" and "dmap" are real hits that
  // touch it from either side.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"roadmap", {}}, {"roa", {"Newer"}}, {"dmap", {"Older"}}, {"adm", {}}};
  for (const auto& [query, titles] : cases) {
    const auto results = rankedResults(query, snapshot, 10, true);
    EXPECT_EQ(rankedTitles(results), titles) << query;
    EXPECT_EQ(results, rankedResults(query, snapshot.notes, {}, 10, true)) << query;
  }
}

TEST(NotesSearchRankingTest, KeysTypedInTurnOnOneSnapshotRankAsFreshSearches) {
  // A key whose needle holds the last one's searches only the notes that held it, when that
  // search read every note: each key must still find what a search of its own finds. Sequences
  // that extend, go back, change case or diacritics and move past the limit of 3.
  QuickOpenSnapshot snapshot;
  snapshot.notes = {
      note("Garden", "roses and tulips", 9),      note("Gardening log", "", 8),
      note("Plans", "the garden gate", 7),        note("Card", "a regard for gardens", 6),
      note("Caf\xc3\xa9", "garde", std::nullopt), note("Old", "guard", 1)};
  snapshot.folders = {{"f", "Garden tools", {}, std::nullopt}};
  // In the second sequence "regard" is found only in "Card", which the limit of 3 cut from the
  // results for "gard"; narrowing must therefore start from all the matches, not the returned
  // ones. Going back to "ard" must bring in notes that "regard" ruled out.
  const std::vector<std::vector<std::string>> sequences = {
      {"g", "ga", "gar", "gard", "garde", "garden", "gardens", "gardensx"},
      {"ard", "gard", "regard", "ard", "card", "Card", "CARDS"},
      {"ca", "caf", "cafe", "caf\xc3\xa9", "cafes"},
      {"uar", "guar", "guard", "ua", "u"},
      {"zz", "zzz", "z", "tul", "tulips"}};
  // One snapshot serves all the sequences, so each also starts from what the previous one left
  // behind.
  for (const auto& keys : sequences) {
    for (const auto& key : keys) {
      EXPECT_EQ(rankedResults(key, snapshot, 3, false),
                rankedResults(key, snapshot.notes, snapshot.folders, 3, false))
          << key;
    }
  }
}

TEST(NotesSearchRankingTest, MatchKindRawValues) {
  EXPECT_EQ(QuickOpenSearchResult::makeMatchKind(1), MatchKind::preview);
  // A number that stands for no kind is refused rather than cast.
  EXPECT_FALSE(QuickOpenSearchResult::makeMatchKind(3));
}

}  // namespace
}  // namespace ondrel
