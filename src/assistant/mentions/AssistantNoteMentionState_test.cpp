/*
 * Checks tokens, mentions, attachments, sending and search against an in-memory library, with a
 * manual clock in place of real waiting. `Fixture` wires four coroutine helpers into the state's
 * callbacks, and their fixed delays let a test stop in the middle of a read or a search. Tests
 * that wait follow one pattern: trigger an action, advance the clock by an exact amount, then look
 * at the observables and the library's call counters. The sums matter, since a search is answered
 * after 200 ms of debounce plus 100 ms in the library and a read after one second.
 */
#include "assistant/mentions/AssistantNoteMentionState.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>

#include "notes/NotesQuickOpenError.h"
#include "notes/content/NotesContentService.h"
#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using Attachment = AssistantNoteMentionState::Attachment;

// The folder becomes the last part of the path, which is where the "Work" in a token such as
// "@Plan · Work" comes from. The open URL matters as well: with one present, an ordinary read
// makes no look-up.
NoteSearchResult note(std::string id, std::string title, std::string folder = "Notes",
                      bool withURL = true) {
  NoteSearchResult result;
  result.id = id;
  result.title = std::move(title);
  result.folderPath = "iCloud \u203A " + folder;
  if (withURL) result.openURL = "applenotes:note/" + id + "?ownerIdentifier=x";
  return result;
}

// A small library behind the callbacks: reads take a second of the manual clock, searches return
// the notes whose title contains the query.
struct Library {
  // What a search can find. It is separate from `texts`, so a note can be mentioned and attached
  // without having any text to read.
  std::map<std::string, NoteSearchResult> notes;
  std::map<std::string, std::string> texts;
  // Empty by default, so a look-up answers with nothing and the read keeps the note it started
  // from.
  std::map<std::string, NoteSearchResult> lookUps;
  int reads = 0;
  int lookUpCalls = 0;
  int refreshes = 0;
  int searches = 0;
  // When set, each search throws it after its usual delay.
  std::optional<NotesQuickOpenError> searchError;
};

// Counts the call before waiting, so a read that is later dropped still shows in `reads`. The ids
// "locked" and "script" choose an error, and any other id without a text counts as a missing note.
platform::Task<std::string> readFrom(std::shared_ptr<Library> library, std::string id) {
  ++library->reads;
  co_await platform::sleepFor(1s);
  if (id == "locked") throw NotesContentError::lockedNote();
  if (id == "script") throw NotesContentError::appleScriptError("boom");
  auto it = library->texts.find(id);
  if (it == library->texts.end())
    throw AssistantStateError(AssistantStateErrorCode::fileNoSuchFile);
  co_return it->second;
}

platform::Task<std::optional<NoteSearchResult>> lookUpIn(std::shared_ptr<Library> library,
                                                         std::string id) {
  ++library->lookUpCalls;
  auto it = library->lookUps.find(id);
  if (it == library->lookUps.end()) co_return std::nullopt;
  co_return it->second;
}

// The 100 ms delay leaves a gap between the start of a search and its answer, in which a test can
// change or close the query.
platform::Task<std::vector<NoteSearchResult>> searchIn(std::shared_ptr<Library> library,
                                                       std::string query) {
  ++library->searches;
  co_await platform::sleepFor(100ms);
  if (library->searchError) throw *library->searchError;
  std::vector<NoteSearchResult> found;
  for (const auto& [id, n] : library->notes) {
    if (n.title.find(query) != std::string::npos) found.push_back(n);
  }
  co_return found;
}

platform::Task<void> refreshIn(std::shared_ptr<Library> library) {
  ++library->refreshes;
  co_return;
}

struct Fixture {
  // Declared first, so the clock exists before the state starts any task and is destroyed after
  // it.
  platform::TestEnvironment env;
  std::shared_ptr<Library> library = std::make_shared<Library>();
  std::shared_ptr<AssistantNoteMentionState> state = AssistantNoteMentionState::create(8s);

