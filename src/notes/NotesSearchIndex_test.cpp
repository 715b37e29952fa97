#include "notes/NotesSearchIndex.h"

#include <gtest/gtest.h>

#include "platform/Unicode.h"

namespace ondrel {
namespace {

TEST(NotesSearchIndexTest, MatchExpressionQuotesEveryTrigramOfTermsLongEnough) {
  struct Case {
    std::vector<std::string> terms;
    std::string expression;
  };
  const std::vector<Case> cases = {
      {{"ab"}, ""},                        // too short to narrow anything
      {{"abcd"}, R"("abc" AND "bcd")"},    //
      {{"abc", "ab", "abc"}, R"("abc")"},  // each trigram once
      {{"a\"b"}, R"("a""b")"},             // quotes doubled, not closed
      {{"caf\xc3\xa9!"}, "\"af\xc3\xa9\" AND \"caf\" AND \"f\xc3\xa9!\""},  // characters, not bytes
      {{std::string("ab\0cd", 5)}, ""},  // a NUL piece is left out
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NotesSearchIndex::matchExpression(c.terms), c.expression) << c.terms[0];
  }
}

QuickOpenNote note(std::string id, std::string title, std::string text, bool locked = false) {
  QuickOpenNote n;
  n.id = std::move(id);
  n.title = std::move(title);
  n.previewText = std::move(text);
  n.isPasswordProtected = locked;
  n.prepareSearchKeys();
  return n;
}

std::shared_ptr<const QuickOpenSnapshot> snapshotOf(std::vector<QuickOpenNote> notes) {
  auto snapshot = std::make_shared<QuickOpenSnapshot>();
  snapshot->notes = std::move(notes);
  return snapshot;
}

std::vector<std::size_t> found(NotesSearchIndex& index,
                               const std::shared_ptr<const QuickOpenSnapshot>& snapshot,
                               const std::string& term) {
  return index.candidates(snapshot, {unicode::foldForSearch(term).folded}).value();
}

TEST(NotesSearchIndexTest, CandidatesFollowEachSnapshotsTextsAndOrder) {
  NotesSearchIndex index;
  auto first = snapshotOf({note("a", "Budget", "Numbers for the quarter"),
                           note("b", "Trip", "Packing list for the alpha trip"),
                           note("c", "Locked alpha", "alpha", true)});
  EXPECT_EQ(found(index, first, "ALPHA"),
            (std::vector<std::size_t>{1}));                               // folded; locked left out
  EXPECT_EQ(found(index, first, "budg"), (std::vector<std::size_t>{0}));  // titles too
  EXPECT_FALSE(index.candidates(first, {"al"}));

  // "b" changed its text, "a" is gone, "d" is new and comes first: rows follow the notes' ids.
  auto second = snapshotOf({note("d", "Alpha plan", "new"), note("b", "Trip", "Ferry to Zanzibar"),
                            note("c", "Locked alpha", "alpha", true)});
  EXPECT_EQ(found(index, second, "alpha"), (std::vector<std::size_t>{0}));
  EXPECT_EQ(found(index, second, "zanzibar"), (std::vector<std::size_t>{1}));
  EXPECT_TRUE(found(index, second, "packing").empty());
  EXPECT_TRUE(found(index, second, "budget").empty());
  // An older snapshot is brought back as it was.
  EXPECT_EQ(found(index, first, "packing"), (std::vector<std::size_t>{1}));
  EXPECT_TRUE(found(index, first, "zanzibar").empty());
}

}  // namespace
}  // namespace ondrel
