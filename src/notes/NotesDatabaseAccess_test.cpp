/*
 * Runs the store access against real SQLite files built in a private temporary folder. A test
 * writes a store, turns a path into bookmark data and passes it to `withDatabase` or `resolve`,
 * then checks the value, the error or the path that comes back. Many tests end by asking for zero
 * active folder accesses, which is how an access left open on a success or failure path would
 * show. The last test checks the fixture store itself, against SQL of the other readers.
 */
#include "notes/NotesDatabaseAccess.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>

#include "platform/Files.h"
#include "testing/NoteStoreBuilder.h"

namespace ondrel {
namespace {

using testing::NoteStoreBuilder;

class NotesDatabaseAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fatal assertion leaves SetUp before the empty result could be dereferenced, and
    // GoogleTest then skips the test body.
    auto dir = platform::Files::makePrivateTemporaryDirectory("notes-access");
    ASSERT_TRUE(dir);
    folder_ = *dir;
  }
  // Owner permissions are put back first, since a folder without them could not be emptied. Both
  // calls report through `ec` instead of throwing, so cleanup cannot fail a test.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(folder_, ec);
  }
  // The result is dereferenced at once, so `path` must exist when this is called; a test that
  // wants a stale grant removes the folder afterwards.
  NotesBookmarkData grant(const std::filesystem::path& path) {
    return *platform::FolderGrant::createBookmarkData(path);
  }
  // Uses the file name that the access appends to a folder grant, so `grant(folder_)` finds this
  // store. A second call in one test writes to the same path.
  std::filesystem::path writeStore(const NoteStoreBuilder& builder) {
    const auto file = folder_ / "NoteStore.sqlite";
    builder.write(file);
    return file;
  }
  // Folders and notes share this table. Only rows with `ztitle1` are counted, so the folder that
  // `oneNoteStore` adds is left out and its store gives 1. The count must be read before the
  // statement is finalized.
  static std::int64_t countNotes(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM ziccloudsyncingobject WHERE ztitle1 IS NOT NULL",
                       -1, &statement, nullptr);
    sqlite3_step(statement);
    const auto count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return count;
  }
  std::filesystem::path folder_;
};

// `options` lets a test choose WAL mode or a type-column variant while the contents stay the same:
// one folder and one note in it.
NoteStoreBuilder oneNoteStore(NoteStoreBuilder::Options options = {}) {
  NoteStoreBuilder builder(options);
  const auto folder = builder.addFolder({.title = "Notes"});
  builder.addNote({.title = "First", .folder = folder});
  return builder;
}

TEST_F(NotesDatabaseAccessTest, FolderGrantGetsTheStoreFileNameAppended) {
  writeStore(oneNoteStore());
  const auto count = NotesDatabaseAccess::withDatabase(grant(folder_), countNotes);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(platform::FolderGrant::activeAccessCount(), 0);
}

// `resolve` leaves the access to its caller, who has to end it with `stopAccessing`;
// `withDatabase` is given the same file grant afterwards and ends its own.
TEST_F(NotesDatabaseAccessTest, GrantOfTheStoreFileItselfIsUsedAsIs) {
  const auto file = writeStore(oneNoteStore());
  auto access = NotesDatabaseAccess::resolve(grant(file));
  EXPECT_EQ(access.databaseURL, file);
  access.stopAccessing();
  EXPECT_EQ(NotesDatabaseAccess::withDatabase(grant(file), countNotes), 1);
}

// The callback returns 0, so had it run, the result would be an optional holding 0, which still
// tests true. An empty optional therefore means that no store was found, not that a read gave
// zero.
TEST_F(NotesDatabaseAccessTest, FolderWithoutStoreGivesNothingAndStopsAccess) {
  bool ran = false;
  const auto result = NotesDatabaseAccess::withDatabase(grant(folder_), [&](sqlite3*) {
    ran = true;
    return 0;
  });
  EXPECT_FALSE(result);
  EXPECT_FALSE(ran);
  EXPECT_EQ(platform::FolderGrant::activeAccessCount(), 0);
}

