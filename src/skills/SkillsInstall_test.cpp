// The folder and install scripts run against the simulated Notes through the AppleScript host, as
// the Skills settings run them: the Skills folder found ignoring case or made in the "iCloud"
// account (else the first), the built-in skill added as a note named by its heading, and that
// note seen by the next read of the store.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "platform/FolderGrant.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AppleScript.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "skills/SkillsService.h"
#include "testing/DesktopEnvironment.h"
#include "testing/NoteStoreBuilder.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using platform::notes::SimulatedNotes;
using testing::NoteStoreBuilder;

// Returns a reference into the list that all() hands out, looked up by id because display titles
// depend on the language. A missing entry throws, so the test fails there and no empty skill gets
// installed.
const SkillsService::BuiltInSkill& proofread() {
  for (const auto& skill : SkillsService::BuiltInSkill::all()) {
    if (skill.id == "proofread") return skill;
  }
  throw std::logic_error("no Proofread");
}

// Ties one store file to a running simulated Notes and to services that read the same file. A test
// fills a builder and calls launch, and only then service(), because service() copies the grant
// that launch makes.
class SkillsInstallTest : public ::testing::Test {
 protected:
  // The store is written before the simulated Notes is created on it. The grant covers the
  // directory that holds the file, not the file itself, and running until idle lets the launch
  // settle before a script is sent.
  void launch(const NoteStoreBuilder& store) {
    store.write(storeFile_);
    notes_ = SimulatedNotes::create({.storeFile = storeFile_});
    platform::Workspace::shared().launch(notes_);
    env_.runUntilIdle();
    grant_ = *platform::FolderGrant::createBookmarkData(storeFile_.parent_path());
  }
  // The empty first argument selects the default script operation, so scripts go through the real
  // runner to the simulated host. The service is returned by value: in env_.wait(service().…) the
  // temporary lives to the end of the whole expression, which keeps its operations alive while the
  // task runs.
  SkillsService service() {
    return SkillsService({}, SkillsService::defaultReadDatabaseSnapshot(
                                 [grant = grant_] { return std::optional(grant); }));
  }

  platform::TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  // Built from home_, so it must stay declared after it: members are initialised in declaration
  // order.
  std::filesystem::path storeFile_ = home_.file("NoteStore.sqlite");
  NotesBookmarkData grant_;
  std::shared_ptr<SimulatedNotes> notes_;
};

TEST_F(SkillsInstallTest, InstallingProofreadMakesTheFolderInICloudAndTheNoteTheStoreThenReads) {
  NoteStoreBuilder store;
  const auto local = store.addAccount({"On My Mac"});
  const auto icloud = store.addAccount({"iCloud"});
  // A nested Skills folder is no skills folder: a top-level one is made.
  const auto projects = store.addFolder({.title = "Projects", .account = local});
  store.addFolder({.title = "Skills", .account = local, .parent = projects});
  store.addNote({.title = "Errand",
                 .folder = projects,
                 .account = local,
                 .body = NoteStoreBuilder::plainBody("Errand\nMilk")});
  launch(store);
  (void)icloud;

  // False means that the note was created, true that one was already there.
  EXPECT_FALSE(env_.wait(service().installBuiltInSkill(proofread())));
  const auto snapshot = env_.wait(service().loadDatabaseSnapshot());
  // One folder shows both halves of the rule: the Skills folder nested in Projects is not listed,
  // and the new one is not made beside it in the first account but in iCloud.
  ASSERT_EQ(snapshot.folders.size(), 1u);
  EXPECT_EQ(snapshot.folders[0].name, "Skills");
  EXPECT_EQ(snapshot.folders[0].accountName, "iCloud");
  ASSERT_EQ(snapshot.skills.size(), 1u);
  EXPECT_EQ(snapshot.skills[0].title, "Proofread");
  EXPECT_NE(snapshot.skills[0].plainText.find("Correct typos"), std::string::npos);

  // The second install finds the note and adds nothing.
  EXPECT_TRUE(env_.wait(service().installBuiltInSkill(proofread())));
  EXPECT_EQ(env_.wait(service().loadDatabaseSnapshot()).skills.size(), 1u);
}