  Fixture() {
    // The callbacks capture the library's shared pointer and pass it on by value, so a pending
    // coroutine keeps the library alive without reaching into the fixture.
    auto lib = library;
    state->readNote = [lib](std::string id) { return readFrom(lib, id); };
    state->resolveNote = [lib](std::string id) { return lookUpIn(lib, id); };
    state->searchNotes = [lib](std::string q) { return searchIn(lib, q); };
    state->refreshSearch = [lib] { return refreshIn(lib); };
  }
  // Files the note for searching and its text for reading. Tests that want a failed read call
  // `note` directly instead.
  NoteSearchResult add(std::string id, std::string title, std::string folder = "Notes") {
    auto n = note(id, title, folder);
    library->notes[id] = n;
    library->texts[id] = "Text of " + title;
    return n;
  }
};

TEST(AssistantNoteMentionStateTest, TokensAreShortenedOneLineAndUniquePerNote) {
  Fixture f;
  std::string t46(46, 'a');
  // 26 + 3 + 18 = 47 characters, the shortest title that is cut; the three c's are exactly the
  // part replaced by the ellipsis.
  std::string t47 = std::string(26, 'b') + std::string(3, 'c') + std::string(18, 'd');
  EXPECT_EQ(f.state->mentionToken(note("1", t46)), "@" + t46);
  EXPECT_EQ(f.state->mentionToken(note("2", t47)),
            "@" + std::string(26, 'b') + "\u2026" + std::string(18, 'd'));
  EXPECT_EQ(f.state->mentionToken(note("3", "Two\nlines")), "@Two lines");

  // Three notes share a title. The second adds its folder, the third shares that folder as well
  // and gets a number, and the second then finds its own token again instead of moving on to
  // "(3)".
  EXPECT_EQ(f.state->mentionToken(note("p1", "Plan")), "@Plan");
  EXPECT_EQ(f.state->mentionToken(note("p2", "Plan", "Work")), "@Plan \u00B7 Work");
  EXPECT_EQ(f.state->mentionToken(note("p3", "Plan", "Work")), "@Plan \u00B7 Work (2)");
  EXPECT_EQ(f.state->mentionToken(note("p2", "Plan", "Work")), "@Plan \u00B7 Work");
}

TEST(AssistantNoteMentionStateTest, MentionsAreFoundOnlyWhereTheTokenStandsAlone) {
  Fixture f;
  f.state->mentionToken(note("a", "Plan"));
  // One token is the beginning of the other, which makes the order of matching visible in the
  // "@Plan B" case.
  f.state->mentionToken(note("b", "Plan B"));
  struct Case {
    std::string text;
    std::vector<std::pair<std::int64_t, std::string>> expected;  // location, note id
  } cases[] = {
      {"", {}},
      {"@Plan", {{0, "a"}}},
      {"see @Plan, then", {{4, "a"}}},
      {"(@Plan)", {{1, "a"}}},
      {"x@Plan", {}},
      {"@Planner", {}},
      {"@Plan B", {{0, "b"}}},
      {"@Plan @Plan", {{0, "a"}, {6, "a"}}},
      {"\U0001F600 @Plan", {{3, "a"}}},  // the emoji is two UTF-16 units
      // A full stop carrying an accent is another character, so the token does not end there.
      {"@Plan.\u0301", {}},
      {"@Plan.", {{0, "a"}}},
  };
  // Compares locations and note ids together, so a hit for the wrong note at the right place fails
  // too.
  for (const auto& c : cases) {
    auto found = f.state->mentions(c.text);
    std::vector<std::pair<std::int64_t, std::string>> got;
    for (const auto& m : found) got.emplace_back(m.location, m.noteID);
    EXPECT_EQ(got, c.expected) << c.text;
  }
  auto one = f.state->mentions("@Plan B").front();
  // Counts "@", the four letters, the space and "B", which makes 7 UTF-16 units.
  EXPECT_EQ(one.length, 7);
  EXPECT_EQ(one.token, "@Plan B");
  ASSERT_TRUE(one.source);
  EXPECT_EQ(one.source->openURL, "applenotes:note/b?ownerIdentifier=x");
}

