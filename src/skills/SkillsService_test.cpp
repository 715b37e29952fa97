// The skills library read from a Notes store built on disk, and the service's roads between the
// store and the script to Notes.
#include "skills/SkillsService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <random>

#include "platform/FolderGrant.h"
#include "platform/async/TestEnvironment.h"
#include "testing/NoteStoreBuilder.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using testing::FolderKind;
using testing::NoteStoreBuilder;
using Kind = AsyncRefreshRevision::Entry::Kind;

// Turns a store time into a wall time by adding the offset between the two clocks: 100 becomes
// 978307300 seconds since 1970. The cast drops any fraction.
platform::WallTime storeDate(double seconds) {
  return platform::WallTime(std::chrono::seconds(static_cast<long long>(seconds) + 978307200));
}

// Holds a store file on disk, the grant to its directory and a record of the scripts that ran.
// write() must come before read() and bookmark(), which use the grant it leaves in grant_.
class SkillsServiceTest : public ::testing::Test {
 protected:
  void write(NoteStoreBuilder& b) {
    b.write(home_.file("NoteStore.sqlite"));
    grant_ = *platform::FolderGrant::createBookmarkData(home_.path());
  }
  template <typename F>
  auto read(F reader) {
    // Dereferences the result without a check, so it is meant for tests that have written a
    // readable store.
    return *NotesDatabaseAccess::withDatabase(grant_, reader);
  }
  // Copies the grant as it is at the time of the call; a later write() does not reach a source
  // already handed out.
  SkillsService::BookmarkSource bookmark() {
    return [grant = grant_] { return std::optional(grant); };
  }
  // Answers the fetch script with `output` and records that it ran.
  SkillsService::ExecuteScript script(std::optional<std::string> output) {
    // The closure holds the output and a pointer to the fixture, and the coroutine reads both from
    // it. The service that stores the closure must therefore stay alive until the task is done.
    // The same output is answered on each call.
    return [this, output](std::string source) -> platform::Task<std::optional<std::string>> {
      scripts_.push_back(source);
      co_return output;
    };
  }

  platform::TestEnvironment env_;
  testing::TemporaryDirectory home_;
  NotesBookmarkData grant_;
  std::vector<std::string> scripts_;
};

