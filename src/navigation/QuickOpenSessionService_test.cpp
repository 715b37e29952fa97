/*
 * Checks the session service against a real index that reads a small note store in a temporary
 * folder. The test environment moves the clock by hand, so debounce and delay limits can be tested
 * to the millisecond. The fixture counts database reads and records what the callbacks deliver.
 * The tests usually run until idle before counting, so that a surplus callback would show up.
 */
#include "navigation/QuickOpenSessionService.h"

#include <gtest/gtest.h>

#include "platform/Files.h"
#include "platform/FolderGrant.h"
#include "platform/async/TestEnvironment.h"
#include "testing/NoteStoreBuilder.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using testing::NoteStoreBuilder;

// Creates the index and the session but no store: a test that needs notes calls writeStore before
// its first search.
class QuickOpenSessionServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = *platform::Files::makePrivateTemporaryDirectory("quick-open-session");
    auto grant = *platform::FolderGrant::createBookmarkData(folder_);
    auto read =
        NotesQuickOpenService::defaultReadDatabase([grant] { return std::optional(grant); });
    // Wraps the real reader to count how often the index goes to the database. The count rises
    // before the read, so a failing read is counted as well.
    auto counted = [read, this](QuickOpenSearchTextCache cache, bool bodies,
                                std::optional<NoteIDSet> ids) {
      ++reads_;
      return read(std::move(cache), bodies, std::move(ids));
    };
    index_ = NotesQuickOpenService::create(counted, [grant] { return std::optional(grant); });
    session_ = QuickOpenSessionService::create(index_);
  }
  void TearDown() override {
    // Cancelled tasks are left to finish while the folder and the members their callbacks write to
    // still exist.
    session_->cancel();
    env_.runUntilIdle();
    std::error_code ec;
    // The error code overload reports a failed removal instead of throwing, so leftovers do not
    // fail a test.
    std::filesystem::remove_all(folder_, ec);
  }
  // "Milk" stands only in the body, not in the title or the snippet, so finding it proves that the
  // body was searched.
  void writeStore() {
    NoteStoreBuilder b;
    const auto account = b.addAccount({"iCloud", "_owner"});
    const auto folder = b.addFolder({.title = "Recipes", .account = account});
    b.addNote({.title = "Pancakes",
               .folder = folder,
               .account = account,
               .snippet = "flour",
               .body = NoteStoreBuilder::plainBody("Pancakes\nFlour\nMilk"),
               .modifiedAt = 1000});
    b.write(folder_ / "NoteStore.sqlite");
  }
  // The callbacks capture the fixture, so no search may outlive it; TearDown sees to that.
  QuickOpenSessionService::SearchCallbacks recording() {
    return {[this](const std::string& id) { loading_.push_back(id); },
            [this](std::vector<QuickOpenSearchResult> results, bool incomplete,
                   std::optional<std::string> message) {
              deliveries_.push_back({std::move(results), incomplete, std::move(message)});
            },
            [this] { ++failures_; }};
  }
  struct Delivery {
    std::vector<QuickOpenSearchResult> results;
    bool incomplete;
    std::optional<std::string> message;
  };

  // Declared first, so it is built before the index and the session and destroyed after them.
  platform::TestEnvironment env_;
  std::filesystem::path folder_;
  int reads_ = 0;
  std::shared_ptr<NotesQuickOpenService> index_;
  std::shared_ptr<QuickOpenSessionService> session_;
  std::vector<std::string> loading_;
  std::vector<Delivery> deliveries_;
  int failures_ = 0;
};

// The keys fall at 0, 30 and 60 ms, each with a 90 ms debounce. The first two searches are
// replaced before they are due at 90 and 120 ms; the last is due at 150 ms.
TEST_F(QuickOpenSessionServiceTest, OnlyTheLastOfQuickKeystrokesReachesTheIndex) {
  writeStore();
  // Every search here asks for a fresh read, so each one that got past its debounce would read.
  for (const char* query : {"p", "pa", "pan"}) {
    session_->search(query, "s1", 90, true, false, recording());
    // Lets the new task begin its debounce before the clock moves, so that the 90 ms count from
    // the key.
    env_.runUntilIdle();
    env_.advance(30ms);
  }
  EXPECT_EQ(reads_, 0);
  // The loop ended at 90 ms; these 60 ms bring the clock to the 150 ms at which "pan" is due.
  env_.advance(60ms);
  ASSERT_TRUE(env_.runUntil([&] { return !deliveries_.empty(); }));
  env_.runUntilIdle();
  EXPECT_EQ(reads_, 1);
  // A second pass would wait another 180 ms, and the clock is not advanced that far here.
  ASSERT_EQ(deliveries_.size(), 1u);
  ASSERT_FALSE(deliveries_[0].results.empty());
  EXPECT_EQ(deliveries_[0].results[0].item.asNote()->title, "Pancakes");
  EXPECT_EQ(failures_, 0);
  EXPECT_TRUE(loading_.empty()) << "done within 180 ms of the debounce: no loading indicator";

  // The opening search has no debounce.
  session_->search("", "s2", 0, true, false, recording());
  ASSERT_TRUE(env_.runUntil([&] { return deliveries_.size() == 2; }));
  EXPECT_EQ(reads_, 2);
}