TEST(AssistantNoteMentionStateTest, MentionedNotesAreAttachedReadOnceAndDetachedWithTheirToken) {
  Fixture f;
  auto plan = f.add("n1", "Plan");
  std::string token = f.state->mentionToken(plan);
  f.state->syncAttachments("Look at " + token + " please");
  ASSERT_EQ(f.state->attachments.peek().size(), 1u);
  // Attached at once, with the text still missing until the clock has moved on.
  EXPECT_FALSE(f.state->attachments.peek()[0].text);
  f.env.advance(1s);
  ASSERT_EQ(f.state->attachments.peek()[0].text, std::optional<std::string>("Text of Plan"));
  // The read removes its own entry when it ends, so an empty map means that nothing is pending.
  EXPECT_TRUE(f.state->readTasks.empty());
  EXPECT_EQ(f.library->lookUpCalls, 0);  // it has an open URL and was not refreshed
  f.state->syncAttachments("Look at " + token + " again");
  // The note stayed attached through the edit, so the second sync started no further read.
  EXPECT_EQ(f.library->reads, 1);

  // Removing the token while a read runs detaches the note and drops its read.
  f.state->reloadAttachment("n1");
  f.state->syncAttachments("Look at nothing");
  EXPECT_TRUE(f.state->attachments.peek().empty());
  EXPECT_TRUE(f.state->readTasks.empty());
  // Lets the time of the dropped read pass, to show that it does not bring the attachment back.
  f.env.advance(1s);
  EXPECT_TRUE(f.state->attachments.peek().empty());
}

TEST(AssistantNoteMentionStateTest, ReadFailuresAreRecordedWithTheirMessages) {
  struct Case {
    std::string id;
    std::string message;
  } cases[] = {{"locked", "Note is locked"},
               {"missing", "Note is unavailable"},
               {"script", "Could not load"}};
  for (const auto& c : cases) {
    Fixture f;
    // Made without `add`, so the "missing" case has no text in the library. "script" raises the
    // same error type as "locked" but another kind, and so gets the general message.
    auto n = note(c.id, "Title " + c.id);
    f.state->syncAttachments(f.state->mentionToken(n));
    f.env.advance(1s);
    ASSERT_EQ(f.state->attachments.peek().size(), 1u);
    // The note stays attached after a failure; only its flag and message change.
    const auto& a = f.state->attachments.peek()[0];
    EXPECT_TRUE(a.failed) << c.id;
    EXPECT_EQ(a.failureMessage, std::optional<std::string>(c.message)) << c.id;
  }
}

TEST(AssistantNoteMentionStateTest, ALookUpAtSendTimeRefreshesTheNoteAndTheTurnsMentions) {
  Fixture f;
  auto plan = f.add("n1", "Plan");
  std::string token = f.state->mentionToken(plan);
  std::string question = "Summarise " + token;
  f.state->syncAttachments(question);
  f.env.advance(1s);
  auto renamed = plan;
  renamed.title = "Plan v2";
  // Set after the first read has ended, so the new title can come only from the reload that the
  // submission asks for.
  f.library->lookUps["n1"] = renamed;

  auto submission = f.state->submission(question, true);
  AINoteContext context;  // from no application: counts nothing
  auto resolving = submission.resolvedAttachments(context);
  f.env.advance(1s);
  auto resolved = f.env.wait(resolving);
  ASSERT_EQ(resolved.size(), 1u);
  // The first read made no look-up because the note had an open URL, so this single call belongs
  // to the refresh.
  EXPECT_EQ(f.library->lookUpCalls, 1);
  EXPECT_EQ(resolved[0].note.title, "Plan v2");
  // The entry is still filed under the old token, as the prompt contains it, while the note behind
  // it has the new title.
  EXPECT_EQ(f.state->knownMentions.at(token).title, "Plan v2");
  auto mentions = refreshedMentions(resolved, submission.mentions);
  ASSERT_EQ(mentions.size(), 1u);
  EXPECT_EQ(mentions[0].title, "Plan v2");
  // The token must not follow the rename, or the mention would no longer match the question's
  // text.
  EXPECT_EQ(mentions[0].token, token);

  auto blocks = referenceBlocks(resolved);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].kind, ChatTurnInput::ReferenceBlock::Kind::note);
  EXPECT_EQ(blocks[0].content, "Text of Plan");
  EXPECT_EQ(blocks[0].noteID, std::optional<std::string>("n1"));
  EXPECT_EQ(blocks[0].noteFolderPath, std::optional<std::string>("iCloud \u203A Notes"));
  ASSERT_TRUE(blocks[0].noteSource);

  // The sent attachment is detached once the turn is committed; a reloaded one stays.
  f.state->detachSubmitted(resolved);
  EXPECT_TRUE(f.state->attachments.peek().empty());
}

