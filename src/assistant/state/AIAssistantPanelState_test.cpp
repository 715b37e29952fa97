/*
 * Tests AIAssistantPanelState beyond the picker: which writes notify, how a state is created from
 * stored settings, how it follows later changes, what a submission freezes and which turn can be
 * retried. The fixture owns the defaults and a keychain that counts reads, and the tests call
 * makeState() themselves. What is stored before that call is what the constructor finds; later
 * changes arrive through notifications, whose work is run by env_.runUntilIdle(). SubmissionTest
 * adds real files on disk, since attachment snapshots copy and delete them.
 */
#include "assistant/state/AIAssistantPanelState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "ai/core/AIProviderAvailability.h"
#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/core/models/ModelPreferences.h"
#include "ai/core/models/ProviderSettings.h"
#include "assistant/mentions/AssistantStateError.h"
#include "assistant/state/AssistantStateTestSupport.h"
#include "platform/Files.h"
#include "platform/InMemoryKeychain.h"
#include "platform/NotificationCenter.h"
#include "platform/async/TestEnvironment.h"
#include "preferences/AppSettings.h"
#include "testing/CountingKeychain.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

using testing::CountingKeychain;

// A state made by a test is a local of that test, so it is destroyed before the defaults, the
// keychain and the environment it depends on. Making a second state over the same defaults behaves
// like a new launch.
class AIAssistantPanelStateTest : public ::testing::Test {
 protected:
  testing::AssistantStateTestHome home_;
  platform::TestEnvironment env_;
  std::shared_ptr<platform::UserDefaults> defaults_ = platform::UserDefaults::inMemory();
  std::shared_ptr<CountingKeychain> keychain_ = std::make_shared<CountingKeychain>();
  std::shared_ptr<CredentialStoring> store_ = std::make_shared<KeychainCredentialStore>(
      std::string(kTestCredentialServiceName), true, keychain_);

  std::unique_ptr<AIAssistantPanelState> makeState() {
    return std::make_unique<AIAssistantPanelState>(defaults_, store_);
  }
  // The provider needs both the switch and a stored key to be usable; the tests below take away
  // one or the other. The ASSERT inside this helper ends the helper, not the calling test.
  void enableOpenAIAPI(const std::string& key = "sk-test") {
    defaults_->set(settings::kOpenAIAPIEnabled, true);
    ASSERT_TRUE(store_->setString(key, CredentialAccount::kOpenAIAPIKey));
  }
  void addCustomProvider(const std::string& id) {
    CustomOpenAIProviderConfiguration custom;
    custom.id = id;
    custom.name = "Local";
    custom.baseURL = "http://127.0.0.1:9/v1";
    custom.models = {customOpenAIModelID("llama", id)};
    custom.isEnabled = true;
    // Loads the stored list and appends to it, so a second call keeps the first provider. No key
    // is stored here; tests that need one add it themselves.
    auto all = loadCustomOpenAIProviders(*defaults_);
    all.push_back(custom);
    saveCustomOpenAIProviders(all, *defaults_);
  }
};

// --- Setter rules ---------------------------------------------------------------------------

