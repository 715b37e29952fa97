// Note templates read from a Notes store on disk, their order and filter, and the template cache's
// rich-template lookup.
#include <gtest/gtest.h>

#include "platform/FolderGrant.h"
#include "platform/async/TestEnvironment.h"
#include "skills/NoteTemplateCache.h"
#include "skills/NoteTemplateService.h"
#include "testing/NoteStoreBuilder.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using testing::NoteStoreBuilder;

// Each test gets its own simulated environment and temporary home folder, so a store file written
// by one is not seen by another. The script counter shows which road a load took: it stays put
// when the store alone was enough.
class NoteTemplatesTest : public ::testing::Test {
 protected:
  // The grant is made once for the folder, not for the store file, so one source keeps working
  // while the test rewrites or removes NoteStore.sqlite inside it.
  NoteTemplateService::BookmarkSource bookmark() {
    return [grant = *platform::FolderGrant::createBookmarkData(home_.path())] {
      return std::optional(grant);
    };
  }
  // Answers every run with the same text and counts it. The captures belong to the closure and not
  // to the coroutine frame, so the service holding the closure must outlive the task it started.
  NoteTemplateService::ExecuteScript script(std::optional<std::string> output) {
    return [this, output](std::string source) -> platform::Task<std::optional<std::string>> {
      ++scripts_;
      co_return output;
    };
  }

  platform::TestEnvironment env_;
  testing::TemporaryDirectory home_;
  int scripts_ = 0;
};

TEST_F(NoteTemplatesTest, TheStoreGivesTheNewestTemplateOfATitleAndTheScriptFillsAnEmptyFolder) {
  NoteStoreBuilder b;
  const auto icloud = b.addAccount({"iCloud"});
  const auto templates = b.addFolder({.title = "Templates", .account = icloud});
  b.addFolder({.title = "TEMPLATES", .account = icloud});
  // The two titles differ only in case and the dates decide: the note dated 200 must win over the
  // one dated 100. The second folder matches by name too but is empty, so it may add no template.
  b.addNote({.title = "Daily Note",
             .folder = templates,
             .account = icloud,
             .body = NoteStoreBuilder::plainBody("Daily Note\nOld"),
             .modifiedAt = 100});
  const auto newer = b.addNote({.title = "daily note",
                                .folder = templates,
                                .account = icloud,
                                .body = NoteStoreBuilder::plainBody("daily note\nNew"),
                                .modifiedAt = 200});
  b.write(home_.file("NoteStore.sqlite"));

  NoteTemplateService service(script(std::nullopt),
                              NoteTemplateService::readDefaultDatabaseSnapshot(bookmark()));
  const auto snapshot = env_.wait(service.loadSnapshot());
  EXPECT_TRUE(snapshot.hasTemplatesFolder);
  ASSERT_EQ(snapshot.templates.size(), 1u);
  EXPECT_EQ(snapshot.templates[0].id, b.noteID(newer));
  EXPECT_EQ(snapshot.templates[0].folderID, b.folderID(templates));
  EXPECT_EQ(scripts_, 0);
  // The revision read alone must equal the one taken along with the bodies, although the two reads
  // order their rows differently; a mismatch would look like a change in Notes.
  EXPECT_EQ(env_.wait(NoteTemplateService::readTemplateSourceRevision(bookmark())),
            snapshot.sourceRevision);

  // An empty Templates folder: the script is asked, and the store's revision is kept.
  NoteStoreBuilder empty;
  const auto account = empty.addAccount({"iCloud"});
  empty.addFolder({.title = "templates", .account = account});
  empty.write(home_.file("NoteStore.sqlite"));
  const std::string us = "\x1F";
  // Records are split by 0x1E and fields by 0x1F. The padded account and title must come back
  // trimmed, and the field between title and HTML is empty, so the plain text "Agenda" has to come
  // from the HTML. The folder id "f" is not carried over, as folder ids come only from the store.
  NoteTemplateService fallback(
      script("folder" + us + "f" + us + "templates" + us + "iCloud\x1Etemplate" + us + "f" + us +
             "templates" + us + " iCloud " + us + "n9" + us + " Meeting " + us + "" + us +
             "<div>Agenda</div>"),
      NoteTemplateService::readDefaultDatabaseSnapshot(bookmark()));
  const auto scripted = env_.wait(fallback.loadSnapshot());
  ASSERT_EQ(scripted.templates.size(), 1u);
  EXPECT_EQ(scripted.templates[0], (NoteTemplate{"n9",
                                                 "Meeting",
                                                 "Agenda",
                                                 "<div>Agenda</div>",
                                                 std::nullopt,
                                                 "templates",
                                                 "iCloud",
                                                 {}}));
  EXPECT_TRUE(scripted.sourceRevision);

  // No store file at all: the user has to grant access first.
  std::filesystem::remove(home_.file("NoteStore.sqlite"));
  // The script would still answer with a template here, yet the load must fail: a missing store is
  // not treated like an empty folder.
  try {
    (void)env_.wait(fallback.loadSnapshot());
    FAIL();
  } catch (const NoteTemplateServiceError& error) {
    EXPECT_EQ(error.errorDescription(),
              "Grant Apple Notes database access in Settings to use templates.");
  }
}

