/*
 * Checks that a notes library reaches disk when it owns its store and leaves the disk alone when
 * it does not. Tests for the first case let openOrCreate make the demo store, edit it, then look
 * at the rows through a separate SQLite connection. Tests for the second build a store without the
 * simulated marking, open it and compare the files before and after. Each test works on paths
 * inside the fixture's temporary directory.
 */
#include "platform/desktop/notes/NotesLibrary.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>

#include "platform/Utf8.h"
#include "platform/async/TestEnvironment.h"
#include "testing/NoteStoreBuilder.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel::platform::notes {
namespace {

// What another process sees: a fresh read-only connection.
std::optional<std::pair<std::string, double>> readRow(const std::filesystem::path& file,
                                                      std::int64_t key) {
  // A connection of its own shows only committed data, so a row still in the library's memory or
  // in an open transaction does not pass for a saved one.
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT ZTITLE1, ZMODIFICATIONDATE1 FROM ZICCLOUDSYNCINGOBJECT WHERE Z_PK = ?",
                     -1, &statement, nullptr);
  sqlite3_bind_int64(statement, 1, key);
  // Stays empty when no row has this key, so a missing row differs from any expected pair.
  std::optional<std::pair<std::string, double>> row;
  if (sqlite3_step(statement) == SQLITE_ROW) {
    // The text belongs to the statement and dies with sqlite3_finalize, so emplace copies it into
    // a std::string first.
    row.emplace(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                sqlite3_column_double(statement, 1));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return row;
}

// The row's version (Z_OPT), which Notes moves at every save of the row.
std::optional<std::int64_t> rowVersion(const std::filesystem::path& file, std::int64_t key) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT Z_OPT FROM ZICCLOUDSYNCINGOBJECT WHERE Z_PK = ?", -1, &statement,
                     nullptr);
  sqlite3_bind_int64(statement, 1, key);
  std::optional<std::int64_t> version;
  // The type check keeps a NULL version apart from a real one: sqlite3_column_int64 would read
  // NULL as 0, while here the result stays empty.
  if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) == SQLITE_INTEGER)
    version = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return version;
}

// Gives each test its own directory and a store path in it. `file_` is initialised from
// `directory_`, so it must stay declared after it.
class NotesLibraryTest : public ::testing::Test {
 protected:
  TestEnvironment environment_;
  testing::TemporaryDirectory directory_;
  std::filesystem::path file_ = directory_.file("group.com.apple.notes/NoteStore.sqlite");
};

TEST_F(NotesLibraryTest, FirstStartCreatesTheDemoLibraryAndReopensItWritable) {
  auto library = NotesLibrary::openOrCreate(file_);
  ASSERT_TRUE(library) << library.error().message;
  EXPECT_FALSE((*library)->isReadOnly());
  EXPECT_GE((*library)->folders().size(), 4u);
  std::set<std::string> titles;
  bool checklist = false, table = false, locked = false;
  for (const auto& note : (*library)->notes()) {
    titles.insert(note.title);
    locked |= note.passwordProtected;
    // Styles are looked up per position, so one character in a checklist paragraph or with an
    // attachment is enough to set a flag. The flags collect over all notes; no single note needs
    // to have everything.
    for (std::size_t i = 0; i < note.document.length(); ++i) {
      checklist |= note.document.attributesAt(i).paragraph.style == ParagraphStyle::checklist;
      // Counts an attachment of whatever kind, not just a table.
      table |= note.document.attributesAt(i).character.attachment.has_value();
    }
  }
  EXPECT_TRUE(titles.contains("Welcome to Notes"));
  EXPECT_TRUE(checklist && table && locked);
  // The file exists by now, so this call has to load it while the first library is still open. The
  // same note count and store UUID are expected from both.
  const auto reopened = NotesLibrary::openOrCreate(file_);
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->notes().size(), (*library)->notes().size());
  EXPECT_EQ((*reopened)->storeUUID(), (*library)->storeUUID());
}

TEST_F(NotesLibraryTest, SavedEditReachesOtherConnectionsWithItsNewDate) {
  auto library = *NotesLibrary::openOrCreate(file_);
  // `notes()` hands out const references only. The vector itself is not const, so casting the
  // constness away to edit the note is well defined.
  NotesNote& note = const_cast<NotesNote&>(library->notes().front());
  EXPECT_EQ(rowVersion(file_, note.key), 1);
  // Replaces the first paragraph up to its content end, leaving the text after it. The range
  // starts at 0, so `contentEnd` is its length as well. The title expected after the save comes
  // from this first line.
  note.document.replace({0, note.document.paragraphAt(0).contentEnd}, u"Renamed", {});
  ASSERT_TRUE(library->save(note, 800000000.0));
  EXPECT_EQ(readRow(file_, note.key), std::make_pair(std::string("Renamed"), 800000000.0));
  EXPECT_EQ(rowVersion(file_, note.key), 2);
  const auto reopened = *NotesLibrary::open(file_);
  EXPECT_EQ((*reopened).note(note.key)->document.utf8Text(), note.document.utf8Text());
  // Adding a note can grow the vector that `note` refers into, so the reference is used for the
  // last time in this call's arguments.
  const auto added = library->addNote(note.folder, NoteDocument(u"Fresh\nbody"), 800000001.0);
  ASSERT_TRUE(added);
  EXPECT_EQ(readRow(file_, *added)->first, "Fresh");
  EXPECT_EQ(rowVersion(file_, *added), 2);  // inserted, then saved with its body
}