TEST_F(SkillsInstallTest, FolderAndTitlesCompareIgnoringCaseAndTheFirstAccountTakesANewFolder) {
  struct Case {
    std::vector<std::string> accounts;
    std::optional<std::string> existingFolder;  // a top-level folder of the first account
    std::optional<std::string> existingNote;    // a note in it
    std::string answer;
    std::string folderAccount;  // where the skills folder is afterwards
  };
  // The second row has no folder yet, so the account named ICLOUD wins over the first one. In the
  // third an existing SKILLS folder in the first account is used although iCloud exists. In the
  // fourth the note PROOFREAD counts as Proofread, so nothing is made.
  const Case cases[] = {
      {{"On My Mac"}, std::nullopt, std::nullopt, "created", "On My Mac"},
      {{"On My Mac", "ICLOUD"}, std::nullopt, std::nullopt, "created", "ICLOUD"},
      {{"On My Mac", "iCloud"}, "SKILLS", std::nullopt, "created", "On My Mac"},
      {{"On My Mac"}, "skills", "PROOFREAD", "existing", "On My Mac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accounts.back() + " " + c.existingFolder.value_or("-"));
    NoteStoreBuilder store;
    std::vector<std::int64_t> accounts;
    for (const auto& name : c.accounts) accounts.push_back(store.addAccount({name}));
    // A row's existingNote is read only when it also has an existingFolder, since the note needs a
    // folder to go in.
    if (c.existingFolder) {
      const auto folder = store.addFolder({.title = *c.existingFolder, .account = accounts[0]});
      if (c.existingNote) {
        store.addNote({.title = *c.existingNote,
                       .folder = folder,
                       .account = accounts[0],
                       .body = NoteStoreBuilder::plainBody(*c.existingNote + "\nOld")});
      }
    }
    launch(store);
    // The script is run straight on the host, not through installBuiltInSkill, so the raw answer
    // can be compared. The only known title is the English one, which leaves the match with
    // PROOFREAD to the case rule alone.
    const auto answer = platform::AppleScriptHost::shared().run(SkillsService::skillsFolderScript(
        SkillsService::installSkillScript("Proofread", proofread().htmlBody, {"Proofread"})));
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(answer->value_or(""), c.answer);
    // Counts notes with the skill's title in either case: one must exist after the run, whether it
    // was created now or found.
    int skillsFolders = 0;
    for (const auto& note : notes_->notes()) {
      if (note.title != "Proofread" && note.title != "PROOFREAD") continue;
      ++skillsFolders;
    }
    EXPECT_EQ(skillsFolders, 1);
    // The folder script with the settings' own body finds the same folder and answers its text.
    const auto ready = platform::AppleScriptHost::shared().run(
        SkillsService::skillsFolderScript("            return \"ready\""));
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ(ready->value_or(""), "ready");
    // By now the folder script has run twice, so a single folder in the listing also shows that
    // the second run made no other.
    const auto listing = platform::AppleScriptHost::shared().run(SkillsService::fetchScript());
    ASSERT_TRUE(listing.has_value());
    const auto parsed = SkillsService::parseScriptSnapshot(*listing);
    ASSERT_EQ(parsed.folders.size(), 1u);
    EXPECT_EQ(parsed.folders[0].accountName, c.folderAccount);
    // The next row writes the same store file and launches a new simulated Notes, so this one has
    // to be gone first.
    platform::Workspace::shared().terminate(notes_);
    env_.runUntilIdle();
  }
}

TEST_F(SkillsInstallTest, AFailedInstallGivesNotesMessageAndAddsNothing) {
  NoteStoreBuilder withAccount;
  withAccount.addAccount({"iCloud"});
  // The fault runs after the launch; account chooses between a store with an iCloud account and
  // one with no account at all.
  struct Case {
    std::function<void()> fault;
    bool account;
    std::string description;
  };
  auto& host = platform::AppleScriptHost::shared();
  const Case cases[] = {
      {[] {}, false, "Apple Notes returned an error: No Apple Notes account is available."},
      {[&] { host.setAutomationPermitted("Notes", false); }, true,
       "Apple Notes returned an error: Not authorized to send Apple events to Notes."},
      {[&] { host.injectTimeout("Notes"); }, true,
       "Apple Notes returned an error: AppleEvent timed out."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    launch(c.account ? withAccount : NoteStoreBuilder());
    // Set just before the install, so that the install script is what meets the fault.
    c.fault();
    try {
      (void)env_.wait(service().installBuiltInSkill(proofread()));
      ADD_FAILURE() << "the install did not fail";
    } catch (const SkillsServiceError& error) {
      EXPECT_EQ(error.errorDescription(), c.description);
    }
    // The host is shared, so a permission taken away in one row would otherwise carry over to the
    // timeout row after it.
    host.setAutomationPermitted("Notes", true);
    EXPECT_TRUE(notes_->notes().empty());
    platform::Workspace::shared().terminate(notes_);
    env_.runUntilIdle();
  }
}

TEST_F(SkillsInstallTest, SeparatorsInTitlesAndBodiesKeepTheirRowAndBothRoadsNameFoldersAlike) {
  NoteStoreBuilder store;
  const auto icloud = store.addAccount({"iCloud"});
  const auto folder = store.addFolder({.title = "SKILLS", .account = icloud});
  // Character 1F parts fields and 1E parts rows in the script's answer. Left as they are, these
  // would cut the title in two and end the row in the middle of the body.
  store.addNote({.title = "Tone\x1Fof voice",
                 .folder = folder,
                 .account = icloud,
                 .body = NoteStoreBuilder::plainBody("Tone\x1Fof voice\nKeep it\x1Ewarm"),
                 .modifiedAt = 100});
  store.addNote({.title = "Second",
                 .folder = folder,
                 .account = icloud,
                 .body = NoteStoreBuilder::plainBody("Second\nShort"),
                 .modifiedAt = 50});
  launch(store);
  const auto listing = platform::AppleScriptHost::shared().run(SkillsService::fetchScript());
  ASSERT_TRUE(listing.has_value());
  const auto scripted = SkillsService::parseScriptSnapshot(*listing);
  ASSERT_EQ(scripted.skills.size(), 2u);
  // With no dates the order falls to the titles, so Second comes before Tone of voice although its
  // store date, 50, is older than 100.
  EXPECT_EQ(scripted.skills[0].title, "Second");  // the script road has no dates
  EXPECT_EQ(scripted.skills[1].title, "Tone of voice");
  EXPECT_NE(scripted.skills[1].plainText.find("Keep it warm"), std::string::npos)
      << scripted.skills[1].plainText;

  // The store read finds the same folder, whatever the case of its name, under the same id.
  const auto stored = env_.wait(service().loadDatabaseSnapshot());
  EXPECT_EQ(stored.folders, scripted.folders);
  ASSERT_EQ(stored.skills.size(), 2u);
  // The indexes cross on purpose: by date the store puts Tone of voice (100) first, while by title
  // the script road puts it second.
  EXPECT_EQ(stored.skills[0].id, scripted.skills[1].id);
}

}  // namespace
}  // namespace ondrel
