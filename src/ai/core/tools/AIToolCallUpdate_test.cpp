/*
 * Checks the URL clean-up on its own first, then the bounds `make` sets, then the further
 * filtering in `toolCall()`. The helpers build numbered inputs, so an expected list can be told by
 * its first or last number.
 */
#include "ai/core/tools/AIToolCallUpdate.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

using Kind = ChatMessage::ToolCall::Kind;
using Status = ChatMessage::ToolCall::Status;

std::vector<std::string> numberedURLs(int count) {
  std::vector<std::string> urls;
  for (int i = 0; i < count; ++i) urls.push_back("https://example.com/page" + std::to_string(i));
  return urls;
}

// `opensInNotes` picks the link's scheme, which decides whether `toolCall()` keeps the source.
NoteSource noteSource(const std::string& id, bool opensInNotes = true) {
  NoteSource source;
  source.id = id;
  source.title = "Note " + id;
  source.openURL =
      opensInNotes ? "applenotes://showNote?identifier=" + id : "https://example.com/notes/" + id;
  return source;
}

AIToolCallUpdate updateWith(std::vector<NoteSource> sources,
                            std::map<std::string, std::string> excerpts = {}) {
  return AIToolCallUpdate::make("call-1", Kind::noteSearch, Status::completed, "plans",
                                std::nullopt, {}, {}, std::move(sources), std::move(excerpts));
}

TEST(UniqueNormalizedURLsTest, KeepsTheFirstLimitEntriesInOrder) {
  auto urls = numberedURLs(25);
  auto kept = uniqueNormalizedURLs(urls, 20);
  EXPECT_EQ(kept, std::vector<std::string>(urls.begin(), urls.begin() + 20));
  EXPECT_TRUE(uniqueNormalizedURLs(urls, 0).empty());
  EXPECT_TRUE(uniqueNormalizedURLs(urls, -1).empty());
}

TEST(UniqueNormalizedURLsTest, NormalisedDuplicatesAppearOnceAndBlanksDoNotCount) {
  // The first, third and fourth inputs share one key and the second is blank, so the fifth still
  // gets the second of the two places.
  auto kept = uniqueNormalizedURLs(
      {"  https://Example.com/a?utm_source=mail  ", " \n", "https://example.com/a",
       "https://EXAMPLE.com/a#top", "https://example.com/b"},
      2);
  EXPECT_EQ(kept, (std::vector<std::string>{"https://example.com/a", "https://example.com/b"}));
}

TEST(UniqueNormalizedURLsTest, CutsEachURLToItsFirst2048Characters) {
  const std::string base = "https://example.com/";
  const std::string longURL = base + std::string(3000, 'x');
  // `base` has 20 characters, so the second input is 20 + 2028 + 2 = 2050 long and loses exactly
  // its "yz"; the first is cut from 3020 to the same text.
  auto kept =
      uniqueNormalizedURLs({longURL, base + std::string(2048 - base.size(), 'x') + "yz"}, 5);
  ASSERT_EQ(kept.size(), 1u);  // both are the same URL once cut
  EXPECT_EQ(kept[0].size(), 2048u);
}

TEST(AIToolCallUpdateTest, ConstructorBoundsTheListsAndDropsExcerptsOfDroppedOrEmptySources) {
  std::vector<NoteSource> sources;
  for (int i = 0; i < 30; ++i) sources.push_back(noteSource("n" + std::to_string(i)));
  // Sources n0 to n19 remain of the 30. The excerpt of n1 goes because it is empty, that of n25
  // because its source was cut, and that of zz because it never had a source.
  auto update = AIToolCallUpdate::make(
      "call-1", Kind::webFetch, Status::running, "query", "why", numberedURLs(30), numberedURLs(60),
      sources, {{"n0", "kept"}, {"n1", ""}, {"n25", "dropped"}, {"zz", "x"}});
  EXPECT_EQ(update.urls().size(), 20u);
  EXPECT_EQ(update.sourceURLs().size(), 50u);
  ASSERT_EQ(update.noteSources().size(), 20u);
  EXPECT_EQ(update.noteSources().back().id, "n19");
  EXPECT_EQ(update.noteExcerpts(), (std::map<std::string, std::string>{{"n0", "kept"}}));
  EXPECT_EQ(update.id(), "call-1");
  EXPECT_EQ(update.query(), "query");
  EXPECT_EQ(update.failureReason(), "why");
}

TEST(AIToolCallUpdateTest, StoredToolCallDropsNonNotesSourcesBeforeTakingTwenty) {
  // The web source takes one of the 20 places in `make`. It is removed only by `toolCall()`, which
  // has nothing left to fill the gap with, hence 19.
  std::vector<NoteSource> sources{noteSource("web", false)};
  for (int i = 0; i < 19; ++i) sources.push_back(noteSource("n" + std::to_string(i)));
  auto update = updateWith(sources, {{"n0", "excerpt"}});
  ASSERT_EQ(update.noteSources().size(), 20u);

  auto call = update.toolCall();
  ASSERT_EQ(call.noteSources.size(), 19u);
  EXPECT_EQ(call.noteSources.front().id, "n0");
  EXPECT_EQ(call.id, "call-1");
  EXPECT_EQ(call.kind, Kind::noteSearch);
  EXPECT_EQ(call.status, Status::completed);
  EXPECT_EQ(call.query, "plans");
}

}  // namespace
}  // namespace ondrel
