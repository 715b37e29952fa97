/*
 * Runs the notes index against real SQLite stores that a builder writes into a private temporary
 * folder, and checks what a caller sees: snapshots, ranked results, previews, access checks and
 * error sentences. A test fills the builder, writes the store file, makes a service that reads it
 * through a folder grant, then waits for the returned task in a test environment. The service is
 * not mocked; some tests only wrap its store read in a counter, to tell a cached answer from a new
 * read. Row keys kept by the shared library helper let later steps address the same notes by id or
 * by SQL.
 */
#include "notes/NotesQuickOpenService.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <fstream>
#include <functional>

#include "notes/NotesSearchRanking.h"
#include "platform/Files.h"
#include "platform/async/TestEnvironment.h"
#include "testing/NoteStoreBuilder.h"

namespace ondrel {
namespace {

using testing::AttachmentRow;
using testing::FolderKind;
using testing::NoteBody;
using testing::NoteBodyRun;
using testing::NoteStoreBuilder;
using MatchKind = QuickOpenSearchResult::MatchKind;

// gtest makes a new fixture for each test, so folder, grant and row keys are not carried over. The
// row keys mean something only after `writeLibrary` has run, and they belong to the builder that
// was passed last.
class NotesQuickOpenServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::Files::makePrivateTemporaryDirectory("notes-index");
    ASSERT_TRUE(dir);
    folder_ = *dir;
    // The grant is for the folder, not for the store file, which does not exist yet. Tests can
    // therefore write, replace or delete the store later and go on using the same grant.
    grant_ = *platform::FolderGrant::createBookmarkData(folder_);
  }
  // The overload with an error code is used so that a failed removal does not throw out of the
  // teardown.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  // Makes a service over the real store read. With `reads` given, each store read adds one to it,
  // whether the read then succeeds or fails; the service keeps the bare pointer, so the counter
  // must outlive it. The grant is captured by copy, so the closures do not refer back to the
  // fixture.
  std::shared_ptr<NotesQuickOpenService> makeService(int* reads = nullptr) {
    auto grant = grant_;
    auto read =
        NotesQuickOpenService::defaultReadDatabase([grant] { return std::optional(grant); });
    if (reads != nullptr) {
      // The capture copies the old `read` before the assignment replaces it, so the wrapper calls
      // the real read and not itself.
      read = [read, reads](QuickOpenSearchTextCache cache, bool bodies,
                           std::optional<NoteIDSet> ids) {
        ++*reads;
        return read(std::move(cache), bodies, std::move(ids));
      };
    }
    return NotesQuickOpenService::create(read, [grant] { return std::optional(grant); });
  }
  // A small library: a Personal account with Work (and Work › Projects), a trash folder, a smart
  // folder and notes that are deleted, locked, pinned or carry a table.
  void writeLibrary(NoteStoreBuilder& b) {
    // Accounts come before folders and folders before notes, because each later row takes the key
    // returned for an earlier one. Tests also rely on this order of notes: the snapshot lists them
    // as added here, so `notes[0]` is Alpha plan and `notes[1]` is Meeting.
    const auto personal = b.addAccount({"Personal", "_owner"});
    work_ = b.addFolder({.title = "Work", .account = personal, .modifiedAt = 600});
    // Has a parent but no account of its own, so its path "Personal › Work › Projects" can only be
    // found by going up through Work.
    projects_ = b.addFolder({.title = "Projects", .parent = work_, .modifiedAt = 500});
    const auto trash =
        b.addFolder({.title = "Recently Deleted", .account = personal, .kind = FolderKind::trash});
    b.addFolder({.title = "Smart", .account = personal, .kind = FolderKind::smart});
    b.addFolder({.title = "Old", .account = personal, .markedForDeletion = 1});
    plan_ = b.addNote({.title = "Alpha plan",
                       .folder = work_,
                       .account = personal,
                       .snippet = "summary",
                       .body = NoteStoreBuilder::plainBody("Budget and alpha notes"),
                       .modifiedAt = 1000});
    body_ = b.addNote({.title = "Meeting",
                       .folder = projects_,
                       .account = personal,
                       .snippet = "short",
                       .body = NoteStoreBuilder::plainBody("We discussed the alpha release"),
                       .modifiedAt = 2000});
    // Summary and body both contain "alpha", so a search finds this note either way; only the
    // preview text tells that the summary was used and the body of the locked note was not.
    locked_ = b.addNote({.title = "Secret",
                         .folder = work_,
                         .snippet = "locked summary alpha",
                         .body = NoteStoreBuilder::plainBody("hidden alpha body"),
                         .passwordProtected = 1,
                         .modifiedAt = 1500});
    b.addNote({.title = "Trashed alpha",
               .folder = trash,
               .body = NoteStoreBuilder::plainBody("x"),
               .modifiedAt = 3000});
    b.addNote(
        {.title = "Deleted alpha", .folder = work_, .markedForDeletion = 1, .modifiedAt = 3000});
    // A deletion mark of null does not count as "not deleted": the expected snapshot leaves this
    // note out, just like the one marked 1.
    b.addNote({.title = "Null deletion alpha",
               .folder = work_,
               .markedForDeletion = std::nullopt,
               .modifiedAt = 3000});
    // The oldest date together with the pin shows that neither moves a note in the snapshot: it
    // stays last, where it was added.
    pinned_ = b.addNote({.title = "Pinned", .folder = work_, .pinned = true, .modifiedAt = 100});
  }
  std::filesystem::path storeFile() const { return folder_ / "NoteStore.sqlite"; }

