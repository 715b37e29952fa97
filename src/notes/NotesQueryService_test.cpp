#include "notes/NotesQueryService.h"

#include "notes/NotesQueryLibrary.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/Files.h"
#include "platform/async/TestEnvironment.h"
#include "testing/NoteStoreBuilder.h"

namespace ondrel {
namespace {

using testing::NoteStoreBuilder;
using Mode = NotesQuery::Mode;

class NotesQueryServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::Files::makePrivateTemporaryDirectory("notes-query");
    ASSERT_TRUE(dir);
    folder_ = *dir;
    grant_ = *platform::FolderGrant::createBookmarkData(folder_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  std::shared_ptr<NotesQueryService> makeService() {
    auto grant = grant_;
    auto read =
        NotesQuickOpenService::defaultReadDatabase([grant] { return std::optional(grant); });
    read = [read, this](QuickOpenSearchTextCache cache, bool bodies, std::optional<NoteIDSet> ids) {
      ++reads_;
      return read(std::move(cache), bodies, std::move(ids));
    };
    index_ = NotesQuickOpenService::create(read, [grant] { return std::optional(grant); });
    return std::make_shared<NotesQueryService>(index_);
  }
  // As the program makes it: the index watches the store, so an unchanged store is not read again.
  std::shared_ptr<NotesQueryService> makeWatchedService() {
    auto grant = grant_;
    auto read =
        NotesQuickOpenService::defaultReadDatabase([grant] { return std::optional(grant); });
    read = [read, this](QuickOpenSearchTextCache cache, bool bodies, std::optional<NoteIDSet> ids) {
      ++reads_;
      return read(std::move(cache), bodies, std::move(ids));
    };
    index_ = NotesQuickOpenService::create(
        read, [grant] { return std::optional(grant); }, std::make_shared<NotesStoreWatch>());
    return std::make_shared<NotesQueryService>(index_);
  }
  // Gives the Trip note a new body and modification date, in place, as Notes saves an edit.
  void editTrip(std::string_view text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder_ / "NoteStore.sqlite").c_str(), &db), SQLITE_OK);
    const auto body = NoteStoreBuilder::plainBody(text);
    sqlite3_stmt* statement = nullptr;
    const std::string sql =
        "UPDATE zicnotedata SET zdata = ?1 WHERE z_pk = (SELECT znotedata FROM "
        "ziccloudsyncingobject WHERE z_pk = ?2)";
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
    sqlite3_bind_blob(statement, 1, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement, 2, trip_);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
    sqlite3_finalize(statement);
    const auto touch =
        "UPDATE ziccloudsyncingobject SET zmodificationdate1 = zmodificationdate1 + 1 "
        "WHERE z_pk = " +
        std::to_string(trip_);
    EXPECT_EQ(sqlite3_exec(db, touch.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  // Budget (title hit, created 100), Trip (body hit for "alpha", created 200), Receipts (undated
  // creation), Locked (alpha everywhere, never visible).
  void writeLibrary() {
    NoteStoreBuilder b;
    const auto account = b.addAccount({"Personal", "_owner"});
    const auto work = b.addFolder({.title = "Work", .account = account});
    budget_ = b.addNote({.title = "Alpha budget",
                         .folder = work,
                         .account = account,
                         .identifier = "UUID-BUDGET",
                         .body = NoteStoreBuilder::plainBody("Numbers for the quarter"),
                         .createdAt = 100,
                         .modifiedAt = 1000});
    trip_ = b.addNote({.title = "Trip",
                       .folder = work,
                       .account = account,
                       .body = NoteStoreBuilder::plainBody("Packing list for the alpha trip north"),
                       .createdAt = 200,
                       .modifiedAt = 2000});
    b.addNote({.title = std::string(201, 'r'),
               .folder = work,
               .account = account,
               .body = NoteStoreBuilder::plainBody("north pole receipts"),
               .modifiedAt = 3000});
    b.addNote({.title = "Locked alpha",
               .folder = work,
               .account = account,
               .body = NoteStoreBuilder::plainBody("alpha"),
               .passwordProtected = 1,
               .createdAt = 150,
               .modifiedAt = 4000});
    b.write(folder_ / "NoteStore.sqlite");
    ids_ = b;
  }
  NotesQueryResult run(platform::TestEnvironment& env, NotesQueryService& service,
                       NotesQuery query) {
    return env.wait(service.query(std::move(query)), std::chrono::seconds(20));
  }
  std::vector<std::string> titles(const NotesQueryResult& result) {
    std::vector<std::string> out;
    for (const auto& c : result.asCandidates()->results) out.push_back(c.title);
    return out;
  }
  // The reads of the store's rows by the query tool's library.
  std::size_t libraryReads(platform::TestEnvironment& env) {
    return env.wait(index_->queryLibrary()->statistics(), std::chrono::seconds(20)).storeReads;
  }
  static platform::WallTime at(double storeSeconds) {
    return NotesQuickOpenStore::dateFromStore(storeSeconds);
  }

  std::filesystem::path folder_;
  NotesBookmarkData grant_;
  std::shared_ptr<NotesQuickOpenService> index_;
  int reads_ = 0;
  std::int64_t budget_ = 0, trip_ = 0;
  NoteStoreBuilder ids_;
};

TEST_F(NotesQueryServiceTest, QueryWithoutTextOrDatesAnswersWithoutReadingTheStore) {
  platform::TestEnvironment env;
  auto service = makeService();
  EXPECT_EQ(run(env, *service, {.text = "  \n", .mode = Mode::count}), NotesQueryResult::count(0));
  EXPECT_EQ(run(env, *service, {.text = "", .mode = Mode::candidates}),
            NotesQueryResult::candidates({}));
  EXPECT_EQ(reads_, 0);
}

TEST_F(NotesQueryServiceTest, TextQueriesCountAndListUnlockedMatchesOnly) {
  writeLibrary();
  platform::TestEnvironment env;
  auto service = makeService();
  EXPECT_EQ(run(env, *service, {.text = " alpha ", .mode = Mode::count, .limit = 1}),
            NotesQueryResult::count(2));
  auto found = run(env, *service, {.text = "alpha", .mode = Mode::candidates});
  ASSERT_EQ(titles(found), (std::vector<std::string>{"Alpha budget", "Trip"}));
  const auto& budget = found.asCandidates()->results[0];
  EXPECT_EQ(budget.id, ids_.noteID(budget_));
  EXPECT_EQ(budget.folderPath, "Personal \u203A Work");
  EXPECT_EQ(budget.snippet, "");  // matched through its title only
  EXPECT_EQ(budget.openURL, "applenotes://showNote?identifier=UUID-BUDGET");
  EXPECT_EQ(found.asCandidates()->results[1].snippet, "Packing list for the alpha trip north");
  // No phrase match: every word must occur somewhere in the note.
  EXPECT_EQ(run(env, *service, {.text = "receipts north", .mode = Mode::count}),
            NotesQueryResult::count(1));
  EXPECT_EQ(run(env, *service, {.text = "zebra", .mode = Mode::count}), NotesQueryResult::count(0));
}

TEST_F(NotesQueryServiceTest, DateBoundsIncludeAfterExcludeBeforeAndSkipUndatedNotes) {
  writeLibrary();
  platform::TestEnvironment env;
  auto service = makeService();
  EXPECT_EQ(titles(run(env, *service,
                       {.modifiedAfter = at(1000), .modifiedBefore = at(3000), .limit = 0})),
            (std::vector<std::string>{"Trip"}));  // limit 0 still gives one candidate
  auto created = run(env, *service, {.createdAfter = at(100), .mode = Mode::candidates});
  EXPECT_EQ(titles(created), (std::vector<std::string>{"Trip", "Alpha budget"}));
  EXPECT_EQ(created.asCandidates()->results[0].snippet, "");  // date-only: no snippets
  EXPECT_EQ(run(env, *service, {.text = "alpha", .createdBefore = at(100), .mode = Mode::count}),
            NotesQueryResult::count(0));
  EXPECT_EQ(run(env, *service, {.modifiedAfter = at(0), .mode = Mode::count, .limit = 1}),
            NotesQueryResult::count(3));  // the limit does not bound a count
}

TEST_F(NotesQueryServiceTest, LongTitlesAreCutWithAnEllipsis) {
  writeLibrary();
  platform::TestEnvironment env;
  auto service = makeService();
  auto found = run(env, *service, {.text = "receipts"});
  ASSERT_EQ(found.asCandidates()->results.size(), 1u);
  EXPECT_EQ(found.asCandidates()->results[0].title, std::string(199, 'r') + "\u2026");
  EXPECT_EQ(NotesQueryService::truncated(std::string(200, 'r'), 200), std::string(200, 'r'));
}

TEST_F(NotesQueryServiceTest, QueryWithoutStoreAccessRequiresAccess) {
  platform::TestEnvironment env;
  auto service = makeService();
  try {
    run(env, *service, {.text = "alpha"});
    FAIL() << "expected an error";
  } catch (const NotesQuickOpenError& error) {
    EXPECT_EQ(error, NotesQuickOpenError::notesDatabaseAccessRequired());
  }
}

TEST_F(NotesQueryServiceTest, NoteChangedInTheStoreIsFoundByItsNewTextOnTheNextCall) {
  writeLibrary();
  platform::TestEnvironment env;
  auto service = makeWatchedService();
  const NotesQuery zanzibar{.text = "Zanzibar", .mode = Mode::candidates};
  EXPECT_EQ(run(env, *service, zanzibar), NotesQueryResult::candidates({}));
  EXPECT_EQ(run(env, *service, {.text = "packing", .mode = Mode::count}),
            NotesQueryResult::count(1));
  EXPECT_EQ(libraryReads(env), 1u);  // the store did not change between the two calls

  editTrip("Ferry timetable for zanzibar");
  auto found = run(env, *service, zanzibar);
  ASSERT_EQ(titles(found), (std::vector<std::string>{"Trip"}));
  EXPECT_EQ(found.asCandidates()->results[0].snippet, "Ferry timetable for zanzibar");
  EXPECT_EQ(run(env, *service, {.text = "packing", .mode = Mode::count}),
            NotesQueryResult::count(0));
  EXPECT_EQ(libraryReads(env), 2u);

  // A store written anew in place of the old file is another store.
  writeLibrary();
  EXPECT_EQ(run(env, *service, zanzibar), NotesQueryResult::candidates({}));
  EXPECT_EQ(run(env, *service, {.text = "packing", .mode = Mode::count}),
            NotesQueryResult::count(1));
  EXPECT_EQ(libraryReads(env), 3u);
}

TEST_F(NotesQueryServiceTest, ComposerMembersSkipLockedNotesAndCompareIdsExactly) {
  writeLibrary();
  platform::TestEnvironment env;
  auto service = makeService();
  auto found = env.wait(service->searchComposerNotes("alpha"), std::chrono::seconds(20));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].snippet, "");
  const std::string id = ids_.noteID(trip_);
  auto trip = env.wait(service->composerLookupNote(id), std::chrono::seconds(20));
  ASSERT_TRUE(trip);
  EXPECT_EQ(trip->title, "Trip");
  std::string upper = id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper != id) {
    EXPECT_FALSE(env.wait(service->composerLookupNote(upper), std::chrono::seconds(20)));
  }
}

}  // namespace
}  // namespace ondrel