TEST_F(SkillsServiceTest, OnlyTopLevelSkillsFoldersAreReadAndTheNewestOfATitleWins) {
  NoteStoreBuilder b;
  const auto icloud = b.addAccount({"iCloud"});
  const auto local = b.addAccount({"Archive"});
  const auto skills = b.addFolder({.title = "Skills", .account = icloud});
  // An empty folder whose account is not stored as its owner. It must still be listed, and under
  // Archive.
  const auto empty = b.addFolder({.title = "skills", .account = local, .accountAsOwner = false});
  const auto nested = b.addFolder({.title = "Skills", .account = icloud, .parent = skills});
  const auto shouting = b.addFolder({.title = "SKILLS", .account = icloud});
  const auto deleted = b.addFolder({.title = "Skills", .account = icloud, .markedForDeletion = 1});
  const auto trash = b.addFolder({.title = "Skills", .account = icloud, .kind = FolderKind::trash});
  // This title and the next differ only in case, so they count as one skill and the note dated 200
  // must win over the one dated 100.
  const auto older = b.addNote({.title = "Proofread",
                                .folder = skills,
                                .account = icloud,
                                .body = NoteStoreBuilder::plainBody("Proofread\nOld rules"),
                                .modifiedAt = 100});
  const auto newer = b.addNote({.title = "proofread",
                                .folder = skills,
                                .account = icloud,
                                .body = NoteStoreBuilder::plainBody("proofread\nNew rules"),
                                .modifiedAt = 200});
  const auto undated = b.addNote({.title = "Tidy",
                                  .folder = skills,
                                  .account = icloud,
                                  .body = NoteStoreBuilder::plainBody("Tidy\nShorter"),
                                  .modifiedAt = std::nullopt});
  // A note without a title appears neither among the skills nor in the revision, and does not make
  // the read incomplete.
  b.addNote({.title = std::nullopt,
             .folder = skills,
             .account = icloud,
             .body = NoteStoreBuilder::plainBody("x")});
  b.addNote({.title = "Gone",
             .folder = skills,
             .account = icloud,
             .body = NoteStoreBuilder::plainBody("x"),
             .markedForDeletion = 1});
  // Folder names compare ignoring case, as the scripts' `is` does in Notes.
  const auto shouted = b.addNote({.title = "Shouted",
                                  .folder = shouting,
                                  .account = icloud,
                                  .body = NoteStoreBuilder::plainBody("Shouted\nLoud"),
                                  .modifiedAt = 50});
  // A nested folder, a deleted one and a trash folder all bear the right name; a note in each
  // would show up in the counts below if one of them were read.
  for (auto folder : {nested, deleted, trash}) {
    b.addNote({.title = "Hidden",
               .folder = folder,
               .account = icloud,
               .body = NoteStoreBuilder::plainBody("x")});
  }
  write(b);

  const auto rows = read(&SkillsService::readDatabaseSkillRows);
  // The repeated, untitled and deleted notes are left out by rule, so the read still counts as
  // complete.
  EXPECT_TRUE(rows.isComplete);
  const auto skillsList = SkillsService::skills(rows.rows);
  // Of the six notes in readable folders three remain: the older Proofread, the untitled note and
  // the deleted one are gone.
  ASSERT_EQ(skillsList.size(), 3u);
  EXPECT_EQ(skillsList[0],
            (Skill{b.noteID(newer), "proofread", "proofread\nNew rules", storeDate(200)}));
  EXPECT_EQ(skillsList[1], (Skill{b.noteID(shouted), "Shouted", "Shouted\nLoud", storeDate(50)}));
  // A note without a modification time has no date (and comes after the dated ones).
  EXPECT_EQ(skillsList[2], (Skill{b.noteID(undated), "Tidy", "Tidy\nShorter", std::nullopt}));
  const auto folders = SkillsService::folders(rows.rows);
  ASSERT_EQ(folders.size(), 3u);
  // The folder id is the one scripts give (`id of theFolder`).
  EXPECT_EQ(folders[0], (SyncedSkillsFolder{b.folderID(empty), "skills", "Archive"}));
  // iCloud/Skills and iCloud/SKILLS compare equal ignoring case, so the sort leaves them in reader
  // order. The test checks only the length of the path and that the two ids differ, and so does
  // not depend on which comes first.
  EXPECT_EQ(folders[1].displayPath().size(), std::string("iCloud/Skills").size());
  EXPECT_NE(folders[1].id, folders[2].id);

  // Both notes of the same title are in the revision; the empty folder is too. The cheap revision
  // read sees the same revision although its rows come in another order.
  const auto& entries = rows.revision.entries;
  // Three folders and four notes: both Proofreads, Tidy and Shouted. The folders come first, so
  // index 2 is the last collection and index 3 the first item.
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[2].kind, Kind::collection);
  EXPECT_EQ(entries[3].kind, Kind::item);
  std::vector<std::string> items;
  for (const auto& entry : entries) {
    if (entry.kind == Kind::item) items.push_back(entry.identifier);
  }
  // Items are ordered by identifier, not by the order of the rows. Two reads that meet the rows in
  // different orders can therefore give equal revisions.
  EXPECT_TRUE(std::is_sorted(items.begin(), items.end()));
  EXPECT_NE(std::find(items.begin(), items.end(), b.noteID(older)), items.end());
  for (const auto& entry : entries) {
    if (entry.identifier == b.noteID(undated)) EXPECT_EQ(entry.modifiedAt, std::nullopt);
  }
  // This equality is what makes the cheap read usable: a difference between the two would look
  // like a change in Notes when nothing had changed.
  EXPECT_EQ(read(&SkillsService::readRevisionEntries), rows.revision);
}