TEST(AssistantNoteMentionStateTest, TheNoteLimitCountsMentionsAndTheNotesContextOnce) {
  auto notesContext = [](std::optional<std::string> id) {
    AINoteContext c;
    c.appName = "Apple Notes";
    c.noteText = "Body";
    c.noteID = std::move(id);
    return c;
  };
  AINoteContext otherApp;
  otherApp.appName = "TextEdit";
  otherApp.noteText = "Body";
  // Eight mentions plus the unknown id n9 make 9, while n1 is already among them and stays at 8. A
  // blank id cannot be matched and adds one, another application adds none, and seven mentions
  // with an unnamed Notes context come to exactly 8.
  struct Case {
    int mentioned;
    AINoteContext context;
    bool exceeds;
  } cases[] = {
      {8, notesContext("n9"), true},          {8, notesContext("n1"), false},
      {8, notesContext("  "), true},          {8, otherApp, false},
      {7, notesContext(std::nullopt), false},
  };
  for (const auto& c : cases) {
    Fixture f;
    std::string question;
    for (int i = 1; i <= c.mentioned; ++i) {
      question +=
          f.state->mentionToken(f.add("n" + std::to_string(i), "Note" + std::to_string(i))) + " ";
    }
    f.state->syncAttachments(question);
    auto submission = f.state->submission(question, false);
    if (c.exceeds) {
      EXPECT_THROW(submission.validate(c.context), AssistantStateError);
    } else {
      EXPECT_NO_THROW(submission.validate(c.context));
    }
  }
  // A ninth mentioned note stays unattached and the message is over the limit.
  Fixture f;
  std::string question;
  for (int i = 1; i <= 9; ++i)
    question +=
        f.state->mentionToken(f.add("n" + std::to_string(i), "N" + std::to_string(i))) + " ";
  f.state->syncAttachments(question);
  // The ninth token stands in the text, but `attach` stops at the limit.
  EXPECT_EQ(f.state->attachments.peek().size(), 8u);
  try {
    // The ninth mention has no entry either, so the message below also shows that the limit is
    // checked before the entries. The empty context adds nothing to the count.
    f.state->submission(question, false).validate({});
    FAIL();
  } catch (const AssistantStateError& e) {
    EXPECT_EQ(e.message(), "Up to 8 notes per message");
  }
}

TEST(AssistantNoteMentionStateTest, AFailedReadStopsTheSend) {
  Fixture f;
  std::string token = f.state->mentionToken(note("locked", "Secret"));
  f.state->syncAttachments(token);
  // Taken while the read is pending, so the entry holds the task and the failure is not known yet.
  auto submission = f.state->submission(token, false);
  auto resolving = submission.resolvedAttachments({});
  f.env.advance(1s);
  // The read's own error is of another type. It is recorded in the attachment, and the resolving
  // step raises the state's error in its place.
  EXPECT_THROW(f.env.wait(resolving), AssistantStateError);
}