// Looks only at the path and the access count, not at whether a store exists there, since that
// depends on the home folder.
TEST_F(NotesDatabaseAccessTest, NoGrantUsesTheDefaultLocationUnderHome) {
  EXPECT_EQ(NotesDatabaseAccess::defaultDatabaseURL(),
            platform::Files::homeDirectory() / "Library/Group Containers/group.com.apple.notes" /
                "NoteStore.sqlite");
  auto access = NotesDatabaseAccess::resolve(std::nullopt);
  access.stopAccessing();
  EXPECT_EQ(platform::FolderGrant::activeAccessCount(), 0);
}

// An exception from the callback must come out of `withDatabase` as a `std::logic_error`, with the
// folder access ended on the way. `seen` proves that the callback was reached with a handle, so
// the throw is not one from opening the store.
TEST_F(NotesDatabaseAccessTest, ReadErrorReachesCallerAfterHandleIsClosed) {
  writeStore(oneNoteStore());
  sqlite3* seen = nullptr;
  EXPECT_THROW(NotesDatabaseAccess::withDatabase(grant(folder_),
                                                 [&](sqlite3* db) -> int {
                                                   seen = db;
                                                   throw std::logic_error("read failed");
                                                 }),
               std::logic_error);
  EXPECT_NE(seen, nullptr);
  EXPECT_EQ(platform::FolderGrant::activeAccessCount(), 0);
}

// Two ways to fail: bytes that are no bookmark, and a proper bookmark whose folder is gone. The
// folder has to exist while the bookmark is made and be removed before it is resolved.
TEST_F(NotesDatabaseAccessTest, UnresolvableGrantThrowsThePlatformError) {
  EXPECT_THROW(NotesDatabaseAccess::withDatabase(NoteStoreBuilder::bytes("garbage"), countNotes),
               platform::FolderGrantError);
  std::filesystem::create_directory(folder_ / "gone");
  const auto stale = grant(folder_ / "gone");
  std::filesystem::remove(folder_ / "gone");
  EXPECT_THROW(NotesDatabaseAccess::resolve(stale), platform::FolderGrantError);
}

TEST_F(NotesDatabaseAccessTest, UnopenableStoreIsDatabaseUnavailableWithSQLiteMessage) {
  // A folder in place of the store file cannot be opened, whoever runs the test.
  const auto file = folder_ / "NoteStore.sqlite";
  std::filesystem::create_directory(file);
  // A try block rather than EXPECT_THROW, because the caught error's message is compared too. The
  // message names no missing table or column, so the description is the general sentence followed
  // by SQLite's words.
  try {
    NotesDatabaseAccess::withDatabase(grant(folder_), countNotes);
    ADD_FAILURE() << "expected databaseUnavailable";
  } catch (const NotesDatabaseError& error) {
    EXPECT_EQ(error, NotesDatabaseError::databaseUnavailable("disk I/O error"));
    EXPECT_EQ(error.errorDescription(),
              "Ondrel could not read the Apple Notes database: disk I/O error");
  }
  EXPECT_EQ(platform::FolderGrant::activeAccessCount(), 0);
  EXPECT_FALSE(NotesDatabaseAccess::canOpenDatabase(file));
}

// The first note is in the store as written, the second is committed but still in the write-ahead
// log. A count of 2 shows that the read-only open reads the log as well; ignoring it would give 1.
TEST_F(NotesDatabaseAccessTest, ReadOnlyOpenSeesUncheckpointedWalWrite) {
  NoteStoreBuilder::Options options;
  options.walMode = true;
  const auto file = writeStore(oneNoteStore(options));
  // `writer` stays in scope to the end of the test: when the last connection to a WAL database
  // closes, SQLite normally checkpoints it and deletes the log.
  const auto writer = NoteStoreBuilder::commitWithoutCheckpoint(
      file, "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZTITLE1) VALUES (900, 'Written later')");
  // Without the log file the count below would prove nothing, as both rows could come from the
  // main file.
  ASSERT_TRUE(std::filesystem::exists(file.string() + "-wal"));
  EXPECT_EQ(NotesDatabaseAccess::withDatabase(grant(folder_), countNotes), 2);
  EXPECT_TRUE(NotesDatabaseAccess::canOpenDatabase(file));
}