  // Returns the task's value or rethrows the error it ended with, which is what the tests of
  // failures catch. The 20 seconds leave room for the larger stores on a slow machine.
  template <typename T>
  T wait(platform::TestEnvironment& env, const platform::Task<T>& task) {
    return env.wait(task, std::chrono::seconds(20));
  }

  std::filesystem::path folder_;
  NotesBookmarkData grant_;
  std::int64_t work_ = 0, projects_ = 0, plan_ = 0, body_ = 0, locked_ = 0, pinned_ = 0;
};

// Folders get the prefix "folder:", so one list of strings checks both the order and the kind of
// the results, and a folder cannot pass for a note of the same title.
std::vector<std::string> titles(const std::vector<QuickOpenSearchResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) {
    out.push_back(r.item.asNote() ? r.item.asNote()->title : "folder:" + r.item.asFolder()->title);
  }
  return out;
}

TEST_F(NotesQuickOpenServiceTest, SnapshotReadsNotesAndFolderPathsWithoutDeletedOrTrash) {
  // Declared before the service and the snapshot, and so destroyed after them, since locals go in
  // reverse order.
  platform::TestEnvironment env;
  NoteStoreBuilder b;
  writeLibrary(b);
  b.write(storeFile());
  auto service = makeService();
  const auto snapshot = wait(env, service->loadSnapshot(false));
  std::vector<std::string> noteTitles;
  for (const auto& n : snapshot->notes) noteTitles.push_back(n.title);
  EXPECT_EQ(noteTitles, (std::vector<std::string>{"Alpha plan", "Meeting", "Secret", "Pinned"}));
  const auto& plan = snapshot->notes[0];
  EXPECT_EQ(plan.id, b.noteID(plan_));
  EXPECT_EQ(plan.folderID, b.folderID(work_));
  EXPECT_EQ(plan.folderPath, "Personal \u203A Work");
  EXPECT_EQ(plan.previewText, "summary");
  // `loadSnapshot` reads no bodies, so the preview is the stored summary and the note is marked
  // incomplete. That mark is what later makes a search read the bodies.
  EXPECT_FALSE(plan.searchTextIsComplete);
  EXPECT_EQ(plan.modifiedAt, NotesQuickOpenStore::dateFromStore(1000));
  // Trash and deleted folders are left out; smart folders stay. Ordered by title.
  ASSERT_EQ(snapshot->folders.size(), 3u);
  EXPECT_EQ(snapshot->folders[0].title, "Projects");
  EXPECT_EQ(snapshot->folders[0].pathComponents,
            (std::vector<std::string>{"Personal", "Work", "Projects"}));
  // The location shown leaves out the folder's own title: the components Personal, Work, Projects
  // give "Personal › Work".
  EXPECT_EQ(snapshot->folders[0].displayLocation(), "Personal \u203A Work");
  EXPECT_EQ(snapshot->folders[1].title, "Smart");
  EXPECT_EQ(snapshot->folders[2].pathComponents, (std::vector<std::string>{"Personal", "Work"}));
}

// The second call must be answered from the cache, so the count stays at 1; only the call with
// `refresh` true raises it to 2.
TEST_F(NotesQuickOpenServiceTest, CachedSnapshotServesUntilRefresh) {
  platform::TestEnvironment env;
  NoteStoreBuilder b;
  writeLibrary(b);
  b.write(storeFile());
  int reads = 0;
  auto service = makeService(&reads);
  wait(env, service->loadSnapshot(false));
  wait(env, service->loadSnapshot(false));
  EXPECT_EQ(reads, 1);
  wait(env, service->loadSnapshot(true));
  EXPECT_EQ(reads, 2);
}

