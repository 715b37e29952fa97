/*
 * Builds backlinks from small Notes stores written to a temporary directory and checks which links
 * count, what a rebuild reuses, and how cancelled or unsupported builds end. A test fills a
 * builder with accounts, folders, notes and attachments, writes it to disk, opens it read-only,
 * runs the build and queries the generation by note identifier. Rebuild tests pass the earlier
 * generation back in and count decoder calls to see which bodies were read. The last tests need no
 * store: they check body decoding limits, note identifiers, link addresses and badge counts
 * directly.
 */
#include "notes/backlinks/BacklinksQuery.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <map>
#include <tuple>
#include <vector>

#include "notes/backlinks/BacklinksIndex.h"
#include "platform/FolderGrant.h"
#include "platform/async/TestEnvironment.h"
#include "testing/NoteStoreBuilder.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using testing::NoteStoreBuilder;
using Case = BacklinksQueryError::Case;

// A links to nobody; B links to A by a note-link attachment that its body embeds, C by a link in
// its body text, D by an attachment its body no longer holds.
struct Library {
  // Rows stay in the builder until it is written, so a test may add notes and attachments after
  // construction, as long as it does so before calling build.
  NoteStoreBuilder builder;
  // Primary keys of the four notes, used both to form note identifiers and in the SQL that edits a
  // written store.
  std::int64_t a = 0, b = 0, c = 0, d = 0;
  // Alpha is the one note here with a fixed identifier, because the links must spell it out; the
  // other three leave theirs to the builder.
  std::string aIdentifier = "A1B2C3D4-0000-4000-8000-00000000000A";

  explicit Library(NoteStoreBuilder::Options options = {}) : builder(options) {
    const auto account = builder.addAccount({"iCloud", "_owner1"});
    const auto folder = builder.addFolder({"Projects", account});
    // The owner must equal the user record name of Alpha's account. With another owner the
    // verification would drop the link without even counting it as unconfirmed, since Alpha has an
    // owner of its own.
    const std::string link = "applenotes:note/" + aIdentifier + "?ownerIdentifier=_owner1";
    a = builder.addNote({"Alpha",
                         folder,
                         account,
                         aIdentifier,
                         true,
                         {},
                         NoteStoreBuilder::plainBody("Alpha body")});
    b = builder.addNote({"Bravo", folder, account, {}, true, {}, withAttachment("LINK-B")});
    // The attachment row and the object embedded in Bravo's body share the identifier LINK-B;
    // verification confirms the link only when both are there.
    builder.addAttachment(
        {b, "LINK-B", std::string(BacklinksQuery::kLinkTypeUTI), {}, {}, 0, link});
    // The lower-case title is deliberate: a plain byte comparison would sort it after any
    // capitalised title, so it can show that ordering ignores case.
    c = builder.addNote({"charlie", folder, account, {}, true, {}, withBodyLink(link)});
    d = builder.addNote({"Delta",
                         folder,
                         account,
                         {},
                         true,
                         {},
                         NoteStoreBuilder::plainBody("the link was removed")});
    // Delta's body decodes but embeds no object, so this row resolves to Alpha and is then
    // recorded as unverified instead of as a source.
    builder.addAttachment(
        {d, "LINK-D", std::string(BacklinksQuery::kLinkTypeUTI), {}, {}, 0, link});
  }
  static platform::notes::Bytes withAttachment(std::string identifier) {
    // The three escaped bytes are the UTF-8 form of U+FFFC, the object replacement character that
    // stands where an attachment sits in the text.
    platform::notes::NoteBody body{"see \xEF\xBF\xBC", {}};
    // Run lengths count characters, not bytes: 4 for "see " and 1 for the replacement character,
    // although that one takes three bytes. Together they cover the whole text.
    body.runs.push_back({4, {}, false, {}, false, {}, {}});
    platform::notes::NoteBodyRun object;
    object.length = 1;
    object.attachmentIdentifier = std::move(identifier);
    body.runs.push_back(object);
    return NoteStoreBuilder::gzip(NoteStoreBuilder::encodeNoteProtobuf(body));
  }
  static platform::notes::Bytes withBodyLink(std::string link) {
    platform::notes::NoteBody body{"to alpha", {}};
    platform::notes::NoteBodyRun run;
    // "to alpha" has 8 characters, so a single run carries the link over the entire text.
    run.length = 8;
    run.link = std::move(link);
    body.runs.push_back(run);
    return NoteStoreBuilder::gzip(NoteStoreBuilder::encodeNoteProtobuf(body));
  }
  // Gives the note identifier in the form that the generation's result lookup accepts.
  std::string uri(std::int64_t key) const { return builder.noteID(key); }
};