TEST_F(SkillsServiceTest, AnIncompleteStoreReadFallsBackToTheScriptAndKeepsTheStoresRevision) {
  NoteStoreBuilder b;
  const auto icloud = b.addAccount({"iCloud"});
  const auto skills = b.addFolder({.title = "Skills", .account = icloud});
  // The body bytes cannot be read as a note, so the text has to come from the snippet.
  b.addNote({.title = "Preview only",
             .folder = skills,
             .account = icloud,
             .snippet = "Summarise the selected paragraph in two sentences.",
             .body = NoteStoreBuilder::bytes("\x01\x02\x03")});
  // Neither body nor snippet gives any text, so this note is left out altogether, which by itself
  // also makes the read incomplete.
  b.addNote({.title = "Empty",
             .folder = skills,
             .account = icloud,
             .snippet = "",
             .body = NoteStoreBuilder::bytes("")});
  write(b);

  const auto rows = read(&SkillsService::readDatabaseSkillRows);
  EXPECT_FALSE(rows.isComplete);
  // Only the note with a snippet has a row, marked as read from its preview.
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_TRUE(rows.rows[0].usesPreviewFallback);
  EXPECT_EQ(rows.rows[0].skill->plainText, "Summarise the selected paragraph in two sentences.");

  // The literals are cut after \x1F where an f follows, because a hex escape takes in as many hex
  // digits as it finds: "\x1Ff1" would be read as one oversized character.
  const std::string output =
      std::string("folder\x1F") + "f1\x1FSkills\x1FiCloud\x1E" + "skill\x1F" +
      "f1\x1FSkills\x1FiCloud\x1Fn1\x1FPreview only\x1F\x1F<div>Full text</div>";
  SkillsService service(script(output), SkillsService::defaultReadDatabaseSnapshot(bookmark()));
  const auto snapshot = env_.wait(service.loadSnapshot());
  // One run, with exactly the fetch script: the store was tried first and its incomplete snapshot
  // led here.
  ASSERT_EQ(scripts_.size(), 1u);
  EXPECT_EQ(scripts_[0], SkillsService::fetchScript());
  EXPECT_TRUE(snapshot.isComplete);
  ASSERT_EQ(snapshot.skills.size(), 1u);
  // The empty date field gives no date, and the full text from the script replaces the preview
  // that the store had.
  EXPECT_EQ(snapshot.skills[0], (Skill{"n1", "Preview only", "Full text", std::nullopt}));
  // The script's answer has no revision, so this one can only have been carried over from the
  // store read.
  EXPECT_EQ(snapshot.sourceRevision, rows.revision);

  // The same store through the road that has no fallback: the incomplete snapshot is refused, not
  // returned in part.
  try {
    (void)env_.wait(service.loadDatabaseSnapshot());
    FAIL() << "an incomplete store snapshot must not be returned";
  } catch (const SkillsServiceError& error) {
    EXPECT_EQ(error.errorDescription(),
              "Ondrel could not read the Apple Notes database: database snapshot incomplete");
  }
}

TEST_F(SkillsServiceTest, WithoutAStoreTheScriptIsTheSourceAndItsErrorsReachTheCaller) {
  // No store file behind the grant.
  grant_ = *platform::FolderGrant::createBookmarkData(home_.path());
  // The co_return after the throw is never reached, but it makes the lambda a coroutine. The error
  // is then kept in the task and appears when the task is awaited, as with a real script, and not
  // at the call itself.
  SkillsService failing(
      [](std::string) -> platform::Task<std::optional<std::string>> {
        throw SkillsServiceError::appleScriptError("Notes got an error: timed out.");
        co_return std::nullopt;
      },
      SkillsService::defaultReadDatabaseSnapshot(bookmark()));
  // The unreadable store is passed over and the script's error is what the caller sees, with its
  // own message behind the usual prefix.
  try {
    (void)env_.wait(failing.loadSnapshot());
    FAIL();
  } catch (const SkillsServiceError& error) {
    EXPECT_EQ(error.errorDescription(),
              "Apple Notes returned an error: Notes got an error: timed out.");
  }
  try {
    (void)env_.wait(failing.loadDatabaseSnapshot());
    FAIL();
  } catch (const SkillsServiceError& error) {
    EXPECT_EQ(error.message(), "database unavailable");
  }
  // The revision read reports a store it cannot read as no revision and does not throw.
  EXPECT_EQ(env_.wait(SkillsService::readDatabaseRevision(bookmark())), std::nullopt);

  SkillsService empty(script(std::nullopt), SkillsService::defaultReadDatabaseSnapshot(bookmark()));
  const auto snapshot = env_.wait(empty.loadSnapshot());
  // When neither road gives anything the load still succeeds, and equals a default snapshot:
  // empty, complete and without a revision.
  EXPECT_EQ(snapshot, SkillsSnapshot{});
}