TEST_F(NotesQuickOpenServiceTest, ALargeLibraryHasEveryBodyDecodedIntoItsOwnNote) {
  // Enough bodies to be read in several batches of rows and decoded on several threads: each
  // must land in its own note.
  platform::TestEnvironment env;
  NoteStoreBuilder b;
  const auto account = b.addAccount({"iCloud"});
  const auto folder = b.addFolder({.title = "Notes", .account = account});
  for (int i = 0; i < 1100; ++i) {
    b.addNote({.title = "Note " + std::to_string(i),
               .folder = folder,
               .account = account,
               .snippet = "snippet",
               .body = NoteStoreBuilder::plainBody("body word" + std::to_string(i) + "end")});
  }
  b.write(storeFile());
  // The service is a temporary, but it lives to the end of the full expression, so it is still
  // there while `wait` runs the read.
  auto snapshot = wait(env, makeService()->snapshotForSearch(true, true, std::nullopt));
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->notes.size(), 1100u);
  for (const auto& note : snapshot->notes) {
    // Drops the five characters of "Note " to get the number. The closing "end" in the body makes
    // the search exact: "word1end" does not occur in "word10end", so a body that landed in the
    // wrong note is noticed.
    const std::string number = note.title.substr(5);
    EXPECT_NE(note.previewText.find("word" + number + "end"), std::string::npos) << note.title;
    EXPECT_TRUE(note.searchTextIsComplete) << note.title;
  }
}

// Bodies of every kind a store holds, the n-th of a few hundred.
NotesBytes variedBody(int n) {
  const std::string tag = " w" + std::to_string(n) + " ";
  // The remainder picks one of nine kinds, so 450 notes give 50 of each, mixed evenly through the
  // store. The number in the tag makes the texts of one kind differ, so swapped bodies show up;
  // kind 7 has no text to carry it.
  switch (n % 9) {
    case 0:
      return NoteStoreBuilder::plainBody("Plain" + tag + "text");
    case 1: {
      // A heading, a ticked and an open checklist item, a list item, a quote and code.
      const std::string text = "Title" + tag + "\nDone\nOpen\nItem\nQuoted\nlet x = 1\n";
      NoteBody body{text, {}};
      // Five characters of "Title", the tag and the line break: for n = 1 the tag " w1 " has 4,
      // which gives 10. The lengths of all runs must add up to the text, or the styles after the
      // heading would fall on the wrong lines.
      const std::int64_t heading = static_cast<std::int64_t>(tag.size()) + 6;
      body.runs = {{.length = heading, .styleType = 0},
                   {.length = 5, .styleType = 103, .checklistDone = true},
                   {.length = 5, .styleType = 103, .checklistDone = false},
                   {.length = 5, .styleType = 100},
                   {.length = 7, .hasParagraphStyle = true, .blockQuote = true},
                   {.length = 10, .styleType = 4}};
      return NoteStoreBuilder::encodeNoteBody(body);
    }
    case 2: {
      // The three bytes EF BF BC are one character, U+FFFC, which stands for the attachment. Its
      // run has length 1, so run lengths are not byte counts: for n = 2 the runs 6, 1 and 9 cover
      // the 16 characters.
      const std::string text = "Before\xEF\xBF\xBC" + tag + "after";
      NoteBody body{text, {}};
      body.runs = {{.length = 6},
                   {.length = 1, .attachmentIdentifier = "ATT" + std::to_string(n)},
                   {.length = static_cast<std::int64_t>(tag.size()) + 5}};
      return NoteStoreBuilder::encodeNoteBody(body);
    }
    case 3: {
      // A styled run that ends inside a character outside the BMP.
      const std::string text = "Caf\xC3\xA9 \xF0\x9F\x98\x80" + tag + "tail";
      // Counted in UTF-16 units, "Café " takes 5 and the emoji 2, so a run of 6 ends between the
      // two halves of the emoji. The second run of 40 is longer than the text that is left, so the
      // decoder also has to cope with a run past the end.
      NoteBody body{text, {}};
      body.runs = {{.length = 6, .styleType = 1}, {.length = 40}};
      return NoteStoreBuilder::encodeNoteBody(body);
    }
    case 4:
      return NoteStoreBuilder::plainBody("Line\r\nbreaks\r" + tag);
    case 5:
      // The same kind of message in a zlib wrapper, while the next case stores it with no
      // compression at all. The run of 30 is longer than either text.
      return NoteStoreBuilder::zlib(
          NoteStoreBuilder::encodeNoteProtobuf({"Zlib" + tag + "body", {{.length = 30}}}));
    case 6:
      return NoteStoreBuilder::encodeNoteProtobuf({"Uncompressed" + tag, {{.length = 30}}});
    case 7:
      return NoteStoreBuilder::plainBody("   \n\t  ");  // inflates to a note without text
    default: {
      // Half of the encoded body is missing. Whether any text can still be recovered is not fixed
      // here; the test only wants the same outcome from both ways of decoding.
      auto broken = NoteStoreBuilder::plainBody("Cut short" + tag);
      broken.resize(broken.size() / 2);
      return broken;
    }
  }
}

