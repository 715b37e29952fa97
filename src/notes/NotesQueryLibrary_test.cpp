#include "notes/NotesQueryLibrary.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "notes/NotesQueryService.h"
#include "platform/Unicode.h"
#include "platform/async/TestEnvironment.h"
#include "testing/NoteStoreBuilder.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using testing::NoteStoreBuilder;

class NotesQueryLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { writeStore({}); }

  // The fixture's store, written again (same rows, same keys) in the layout given.
  void writeStore(const NoteStoreBuilder::Options& options) {
    file_ = directory_.path() / "NoteStore.sqlite";
    NoteStoreBuilder b(options);
    account_ = b.addAccount({"Personal", "_owner"});
    work_ = b.addFolder({.title = "Work", .account = account_});
    home_ = b.addFolder({.title = "Home", .account = account_});
    const auto note = [&](std::string title, std::int64_t folder, std::string body, double date,
                          std::int64_t locked = 0) {
      return b.addNote({.title = std::move(title),
                        .folder = folder,
                        .account = account_,
                        .body = NoteStoreBuilder::plainBody(body),
                        .passwordProtected = locked,
                        .createdAt = date - 500,
                        .modifiedAt = date});
    };
    alpha_ = note("Alpha budget", work_, "Numbers for the quarter roadmap", 1000);
    trip_ = note("Trip", work_, "Packing list for the alpha trip north", 2000);
    garden_ = note("Garden", home_, "roses and the roadmap of autumn work", 3000);
    locked_ = note("Locked alpha", work_, "alpha north", 4000, 1);
    receipts_ = note("Receipts", work_, "north pole receipts alpha", 3000);
    summary_ = b.addNote({.title = "Snippet only",
                          .folder = home_,
                          .account = account_,
                          .snippet = "alpha summary text",
                          .modifiedAt = 1500});
    b.write(file_);
    grant_ = *platform::FolderGrant::createBookmarkData(directory_.path());
  }

  void execute(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file_.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "") << " in " << sql;
    sqlite3_free(error);
    sqlite3_close(db);
  }
  std::string pk(std::int64_t key) const { return std::to_string(key); }
  void followChanges(bool rowVersions);

  // What the tool answers from a read of the whole store made now, with nothing kept.
  QueryToolMatches fresh(const std::string& query, std::size_t limit,
                         const QueryToolEligibility& eligible) {
    auto notes = NotesDatabaseAccess::withDatabase(grant_, [](sqlite3* db) {
      return NotesQuickOpenStore::readNotes(db, {}, true, std::nullopt);
    });
    if (!unicode::trimmedView(query).empty())
      return queryToolMatches(query, *notes, limit, eligible, {});
    std::vector<const QuickOpenNote*> chosen;
    for (const auto& note : *notes) {
      if (eligible(note)) chosen.push_back(&note);
    }
    return {chosen.size(), newestResults(chosen, limit)};
  }

  testing::TemporaryDirectory directory_{"notes-query-library"};
  std::filesystem::path file_;
  NotesBookmarkData grant_;
  std::int64_t account_ = 0, work_ = 0, home_ = 0;
  std::int64_t alpha_ = 0, trip_ = 0, garden_ = 0, locked_ = 0, receipts_ = 0, summary_ = 0;
};

