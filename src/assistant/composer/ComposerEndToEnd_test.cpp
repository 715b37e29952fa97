// The composer against the simulated Notes: its library searched by the notes index as "@" is
// typed, a chosen note read through the Notes scripting, the send's frozen submission turned into a
// request that a loopback Responses server receives, and files attached by paste and by drop.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "ai/core/AIModelInput.h"
#include "ai/core/AIStreamTestSupport.h"
#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/core/models/ProviderSettings.h"
#include "ai/providers/openai/OpenAIAPIService.h"
#include "assistant/composer/AIAssistantComposerView.h"
#include "assistant/composer/PromptTextView.h"
#include "chat/AttachmentImporter.h"
#include "notes/NotesQueryService.h"
#include "notes/NotesQuickOpenService.h"
#include "platform/FolderGrant.h"
#include "platform/HttpClient.h"
#include "platform/InMemoryKeychain.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "testing/DesktopEnvironment.h"
#include "testing/ResponsesTestServer.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "ui/HostingView.h"
#include "ui/PlatformScrollView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
namespace KeyCode = platform::KeyCode;
namespace Modifier = platform::Modifier;

// Counts a read as its body starts, so one that fails is counted too. The counter is shared with
// the test and held by value, which keeps it alive while the coroutine is suspended.
platform::Task<std::string> countedRead(std::shared_ptr<int> reads, std::string id) {
  ++*reads;
  co_return co_await AssistantNoteMentionState::defaultReadNote(id);
}

// Does the part of a send that follows the composer: waits for the submission's content, builds
// the request and reads the answer to its end. The shared pointers keep the submission and the
// service alive across the suspensions.
platform::Task<testing::ConsumedStream> sendToServer(
    std::shared_ptr<AIAssistantPanelState::Submission> submission,
    std::shared_ptr<OpenAIAPIService> service, std::string model) {
  // Has to come first, since the notes' text for the reference context is only available once this
  // has finished.
  auto prepared = co_await submission->preparedContent();
  AIStreamRequest request;
  request.model = model;
  request.input.request = submission->question;
  request.input.referenceContext = referenceBlocks(prepared.notes);
  // A message without files has no attachment set, so this is checked before the loop reads it.
  if (submission->attachments) {
    for (const auto& file : submission->attachments->attachments())
      request.attachments.push_back(file.url);
  }
  co_return co_await testing::consumeStream(service->stream(request));
}