// The reads are nested, so both handles are open at the same moment and different addresses must
// mean different handles. One after the other, the second could reuse the address of the first.
// Counting through `outer` inside the inner read also uses the first handle while the second is
// open.
TEST_F(NotesDatabaseAccessTest, ConcurrentReadsEachUseTheirOwnHandle) {
  writeStore(oneNoteStore());
  sqlite3* first = nullptr;
  sqlite3* second = nullptr;
  NotesDatabaseAccess::withDatabase(grant(folder_), [&](sqlite3* outer) {
    first = outer;
    return NotesDatabaseAccess::withDatabase(grant(folder_), [&](sqlite3* inner) {
      second = inner;
      return countNotes(inner) + countNotes(outer);
    });
  });
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace ondrel

namespace ondrel {
namespace {

// The fixture store must carry every column the other store readers name (templates, skills,
// backlinks), in each type-column variant those readers probe.
TEST_F(NotesDatabaseAccessTest, FixtureSchemaServesTheOtherStoreReaders) {
  // Preparing a statement resolves its table and column names without running it, so these need no
  // matching rows; a column missing from the fixture fails the prepare.
  const std::vector<std::string> statements = {
      "SELECT COALESCE(CAST(folder.z_pk AS TEXT), '') , COALESCE(account.zname, ''), "
      "note.zmodificationdate1, COALESCE(note.zsnippet, ''), notedata.zdata, metadata.z_uuid "
      "FROM ziccloudsyncingobject AS folder LEFT JOIN ziccloudsyncingobject AS note ON "
      "note.zfolder = "
      "folder.z_pk LEFT JOIN ziccloudsyncingobject AS account ON note.zaccount4 = account.z_pk OR "
      "folder.zaccount7 = account.z_pk LEFT JOIN zicnotedata AS notedata ON note.znotedata = "
      "notedata.z_pk "
      "LEFT JOIN z_metadata AS metadata ON 1 = 1 WHERE folder.ztitle2 IN ('Templates') AND "
      "folder.zparent IS NULL AND COALESCE(folder.zfoldertype, 0) != 1",
      "SELECT target.z_pk, target.zidentifier, min(account.zuserrecordname) FROM "
      "ziccloudsyncingobject "
      "target LEFT JOIN ziccloudsyncingobject folder ON target.zfolder = folder.z_pk LEFT JOIN "
      "ziccloudsyncingobject account ON folder.zowner = account.z_pk GROUP BY target.z_pk",
      "SELECT link.znote1, link.zidentifier, link.ztokencontentidentifier, "
      "coalesce(link.zmarkedfordeletion, 0) FROM ziccloudsyncingobject link",
      "SELECT zidentifier, zmergeabledata1, zmergeabledata FROM ziccloudsyncingobject WHERE znote "
      "= 1"};
  using Columns = NoteStoreBuilder::TypeUTIColumns;
  for (const auto variant : {Columns::both, Columns::typeUTIOnly, Columns::typeUTI1Only}) {
    NoteStoreBuilder::Options options;
    options.typeUTIColumns = variant;
    writeStore(oneNoteStore(options));
    NotesDatabaseAccess::withDatabase(grant(folder_), [&](sqlite3* db) {
      for (const auto& sql : statements) {
        sqlite3_stmt* statement = nullptr;
        // On failure `sqlite3_errmsg` names the missing column. `statement` is then still null,
        // which `sqlite3_finalize` accepts.
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_finalize(statement);
      }
      sqlite3_stmt* probe = nullptr;
      // The names are lowered because the set lookup below is case-sensitive, unlike SQLite's own
      // column names.
      sqlite3_prepare_v2(db, "SELECT lower(name) FROM pragma_table_info('ZICCLOUDSYNCINGOBJECT')",
                         -1, &probe, nullptr);
      std::set<std::string> names;
      while (sqlite3_step(probe) == SQLITE_ROW) {
        names.insert(reinterpret_cast<const char*>(sqlite3_column_text(probe, 0)));
      }
      sqlite3_finalize(probe);
      // `both` expects the two columns, `typeUTIOnly` just `ztypeuti`, and `typeUTI1Only` just
      // `ztypeuti1`. This shows that the builder really varied the schema between rounds.
      EXPECT_EQ(names.contains("ztypeuti"), variant != Columns::typeUTI1Only);
      EXPECT_EQ(names.contains("ztypeuti1"), variant != Columns::typeUTIOnly);
      return 0;
    });
  }
}

}  // namespace
}  // namespace ondrel