TEST_F(QuickOpenSessionServiceTest, WithoutAStoreTheSearchSaysHowToGrantAccessOnce) {
  session_->search("", "s1", 0, true, false, recording());
  // Failure is reported after the results callback, so once it is counted the delivery has been
  // recorded too.
  ASSERT_TRUE(env_.runUntil([&] { return failures_ > 0; }));
  env_.runUntilIdle();
  ASSERT_EQ(deliveries_.size(), 1u);
  EXPECT_TRUE(deliveries_[0].results.empty());
  EXPECT_FALSE(deliveries_[0].incomplete);
  // The error's own message is expected here, not the service's general fallback text.
  EXPECT_EQ(deliveries_[0].message,
            "Grant Apple Notes database access in Settings to use Quick open.");
  EXPECT_EQ(failures_, 1);
}

TEST_F(QuickOpenSessionServiceTest, OnlyASnapshotStillWithoutBodiesGetsASecondPass) {
  writeStore();
  // A fresh read without bodies: the titles answer first, then the search runs again over bodies.
  session_->search("milk", "s1", 0, true, false, recording());
  ASSERT_TRUE(env_.runUntil([&] { return deliveries_.size() == 1; }));
  EXPECT_TRUE(deliveries_[0].incomplete);
  // No title contains "milk", so the provisional answer is empty although the note will match.
  EXPECT_TRUE(deliveries_[0].results.empty());
  env_.advance(180ms);
  ASSERT_TRUE(env_.runUntil([&] { return deliveries_.size() == 2; }));
  EXPECT_FALSE(deliveries_[1].incomplete);
  ASSERT_EQ(deliveries_[1].results.size(), 1u);
  EXPECT_EQ(deliveries_[1].results[0].item.asNote()->title, "Pancakes");

  // The second pass kept the snapshot with bodies: the next key is answered once, complete.
  session_->search("mil", "s1", 0, false, false, recording());
  // No refresh is requested this time, so the search can use the snapshot that already has the
  // bodies.
  ASSERT_TRUE(env_.runUntil([&] { return deliveries_.size() == 3; }));
  // Gives an unwanted second pass the time it would need to appear.
  env_.advance(180ms);
  env_.runUntilIdle();
  ASSERT_EQ(deliveries_.size(), 3u);
  EXPECT_FALSE(deliveries_[2].incomplete);
  EXPECT_EQ(deliveries_[2].results.size(), 1u);
}

TEST_F(QuickOpenSessionServiceTest, PreviewsAreCachedPerShowingAndLateReadsForAnOldOneDropped) {
  writeStore();
  auto snapshot = env_.wait(index_->loadSnapshot(true));
  ASSERT_EQ(snapshot->notes.size(), 1u);
  const QuickOpenNote note = snapshot->notes[0];
  std::string current = "s1";
  std::vector<std::pair<std::string, QuickOpenPreview>> previews;
  auto onPreview = [&](const std::string& id, QuickOpenPreview preview,
                       std::optional<std::string> message) {
    EXPECT_FALSE(message);
    previews.emplace_back(id, std::move(preview));
  };
  // Reads the variable by reference: assigning to it plays the panel being closed and shown again.
  auto provider = [&] { return current; };

  // The panel was closed and shown again while the read ran: nothing is kept or shown.
  session_->loadPreview(note, "s1", provider, onPreview);
  // Changed after the load was requested but before its delay ends, so the load finds another
  // showing when it comes to deliver.
  current = "s2";
  env_.advance(80ms);
  env_.runUntilIdle();
  EXPECT_TRUE(previews.empty());
  EXPECT_TRUE(session_->previewCache().empty());

  session_->loadPreview(note, "s2", provider, onPreview);
  env_.advance(79ms);
  env_.runUntilIdle();
  EXPECT_TRUE(previews.empty()) << "the selection has not rested for 80 ms yet";
  env_.advance(1ms);
  ASSERT_TRUE(env_.runUntil([&] { return !previews.empty(); }));
  EXPECT_EQ(previews[0].first, note.id);
  EXPECT_EQ(previews[0].second.title, "Pancakes");
  // The title line is left out and the line break gains two spaces, the Markdown hard break. The
  // capital F also shows that this is the body and not the snippet "flour".
  EXPECT_EQ(previews[0].second.text, "Flour  \nMilk");
  EXPECT_TRUE(session_->previewCache().contains(note.id));

  // Cached: delivered before the call returns; `cancel` keeps the cache.
  session_->cancel();
  session_->loadPreview(note, "s2", provider, onPreview);
  // The clock has not moved since the call, so this preview can only have come from the cache.
  EXPECT_EQ(previews.size(), 2u);
  EXPECT_EQ(previews[1].second, previews[0].second);

  // No note abandons a pending load.
  session_->previewCache().clear();
  // With the cache emptied, this call has to schedule a load; a cached answer would leave nothing
  // to abandon.
  session_->loadPreview(note, "s2", provider, onPreview);
  session_->loadPreview(std::nullopt, "s2", provider, onPreview);
  env_.advance(200ms);
  env_.runUntilIdle();
  EXPECT_EQ(previews.size(), 2u);
}

}  // namespace
}  // namespace ondrel