TEST_F(AIAssistantPanelStateTest, EqualWritesAreStoredSilentlyAndChangesNotifyOnce) {
  auto state = makeState();
  struct Case {
    const char* field;
    std::function<void()> writeSame;
    std::function<void()> writeOther;
    // Refers into the state, as the lambdas do, so the state has to outlive the table.
    const ui::ObservedProperty& property;
  };
  // The pairs differ in details an equality check could miss: caret 0 against no caret, the same
  // error text for another message id, and the same skill ids in another order.
  const Case cases[] = {
      {"selectedModel", [&] { state->selectedModel = "openai:a"; },
       [&] { state->selectedModel = "openai:b"; }, state->selectedModel.property()},
      {"isPinned", [&] { state->isPinned = true; }, [&] { state->isPinned = false; },
       state->isPinned.property()},
      {"composerSelectionLocation", [&] { state->composerSelectionLocation = 0; },
       [&] { state->composerSelectionLocation = std::nullopt; },
       state->composerSelectionLocation.property()},
      {"presentedError",
       [&] {
         state->presentedError = AIAssistantPanelState::PresentedError{"Failed", "U1"};
       },
       [&] {
         state->presentedError = AIAssistantPanelState::PresentedError{"Failed", "U2"};
       },
       state->presentedError.property()},
      {"selectedSkillIDs",
       [&] {
         state->selectedSkillIDs = {"a", "b"};
       },
       [&] {
         state->selectedSkillIDs = {"b", "a"};
       },
       state->selectedSkillIDs.property()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    // This first write brings the field to a known value and may notify or not, so the count is
    // taken after it.
    c.writeSame();
    auto before = c.property.announcementCount();
    c.writeSame();
    EXPECT_EQ(c.property.announcementCount(), before) << "an equal write notified";
    // The first of these two writes is a change and the second an equal one, so exactly one
    // announcement is expected.
    c.writeOther();
    c.writeOther();
    EXPECT_EQ(c.property.announcementCount(), before + 1);
  }
}

TEST_F(AIAssistantPanelStateTest, FollowUpsRunOnEveryWriteEvenWhenTheValueIsEqual) {
  auto state = makeState();

  // An equal note context notifies nobody but still renews the revision.
  auto context = state->noteContext.peek();
  // The revision and the announcement count are tracked separately because they part ways here: an
  // equal write leaves the count alone yet gives a new revision.
  auto revision = state->noteContextRevision;
  auto count = state->noteContext.announcementCount();
  state->noteContext = context;
  EXPECT_EQ(state->noteContext.announcementCount(), count);
  EXPECT_NE(state->noteContextRevision, revision);
  revision = state->noteContextRevision;
  // Images share the revision with the note context, so writing either one marks the pair as
  // renewed.
  state->noteImages = {};
  EXPECT_NE(state->noteContextRevision, revision);

  // The stored web-search mode is written again.
  defaults_->remove("assistantWebSearchMode");
  state->webSearchMode = AIWebSearchMode::off;
  EXPECT_EQ(defaults_->stringValue("assistantWebSearchMode"), "off");
  state->webSearchMode = AIWebSearchMode::autoMode;
  EXPECT_EQ(defaults_->stringValue("assistantWebSearchMode"), "auto");

  // isRunning false clears the preparation even when it was already false.
  state->preparationID = "P1";
  state->isRunning = false;
  EXPECT_FALSE(state->preparationID);
  state->isRunning = true;
  state->preparationID = "P2";
  state->isRunning = true;
  EXPECT_EQ(state->preparationID, "P2");

  // The question's revision follows real changes only.
  auto questionRevision = state->questionRevision.peek();
  state->question = "";
  EXPECT_EQ(state->questionRevision.peek(), questionRevision);
  state->question = "Hello";
  EXPECT_NE(state->questionRevision.peek(), questionRevision);
}

TEST_F(AIAssistantPanelStateTest, ChosenSkillsArePrunedToTheAvailableOnes) {
  auto state = makeState();
  state->availableSkills = {Skill{"a", "A", "Do A", {}}, Skill{"b", "B", "Do B", {}}};
  // The chosen order is kept: selectedSkills() returns b first although a comes first among the
  // available skills.
  state->selectedSkillIDs = {"b", "a"};
  EXPECT_EQ(state->selectedSkills().size(), 2u);
  EXPECT_EQ(state->selectedSkills().front().id, "b");
  // Nothing writes the selection here; replacing the available skills is what removes b from it.
  state->availableSkills = {Skill{"a", "A", "Do A", {}}};
  EXPECT_EQ(state->selectedSkillIDs.peek(), std::vector<std::string>{"a"});
}

// --- Creation from the settings -------------------------------------------------------------

TEST_F(AIAssistantPanelStateTest, FirstLaunchStartsFromTheDefaults) {
  auto state = makeState();
  EXPECT_EQ(state->webSearchMode.peek(), AIWebSearchMode::off);
  EXPECT_TRUE(state->webSearchBackends.peek().empty());
  EXPECT_EQ(state->noteContext.peek().appName, "Apple Notes");
  EXPECT_TRUE(state->noteContext.peek().isAppleNotesActive);
  // Both contexts start out equal, so the one offered and the one attached describe the same empty
  // note.
  EXPECT_EQ(state->availableNoteContext.peek(), state->noteContext.peek());
  EXPECT_FALSE(state->isRunning.peek());
  EXPECT_TRUE(state->isConversationEmpty());
  // Compared with the resolver's own answer for the same defaults and list, so the check holds
  // whatever models are available.
  EXPECT_EQ(state->selectedModel.peek(), AIAssistantPanelState::resolvedSelectedModel(
                                             *defaults_, state->availableModels.peek()));
}

TEST_F(AIAssistantPanelStateTest, StoredWebSearchModeIsReadOnlyInItsExactSpelling) {
  // The comparison is case-sensitive and anything unknown falls back to off, so "ON" does not
  // switch the search on.
  const std::pair<const char*, AIWebSearchMode> cases[] = {{"on", AIWebSearchMode::on},
                                                           {"auto", AIWebSearchMode::autoMode},
                                                           {"off", AIWebSearchMode::off},
                                                           {"ON", AIWebSearchMode::off},
                                                           {"always", AIWebSearchMode::off}};
  for (const auto& [stored, expected] : cases) {
    SCOPED_TRACE(stored);
    // A new state is made for each value because the stored mode is picked up at creation.
    defaults_->set("assistantWebSearchMode", std::string(stored));
    EXPECT_EQ(makeState()->webSearchMode.peek(), expected);
  }
}

TEST_F(AIAssistantPanelStateTest, RetiredModelIdsAreRewrittenBeforeTheSelectionIsResolved) {
  // The switch and the key make this provider's models selectable, so the rewritten id can also
  // win when the selection is resolved.
  defaults_->set(settings::kZAICodingPlanEnabled, true);
  ASSERT_TRUE(store_->setString("zai-key", kZAICodingPlanAPIKeyRole));
  defaults_->set(settings::kAssistantSelectedModel, "zai:glm-5.2");
  // This provider is neither enabled nor given a key, yet its stored id is rewritten too: the
  // rewrite does not depend on availability.
  defaults_->set(settings::kAssistantLastUsedModel, "deepseek:deepseek-v4-flash");
  auto state = makeState();
  EXPECT_EQ(defaults_->stringValue(settings::kAssistantSelectedModel), "zai:glm-5.3-flash");
  EXPECT_EQ(defaults_->stringValue(settings::kAssistantLastUsedModel), "deepseek:deepseek-flash");
  // The state holds the new id, so the resolver worked on the rewritten value and not on the one
  // stored at the start.
  EXPECT_EQ(state->selectedModel.peek(), "zai:glm-5.3-flash");
}

TEST_F(AIAssistantPanelStateTest, CustomProviderKeyMustBeUTF8TextToCount) {
  addCustomProvider("good");
  addCustomProvider("bad");
  ASSERT_TRUE(store_->setString("sk-local", CredentialAccount::customOpenAIAPIKey("good")));
  // Written to the keychain backend directly because these bytes are not text: 0xFF and 0xFE
  // cannot occur in UTF-8. Both providers are enabled, so the unreadable key alone keeps "bad" out
  // of the set.
  ASSERT_EQ(keychain_->backend.add(kTestCredentialServiceName,
                                   CredentialAccount::customOpenAIAPIKey("bad"), "\xff\xfe"),
            platform::kErrSecSuccess);
  auto snapshot = ModelAvailabilitySettings::load(*defaults_, *store_);
  EXPECT_EQ(snapshot.customCredentialProviderIDs, std::set<std::string>{"good"});
}

// --- Following the settings -----------------------------------------------------------------

TEST_F(AIAssistantPanelStateTest, UnrelatedDefaultsWritesDoNotReadTheKeychain) {
  // Gives a refresh a key to look up. Without it the read count might stay the same even if a
  // refresh ran.
  addCustomProvider("local");
  auto state = makeState();
  // Lets work queued during creation finish first, so its reads are not counted against the writes
  // below.
  env_.runUntilIdle();
  const int before = keychain_->reads;
  for (int i = 0; i < 20; ++i) {
    defaults_->set("AIAssistantPanelController.savedPanelFrame", std::to_string(i));
  }
  defaults_->set("showMenuBarIcon", false);
  env_.runUntilIdle();
  EXPECT_EQ(keychain_->reads, before);

  // A key the snapshot reads does refresh (and asks for the custom provider's key).
  defaults_->set(settings::kOpenCodePlan, "go");
  env_.runUntilIdle();
  EXPECT_GT(keychain_->reads, before);
}

TEST_F(AIAssistantPanelStateTest, ReasoningEffortsFollowTheStoredMapWithoutReloadingTheList) {
  enableOpenAIAPI();
  auto state = makeState();
  ASSERT_FALSE(state->availableModels.peek().empty());
  // Copied rather than referenced, so the id stays valid if the list is replaced.
  const auto model = state->availableModels.peek().front();
  state->selectModel(model);
  // Settles whatever selecting the model set off before the list's announcements are counted.
  env_.runUntilIdle();
  const auto listCount = state->availableModels.announcementCount();
  // Goes through the defaults and not the state, so the new effort has to arrive by way of the
  // change notification.
  saveModelReasoningEffort(*defaults_, ReasoningEffort::high, model);
  env_.runUntilIdle();
  EXPECT_EQ(state->reasoningEffortsByModel.peek().at(model), "high");
  EXPECT_EQ(state->selectedReasoningEffort.peek(), "high");
  EXPECT_EQ(state->availableModels.announcementCount(), listCount);
}

TEST_F(AIAssistantPanelStateTest, AgentSignInNotificationReloadsTheModelList) {
  bool signedIn = false;
  auto checks = AIProviderAvailability::registeredLiveChecks();
  // The live checks are shared by the whole process and the replacement captures the local
  // signedIn by reference. They must be put back before this test ends, or later tests would call
  // into a dead variable. The checks in between are EXPECTs, so a failed one does not skip the
  // restore.
  auto restore = checks;
  checks.antigravityConfiguredAuthType = [&](const fs::path&) -> std::optional<std::string> {
    if (signedIn) return "oauth-personal";
    return std::nullopt;
  };
  // The installation is reported as present throughout, which leaves the sign-in as the one thing
  // that changes.
  checks.loadAntigravityInstallation = [](const fs::path&) { return true; };
  AIProviderAvailability::registerLiveChecks(checks);
  auto state = makeState();
  EXPECT_FALSE(state->modelAvailabilitySettings().antigravitySignedIn);
  // Flipping the variable announces nothing; the posted notification is what makes the state ask
  // again.
  signedIn = true;
  platform::NotificationCenter::defaultCenter()->post(
      "com.ondrel.Ondrel.antigravityAuthenticationDidChange");
  env_.runUntilIdle();
  EXPECT_TRUE(state->modelAvailabilitySettings().antigravitySignedIn);
  AIProviderAvailability::registerLiveChecks(restore);
}

TEST_F(AIAssistantPanelStateTest, ANotificationAfterTheStateIsGoneDoesNothing) {
  auto state = makeState();
  // This queues a refresh that has not run yet when the state is destroyed on the next line.
  defaults_->set(settings::kOpenCodePlan, "go");
  state.reset();
  env_.runUntilIdle();  // the queued refresh finds no state
  // Destroying the state must also unsubscribe it, so no observer of the defaults is left.
  EXPECT_EQ(platform::NotificationCenter::defaultCenter()->observerCount(
                platform::UserDefaults::kDidChangeNotification),
            0u);
}

TEST_F(AIAssistantPanelStateTest, SendingChecksTheProviderAgainNotTheList) {
  enableOpenAIAPI();
  auto state = makeState();
  ASSERT_TRUE(state->selectedProvider());
  EXPECT_TRUE(state->isSelectedModelAvailable());
  // Removing the key is no part of the availability snapshot: the list keeps the model...
  ASSERT_TRUE(store_->deleteItem(CredentialAccount::kOpenAIAPIKey));
  env_.runUntilIdle();
  EXPECT_FALSE(state->availableModels.peek().empty());
  // ...but a send asks again.
  EXPECT_FALSE(state->isSelectedModelAvailable());
  enableOpenAIAPI();
  // The key is back and only the switch is off now. There is no runUntilIdle() in between, so the
  // answer has to come from the current settings and not from a refreshed list.
  defaults_->set(settings::kOpenAIAPIEnabled, false);
  EXPECT_FALSE(state->isSelectedModelAvailable());
}

// --- Submission records -------------------------------------------------------------------

class SubmissionTest : public AIAssistantPanelStateTest {
 protected:
  testing::TemporaryDirectory files_;
  std::string file(const std::string& folder, const std::string& name) {
    auto dir = files_.path() / folder;
    fs::create_directories(dir);
    auto path = dir / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before its path is returned.
    std::ofstream(path) << "content of " << folder;
    return path.string();
  }
  static PendingChatAttachment attachment(std::string id, std::string url, bool temporary) {
    PendingChatAttachment a;
    a.id = std::move(id);
    // The filename has to be taken before url is moved away on the next line.
    a.filename = fs::path(url).filename().string();
    a.url = std::move(url);
    a.isTemporary = temporary;
    return a;
  }
};

TEST_F(SubmissionTest, TemporaryFilesAreCopiedUnderTheirIdsAndRemovedWithTheSnapshot) {
  // The first two files are both called photo.png and would collide in one folder; the id in front
  // of the name keeps them apart. This id is in lower case and appears in upper case in the copy's
  // name.
  auto a = attachment("aaaaaaaa-0000-0000-0000-000000000001", file("one", "photo.png"), true);
  auto b = attachment("BBBBBBBB-0000-0000-0000-000000000002", file("two", "photo.png"), true);
  auto kept = attachment("CCCCCCCC-0000-0000-0000-000000000003", file("three", "doc.txt"), false);
  auto snapshot = AIAssistantPanelState::AttachmentSnapshot::make({a, b, kept});
  const auto& copied = snapshot->attachments();
  ASSERT_EQ(copied.size(), 3u);
  EXPECT_EQ(fs::path(copied[0].url).filename(), "AAAAAAAA-0000-0000-0000-000000000001-photo.png");
  EXPECT_EQ(fs::path(copied[1].url).filename(), "BBBBBBBB-0000-0000-0000-000000000002-photo.png");
  EXPECT_EQ(fs::path(copied[0].url).parent_path(), snapshot->directory());
  // The copies are no longer marked temporary: their lifetime belongs to the snapshot that holds
  // them. The third attachment was not temporary and passes through unchanged, path included.
  EXPECT_FALSE(copied[0].isTemporary);
  EXPECT_EQ(copied[2], kept);
  EXPECT_TRUE(snapshot->directory().filename().string().starts_with("ondrel-submission-"));
  // Copied out beforehand because the snapshot, and with it the list that copied refers to, is
  // gone after the reset.
  auto directory = snapshot->directory();
  EXPECT_TRUE(fs::exists(directory));
  snapshot.reset();
  EXPECT_FALSE(fs::exists(directory));
  EXPECT_TRUE(fs::exists(a.url)) << "the composer's own file stays";
}

TEST_F(SubmissionTest, NoFolderWithoutTemporaryFilesAndNoneLeftByAFailedCopy) {
  auto kept = attachment("C1", file("three", "doc.txt"), false);
  auto snapshot = AIAssistantPanelState::AttachmentSnapshot::make({kept});
  // The snapshot still names a directory here, but nothing is created on disk when there is
  // nothing to copy.
  EXPECT_FALSE(fs::exists(snapshot->directory()));

  // Other tests running at the same time make and remove their own submission folders under
  // the same root, so only a folder holding this submission's copy counts as left behind.
  auto root = *platform::Files::privateTemporaryRoot();
  auto foldersHoldingTheCopy = [&] {
    int n = 0;
    std::error_code error;
    // Uses the non-throwing forms because folders may vanish during the walk; an error ends the
    // loop instead of failing the test.
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
      if (it->path().filename().string().starts_with("ondrel-submission-")) {
        n += fs::exists(it->path() / "A1-a.png", error);
      }
    }
    return n;
  };
  ASSERT_EQ(foldersHoldingTheCopy(), 0);
  // Listed before the missing file so that a copy can already exist when the second one fails. The
  // clean-up then has to remove a folder that is partly filled.
  auto good = attachment("A1", file("one", "a.png"), true);
  auto missing = attachment("B2", (files_.path() / "gone.png").string(), true);
  EXPECT_THROW(AIAssistantPanelState::AttachmentSnapshot::make({good, missing}), std::system_error);
  EXPECT_EQ(foldersHoldingTheCopy(), 0);
}