TEST(AssistantNoteMentionStateTest, SearchDebouncesRefreshesFirstAndDropsStaleResults) {
  Fixture f;
  f.add("1", "Groceries");
  f.add("2", "Garden plan");
  f.state->updateSearch("Gro", false);
  EXPECT_TRUE(f.state->isSearching.peek());
  f.env.advance(150ms);
  f.state->updateSearch("Gar", false);  // within the debounce: the first search never runs
  // Ends 199 ms after the second query and 349 ms after the first, so a first search left running
  // would have been counted by now.
  f.env.advance(199ms);
  EXPECT_EQ(f.library->searches, 0);
  f.env.advance(1ms);
  // One refresh comes before the first search, because the state starts out needing one.
  EXPECT_EQ(f.library->refreshes, 1);
  EXPECT_EQ(f.library->searches, 1);
  f.env.advance(100ms);
  ASSERT_EQ(f.state->results.peek().size(), 1u);
  EXPECT_EQ(f.state->results.peek()[0].id, "2");
  EXPECT_FALSE(f.state->isSearching.peek());

  // The same query changes nothing; a forced one searches again without a refresh.
  f.state->updateSearch("Gar", false);
  EXPECT_EQ(f.state->results.peek().size(), 1u);
  f.state->updateSearch("Gar", true);
  EXPECT_TRUE(f.state->results.peek().empty());
  // Debounce and search again, 200 + 100 ms. The refresh count stays at 1 because the query went
  // straight from one search to the next.
  f.env.advance(300ms);
  EXPECT_EQ(f.library->refreshes, 1);
  EXPECT_EQ(f.state->results.peek().size(), 1u);

  // A result that arrives after the picker closed is dropped.
  f.state->updateSearch("Gro", false);
  // 50 ms past the debounce, halfway through the library's delay.
  f.env.advance(250ms);  // the search is under way
  f.state->updateSearch(std::nullopt, false);
  // Moves to 350 ms, beyond the 300 ms at which the answer would have come.
  f.env.advance(100ms);
  EXPECT_TRUE(f.state->results.peek().empty());
  EXPECT_FALSE(f.state->isSearching.peek());
  // Closing the picker asks for a refresh on the next opening.
  EXPECT_TRUE(f.state->needsSearchRefresh());
}

TEST(AssistantNoteMentionStateTest, SearchFailuresAndTimeoutsAreReported) {
  Fixture f;
  f.library->searchError = NotesQuickOpenError::notesDatabaseAccessRequired();
  f.state->updateSearch("x", false);
  // The error arrives at the end of the full 300 ms, through the same path as a result.
  f.env.advance(300ms);
  EXPECT_TRUE(f.state->searchFailed.peek());
  EXPECT_TRUE(f.state->needsDatabaseAccess.peek());
  f.state->updateSearch("y", false);
  EXPECT_FALSE(f.state->needsDatabaseAccess.peek());  // cleared when a search starts

  // A search that never answers times out after 8 seconds and the next one refreshes first.
  f.library->searchError.reset();
  // The outer lambda only starts the inner coroutine, which captures nothing and so depends on no
  // lambda object during its long wait.
  f.state->searchNotes = [](std::string) -> platform::Task<std::vector<NoteSearchResult>> {
    return [](std::string) -> platform::Task<std::vector<NoteSearchResult>> {
      co_await platform::sleepFor(1h);
      co_return std::vector<NoteSearchResult>{};
    }("");
  };
  f.state->updateSearch("slow", false);
  // The limit counts from the call to `updateSearch`, so 8 seconds are enough even though the
  // debounce took the first 200 ms.
  f.env.advance(8s);
  EXPECT_TRUE(f.state->searchFailed.peek());
  // A timeout is a plain failure and says nothing about access to the database.
  EXPECT_FALSE(f.state->needsDatabaseAccess.peek());
  EXPECT_FALSE(f.state->isSearching.peek());
  EXPECT_TRUE(f.state->needsSearchRefresh());
}

TEST(AssistantNoteMentionStateTest, ResetForgetsTokensAttachmentsAndReads) {
  Fixture f;
  std::string token = f.state->mentionToken(f.add("n1", "Plan"));
  f.state->syncAttachments(token);
  // With the note's read also pending, the reset meets a search and a read under way at once.
  f.state->updateSearch("P", false);
  f.state->reset();
  EXPECT_TRUE(f.state->attachments.peek().empty());
  EXPECT_TRUE(f.state->readTasks.empty());
  EXPECT_TRUE(f.state->knownMentions.empty());
  EXPECT_FALSE(f.state->activeQuery());
  // The text is unchanged, but without its recorded token it mentions nothing.
  EXPECT_TRUE(f.state->mentions(token).empty());
}

}  // namespace
}  // namespace ondrel