// Gives a test its own directory, a decoder that counts its calls, and helpers that write a store
// and build from it.
struct BacklinksQueryTest : ::testing::Test {
  testing::TemporaryDirectory directory;
  int decodes = 0;
  BacklinksQuery::BodyDecoder decoder = [this](NotesByteView bytes) {
    ++decodes;
    return NotesDatabaseAccess::backlinksBodyMetadata(bytes);
  };

  BacklinksQuery::BuildOutput build(const Library& library,
                                    const BacklinksGeneration* previous = nullptr) {
    // The path is the same on each call, so a second library takes the place of the first. That is
    // how one test can build from several stores in turn.
    library.builder.write(directory.path() / "NoteStore.sqlite");
    return buildAgain(previous);
  }
  // A build of the store as it is on disk now.
  BacklinksQuery::BuildOutput buildAgain(const BacklinksGeneration* previous) {
    const auto path = directory.path() / "NoteStore.sqlite";
    sqlite3* db = nullptr;
    // Read-only is enough for a build, and it shows that the build needs no write access to the
    // store.
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    try {
      auto output = BacklinksQuery::build(db, previous, decoder);
      EXPECT_EQ(sqlite3_get_autocommit(db), 1);  // committed or rolled back
      // The build leaves the connection open, so both the normal and the failing path close it
      // here.
      sqlite3_close(db);
      return output;
    } catch (...) {
      // Autocommit is checked before closing, because closing would hide a transaction left open
      // by the failed build. The exception is then passed on so that the test can examine it.
      EXPECT_EQ(sqlite3_get_autocommit(db), 1);
      sqlite3_close(db);
      throw;
    }
  }
};

TEST_F(BacklinksQueryTest, OnlyLinksTheSourceBodiesConfirmCount) {
  // The link type may be stored in either of two columns or in both; the outcome must be the same
  // for all three layouts.
  for (auto columns :
       {NoteStoreBuilder::TypeUTIColumns::both, NoteStoreBuilder::TypeUTIColumns::typeUTIOnly,
        NoteStoreBuilder::TypeUTIColumns::typeUTI1Only}) {
    NoteStoreBuilder::Options options;
    options.typeUTIColumns = columns;
    Library library(options);
    const auto output = build(library);
    const auto result = output.generation.result(library.uri(library.a));
    ASSERT_EQ(result.sources.size(), 2u);
    EXPECT_EQ(result.sources[0].source->title, "Bravo");
    // The escaped bytes are U+203A, the angle mark placed between the account name and the folder
    // name.
    EXPECT_EQ(result.sources[0].source->folderPath, "iCloud \xE2\x80\xBA Projects");
    EXPECT_EQ(result.sources[0].sourceOwnerIdentifier, "_owner1");
    EXPECT_EQ(result.sources[1].source->title, "charlie");  // caseless order
    EXPECT_EQ(result.sources[1].sourceRowID, library.c);
    EXPECT_EQ(result.target.deeplinkIdentifier, library.aIdentifier);
    // Delta's unconfirmed attachment counts against Alpha's coverage only.
    EXPECT_EQ(result.coverage, BacklinksCoverage::partial(1));
    EXPECT_EQ(result.launcherBadgeCount(), 2);
    // Unverified links are counted per target. Delta's link names Alpha, so Bravo, which nothing
    // links to, keeps complete coverage.
    EXPECT_EQ(output.generation.result(library.uri(library.b)).coverage,
              BacklinksCoverage::complete());
    // Two attachment rows, LINK-B and LINK-D, plus the one note link in charlie's text make three;
    // candidates are counted before they are judged, so the unconfirmed one is included.
    EXPECT_EQ(output.candidateCount, 3);
  }
}