TEST_F(SubmissionTest, SubmissionFreezesTheTrimmedQuestionAndTheRevisions) {
  enableOpenAIAPI();
  auto state = makeState();
  state->question = "  What changed?\n";
  auto submission = state->makeSubmission();
  EXPECT_EQ(submission.question, "What changed?");
  EXPECT_EQ(submission.questionRevision, state->questionRevision.peek());
  EXPECT_EQ(submission.context.revision, state->noteContextRevision);
  EXPECT_EQ(submission.configuration.model, state->selectedModel.peek());
  // No read of the note is under way, so there is nothing for the submission to wait for.
  EXPECT_FALSE(submission.context.pendingSnapshot);
  // Changing the question afterwards gives the state a new revision while the submission keeps its
  // own, so the two can be told apart.
  state->question = "Something else";
  EXPECT_NE(submission.questionRevision, state->questionRevision.peek());
}

TEST_F(SubmissionTest, TooManyNotesAreRefusedBeforeAnythingIsCopied) {
  auto state = makeState();
  for (int i = 0; i < 8; ++i) {
    NoteSearchResult note;
    note.id = "note-" + std::to_string(i);
    note.title = "Note " + std::to_string(i);
    state->noteMentions->attach(note);
  }
  AINoteContext context = state->noteContext.peek();
  // The open note's id differs from the eight attached ones, so it counts as the ninth against a
  // limit of eight.
  context.noteID = "open-note";
  context.noteTitle = "Open";
  state->noteContext = context;
  state->pendingAttachments = {attachment("A1", file("one", "a.png"), true)};
  // Caught by hand to check both the code and the message. FAIL() returns from the test by
  // default, so it does not end up in the handler.
  try {
    (void)state->makeSubmission();
    FAIL() << "nine notes were accepted";
  } catch (const AssistantStateError& error) {
    EXPECT_EQ(error.code(), AssistantStateErrorCode::noteLimitExceeded);
    EXPECT_EQ(error.message(), "Up to 8 notes per message");
  }
}