TEST(NoteTemplateTest, FilterMatchesTitleOrAliasIgnoringCaseAndDiacritics) {
  // A larger age gives an earlier time, so the list below is already newest first. The text "x" is
  // in none of the queries, which leaves title and alias as the only ways to match.
  auto make = [](std::string title, int age) {
    return NoteTemplate{title, title, "x", {},
                        {},    "",    "",  platform::WallTime(std::chrono::seconds(1000 - age))};
  };
  const std::vector<NoteTemplate> all{make("Daily Note", 1), make("Café Review", 2),
                                      make("Weekly Plan", 3)};
  auto titles = [](const std::vector<NoteTemplate>& list) {
    std::vector<std::string> out;
    for (const auto& t : list) out.push_back(t.displayTitle());
    return out;
  };
  EXPECT_EQ(titles(NoteTemplateService::filterTemplates("  cafe ", all, 10)),
            std::vector<std::string>{"Café Review"});
  // "LAN" is inside "Weekly Plan" but not inside its alias "weekly", so this match comes from the
  // title.
  EXPECT_EQ(titles(NoteTemplateService::filterTemplates("LAN", all, 10)),
            std::vector<std::string>{"Weekly Plan"});
  // A blank query matches all three, and the limit then keeps the first two in the order given.
  EXPECT_EQ(titles(NoteTemplateService::filterTemplates("", all, 2)),
            (std::vector<std::string>{"Daily Note", "Café Review"}));
  EXPECT_EQ(NoteTemplate::shortAlias("Daily Note"), "daily");
  EXPECT_EQ(NoteTemplate::shortAlias("2024 plan"), "2024");
  // Neither the dash nor the exclamation mark is a letter or digit, so no run is found and the
  // fixed alias is used.
  EXPECT_EQ(NoteTemplate::shortAlias("— !"), "template");
  EXPECT_EQ((NoteTemplate{"i", " ", "\n First line\nmore", {}, {}, "", "", {}}).displayTitle(),
            "First line");
}

TEST_F(NoteTemplatesTest, ARichTemplateIsFoundByIdElseByTitleAndReloadedWhenOlderThanTheSnapshot) {
  // The literal is cut after some separators because a hex escape takes every hex digit that
  // follows: \x1F directly before "f" or "a" would be read as one longer escape.
  std::string output =
      "template\x1F"
      "f\x1Ftemplates\x1F"
      "a\x1Fn1\x1FMeeting\x1F\x1F<b>Agenda</b>";
  const NoteTemplate fromStore{"x-coredata://1", "Meeting", "Agenda", {}, "1",
                               "Templates",      "a",       {}};
  // The output is captured by reference, so assigning to it later changes what the next script run
  // answers.
  auto service = std::make_shared<NoteTemplateService>(
      [this, &output](std::string) -> platform::Task<std::optional<std::string>> {
        ++scripts_;
        co_return output;
      },
      [fromStore]() -> platform::Task<std::optional<NoteTemplateSnapshot>> {
        co_return NoteTemplateSnapshot{{fromStore}, true, {}};
      });
  auto cache = std::make_shared<NoteTemplateCache>(service, nullptr);
  auto rich = env_.wait(NoteTemplateCache::richTemplate(cache, fromStore));
  ASSERT_TRUE(rich);
  EXPECT_EQ(rich->html, "<b>Agenda</b>");
  EXPECT_EQ(scripts_, 1);
  // The same title in another account is another note.
  NoteTemplate elsewhere = fromStore;
  elsewhere.accountName = "b";
  EXPECT_FALSE(env_.wait(NoteTemplateCache::richTemplate(cache, elsewhere)));

  // The snapshot is reloaded later: the next lookup reloads the rich list too.
  env_.advance(30s);
  (void)env_.wait(cache->cache->value(true));
  // The id now equals the stored one while the title does not, so finding this entry proves that
  // the id is tried before the title.
  output =
      "template\x1F"
      "f\x1Ftemplates\x1F"
      "a\x1Fx-coredata://1\x1FRenamed\x1F\x1F<b>New</b>";
  rich = env_.wait(NoteTemplateCache::richTemplate(cache, fromStore));
  // One run for the first lookup and one for the reload: the lookup for the other account was
  // answered from the list already held.
  EXPECT_EQ(scripts_, 2);
  ASSERT_TRUE(rich);
  EXPECT_EQ(rich->html, "<b>New</b>");
  // Fresh and not older than the snapshot: no script; a template with HTML needs none either.
  EXPECT_TRUE(env_.wait(NoteTemplateCache::richTemplate(cache, *rich)));
  // Neither id nor title is known, and the miss must not start another script while the list is
  // fresh.
  EXPECT_FALSE(env_.wait(NoteTemplateCache::richTemplate(
      cache, NoteTemplate{"zz", "Other", "o", {}, {}, "", "", {}})));
  EXPECT_EQ(scripts_, 2);
}

}  // namespace
}  // namespace ondrel