// The expected texts come from the same decoder, called for one body at a time on this thread. The
// comparison therefore proves that batches and threads change nothing, not that the decoding is
// right; the checks at the end pin a few concrete texts for that.
TEST_F(NotesQuickOpenServiceTest, BodiesDecodedOnSeveralThreadsMatchOneByOneDecoding) {
  platform::TestEnvironment env;
  NoteStoreBuilder b;
  const auto account = b.addAccount({"iCloud"});
  const auto folder = b.addFolder({.title = "Notes", .account = account});
  constexpr int kNotes = 450;
  std::vector<std::string> expected;
  for (int n = 0; n < kNotes; ++n) {
    const auto body = variedBody(n);
    const auto text =
        NotesDatabaseAccess::bodyText(
            NotesDatabaseAccess::decodeNoteBody(body, std::string()).candidates, std::string(), {})
            .text;
    const std::string snippet = "snippet " + std::to_string(n);
    // Mirrors the rule of the store read: a body that gives no text leaves the stored summary as
    // the preview.
    expected.push_back(text.empty() ? snippet : text);
    b.addNote({.title = "Note " + std::to_string(n),
               .folder = folder,
               .account = account,
               .snippet = snippet,
               .body = body});
  }
  b.write(storeFile());
  auto snapshot = wait(env, makeService()->snapshotForSearch(true, true, std::nullopt));
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->notes.size(), static_cast<std::size_t>(kNotes));
  for (int n = 0; n < kNotes; ++n) {
    EXPECT_EQ(snapshot->notes[n].title, "Note " + std::to_string(n));
    EXPECT_EQ(snapshot->notes[n].previewText, expected[n]) << n;
  }
  // Every kind is there: some bodies yield no text and keep the summary.
  EXPECT_EQ(expected[7], "snippet 7");
  // Index 1 is the first body of kind 1, whose ticked checklist item comes out as Markdown "-
  // [x]". Index 6 is the first uncompressed body, which must still be read as text.
  EXPECT_NE(expected[1].find("- [x] Done"), std::string::npos);
  EXPECT_NE(expected[6].find("Uncompressed"), std::string::npos);
}

TEST_F(NotesQuickOpenServiceTest, SearchRanksTitleHitsThenFoldersThenTextHits) {
  platform::TestEnvironment env;
  NoteStoreBuilder b;
  writeLibrary(b);
  // The newest date in the store, yet the folder must stay behind Alpha plan, dated 1000: a note
  // with a title hit goes before a folder, whatever the dates.
  b.addFolder({.title = "Alpha folder", .modifiedAt = 9000});
  b.write(storeFile());
  auto service = makeService();
  const auto results = wait(env, service->search("ALPHA", 50, false, false, std::nullopt));
  // The locked note matches only through its stored summary.
  EXPECT_EQ(titles(results),
            (std::vector<std::string>{"Alpha plan", "folder:Alpha folder", "Meeting", "Secret"}));
  EXPECT_EQ(results[0].matchKind, MatchKind::title);
  EXPECT_EQ(results[1].snippet, "Alpha folder");
  EXPECT_EQ(results[2].matchKind, MatchKind::preview);
  EXPECT_EQ(results[2].snippet, "We discussed the alpha release");
  EXPECT_EQ(results[2].matchedQuery, "ALPHA");
  EXPECT_EQ(results[3].item.asNote()->previewText, "locked summary alpha");
  // The query matches only the folder's title, so with `notesOnly` set nothing may be left.
  const auto notesOnly = wait(env, service->search("alpha folder", 50, false, true, std::nullopt));
  EXPECT_TRUE(notesOnly.empty());
}