TEST_F(SubmissionTest, ContextResolutionTakesOnlyAFullReadOfTheSameNote) {
  // Carries a selection and a current line but no note text, so a full read is still worth taking.
  AINoteContext submitted;
  submitted.appName = "Apple Notes";
  submitted.isAppleNotesActive = true;
  submitted.noteID = "N1";
  submitted.noteTitle = "Plans";
  submitted.selectedText = "picked";
  submitted.currentLine = "line";
  auto full = [](std::optional<std::string> id, std::string text) {
    AINoteContextSnapshot s;
    s.context.appName = "Apple Notes";
    s.context.noteID = std::move(id);
    s.context.noteText = std::move(text);
    // Differs from the submitted selection, so it would show if the read's selection leaked into
    // the result.
    s.context.selectedText = "stale";
    s.images = {NoteImage{"png", {1, 2}}};
    return s;
  };
  auto resolve = [&](AINoteContext context,
                     std::optional<AINoteContextSnapshot> read) -> AINoteContextSnapshot {
    AIAssistantPanelState::ContextSubmission submission;
    submission.snapshot.context = std::move(context);
    if (read) {
      // Wraps a prepared answer as a running read task. Without one the pending snapshot stays
      // empty and the submitted context has to do alone.
      submission.pendingSnapshot = std::make_shared<AssistantReadTask<AINoteContextSnapshot>>(
          platform::spawn([read]() -> platform::Task<AINoteContextSnapshot> { co_return *read; }));
    }
    return env_.wait(submission.resolvedSnapshot());
  };

  // The ids match and the read has text, so its body and images are taken. The selection and the
  // current line come out empty: neither the submitted "picked" nor the read's "stale" survives.
  auto same = resolve(submitted, full("N1", "Body"));
  EXPECT_EQ(same.context.noteText, "Body");
  EXPECT_EQ(same.context.selectedText, "");
  EXPECT_EQ(same.context.currentLine, "");
  EXPECT_EQ(same.images.size(), 1u);

  auto withText = submitted;
  withText.noteText = "Old body";
  // A read is rejected for belonging to another note here, and in the next check for holding
  // nothing but whitespace. Both times the text submitted earlier is kept.
  EXPECT_EQ(resolve(withText, full("N2", "Other")).context.noteText, "Old body");
  EXPECT_EQ(resolve(withText, full("N1", "  \n")).context.noteText, "Old body");

  // A known note without text and no usable read fails; no note at all is valid.
  auto titleOnly = submitted;
  // With the selection and the line gone, N1 is known by id and title alone, and sending it would
  // pass on a note whose content was not read.
  titleOnly.selectedText.clear();
  titleOnly.currentLine.clear();
  try {
    resolve(titleOnly, std::nullopt);
    FAIL() << "an unread note was accepted";
  } catch (const AssistantStateError& error) {
    EXPECT_EQ(error.code(), AssistantStateErrorCode::fileReadUnknown);
  }
  // Has neither an id nor a title, so there is no unread note to report and the context comes back
  // unchanged.
  AINoteContext nothing;
  nothing.appName = "Apple Notes";
  EXPECT_EQ(resolve(nothing, std::nullopt).context, nothing);
}