TEST_F(NotesQueryLibraryTest, KeptAcrossEditsAnswersAsAReadOfTheWholeStoreAndReadsOnlyChanges) {
  platform::TestEnvironment env;
  const auto library = NotesQueryLibrary::create([grant = grant_] { return std::optional(grant); },
                                                 std::make_shared<NotesStoreWatch>());
  const auto body = [](std::string_view text) {
    const auto bytes = NoteStoreBuilder::plainBody(text);
    std::string hex;
    for (const auto byte : bytes) {
      constexpr char kDigits[] = "0123456789ABCDEF";
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 15];
    }
    return "X'" + hex + "'";
  };
  struct Edit {
    std::string what;
    std::string sql;
    std::size_t readAgain;  // the notes the library makes again from their rows
  };
  const std::string notes = "UPDATE ziccloudsyncingobject SET ";
  const std::vector<Edit> edits = {
      {"nothing yet", "", 5},
      {"a body saved with a later date",
       "UPDATE zicnotedata SET zdata = " + body("Ferry timetable for zanzibar roadmap") +
           " WHERE z_pk = (SELECT znotedata FROM ziccloudsyncingobject WHERE z_pk = " + pk(trip_) +
           "); " + notes + "zmodificationdate1 = 2001 WHERE z_pk = " + pk(trip_),
       1},
      {"a title renamed",
       notes + "ztitle1 = 'Beta budget', zmodificationdate1 = 1001 WHERE z_pk = " + pk(alpha_), 1},
      {"a note moved to another folder",
       notes + "zfolder = " + pk(work_) + " WHERE z_pk = " + pk(garden_), 1},
      {"a folder renamed", notes + "ztitle2 = 'House' WHERE z_pk = " + pk(home_), 1},
      {"a note locked", notes + "zispasswordprotected = 1 WHERE z_pk = " + pk(receipts_), 0},
      {"a note unlocked", notes + "zispasswordprotected = 0 WHERE z_pk = " + pk(locked_), 1},
      {"a note deleted", notes + "zmarkedfordeletion = 1 WHERE z_pk = " + pk(alpha_), 0},
      {"a note added",
       "INSERT INTO zicnotedata (z_pk, z_ent, znote, zdata) VALUES (900, 10, 901, " +
           body("alpha roadmap added later") +
           "); INSERT INTO ziccloudsyncingobject (z_pk, z_ent, ztitle1, zidentifier, zfolder, "
           "zaccount7, zsnippet, znotedata, zispasswordprotected, zmarkedfordeletion, "
           "zcreationdate3, zmodificationdate1) SELECT 901, z_ent, 'Added', 'UUID-ADDED', zfolder, "
           "zaccount7, 'alpha', 900, 0, 0, 2500, 2500 FROM ziccloudsyncingobject WHERE z_pk = " +
           pk(trip_),
       1},
      {"the account renamed", notes + "zname = 'Private' WHERE z_pk = " + pk(account_), 5},
      {"a summary changed alone",
       notes + "zsnippet = 'north alpha summary' WHERE z_pk = " + pk(summary_), 1},
  };
  const QueryToolEligibility unlocked = [](const QuickOpenNote& note) {
    return !note.isPasswordProtected;
  };
  const QueryToolEligibility recent = [](const QuickOpenNote& note) {
    return !note.isPasswordProtected &&
           NotesQueryService::dateMatches(note.modifiedAt, NotesQuickOpenStore::dateFromStore(1500),
                                          std::nullopt);
  };
  // "o" at 2 ends its listing between two notes of the same date; "pp" is in one title ("Snippet
  // only") and across the end of another and the start of its text ("Trip", "Packing…").
  const std::vector<std::string> queries = {"alpha", "ROADMAP", "north alpha", "zanzibar", "qq",
                                            "Café",  "house",   "o",           "pp",       ""};
  std::size_t readBefore = 0;
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.what);
    if (!edit.sql.empty()) execute(edit.sql);
    for (const auto& query : queries) {
      for (const auto& eligible : {unlocked, recent}) {
        for (const std::size_t limit : {std::size_t{0}, std::size_t{2}, std::size_t{3}}) {
          const auto kept =
              env.wait(library->search(query, limit, eligible), std::chrono::seconds(20));
          const auto expected = fresh(query, limit, eligible);
          EXPECT_EQ(kept.count, expected.count) << query;
          EXPECT_EQ(kept.results, expected.results) << query;
        }
      }
    }
    const auto statistics = env.wait(library->statistics());
    EXPECT_EQ(statistics.notesReadAgain - readBefore, edit.readAgain);
    readBefore = statistics.notesReadAgain;
  }
}

// While it follows the store, each change is read by the poll after it and found by the next
// search without a read of its own, and a poll of a store that did not change reads no rows. In a
// store whose rows carry versions (each change moves its row's, as Notes does), a poll reads only
// the rows that moved, unless a folder or an account moved.
TEST_F(NotesQueryLibraryTest, FollowingSeesEachChangeAtTheNextPollAndReadsNothingWhenNoneCame) {
  for (const bool rowVersions : {false, true}) {
    SCOPED_TRACE(rowVersions ? "rows with versions" : "rows without versions");
    writeStore({.rowVersions = rowVersions});
    followChanges(rowVersions);
  }
}