// Two rules are checked: a search is served from the cache once the bodies are there, and a forced
// read reuses decoded text as long as the note's modification date is the same.
TEST_F(NotesQuickOpenServiceTest, UnchangedNotesReuseDecodedTextAndChangedOnesAreDecodedAgain) {
  platform::TestEnvironment env;
  NoteStoreBuilder b;
  writeLibrary(b);
  b.write(storeFile());
  int reads = 0;
  auto service = makeService(&reads);
  wait(env, service->search("budget", 50, false, false, std::nullopt));
  EXPECT_EQ(reads, 1);
  wait(env, service->search("budge", 50, false, false, std::nullopt));
  EXPECT_EQ(reads, 1);  // every unlocked note is complete: the cache serves

  // The store changes underneath: Meeting is edited, Alpha plan's body is replaced without a new
  // modification date (so its cached text must stay).
  NoteStoreBuilder changed;
  // Writes the whole library again, so the notes have the same dates as at the first read. The
  // updates below then make the only differences.
  writeLibrary(changed);
  changed.write(storeFile());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(storeFile().c_str(), &db), SQLITE_OK);
  const auto meeting = NoteStoreBuilder::plainBody("Rescheduled gamma review");
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "UPDATE ZICNOTEDATA SET ZDATA = ? WHERE ZNOTE = ?", -1, &s, nullptr);
  // `SQLITE_TRANSIENT` makes SQLite copy the bytes at the call, so the binding does not depend on
  // how long the vector lives.
  sqlite3_bind_blob(s, 1, meeting.data(), static_cast<int>(meeting.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(s, 2, body_);
  sqlite3_step(s);
  sqlite3_finalize(s);
  const auto plan = NoteStoreBuilder::plainBody("Entirely different words");
  sqlite3_prepare_v2(db, "UPDATE ZICNOTEDATA SET ZDATA = ? WHERE ZNOTE = ?", -1, &s, nullptr);
  sqlite3_bind_blob(s, 1, plan.data(), static_cast<int>(plan.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(s, 2, plan_);
  sqlite3_step(s);
  sqlite3_finalize(s);
  // Moves Meeting's date from 2000 to 2500, which marks its cached text as out of date. Alpha plan
  // keeps 1000 although its body was replaced as well.
  const auto touch = "UPDATE ZICCLOUDSYNCINGOBJECT SET ZMODIFICATIONDATE1 = 2500 WHERE Z_PK = " +
                     std::to_string(body_);
  sqlite3_exec(db, touch.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);

  // `refresh` must be true here: the cached snapshot is complete and would otherwise be returned
  // without looking at the store.
  const auto snapshot = wait(env, service->snapshotForSearch(true, true, std::nullopt));
  EXPECT_EQ(snapshot->notes[0].previewText, "Budget and alpha notes");
  EXPECT_EQ(snapshot->notes[1].previewText, "Rescheduled gamma review");
}

// An incomplete note normally sends a search back to the store. A body of two spaces would stay
// incomplete for ever, so the service remembers the note with its modification date, and three
// searches cost one read.
TEST_F(NotesQuickOpenServiceTest, EmptyBodyStaysIncompleteWithoutRereadingOnEveryKeystroke) {
  platform::TestEnvironment env;
  NoteStoreBuilder b;
  const auto folder = b.addFolder({.title = "Notes"});
  b.addNote({.title = "Empty",
             .folder = folder,
             .snippet = "stored summary text",
             .body = NoteStoreBuilder::encodeNoteBody(NoteBody{"  ", {NoteBodyRun{2}}})});
  b.addNote({.title = "Full", .folder = folder, .body = NoteStoreBuilder::plainBody("real body")});
  b.write(storeFile());
  int reads = 0;
  auto service = makeService(&reads);
  const auto first = wait(env, service->search("s", 50, false, false, std::nullopt));
  EXPECT_EQ(reads, 1);
  const auto snapshot = service->cachedSnapshot();
  // The note is still reported as incomplete, since its preview is the summary and not the body.
  // The remembered date suppresses the read, not this mark.
  EXPECT_FALSE(snapshot->notes[0].searchTextIsComplete);
  EXPECT_EQ(snapshot->notes[0].previewText, "stored summary text");
  EXPECT_TRUE(snapshot->notes[1].searchTextIsComplete);
  wait(env, service->search("st", 50, false, false, std::nullopt));
  wait(env, service->search("sto", 50, false, false, std::nullopt));
  EXPECT_EQ(reads, 1);
}

TEST_F(NotesQuickOpenServiceTest, StoreWithoutNoteDataTableKeepsSummaries) {
  platform::TestEnvironment env;
  NoteStoreBuilder::Options options;
  options.includeNoteDataTable = false;
  NoteStoreBuilder b(options);
  const auto folder = b.addFolder({.title = "Notes"});
  b.addNote({.title = "One",
             .folder = folder,
             .snippet = "summary only",
             .body = NoteStoreBuilder::plainBody("b")});
  b.write(storeFile());
  auto service = makeService();
  // Bodies are asked for on purpose: without the table that holds them the read must still succeed
  // and fall back to the summaries.
  const auto snapshot = wait(env, service->snapshotForSearch(false, true, std::nullopt));
  EXPECT_EQ(snapshot->notes[0].previewText, "summary only");
  EXPECT_FALSE(snapshot->notes[0].searchTextIsComplete);
}

TEST_F(NotesQuickOpenServiceTest, NoteWithTwoAccountRowsIsReadOnce) {
  platform::TestEnvironment env;
  NoteStoreBuilder b;
  const auto first = b.addAccount({"First"});
  const auto second = b.addAccount({"Second"});
  const auto folder = b.addFolder({.title = "Shared", .account = second});
  b.addNote({.title = "Twice", .folder = folder, .account = first});
  // Of the accounts a note and its folder name, the one first in the store gives the path, either
  // way round.
  const auto other = b.addFolder({.title = "Other", .account = first});
  // The note names Second and its folder First, the reverse of the pair above. Both paths begin
  // with First, so neither "the note's account wins" nor "the folder's account wins" would pass.
  b.addNote({.title = "Reversed", .folder = other, .account = second});
  b.write(storeFile());
  auto service = makeService();
  const auto snapshot = wait(env, service->loadSnapshot(false));
  // Two accounts match each note, so a plain join would give two rows for each; the count of 2
  // shows that a note is kept once.
  ASSERT_EQ(snapshot->notes.size(), 2u);
  EXPECT_EQ(snapshot->notes[0].folderPath, "First \u203A Shared");
  EXPECT_EQ(snapshot->notes[1].folderPath, "First \u203A Other");
}

TEST_F(NotesQuickOpenServiceTest, WithoutAGrantTheChosenStoreIsRead) {
  platform::TestEnvironment env;
  NoteStoreBuilder b;
  b.addNote({.title = "From the chosen store", .folder = b.addFolder({.title = "Notes"})});
  // The name differs from the usual "NoteStore.sqlite", so the read can find the file only through
  // the chosen location.
  const auto chosen = folder_ / "Copied from a Mac.sqlite";
  b.write(chosen);
  NotesDatabaseAccess::useDatabaseURL(chosen);
  auto service = NotesQuickOpenService::create(
      NotesQuickOpenService::defaultReadDatabase([] { return std::nullopt; }),
      [] { return std::nullopt; });
  std::shared_ptr<const QuickOpenSnapshot> snapshot;
  // The chosen location is static state that outlives this test. Errors are swallowed so that the
  // reset below always runs; a failed read leaves the pointer null, and the assertion after the
  // reset reports it.
  try {
    snapshot = wait(env, service->loadSnapshot(true));
  } catch (...) {
  }
  NotesDatabaseAccess::useDatabaseURL(std::nullopt);
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->notes.size(), 1u);
  EXPECT_EQ(snapshot->notes[0].title, "From the chosen store");
  EXPECT_EQ(NotesDatabaseAccess::defaultDatabaseURL(),
            NotesDatabaseAccess::notesContainerURL() / "NoteStore.sqlite");
}

TEST_F(NotesQuickOpenServiceTest, MissingStoreRequiresAccessAndBadStoreIsUnavailable) {
  platform::TestEnvironment env;
  auto service = makeService();
  // The grant is valid but its folder holds no store yet, and this is reported as missing access,
  // not as an unreadable database. `ADD_FAILURE` is reached only if nothing was thrown.
  try {
    wait(env, service->loadSnapshot(false));
    ADD_FAILURE();
  } catch (const NotesQuickOpenError& error) {
    EXPECT_EQ(error, NotesQuickOpenError::notesDatabaseAccessRequired());
    EXPECT_STREQ(error.what(), "Grant Apple Notes database access in Settings to use Quick open.");
  }
  // Another application's SQLite file: no notes table, so not a store of another version.
  sqlite3* db = nullptr;
  // SQLite creates the file when it is missing, so this gives a valid database without any Notes
  // table.
  sqlite3_open(storeFile().c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE other (x)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  try {
    wait(env, service->loadSnapshot(false));
    ADD_FAILURE();
  } catch (const NotesQuickOpenError& error) {
    EXPECT_EQ(error, NotesQuickOpenError::databaseUnavailable("the file is not a Notes database"));
    EXPECT_STREQ(
        error.what(),
        "Ondrel could not read the Apple Notes database: the file is not a Notes database");
  }
  EXPECT_EQ(service->cachedSnapshot(), nullptr);
  // A store of an older Notes, whose columns are named otherwise: the same one sentence.
  std::filesystem::remove(storeFile());
  NoteStoreBuilder older;
  writeLibrary(older);
  older.write(storeFile());
  sqlite3_open(storeFile().c_str(), &db);
  // Asserted, because without the rename the store would be a current one and the read below would
  // succeed.
  ASSERT_EQ(sqlite3_exec(db,
                         "ALTER TABLE ZICCLOUDSYNCINGOBJECT RENAME COLUMN ZCREATIONDATE3 TO "
                         "ZCREATIONDATE1",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  try {
    wait(env, service->loadSnapshot(true));
    ADD_FAILURE();
  } catch (const NotesQuickOpenError& error) {
    EXPECT_STREQ(error.what(), "This Apple Notes database version is not supported.");
  }
}

// What a person reads when the chosen file cannot be read names the cause: a file that is no Notes
// store at all, a damaged store, or a real store of another Notes version.
TEST_F(NotesQuickOpenServiceTest, OpeningErrorsNameTheirCause) {
  platform::TestEnvironment env;
  auto sql = [&](const char* statement) {
    sqlite3* db = nullptr;
    sqlite3_open(storeFile().c_str(), &db);
    EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK) << statement;
    sqlite3_close(db);
  };
  auto library = [&] {
    NoteStoreBuilder b;
    writeLibrary(b);
    b.write(storeFile());
  };
  // Pairs a step that makes the file with the full sentence a person reads. The steps run later in
  // the loop, not when the table is built.
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { std::ofstream(storeFile(), std::ios::binary); },
       "Ondrel could not read the Apple Notes database: the file is empty, not a Notes database"},
      {[&] { sql("CREATE TABLE recipes (name TEXT)"); },
       "Ondrel could not read the Apple Notes database: the file is not a Notes database"},
      {[&] { std::ofstream(storeFile(), std::ios::binary) << "plain text, not a database\n"; },
       "Ondrel could not read the Apple Notes database: the file is not a Notes database"},
      {[&] {
         library();
         // Every page after the first overwritten: the header and schema stand, the rows do not.
         std::fstream file(storeFile(), std::ios::in | std::ios::out | std::ios::binary);
         // Starts at byte 4096 and writes 16 × 4096 = 65536 bytes. The stream was opened for both
         // reading and writing because opening for writing alone would empty the file and lose the
         // header.
         file.seekp(4096);
         for (int i = 0; i < 16 * 4096; ++i) file.put(static_cast<char>(0xA5));
       },
       "Ondrel could not read the Apple Notes database: the database is damaged"},
      {[&] {
         library();
         sql("ALTER TABLE ZICCLOUDSYNCINGOBJECT RENAME COLUMN ZCREATIONDATE3 TO ZCREATIONDATE1");
       },
       "This Apple Notes database version is not supported."},
  };
  for (const auto& [make, sentence] : cases) {
    // Needed before each step: `sql` opens whatever file is there, so without the removal it would
    // add its table to the file of the previous case.
    std::filesystem::remove(storeFile());
    make();
    auto service = makeService();
    try {
      wait(env, service->loadSnapshot(true));
      ADD_FAILURE() << sentence;
    } catch (const NotesQuickOpenError& error) {
      // One side is a `std::string`, so this compares the text and not two pointers.
      EXPECT_EQ(error.what(), sentence);
    }
  }
}

TEST_F(NotesQuickOpenServiceTest, AccessCheckReportsMissingOrUnresolvableGrant) {
  platform::TestEnvironment env;
  // The grant resolves, but its folder has no store yet, so the check answers false instead of
  // throwing. The same grant gives true once the file is written.
  EXPECT_FALSE(wait(env, NotesQuickOpenService::verifyDatabaseAccess(grant_)));
  NoteStoreBuilder b;
  b.write(storeFile());
  EXPECT_TRUE(wait(env, NotesQuickOpenService::verifyDatabaseAccess(grant_)));
  EXPECT_FALSE(
      wait(env, NotesQuickOpenService::verifyDatabaseAccess(NoteStoreBuilder::bytes("junk"))));
  // Without a grant the default location under the (test) home is checked.
  EXPECT_FALSE(wait(env, NotesQuickOpenService::verifyDatabaseAccess(std::nullopt)));
  // After one successful and several failed checks no folder access may still be open, so each way
  // out of the check has to release what it took.
  EXPECT_EQ(platform::FolderGrant::activeAccessCount(), 0);
}

TEST_F(NotesQuickOpenServiceTest, PreviewReadsBodyWithTablesOrFallsBackToSummary) {
  platform::TestEnvironment env;
  NoteStoreBuilder b;
  const auto folder = b.addFolder({.title = "Notes"});
  // "Intro " with its space is 6 characters and the placeholder for the table is 1, so the two
  // runs cover the text exactly and the identifier falls on the placeholder.
  NoteBodyRun intro{6};
  NoteBodyRun table{1};
  table.attachmentIdentifier = "TBL";
  const auto withTable =
      b.addNote({.title = "Table note",
                 .folder = folder,
                 .body = NoteStoreBuilder::encodeNoteBody({"Intro \xef\xbf\xbc", {intro, table}})});
  b.addAttachment({.note = withTable,
                   .identifier = "TBL",
                   .mergeableData1 = NoteStoreBuilder::encodeTable({{{"A", "B"}, {"1", "2"}}})});
  // Has the same identifier as the live table but is marked deleted. If the lookup went by
  // identifier alone, "deleted" could appear in the preview.
  b.addAttachment({.note = withTable,
                   .identifier = "TBL",
                   .markedForDeletion = 1,
                   .mergeableData1 = NoteStoreBuilder::encodeTable({{{"deleted"}}})});
  // Begins with the two gzip signature bytes but holds no valid stream, so decompression fails and
  // the preview falls back to the summary. The final flag of the result is then false, while it is
  // true for the table note, whose body was read.
  const auto broken = b.addNote({.title = "Broken",
                                 .folder = folder,
                                 .snippet = "A readable stored summary",
                                 .body = NoteStoreBuilder::bytes("\x1f\x8b garbage")});
  const auto deleted = b.addNote(
      {.title = "Gone", .folder = folder, .snippet = "some text here", .markedForDeletion = 1});
  b.write(storeFile());
  auto service = makeService();
  const auto text = wait(env, service->runDetachedDatabaseRead(b.noteID(withTable)));
  EXPECT_EQ(text, (QuickOpenNoteText{"Table note", "Intro \n\n| A | B |\n| --- | --- |\n| 1 | 2 |",
                                     "Intro \nA\tB\n1\t2", true}));
  EXPECT_EQ(wait(env, service->runDetachedDatabaseRead(b.noteID(broken))),
            (QuickOpenNoteText{"Broken", "A readable stored summary", "A readable stored summary",
                               false}));
  EXPECT_EQ(wait(env, service->runDetachedDatabaseRead(b.noteID(deleted))), std::nullopt);
  // An id needs digits after the "p", nothing behind them, and the note entity: the first has no
  // number, the second a trailing letter, the third names a folder. These give no text and no
  // error.
  for (const auto* id :
       {"x-coredata://S/ICNote/p", "x-coredata://S/ICNote/p4x", "x-coredata://S/ICFolder/p1"}) {
    EXPECT_EQ(wait(env, service->runDetachedDatabaseRead(id)), std::nullopt) << id;
  }
}

// All query words must occur, in any order. "project alpha" finds "Alpha for the Project" by its
// title and Status by its body, but not "Alpha only". The title match comes first although it is
// dated 10 and Status 5000.
TEST_F(NotesQuickOpenServiceTest, QueryToolFindsAllWordsAndRanksTitleMatchesFirst) {
  platform::TestEnvironment env;
  NoteStoreBuilder b;
  const auto folder = b.addFolder({.title = "Notes"});
  const auto textOnly = b.addNote({.title = "Status",
                                   .folder = folder,
                                   .body = NoteStoreBuilder::plainBody("the alpha of this project"),
                                   .modifiedAt = 5000});
  const auto titled = b.addNote({.title = "Alpha for the Project",
                                 .folder = folder,
                                 .body = NoteStoreBuilder::plainBody("kickoff"),
                                 .modifiedAt = 10});
  const auto other = b.addNote({.title = "Alpha only", .folder = folder, .modifiedAt = 20});
  b.write(storeFile());
  auto service = makeService();
  const NoteIDSet ids{b.noteID(textOnly), b.noteID(titled), b.noteID(other)};
  const auto results = wait(env, service->searchForQueryTool("project alpha", 10, ids));
  ASSERT_EQ(titles(results), (std::vector<std::string>{"Alpha for the Project", "Status"}));
  EXPECT_EQ(results[0].matchKind, MatchKind::title);
  // A title match carries no matched query, while a text match names the word that was found, here
  // the first word of the query.
  EXPECT_EQ(results[0].matchedQuery, "");
  EXPECT_EQ(results[1].matchedQuery, "project");
  EXPECT_TRUE(wait(env, service->searchForQueryTool("zeta", 10, ids)).empty());
  // An empty id set means that no note is eligible; it is not read as "no restriction".
  EXPECT_TRUE(wait(env, service->searchForQueryTool("project alpha", 10, {})).empty());
}

TEST_F(NotesQuickOpenServiceTest, CancelledReadLeavesCacheUnchanged) {
  platform::TestEnvironment env;
  NoteStoreBuilder b;
  writeLibrary(b);
  b.write(storeFile());
  auto service = makeService();
  auto task = service->loadSnapshot(true);
  // Cancelled before the environment is waited on, so the read has not been delivered. The waiter
  // gets the cancellation error and nothing is stored in the cache.
  task.cancel();
  EXPECT_THROW(wait(env, task), platform::CancellationError);
  EXPECT_EQ(service->cachedSnapshot(), nullptr);
}

TEST(NotesQuickOpenStoreTest, ComponentPathParsing) {
  using NotesQuickOpenStore::parseComponentPath;
  // Each component is written as its length, a colon and the text: 8 for "Personal", then 4 for
  // "Work". The length counts bytes: "a › b" has 5 characters, but "›" takes 3 bytes, so it is
  // written with 7. That also lets a title contain the path separator without being split.
  EXPECT_EQ(parseComponentPath("8:Personal4:Work"), (std::vector<std::string>{"Personal", "Work"}));
  EXPECT_EQ(parseComponentPath("7:a \u203A b"), (std::vector<std::string>{"a \u203A b"}));
  for (const char* bad : {"3:ab", "x:abc", "12", ""})
    EXPECT_FALSE(parseComponentPath(std::string(bad))) << bad;
  EXPECT_FALSE(parseComponentPath(std::nullopt));
  // Spaces around the id are ignored. The number in the next check is above the 64-bit limit of
  // about 9.2 × 10^18 and must give no key, not a wrapped one that could name another note.
  EXPECT_EQ(NotesQuickOpenStore::notePrimaryKey(" x-coredata://U/ICNote/p42 "), 42);
  EXPECT_FALSE(NotesQuickOpenStore::notePrimaryKey("x-coredata://U/ICNote/p99999999999999999999"));
}

}  // namespace
}  // namespace ondrel