TEST_F(BacklinksQueryTest, ASourceUnderTwoAccountsShowsItsFolderAloneAndNoOwner) {
  Library library;
  // Echo sits in a folder of one account but names another itself; Foxtrot's folder
  // belongs to an account without a user record name.
  const auto home = library.builder.addAccount({"Home", "_owner3"});
  const auto other = library.builder.addAccount({"Work", "_owner2"});
  const auto unnamed = library.builder.addAccount({"On My Mac", std::nullopt});
  const auto shared = library.builder.addFolder({"Shared", home});
  const auto local = library.builder.addFolder({"  Local  ", unnamed});
  const std::string link = "applenotes:note/" + library.aIdentifier + "?ownerIdentifier=_owner1";
  // The owner in the link describes the target, Alpha, so the mismatch between Echo's folder and
  // account affects how Echo is shown but not whether its link is confirmed.
  library.builder.addNote({"Echo", shared, other, {}, true, {}, Library::withBodyLink(link)});
  library.builder.addNote({"Foxtrot", local, unnamed, {}, true, {}, Library::withBodyLink(link)});
  const auto result = build(library).generation.result(library.uri(library.a));
  std::map<std::string, const BacklinkSourceReference*> byTitle;
  // The pointers refer into result.sources, so result must stay alive and unchanged while the map
  // is used.
  for (const auto& source : result.sources) byTitle[source.source->title] = &source;
  // This has to stop the test if a title is absent: operator[] would insert a null pointer, which
  // the lines below would dereference.
  ASSERT_TRUE(byTitle.contains("Echo") && byTitle.contains("Foxtrot"));
  EXPECT_EQ(byTitle["Echo"]->source->folderPath, "Shared");
  EXPECT_EQ(byTitle["Echo"]->sourceOwnerIdentifier, std::nullopt);
  // Three spaces follow the mark: one from the separator and two from the folder's own name. The
  // two trailing spaces of "  Local  " are gone.
  EXPECT_EQ(byTitle["Foxtrot"]->source->folderPath, "On My Mac \xE2\x80\xBA   Local");
  EXPECT_EQ(byTitle["Foxtrot"]->sourceOwnerIdentifier, std::nullopt);
  EXPECT_EQ(byTitle["Bravo"]->source->folderPath, "iCloud \xE2\x80\xBA Projects");
}