void NotesQueryLibraryTest::followChanges(bool rowVersions) {
  platform::TestEnvironment env;
  const auto library = NotesQueryLibrary::create([grant = grant_] { return std::optional(grant); },
                                                 std::make_shared<NotesStoreWatch>());
  library->follow(std::chrono::seconds(2));
  env.runUntilIdle();
  const std::string notes = "UPDATE ziccloudsyncingobject SET z_opt = z_opt + 1, ";
  constexpr std::size_t kEveryRow = SIZE_MAX;
  struct Change {
    std::string what;
    std::string sql;
    std::string query;  // what the change makes the search find, or no longer find
    std::size_t readAgain;
    std::size_t rowsRead;  // the note rows read with versions; without, every one
  };
  const std::vector<Change> changes = {
      {"a note edited",
       notes + "ztitle1 = 'Zanzibar trip', zmodificationdate1 = 2001 WHERE z_pk = " + pk(trip_),
       "zanzibar", 1, 1},
      {"a note deleted", "DELETE FROM ziccloudsyncingobject WHERE z_pk = " + pk(receipts_), "pole",
       0, 0},
      {"a note moved to another folder",
       notes + "zfolder = " + pk(home_) + " WHERE z_pk = " + pk(alpha_), "budget", 1, 1},
      {"a note added",
       "INSERT INTO ziccloudsyncingobject (z_pk, z_ent, z_opt, ztitle1, zidentifier, zfolder, "
       "zaccount7, zsnippet, zispasswordprotected, zmarkedfordeletion, zcreationdate3, "
       "zmodificationdate1) VALUES (901, 12, 1, 'Harbour plan', 'UUID-ADDED', " +
           pk(work_) + ", " + pk(account_) + ", 'ferry', 0, 0, 2500, 2500)",
       "harbour", 1, 1},
      {"a folder renamed", notes + "ztitle2 = 'House' WHERE z_pk = " + pk(home_), "budget", 3,
       kEveryRow},
  };
  const auto statistics = [&] { return env.wait(library->statistics()); };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    const auto before = statistics();
    execute(change.sql);
    env.advance(std::chrono::seconds(2));
    env.runUntilIdle();
    const auto read = statistics();
    EXPECT_EQ(read.storeReads, before.storeReads + 1);
    EXPECT_EQ(read.notesReadAgain, before.notesReadAgain + change.readAgain);
    // Every row is the notes held and the locked one.
    EXPECT_EQ(read.rowsRead - before.rowsRead,
              rowVersions && change.rowsRead != kEveryRow ? change.rowsRead : read.notes + 1);
    for (const auto& query : {change.query, std::string("alpha")}) {
      const auto found = env.wait(library->search(query, 10, {}));
      const auto expected =
          fresh(query, 10, [](const QuickOpenNote& note) { return !note.isPasswordProtected; });
      EXPECT_EQ(found.count, expected.count) << query;
      EXPECT_EQ(found.results, expected.results) << query;
    }
    env.advance(std::chrono::seconds(2));
    env.runUntilIdle();
    const auto after = statistics();
    EXPECT_EQ(after.storeReads, read.storeReads);  // neither the searches nor the quiet poll read
    EXPECT_EQ(after.rowsRead, read.rowsRead);
  }
}

TEST_F(NotesQueryLibraryTest, FollowingReadsAnEditBeforeTheNextSearch) {
  platform::TestEnvironment env;
  const auto library = NotesQueryLibrary::create([grant = grant_] { return std::optional(grant); },
                                                 std::make_shared<NotesStoreWatch>());
  library->follow(std::chrono::seconds(2));
  env.runUntilIdle();
  EXPECT_EQ(env.wait(library->statistics()).storeReads, 1u);
  execute(
      "UPDATE ziccloudsyncingobject SET ztitle1 = 'Zanzibar trip', zmodificationdate1 = 2001 "
      "WHERE z_pk = " +
      pk(trip_));
  env.advance(std::chrono::seconds(2));
  env.runUntilIdle();
  EXPECT_EQ(env.wait(library->statistics()).storeReads, 2u);
  const auto found = env.wait(library->search("zanzibar", 10, {}));
  ASSERT_EQ(found.count, 1u);
  EXPECT_EQ(found.results[0].item.asNote()->title, "Zanzibar trip");
  EXPECT_EQ(env.wait(library->statistics()).storeReads, 2u);  // the search found it read
}

}  // namespace
}  // namespace ondrel