TEST(SkillsScriptTest, FetchResultsBecomeFoldersAndSkills) {
  const std::string us = "\x1F";
  const std::string rs = "\x1E";
  // The rows cover, in turn, a folder without an id, a body holding a field separator, a title
  // repeated in other case, a row that is too short and a row without a kind.
  const std::string output =
      "folder" + us + "" + us + "Skills" + us + "iCloud" + rs +  // no id: account/name
      "skill" + us + "f2" + us + "skills" + us + "Archive" + us + "n1" + us + "Explain" + us + "" +
      us + "<div>Say it a" + us + "nd more</div>" + rs +  // a separator in the body
      "skill" + us + "f2" + us + "skills" + us + "Archive" + us + "n2" + us + "explain" + us + "" +
      us + "<div>Second</div>" + rs +                                // same title: dropped
      "skill" + us + "f3" + us + "S" + us + "A" + rs +               // too short: skipped
      "n3" + us + "Old shape" + us + "60" + us + "<div>Body</div>";  // no kind, dated
  const auto snapshot = SkillsService::parseScriptSnapshot(output);
  // The f3 row has four fields where a skill row needs seven, so not even its folder is taken.
  // Both f2 rows give the same folder once.
  ASSERT_EQ(snapshot.folders.size(), 2u);
  // Sorted by display path, Archive/skills comes before iCloud/Skills although its row came later.
  // The second id is made from account and name because the row gave none.
  EXPECT_EQ(snapshot.folders[0], (SyncedSkillsFolder{"f2", "skills", "Archive"}));
  EXPECT_EQ(snapshot.folders[1], (SyncedSkillsFolder{"iCloud/Skills", "Skills", "iCloud"}));
  ASSERT_EQ(snapshot.skills.size(), 2u);
  // The dated skill comes before the undated one.
  EXPECT_EQ(snapshot.skills[0],
            (Skill{"n3", "Old shape", "Body", platform::WallTime(std::chrono::seconds(60))}));
  // The body arrived as two fields and was joined again with the separator that had parted them.
  EXPECT_EQ(snapshot.skills[1].plainText, "Say it a\x1Fnd more");
  EXPECT_TRUE(snapshot.isComplete);
  EXPECT_EQ(snapshot.sourceRevision, std::nullopt);
}

TEST(SkillsScriptTest, BuiltInSkillNotesAndTheInstallScript) {
  const auto& all = SkillsService::BuiltInSkill::all();
  ASSERT_EQ(all.size(), 4u);
  // Explain, at index 2, is the one skill shown on its own; the loop below checks that the other
  // three are marked as edits.
  EXPECT_NE(all[2].htmlBody.find("<div>presentation: standalone</div>"), std::string::npos);
  for (const auto* id : {"improve-writing", "proofread", "reformat"}) {
    const auto found =
        std::find_if(all.begin(), all.end(), [&](const auto& s) { return s.id == id; });
    EXPECT_NE(found->htmlBody.find("<div>presentation: edit</div>"), std::string::npos) << id;
    EXPECT_NE(found->htmlBody.find("<div>version: \"1.0.0\"</div>"), std::string::npos) << id;
  }
  // The characters &, < and > are escaped, since name and description are placed in HTML and would
  // otherwise be read as markup there.
  EXPECT_EQ(SkillsService::BuiltInSkill::frontMatterHTML("A & <B>", "x > y", "edit"),
            "<div>---</div>\n<div>name: A &amp; &lt;B&gt;</div>\n<div>description: x &gt; y</div>\n"
            "<div>version: \"1.0.0\"</div>\n<div>presentation: edit</div>\n<div>---</div>");
  // The quote and the backslash each get a backslash in front, and \r\n counts as one line break:
  // the text becomes two literals joined by return, not three.
  EXPECT_EQ(appleScriptStringLiteral("a\"b\\c\r\nd"), "\"a\\\"b\\\\c\" & return & \"d\"");
  // An empty text must still give a literal, or the set line in the install script would lack its
  // value.
  EXPECT_EQ(appleScriptStringLiteral(""), "\"\"");
  const auto script =
      SkillsService::skillsFolderScript(SkillsService::installSkillScript("T", "<b>", {"T", "U"}));
  // The twelve spaces show that the install lines sit at the depth where the folder script places
  // its body.
  EXPECT_NE(script.find("            set knownTitles to {\"T\", \"U\"}\n"), std::string::npos);
  // The timeout must enclose the whole script, so both its first and its last line are checked.
  EXPECT_TRUE(script.starts_with("with timeout of 15 seconds\n    tell application \"Notes\"\n"));
  EXPECT_TRUE(script.ends_with("\n    end tell\nend timeout"));
}

