/*
 * Exercises the sharing, caching, invalidation and confirmation done by `CurrentNoteResolver`, and
 * its check of note URIs. Most tests put a fake provider behind the resolver that answers after
 * one second of a manual clock, so a test can act while a request is still open. The provider's
 * call count then shows whether an answer came from a new ask, a joined request or the cache. The
 * last test runs the resolver over the content service and a simulated Notes instead.
 */
#include "notes/content/CurrentNoteResolver.h"

#include <gtest/gtest.h>

#include "notes/content/NotesContentTestSupport.h"
#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using platform::Task;
using platform::TestEnvironment;
using std::chrono::seconds;

constexpr std::string_view kNote = "x-coredata://5B3C2F1A-7E44-4D2B-9C10-2A6F0E8D4B11/ICNote/p42";

// Notes as the resolver's provider sees it: each ask takes a second of the manual clock.
struct FakeNotes {
  int calls = 0;
  std::optional<NotesNoteMetadata> selected = NotesNoteMetadata{std::string(kNote), "Plan"};
  bool fails = false;
};

// Selection and failure are read before the sleep, so a test that changes them during the wait
// affects only later asks. The count also rises before the sleep, so an ask that is later
// invalidated still counts.
Task<std::optional<NotesNoteMetadata>> ask(FakeNotes* notes) {
  ++notes->calls;
  const auto answer = notes->selected;
  const bool fails = notes->fails;
  co_await platform::sleepFor(seconds(1));
  if (fails) throw NotesContentError::lockedNote();
  co_return answer;
}

class CurrentNoteResolverTest : public ::testing::Test {
 protected:
  // Runs a task that needs at most one ask. The clock may advance only once the ask has set its
  // timer, or the sleep would start after the jump and still be pending; `isDone` ends the wait
  // for a task that never asks.
  template <typename T>
  T finish(const Task<T>& task) {
    env_.runUntil([&] { return env_.clock().pendingTimers() > 0 || task.isDone(); });
    env_.advance(seconds(1));
    return env_.wait(task);
  }

  TestEnvironment env_;
  // Declared before `resolver_`, whose provider keeps a pointer to it, so it outlives the
  // resolver.
  FakeNotes notes_;
  std::shared_ptr<CurrentNoteResolver> resolver_ =
      CurrentNoteResolver::create([notes = &notes_] { return ask(notes); });
};

TEST_F(CurrentNoteResolverTest, ConcurrentAskersShareOneRequestAndTheAnswerIsCached) {
  auto first = resolver_->resolve(false);
  auto second = resolver_->resolve(false);
  const auto resolution = finish(first);
  EXPECT_EQ(env_.wait(second), resolution);
  ASSERT_TRUE(resolution);
  EXPECT_EQ(*resolution, (CurrentNoteResolution{std::string(kNote), 0}));
  EXPECT_EQ(notes_.calls, 1);
  EXPECT_EQ(env_.wait(resolver_->resolve(false)), resolution);
  EXPECT_EQ(notes_.calls, 1);
}

TEST_F(CurrentNoteResolverTest, AForcedResolveThatFindsNoNoteClearsTheCachedNote) {
  ASSERT_TRUE(finish(resolver_->resolve(false)));
  notes_.selected.reset();
  // Forcing skips the cached note, and the empty answer at the unchanged revision makes `request`
  // reset the cache.
  EXPECT_FALSE(finish(resolver_->resolve(true)));
  EXPECT_EQ(notes_.calls, 2);
  // Notes just said no note is selected: the next plain resolve asks again instead of answering
  // the stale note.
  EXPECT_FALSE(resolver_->cachedResolution());
  EXPECT_FALSE(finish(resolver_->resolve(false)));
  EXPECT_EQ(notes_.calls, 3);
}

TEST_F(CurrentNoteResolverTest, InvalidationDuringARequestDropsItsAnswer) {
  auto pending = resolver_->resolve(false);
  // Once the timer is pending, the ask has read its answer under revision 0, so the invalidation
  // falls between question and answer.
  env_.runUntil([&] { return env_.clock().pendingTimers() > 0; });
  resolver_->invalidate();
  env_.advance(seconds(1));
  // The answer arrives with `revision_` at 1 while the request holds 0, so it is neither returned
  // nor cached.
  EXPECT_FALSE(env_.wait(pending));
  EXPECT_FALSE(resolver_->cachedResolution());
  const auto next = finish(resolver_->resolve(false));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->revision, 1);
  EXPECT_EQ(notes_.calls, 2);
}