// Runs one message through real parts from end to end: search, choice, chip, files, send and the
// received request. Only the Notes application and the server are simulated, so a break between
// two layers shows up here even when each passes its own tests.
TEST(ComposerEndToEndTest, AMentionedNoteOfTheSimulatedLibraryTravelsWithTheQuestion) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory home("composer-e2e");
  testing::ScopedEnvironment homeVariable{"ONDREL_HOME", home.path().string()};

  // The simulated Notes with its demo library, and the notes index over its store.
  const auto container = home.file("group.com.apple.notes");
  auto notes =
      platform::notes::SimulatedNotes::create({.storeFile = container / "NoteStore.sqlite"});
  platform::Workspace::shared().launch(notes);
  // Lets the launch finish before the index is built over the store.
  env.runUntilIdle();
  const auto grant = *platform::FolderGrant::createBookmarkData(container);
  // The grant is handed over twice, once for reading the database and once for the service itself;
  // both callbacks return the same bookmark of the Notes folder.
  auto index = NotesQuickOpenService::create(
      NotesQuickOpenService::defaultReadDatabase([grant] { return std::optional(grant); }),
      [grant] { return std::optional(grant); });
  auto notesQuery = std::make_shared<NotesQueryService>(index);
  std::string title = "Welcome to Notes";

  // The panel state with an OpenAI API key, the mention callbacks as the controller installs them.
  auto defaults = platform::UserDefaults::inMemory();
  defaults->set(settings::kOpenAIAPIEnabled, true);
  auto store =
      std::make_shared<KeychainCredentialStore>(std::string(kTestCredentialServiceName), true,
                                                std::make_shared<platform::InMemoryKeychain>());
  ASSERT_TRUE(store->setString("sk-test", CredentialAccount::kOpenAIAPIKey));
  auto state = std::make_shared<AIAssistantPanelState>(defaults, store);
  auto reads = std::make_shared<int>(0);
  state->noteMentions->searchNotes = [notesQuery](std::string q) {
    return notesQuery->searchComposerNotes(q);
  };
  state->noteMentions->resolveNote = notesQuery->composerLookupNote;
  // The refresh is optional: it is installed only if the query service offers one.
  if (notesQuery->refreshComposerMetadata)
    state->noteMentions->refreshSearch = notesQuery->refreshComposerMetadata;
  state->noteMentions->readNote = [reads](std::string id) { return countedRead(reads, id); };

  auto server = testing::ResponsesTestServer::start();
  // The answer is queued before anything is sent, so the request finds it waiting.
  server->enqueueEvents(testing::ResponsesTestServer::textAnswer({"Done"}));
  auto service = std::make_shared<OpenAIAPIService>(store, platform::HttpClient::make(),
                                                    home.file("images"), server->baseUrl());
  auto importer = *AttachmentImporter::create();
  // Empty until the ask callback runs, so checking it later shows that the key press really led to
  // a send.
  std::optional<platform::Task<testing::ConsumedStream>> sent;
  std::shared_ptr<AIAssistantPanelState::Submission> submission;
  int readsBeforeSend = 0;

  AIAssistantComposerCallbacks callbacks;
  // Captures by reference, so the variables it fills are declared before the host that holds the
  // callback and outlive it.
  callbacks.onAsk = [&] {
    // Noted before the submission is made, which keeps the chip's own read out of the later
    // comparison.
    readsBeforeSend = *reads;
    submission = std::make_shared<AIAssistantPanelState::Submission>(state->makeSubmission());
    sent = sendToServer(submission, service, state->selectedModel.peek());
  };
  callbacks.onImportAttachments = [state](std::vector<std::filesystem::path> files) {
    auto pending = state->pendingAttachments.peek();
    for (const auto& f : files) {
      PendingChatAttachment a;
      a.id = f.filename().string();
      a.filename = f.filename().string();
      a.url = f.string();
      // Reading the size throws if the file does not exist, so the test writes each file before
      // pasting or dropping it.
      a.byteCount = static_cast<std::int64_t>(std::filesystem::file_size(f));
      pending.push_back(a);
    }
    state->pendingAttachments.set(pending);
  };
  auto host = std::make_shared<ui::HostingView>(std::make_shared<AIAssistantComposerView>(
      state, callbacks, AIAssistantComposerView::Services{importer, nullptr, nullptr}));
  auto window = std::make_shared<platform::Panel>(platform::Rect{300, 100, 560, 400},
                                                  platform::StyleMask::kTitled);
  window->setContentView(host);
  window->orderFrontRegardless();
  ui::ViewTester tester(*host, env);
  tester.settle();
  // One reference serves the whole test, as the text view lives as long as its node.
  auto& editor = static_cast<PromptTextView&>(*ui::contentView(
      tester.require(ui::NodeQuery::id("promptEditor")).lifecycleExtras().platformView.get()));
  auto type = [&](const std::string& text) {
    for (char c : text) {
      editor.keyDown(
          platform::Event::keyDown(KeyCode::keyCodeFor(c).value_or(0), 0, std::string(1, c)));
      tester.settle();
    }
  };

  // "@" and part of the title: the library's matching notes within the debounce.
  type("Summarise @Welc");
  EXPECT_FALSE(tester.exists(ui::NodeQuery::text(title)));
  // The search waits on the test clock, so the title cannot be listed before this advance, as the
  // check above it shows.
  tester.advance(200ms);
  ASSERT_TRUE(tester.exists(ui::NodeQuery::text(title)))
      << ::testing::PrintToString(tester.texts());

  // Choosing it puts a chip into the question; its read starts and ends.
  tester.tap(ui::NodeQuery::text(title));
  EXPECT_EQ(state->question.peek(), "Summarise @" + title + " ");
  ASSERT_EQ(editor.tokenRanges().size(), 1u);
  // The read goes through Notes scripting and has no fixed delay to advance by, so the test runs
  // until the attachment has its text. Settling inside the condition also carries the new status
  // into the editor before it is checked.
  ASSERT_TRUE(env.runUntil([&] {
    tester.settle();
    const auto& a = state->noteMentions->attachments.peek();
    return !a.empty() && a[0].text;
  }));
  // The first entry is the right one because a single note has been mentioned.
  EXPECT_EQ(editor.noteReferenceStatuses.begin()->second, AssistantNoteReferenceStatus::ready);

  // A file pasted and a file dropped join the message.
  auto pasted = home.file("pasted.pdf");
  std::ofstream(pasted) << "%PDF-1.4";
  auto dropped = home.file("dropped.txt");
  std::ofstream(dropped) << "dropped text";
  // Cleared first, so the paste finds this file and nothing left over from earlier use of the
  // shared pasteboard.
  platform::Pasteboard::general().clearContents();
  platform::Pasteboard::general().setString("file://" + pasted.string(),
                                            platform::Pasteboard::kFileURL);
  editor.keyDown(platform::Event::keyDown(KeyCode::kV, Modifier::kCommand));
  tester.settle();
  ui::DropItem item;
  item.path = dropped.string();
  ASSERT_TRUE(tester.drop(ui::NodeQuery::id("composer"), {item}));
  // Waits for the pasted and the dropped file together, since both end up in the same pending
  // list.
  env.runUntil([&] { return state->pendingAttachments.peek().size() == 2; });
  tester.settle();
  EXPECT_TRUE(tester.exists(ui::NodeQuery::id("attachmentTile.pasted.pdf")));
  EXPECT_TRUE(tester.exists(ui::NodeQuery::id("attachmentTile.dropped.txt")));

  // Command-Return sends: the note is read once more for the send, and the request carries it.
  editor.keyDown(platform::Event::keyDown(KeyCode::kReturn, Modifier::kCommand));
  tester.settle();
  ASSERT_TRUE(sent);
  // Runs the environment until the stream has been read to its end, for at most 30 seconds.
  auto consumed = env.wait(*sent, 30s);
  EXPECT_FALSE(consumed.failure);
  // With the chip's read already counted, a difference of 1 means that the send read the note once
  // more instead of reusing the earlier text or reading it repeatedly.
  EXPECT_EQ(*reads - readsBeforeSend, 1);
  auto requests = server->http().requests();
  ASSERT_FALSE(requests.empty());
  const std::string& body = requests.back().body;
  EXPECT_NE(body.find("Welcome to Notes"), std::string::npos);
  EXPECT_NE(body.find("Summarise @Welcome to Notes"), std::string::npos);
  // This phrase is in neither the question nor the title, so finding it shows that the note's text
  // travelled along and not just its name.
  EXPECT_NE(body.find("Getting started"), std::string::npos) << body.substr(0, 2000);
  // Both files go with the request.
  EXPECT_NE(body.find("pasted.pdf"), std::string::npos);
  EXPECT_NE(body.find("dropped.txt"), std::string::npos);
  // Looks at the submission as well as the request body, so a file lost before the request was
  // built can be told from one lost while building it.
  ASSERT_TRUE(submission->attachments);
  EXPECT_EQ(submission->attachments->attachments().size(), 2u);

  // Removing the chip drops the note from the next message.
  editor.setSelectedRange({editor.length(), 0});
  for (int i = 0; i < 2; ++i) {  // the space after the chip, then the chip with the space before
    editor.keyDown(platform::Event::keyDown(KeyCode::kDelete));
    tester.settle();
  }
  EXPECT_EQ(state->question.peek(), "Summarise");
  EXPECT_TRUE(state->noteMentions->attachments.peek().empty());
  // A new submission is made for this check, because the one already sent was fixed before the
  // chip was removed.
  EXPECT_TRUE(state->makeSubmission().notes.entries.empty());
  // This test does not use the composer fixture, so it removes the importer's directory itself.
  std::filesystem::remove_all(importer->temporaryDirectory());
}

}  // namespace
}  // namespace ondrel