TEST_F(SubmissionTest, RequestConfigurationReadsInstructionsAndTheNotesQuerySwitch) {
  auto state = makeState();
  // These settings are read from the standard defaults, not from the in-memory ones given to the
  // state, so the test has to write there and remove its instructions at the end.
  auto standard = platform::UserDefaults::standard();
  // Five characters over the limit of 8000: the tail is cut off and exactly the x characters
  // remain.
  standard->set(settings::kCustomAIInstructions, std::string(8000, 'x') + " tail");
  // An absent switch counts as on, which is why local note queries are allowed below.
  standard->remove(settings::kNotesQueryExtensionEnabled);
  auto configuration = state->requestConfiguration("openai:gpt-x", "high");
  EXPECT_EQ(configuration.model, "openai:gpt-x");
  EXPECT_EQ(configuration.reasoningEffort, "high");
  EXPECT_EQ(configuration.customInstructions, std::string(8000, 'x'));
  EXPECT_TRUE(configuration.allowsLocalNotesQuery);
  EXPECT_EQ(configuration.webSearchBackend, AIWebSearchBackend::ondrelExtension);
  standard->remove(settings::kCustomAIInstructions);
}

// --- Retryable turn -----------------------------------------------------------------------

TEST(RetryableTurnTest, FindsTheLastAnsweredOrUnansweredTurn) {
  using Role = ChatMessage::Role;
  // Defaults to a settled message with text, so a case spells out just the property that matters
  // to it.
  auto m = [](Role role, std::string text = "x", bool transient = false) {
    ChatMessage message;
    message.role = role;
    message.text = std::move(text);
    message.isTransient = transient;
    return message;
  };
  using Turn = AIAssistantPanelState::RetryableTurn;
  struct Case {
    const char* name;
    std::vector<ChatMessage> messages;
    std::optional<Turn> expected;
  };
  // A turn is the index of the user message and that of its answer. Context messages are skipped
  // on either side: user, context, assistant, context gives 0 and 2. A last user message without
  // an answer gives its own index and no second one. An empty or transient answer does not turn
  // its question into an unanswered one; the result is no turn at all. An answer that directly
  // follows another answer, or stands first, has no question to repeat.
  const Case cases[] = {
      {"empty", {}, std::nullopt},
      {"only context", {m(Role::context)}, std::nullopt},
      {"answered", {m(Role::user), m(Role::assistant)}, Turn{0, 1}},
      {"context after the answer",
       {m(Role::user), m(Role::context), m(Role::assistant), m(Role::context)},
       Turn{0, 2}},
      {"unanswered", {m(Role::user), m(Role::assistant), m(Role::user)}, Turn{2, std::nullopt}},
      {"transient user", {m(Role::user, "x", true)}, std::nullopt},
      {"transient answer", {m(Role::user), m(Role::assistant, "x", true)}, std::nullopt},
      {"empty answer", {m(Role::user), m(Role::assistant, "")}, std::nullopt},
      {"answer first", {m(Role::assistant)}, std::nullopt},
      {"answer after answer", {m(Role::assistant), m(Role::assistant)}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AIAssistantPanelState::retryableTurnIndices(c.messages), c.expected);
  }
}

}  // namespace
}  // namespace ondrel