// A link from a note in the trash is no link at all; one from a row that is not a listed note
// (a note without a title, a row that is gone) cannot be confirmed, so it makes its target's
// backlinks partial.
TEST_F(BacklinksQueryTest, ALinkFromATrashedNoteIsIgnoredAndOneFromAnUnlistedRowIsUnconfirmed) {
  const std::string link =
      "applenotes:note/A1B2C3D4-0000-4000-8000-00000000000A?ownerIdentifier=_owner1";
  // The last value is the expected number of unconfirmed sources. Delta gives 1 in each row; the
  // untitled and the missing source add one apiece and the trashed one adds none, so the row with
  // all three expects 1 + 0 + 1 + 1 = 3.
  for (const auto& [trashed, untitled, gone, unconfirmed] :
       std::vector<std::tuple<bool, bool, bool, std::int64_t>>{{false, false, false, 1},
                                                               {true, false, false, 1},
                                                               {false, true, false, 2},
                                                               {false, false, true, 2},
                                                               {true, true, true, 3}}) {
    Library library;
    const auto account = library.builder.addAccount({"iCloud", "_owner1"});
    const auto folder = library.builder.addFolder({"Trash", account});
    const auto attach = [&](std::int64_t note, std::string identifier) {
      library.builder.addAttachment(
          {note, identifier, std::string(BacklinksQuery::kLinkTypeUTI), {}, {}, 0, link});
    };
    if (trashed) {
      testing::NoteRow note{
          "Echo", folder, account, {}, true, {}, Library::withAttachment("LINK-E")};
      // The body does embed LINK-E, so the deletion mark alone keeps this link out: candidates
      // from deleted sources are skipped before they are judged.
      note.markedForDeletion = 1;
      attach(library.builder.addNote(note), "LINK-E");
    }
    if (untitled) {
      // Without a title the note is not in the catalog, so verification finds no body facts for
      // the row, even though its body embeds LINK-F.
      attach(library.builder.addNote(
                 {std::nullopt, folder, account, {}, true, {}, Library::withAttachment("LINK-F")}),
             "LINK-F");
    }
    // No note added here has the key 9999. The link still names Alpha, so it ends up unverified.
    if (gone) attach(9999, "LINK-G");
    const auto result = build(library).generation.result(library.uri(library.a));
    ASSERT_EQ(result.sources.size(), 2u);
    EXPECT_EQ(result.coverage, BacklinksCoverage::partial(unconfirmed))
        << trashed << untitled << gone;
  }
}

TEST_F(BacklinksQueryTest, ASecondBuildReusesEveryUnchangedBodyOfTheSameStore) {
  Library library;
  const auto first = build(library);
  EXPECT_EQ(first.parsedBodyCount, 4);
  // Reset so that the count below covers the second build alone.
  decodes = 0;
  const auto second = build(library, &first.generation);
  EXPECT_EQ(decodes, 0);
  // The same library is written again, with dates and body rows unchanged, so all four snapshots
  // come from the first generation.
  EXPECT_EQ(second.reusedBodyCount, 4);
  EXPECT_EQ(second.generation.result(library.uri(library.a)).sources.size(), 2u);

  NoteStoreBuilder::Options moved;
  // Row keys mean nothing in another store. With a different store identifier the earlier
  // generation must not be used, even though the notes are the same, and all four bodies are
  // parsed again.
  moved.storeUUID = "11111111-2222-3333-4444-555555555555";
  Library other(moved);
  const auto third = build(other, &first.generation);
  EXPECT_EQ(third.parsedBodyCount, 4);
}