TEST_F(CurrentNoteResolverTest, ProviderErrorsReachEveryJoinedCallerAndFreeTheSlot) {
  notes_.fails = true;
  auto first = resolver_->resolve(false);
  // Forcing bypasses only the cache: this call still joins the open request, hence the single ask
  // below.
  auto joined = resolver_->resolve(true);
  env_.runUntil([&] { return env_.clock().pendingTimers() > 0; });
  env_.advance(seconds(1));
  EXPECT_THROW(env_.wait(first), NotesContentError);
  EXPECT_THROW(env_.wait(joined), NotesContentError);
  EXPECT_EQ(notes_.calls, 1);
  notes_.fails = false;
  // Works only because `request` calls `finish` before rethrowing; otherwise this call would join
  // the failed task.
  EXPECT_TRUE(finish(resolver_->resolve(false)));
}

TEST_F(CurrentNoteResolverTest, ConfirmChecksTheRevisionAndTheSelectedNote) {
  const auto resolution = finish(resolver_->resolve(false));
  ASSERT_TRUE(resolution);
  resolver_->invalidate();
  EXPECT_FALSE(env_.wait(resolver_->confirm(resolution->noteID, resolution->revision)));
  EXPECT_EQ(notes_.calls, 1);  // an old revision is refused without asking Notes
  EXPECT_TRUE(finish(resolver_->confirm(resolution->noteID, 1)));
  // The invalidation had emptied the cache, so this entry comes from `confirm` itself.
  EXPECT_EQ(resolver_->cachedResolution(), (CurrentNoteResolution{resolution->noteID, 1}));
  EXPECT_FALSE(finish(resolver_->confirm("x-coredata://S/ICNote/p7", 1)));
  notes_.fails = true;
  // Unlike `resolve`, `confirm` turns a provider error into false.
  EXPECT_FALSE(finish(resolver_->confirm(resolution->noteID, 1)));
}

TEST(CurrentNoteResolverIdentityTest, OnlyExactCoreDataNoteURIsAreNotes) {
  // Several cases pass the key check and fail later: "p042" parses to 42, but the path rebuilt
  // from it, "/ICNote/p42", differs, and so does the one with "/extra". The padded URI fails
  // because only the key check uses the trimmed text. The twenty-digit key exceeds the 64-bit
  // maximum, 9223372036854775807, so parsing reports an error.
  const std::pair<std::string_view, bool> cases[] = {
      {"x-coredata://UUID/ICNote/p42", true},
      {" x-coredata://UUID/ICNote/p42\n", false},  // the URL itself must be exact
      {"x-coredata://UUID/ICNote/p042", false},
      {"x-coredata://UUID/ICNote/p", false},
      {"x-coredata://UUID/ICNote/p4a", false},
      {"x-coredata://UUID/ICNote/p42?x=1", false},
      {"x-coredata://UUID/ICNote/p42#f", false},
      {"x-coredata:///ICNote/p42", false},
      {"X-COREDATA://UUID/ICNote/p42", false},
      {"x-coredata://UUID/ICFolder/p42", false},
      {"x-coredata://UUID/extra/ICNote/p42", false},
      {"x-coredata://UUID/ICNote/p12345678901234567890", false},
      {"x-coredata://UUID/ICNote/p-1", false},
      {"x-coredata://UUID/ICNote/p\xD9\xA4\xD9\xA2", false},
  };
  for (const auto& [identity, accepted] : cases) {
    EXPECT_EQ(CurrentNoteResolver::isCoreDataNoteID(identity), accepted) << identity;
  }
}

// The resolver over the content service and the simulated Notes: the note the user opens.
class CurrentNoteResolverNotesTest : public testing::SimulatedNotesFixture {};

TEST_F(CurrentNoteResolverNotesTest, FollowsTheNoteSelectedInNotes) {
  // The provider captures the service by reference, so the service must outlive the resolver.
  NotesContentService service;
  auto resolver =
      CurrentNoteResolver::create([&service] { return service.selectedNoteMetadata(); });
  const std::string groceries = select("Groceries");
  EXPECT_EQ(env_.wait(resolver->resolve(false))->noteID, groceries);
  const std::string pancakes = select("Pancakes");
  EXPECT_EQ(env_.wait(resolver->resolve(false))->noteID, groceries);  // cached until told
  resolver->invalidate();
  EXPECT_EQ(env_.wait(resolver->resolve(false)), (CurrentNoteResolution{pancakes, 1}));
}

}  // namespace
}  // namespace ondrel