TEST_F(NotesLibraryTest, StoreItDidNotCreateIsReadButNeverWritten) {
  testing::NoteStoreBuilder::Options options;
  options.simulatedNotesLibrary = false;
  testing::NoteStoreBuilder builder(options);
  const auto account = builder.addAccount({"On My Mac"});
  const auto folder = builder.addFolder({.title = "Notes", .account = account});
  const auto key =
      builder.addNote({.title = "From a Mac",
                       .folder = folder,
                       .account = account,
                       .body = testing::NoteStoreBuilder::plainBody("From a Mac\nhi")});
  std::filesystem::create_directories(file_.parent_path());
  // The store has to be in place before openOrCreate runs; with no file there it would write the
  // demo library instead.
  builder.write(file_);
  // Time and size are taken after the builder has written and before the library opens the file,
  // so a write by the library shows up as a difference.
  const auto before = std::filesystem::last_write_time(file_);
  const auto size = std::filesystem::file_size(file_);

  auto library = *NotesLibrary::openOrCreate(file_);
  EXPECT_TRUE(library->isReadOnly());
  NotesNote* note = library->note(key);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->document.utf8Text(), "From a Mac\nhi");
  // An empty range at 0 replaces nothing and so inserts in front: "From a Mac" becomes "Edited
  // From a Mac".
  note->document.replace({0, 0}, u"Edited ", {});
  // Saving to a read-only store still reports success, because the change is kept in memory; the
  // row on disk must keep its old title.
  ASSERT_TRUE(library->save(*note, 900000000.0));
  EXPECT_EQ(note->title, "Edited From a Mac");  // in memory
  EXPECT_EQ(readRow(file_, key)->first, "From a Mac");
  EXPECT_EQ(std::filesystem::last_write_time(file_), before);
  EXPECT_EQ(std::filesystem::file_size(file_), size);
}

// What `ls -l` would show of a folder: names, sizes and modification times.
std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> listing(
    const std::filesystem::path& folder) {
  // Keyed by file name, so two listings compare equal whatever order the directory iterator
  // returns the entries in.
  std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    entries[entry.path().filename()] = {entry.file_size(), entry.last_write_time()};
  }
  return entries;
}

// A copied store is read in full, its -wal included, and nothing appears or changes beside it.
TEST_F(NotesLibraryTest, StoreItDidNotCreateLeavesItsFolderAsItWas) {
  // One way a copied store can look on disk. `changeOnlyInTheWAL` needs `walMode`, since a store
  // with a rollback journal has no -wal to hold the change.
  struct Case {
    const char* name;
    bool walMode;
    bool changeOnlyInTheWAL;  // copied while Notes was writing
  };
  const Case cases[] = {
      {"rollback journal", false, false},
      {"WAL, checkpointed", true, false},
      {"WAL, latest note only in the -wal", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Characters a URI would misread, in the folder's name.
    const auto folder = directory_.path() / (std::string(c.name) + " #1 ?x=%41");
    // In an SQLite URI an unescaped '#' would begin the fragment, '?' the parameters, and "%41"
    // would decode to "A", so the open would miss this folder. The case name keeps the three
    // folders apart.
    std::filesystem::create_directories(folder);
    const auto file = folder / "NoteStore.sqlite";
    testing::NoteStoreBuilder builder({.walMode = c.walMode, .simulatedNotesLibrary = false});
    const auto account = builder.addAccount({"On My Mac"});
    const auto notesFolder = builder.addFolder({.title = "Notes", .account = account});
    builder.addNote({.title = "From a Mac",
                     .folder = notesFolder,
                     .account = account,
                     .body = testing::NoteStoreBuilder::plainBody("From a Mac\nhi")});
    builder.write(file);
    if (c.changeOnlyInTheWAL) {
      // Runs after the main file is complete, so that file still says "From a Mac" and only the
      // -wal says "Latest". The body is not updated, so the title expected below has to come from
      // the column.
      testing::NoteStoreBuilder::commitWithoutCheckpoint(
          file, "UPDATE ZICCLOUDSYNCINGOBJECT SET ZTITLE1 = 'Latest' WHERE ZTITLE1 IS NOT NULL");
      // With an empty -wal this case would no longer test reading changes from it.
      ASSERT_GT(std::filesystem::file_size(file.string() + "-wal"), 0u);
    }
    const auto before = listing(folder);

    auto library = NotesLibrary::open(file);
    ASSERT_TRUE(library) << library.error().message;
    EXPECT_TRUE((*library)->isReadOnly());
    ASSERT_EQ((*library)->notes().size(), 1u);
    EXPECT_EQ((*library)->notes()[0].title, c.changeOnlyInTheWAL ? "Latest" : "From a Mac");
    // Destroys the library inside the expected before the second listing, so files left or removed
    // on closing count too.
    library->reset();
    EXPECT_EQ(listing(folder), before);
  }
}

}  // namespace
}  // namespace ondrel::platform::notes