TEST_F(BacklinksQueryTest, ARebuildReadsOnlyTheBodiesOfNotesThatChanged) {
  Library library;
  const auto first = build(library);
  // Bravo's body loses its link attachment, saved as Notes saves an edit: with a new date.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((directory.path() / "NoteStore.sqlite").c_str(), &db), SQLITE_OK);
  const auto body = NoteStoreBuilder::plainBody("no link any more");
  sqlite3_stmt* statement = nullptr;
  // The body lives in its own table, reached through the note's znotedata key. Only its bytes are
  // replaced; the row and its key stay the same.
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "UPDATE zicnotedata SET zdata = ?1 WHERE z_pk = (SELECT znotedata "
                               "FROM ziccloudsyncingobject WHERE z_pk = ?2)",
                               -1, &statement, nullptr),
            SQLITE_OK);
  // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes during the call.
  sqlite3_bind_blob(statement, 1, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(statement, 2, library.b);
  EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
  sqlite3_finalize(statement);
  // A rebuild recognises an unchanged body by the note's modification date and body row. The
  // update above kept the row, so without a new date the old facts would be reused and the edit
  // would go unseen.
  const auto touch =
      "UPDATE ziccloudsyncingobject SET zmodificationdate1 = zmodificationdate1 + 1 "
      "WHERE z_pk = " +
      std::to_string(library.b);
  EXPECT_EQ(sqlite3_exec(db, touch.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  decodes = 0;
  const auto second = buildAgain(&first.generation);
  // Only Bravo is decoded; the other three notes keep their snapshots unread.
  EXPECT_EQ(decodes, 1);
  EXPECT_EQ(second.reusedBodyCount, 3);
  const auto result = second.generation.result(library.uri(library.a));
  // The LINK-B attachment row is still in the store, but the new body no longer embeds it, so
  // Bravo stops being a confirmed source and charlie remains.
  ASSERT_EQ(result.sources.size(), 1u);
  EXPECT_EQ(result.sources[0].source->title, "charlie");
  // Nothing changed since: nothing is decoded, and the result stays.
  decodes = 0;
  // Building from the second generation shows that reused facts are carried forward: three of its
  // four snapshots came from the first build.
  const auto third = buildAgain(&second.generation);
  EXPECT_EQ(decodes, 0);
  EXPECT_EQ(third.reusedBodyCount, 4);
  EXPECT_EQ(third.generation.result(library.uri(library.a)), result);
}

TEST_F(BacklinksQueryTest, AForcedRebuildOfAWatchedStoreThatDidNotChangeReadsNothing) {
  Library library;
  library.builder.write(directory.path() / "NoteStore.sqlite");
  platform::TestEnvironment env;
  const auto grant = *platform::FolderGrant::createBookmarkData(directory.path());
  // One watch is shared by all loads, because a later load must compare the store with the state
  // seen by an earlier one.
  auto watch = std::make_shared<NotesStoreWatch>();
  int builds = 0;
  auto index =
      BacklinksIndex::create(std::chrono::seconds(60), [&](BacklinksIndex::Generation previous) {
        auto loaded = BacklinksQuery::loadGeneration(grant, std::move(previous), watch);
        // The lambda captures nothing on purpose. Its closure is destroyed once the call
        // expression ends, while the coroutine may still be suspended, so the task and the counter
        // are passed as parameters, which the coroutine frame keeps.
        return [](auto task, int& count) -> platform::Task<std::unique_ptr<BacklinksGeneration>> {
          auto generation = co_await task;
          // A null generation means that the store was unchanged and was not read, so it does not
          // count as a build.
          if (generation) ++count;
          co_return generation;
        }(std::move(loaded), builds);
      });
  const auto a = library.uri(library.a);
  EXPECT_EQ(env.wait(index->backlinks(a, true)).sources.size(), 2u);
  const auto first = index->cachedGeneration();
  // The loader yields null this time, and the answer has to come from the generation the index
  // already holds.
  EXPECT_EQ(env.wait(index->backlinks(a, true)).sources.size(), 2u);
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(index->cachedGeneration(), first);  // kept, not read again

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((directory.path() / "NoteStore.sqlite").c_str(), &db), SQLITE_OK);
  // The change comes from a separate connection and leaves the modification date alone, so the
  // watch must notice a change to the store itself, not a newer note.
  const auto drop = "UPDATE ziccloudsyncingobject SET zmarkedfordeletion = 1 WHERE z_pk = " +
                    std::to_string(library.c);
  EXPECT_EQ(sqlite3_exec(db, drop.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // charlie is now marked as deleted, which leaves Bravo as the only source.
  EXPECT_EQ(env.wait(index->backlinks(a, true)).sources.size(), 1u);
  EXPECT_EQ(builds, 2);
}

TEST_F(BacklinksQueryTest, IdentifiersMatchIgnoringCaseAndOneNamingTwoNotesConfirmsNeither) {
  Library library;
  const auto account = library.builder.addAccount({"Work", "_owner2"});
  const auto folder = library.builder.addFolder({"Shared", account});
  // Echo names Alpha in lower case; Golf and Hotel share an identifier but for its case.
  std::string lower = library.aIdentifier;
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto echo = library.builder.addNote(
      {"Echo",
       folder,
       account,
       {},
       true,
       {},
       Library::withBodyLink("applenotes:note/" + lower + "?ownerIdentifier=_owner1")});
  // "DUP-1" and the next note's "dup-1" lower-case to the same key, so the catalog index chains
  // both notes under one identifier.
  const auto golf = library.builder.addNote(
      {"Golf", folder, account, "DUP-1", true, {}, NoteStoreBuilder::plainBody("g")});
  const auto hotel = library.builder.addNote(
      {"Hotel", folder, account, "dup-1", true, {}, NoteStoreBuilder::plainBody("h")});
  // The owner _owner2 fits both Golf and Hotel, so it cannot tell them apart. With two possible
  // targets the link is confirmed for neither and recorded as unverified for both.
  library.builder.addNote({"India",
                           folder,
                           account,
                           {},
                           true,
                           {},
                           Library::withBodyLink("applenotes:note/Dup-1?ownerIdentifier=_owner2")});
  const auto output = build(library);
  const auto alpha = output.generation.result(library.uri(library.a));
  // Bravo, charlie and Echo; Echo's lower-case spelling of the identifier still finds Alpha.
  ASSERT_EQ(alpha.sources.size(), 3u);
  EXPECT_TRUE(std::any_of(alpha.sources.begin(), alpha.sources.end(),
                          [&](const auto& source) { return source.sourceRowID == echo; }));
  for (const auto key : {golf, hotel}) {
    const auto result = output.generation.result(library.uri(key));
    EXPECT_TRUE(result.sources.empty());
    EXPECT_EQ(result.coverage, BacklinksCoverage::partial(1));
  }
}

TEST_F(BacklinksQueryTest, ALibraryOfManyBatchesIsDecodedOnceEachAndACancelledBuildStopsCleanly) {
  // Many batches of bodies: every note links to the next one by a link in its text.
  constexpr int kNotes = 1200;
  const auto identifier = [](int i) {
    // The text is 24 characters of prefix plus 12 zero-padded digits, 36 in all, so 40 bytes leave
    // room for the terminator.
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", i);
    return std::string(text);
  };
  NoteStoreBuilder builder;
  const auto account = builder.addAccount({"iCloud", "_owner"});
  const auto folder = builder.addFolder({"Notes", account});
  std::vector<std::int64_t> keys;
  for (int i = 0; i < kNotes; ++i) {
    // The remainder closes the ring: note 1199 links back to note 0, so each note has exactly one
    // incoming link.
    const auto link = "applenotes:note/" + identifier((i + 1) % kNotes) + "?ownerIdentifier=_owner";
    keys.push_back(builder.addNote({"Note " + std::to_string(i),
                                    folder,
                                    account,
                                    identifier(i),
                                    true,
                                    {},
                                    Library::withBodyLink(link)}));
  }
  builder.write(directory.path() / "NoteStore.sqlite");
  // Atomic because the decoder may run on several pool threads at once.
  std::atomic<int> decoded = 0;
  const BacklinksQuery::BodyDecoder counting = [&](NotesByteView bytes) {
    ++decoded;
    return NotesDatabaseAccess::backlinksBodyMetadata(bytes);
  };
  const auto run = [&](const NotesReadCancellation& cancellation) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2((directory.path() / "NoteStore.sqlite").c_str(), &db,
                              SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    try {
      // There is no previous generation, so no body can be reused and the decoder has to see them
      // all.
      auto output = BacklinksQuery::build(db, nullptr, counting, cancellation);
      sqlite3_close(db);
      return output;
    } catch (...) {
      EXPECT_EQ(sqlite3_get_autocommit(db), 1);
      sqlite3_close(db);
      throw;
    }
  };

  // Cancelled halfway through the bodies, while earlier batches are still being decoded.
  int rows = 0;
  // The callback answers true from its 601st call on, since 1200 / 2 is 600. The exception must
  // reach the caller with the transaction already rolled back, which run checks before closing.
  EXPECT_THROW(run(NotesReadCancellation([&] { return ++rows > kNotes / 2; })),
               platform::CancellationError);

  // The cancelled run may have decoded some batches, so the count starts again from zero.
  decoded = 0;
  const auto output = run({});
  EXPECT_EQ(decoded.load(), kNotes);
  EXPECT_EQ(output.parsedBodyCount, kNotes);
  for (int i = 0; i < kNotes; ++i) {
    const auto result = output.generation.result(builder.noteID(keys[i]));
    ASSERT_EQ(result.sources.size(), 1u) << i;
    // The source is the previous note in the ring. Adding kNotes before subtracting keeps the
    // index from going negative: for i = 0 it is 1199 % 1200 = 1199.
    EXPECT_EQ(result.sources[0].sourceRowID, keys[(i + kNotes - 1) % kNotes]) << i;
    EXPECT_EQ(result.coverage, BacklinksCoverage::complete()) << i;
  }
}

TEST_F(BacklinksQueryTest, AStoreWithoutANeededPartIsUnsupported) {
  NoteStoreBuilder::Options noMetadata;
  noMetadata.includeMetadataTable = false;
  // Here the metadata table exists but is empty, so the columns can be found while the store
  // identifier cannot; this must be refused just like a missing table.
  NoteStoreBuilder::Options noRow;
  noRow.includeMetadataRow = false;
  NoteStoreBuilder::Options noBodies;
  noBodies.includeNoteDataTable = false;
  for (const auto& options : {noMetadata, noRow, noBodies}) {
    Library library(options);
    try {
      build(library);
      // Reached only if the build accepted the store. FAIL returns from the test, so the remaining
      // stores are not tried.
      FAIL();
    } catch (const BacklinksQueryError& error) {
      EXPECT_EQ(error.kind(), Case::unsupportedSchema);
      EXPECT_STREQ(error.what(),
                   "This Apple Notes database version does not support backlinks yet.");
    }
  }
}

TEST_F(BacklinksQueryTest, ABodyThatInflatesBeyondTheLimitIsUndecodable) {
  // Repeated characters compress to far less than either limit below, so the outcome depends on
  // the inflated size and not on the size of the stored blob.
  const std::string big(4096, 'x');
  const auto blob = NoteStoreBuilder::plainBody(big);  // compressed
  EXPECT_TRUE(NotesDatabaseAccess::backlinksBodyMetadata(blob, 1 << 20));
  // The text alone inflates to 4096 bytes, which exceeds 1024 but is well under the 1048576
  // allowed in the line before.
  EXPECT_FALSE(NotesDatabaseAccess::backlinksBodyMetadata(blob, 1024));
}

TEST(BacklinksGenerationTest, NoteIdentifiersAreReadExactly) {
  BacklinksGeneration generation;
  generation.storeIdentifier = "S";
  // Row 42 is the only result, and its title shows that the lookup reached it.
  generation.resultsByPrimaryKey[42].target.title = "found";
  struct Row {
    std::string identifier;
    std::optional<Case> error;
  };
  // An identifier ending in p and a number that fits 64 bits, but not exactly that of a known
  // note, is reported as unavailable: p042 is refused although its number is 42. If the ending is
  // not such a number, as with p4a2, p-42 or the twenty-digit value, the error is
  // unsupportedSchema.
  const Row rows[] = {
      {"x-coredata://S/ICNote/p42", std::nullopt},
      {"x-coredata://T/ICNote/p42", Case::currentNoteUnavailable},
      {"x-coredata://S/ICNote/p042", Case::currentNoteUnavailable},
      {"x-coredata://S/ICNote/p42\n", Case::currentNoteUnavailable},
      {"x-coredata://S/ICNote/p7", Case::currentNoteUnavailable},
      {"x-coredata://S/ICNote/p1/ICNote/p42", Case::currentNoteUnavailable},
      {"x-coredata://S/ICNote/p", Case::unsupportedSchema},
      {"x-coredata://S/ICNote/p4a2", Case::unsupportedSchema},
      {"x-coredata://S/ICNote/p-42", Case::unsupportedSchema},
      {"x-coredata://S/ICNote/p99999999999999999999", Case::unsupportedSchema},
      {"x-coredata://S/Note/42", Case::unsupportedSchema},
  };
  for (const auto& row : rows) {
    try {
      EXPECT_EQ(generation.result(row.identifier).target.title, "found") << row.identifier;
      // Catches a row that should have been refused but returned a result.
      EXPECT_FALSE(row.error) << row.identifier;
    } catch (const BacklinksQueryError& error) {
      EXPECT_EQ(std::optional(error.kind()), row.error) << row.identifier;
    }
  }
}

TEST(BacklinksLinkReadingTest, StrictAndLenientReadings) {
  using Ref = BacklinksQuery::NoteReference;
  struct Row {
    std::string link;
    std::optional<Ref> strict;
    std::optional<std::string> lenient;
  };
  // The strict reading needs exactly one query item of the right name with a non-empty value; the
  // lenient one needs only the identifier. So "ID1&x=1" fails the first and passes the second.
  // Escapes are decoded first: %31 is "1" and %6F is "o". Both readings refuse a fragment, a
  // scheme in capitals, a raw space and the malformed escape %G1.
  const Row rows[] = {
      {"applenotes:note/ID1?ownerIdentifier=_o", Ref{"ID1", "_o"}, "ID1"},
      {"applenotes:note/ID%31?ownerIdentifier=_%6F", Ref{"ID1", "_o"}, "ID1"},
      {"applenotes://showNote?identifier=ID1", Ref{"ID1", std::nullopt}, "ID1"},
      {"applenotes://showNote?identifier=ID1&x=1", std::nullopt, "ID1"},
      {"applenotes:note/ID1", std::nullopt, "ID1"},
      {"applenotes:note/ID1?ownerIdentifier=", std::nullopt, "ID1"},
      {"applenotes:note/ID1?owner=_o", std::nullopt, "ID1"},
      {"applenotes:note/ID1#frag", std::nullopt, std::nullopt},
      {"APPLENOTES:note/ID1?ownerIdentifier=_o", std::nullopt, std::nullopt},
      {"applenotes://showNote?identifier=", std::nullopt, std::nullopt},
      {"applenotes:folder/ID1", std::nullopt, std::nullopt},
      {"applenotes:note/ID 1", std::nullopt, std::nullopt},
      {"applenotes:note/ID%G1", std::nullopt, std::nullopt},
      {"https://example.com/note/ID1", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(BacklinksQuery::noteReference(row.link), row.strict) << row.link;
    EXPECT_EQ(BacklinksQuery::noteIdentifier(row.link), row.lenient) << row.link;
  }
}

TEST(BacklinksResultTest, TheBadgeCountsSourcesThatAreNotStale) {
  BacklinksResult result;
  // A result without sources has no badge at all, as opposed to a badge of zero.
  EXPECT_EQ(result.launcherBadgeCount(), std::nullopt);
  // The last two values of a source are its number of links and whether it is stale. The middle
  // source is stale, which leaves 2; its 3 links show that sources are counted, not links.
  result.sources = {{1, {}, {"a", "", "1"}, 1, false},
                    {2, {}, {"b", "", "2"}, 3, true},
                    {3, {}, {"c", "", "3"}, 1, false}};
  EXPECT_EQ(result.launcherBadgeCount(), 2);
  // Stale coverage hides the badge even though two sources are themselves still current.
  result.coverage = BacklinksCoverage::stale({}, 0);
  EXPECT_EQ(result.launcherBadgeCount(), std::nullopt);
  EXPECT_NE(BacklinksCoverage::stale({}, 0), BacklinksCoverage::complete());
  // Coverage equality includes the count, so a change in the number of unconfirmed sources makes
  // two results differ.
  EXPECT_NE(BacklinksCoverage::partial(2), BacklinksCoverage::partial(3));
}

}  // namespace
}  // namespace ondrel