TEST(SkillsOrderTest, DatedSkillsComeFirstNewestFirstAndEveryShuffleSortsTheSame) {
  auto at = [](int seconds) { return platform::WallTime(std::chrono::seconds(seconds)); };
  // Dated and undated mixed: a rule that compared titles whenever a date was missing had cycles.
  const std::vector<Skill> expected{
      {"1", "alpha", "x", at(3)},
      {"2", "bravo", "x", at(3)},
      {"3", "zulu", "x", at(1)},
      {"4", "", "charlie\nx", std::nullopt},  // the display title comes from the text
      {"5", "mike", "x", std::nullopt},
      {"6", "yankee", "x", std::nullopt},
  };
  // A fixed seed repeats the same shuffles in each run, so a failing round can be run again.
  std::mt19937 random(40);
  for (int round = 0; round < 200; ++round) {
    auto skills = expected;
    std::shuffle(skills.begin(), skills.end(), random);
    sortSkills(skills);
    ASSERT_EQ(skills, expected) << "round " << round;
  }
}

TEST(SkillsInstallAnswerTest, OnlyExistingAndCreatedAreAnswersAnythingElseIsAnError) {
  platform::TestEnvironment env;
  // A reference into the list of built-in skills, which outlives the tasks started below.
  const auto& skill = SkillsService::BuiltInSkill::all().front();
  struct Case {
    std::optional<std::string> answer;
    std::optional<bool> existed;  // nothing: an error
  };
  // " created\n" shows that the answer is trimmed. "ready" is what the folder script gives with
  // another body: a script that ran well but installed nothing, so it must be an error like an
  // empty or missing answer.
  const Case cases[] = {{"existing", true},
                        {" created\n", false},
                        {"ready", std::nullopt},
                        {"", std::nullopt},
                        {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.value_or("(no value)"));
    // Installing uses only the script operation. The store operation is filled in so that the
    // default, which would look for a real grant, is not built.
    SkillsService service(
        [answer = c.answer](std::string) -> platform::Task<std::optional<std::string>> {
          co_return answer;
        },
        []() -> platform::Task<std::optional<SkillsSnapshot>> { co_return std::nullopt; });
    if (c.existed) {
      EXPECT_EQ(env.wait(service.installBuiltInSkill(skill)), *c.existed);
      continue;
    }
    try {
      (void)env.wait(service.installBuiltInSkill(skill));
      ADD_FAILURE() << "an unexpected answer must not count as added";
    } catch (const SkillsServiceError& error) {
      // The kind is checked as well as the text, because callers can tell failures apart by it.
      EXPECT_EQ(error.kind(), SkillsServiceError::Case::appleScriptError);
      EXPECT_EQ(error.errorDescription(),
                "Apple Notes returned an error: Notes did not confirm that the skill was added.");
    }
  }
}

TEST(SkillsLoggingTest, ErrorTextsOfFailedReadsAreLoggedPrivate) {
  platform::TestEnvironment env;
  // The sink may be called from a background thread, as the service's reads continue on a pool, so
  // the lines are collected under a lock.
  std::mutex mutex;
  std::vector<std::string> lines;
  platform::Logger::setSink([&](const platform::LogRecord& record) {
    // Records from other parts of the program are ignored, or the count of one line below would
    // depend on them.
    if (record.category != "SkillsService") return;
    std::lock_guard lock(mutex);
    lines.push_back(record.message);
  });
  // The store read fails and the script then answers nothing, so the load ends normally and the
  // failure can be seen only in the log.
  SkillsService service(
      [](std::string) -> platform::Task<std::optional<std::string>> { co_return std::nullopt; },
      []() -> platform::Task<std::optional<SkillsSnapshot>> {
        throw SkillsServiceError::databaseUnavailable("cannot open /Users/ann/Secret Plans");
        co_return std::nullopt;
      });
  (void)env.wait(service.loadSnapshot());
  // The sink refers to the local mutex and lines, so it is taken out before they go out of scope
  // and before lines is read without the lock.
  platform::Logger::setSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Could not read Notes database for Skills:")) << lines[0];
  // The fixed part of the message stays readable while the error text, which can hold a path from
  // the user's disk, must not reach the record's message.
  EXPECT_EQ(lines[0].find("Secret Plans"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace ondrel
