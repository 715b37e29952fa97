/*
 * Tests the service at two levels. The fixture tests go through the provider factory and the
 * shared server to a test agent installed in a temporary home, where a "scenario:" word in the
 * prompt selects how the agent behaves. The later tests call the static helpers directly or give
 * the service a runner of their own, which checks block order, size limits, threading and model
 * names without an agent process. Asynchronous work advances only while the test environment is
 * run, so these tests wait on a condition before they look at a result.
 */
#include "agents/AntigravityACPService.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "agents/AgentTestSupport.h"
#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/AIStreamTestSupport.h"
#include "platform/Crypto.h"
#include "platform/ImageCodec.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "testing/MainExecutorWatchedFile.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "testing/TestImages.h"

namespace ondrel {
namespace {

using platform::TestEnvironment;
using testing::WatchedStream;
using Status = ChatMessage::ToolCall::Status;

// Web search is off unless a test asks for it. The model name is one the service passes on
// unchanged, which the workspace test relies on when it compares the name the agent received.
AIStreamRequest turn(const std::string& text, AIWebSearchMode mode = AIWebSearchMode::off) {
  AIStreamRequest request;
  request.input.request = text;
  request.model = "gemini-test";
  request.webSearchMode = mode;
  return request;
}

// The application's path: the provider factory's `gemini` entry, the shared agent server, the
// newest verified installation in the application-support folder of a private home.
class AgentTurnThroughFactoryTest : public ::testing::Test {
 protected:
  // Runs after the members are built, so ONDREL_HOME already points to the temporary home when
  // installationRoot() is asked for the folder.
  void SetUp() override {
    testing::installTestAgent(AntigravityACPInstaller::installationRoot() / "1.0.0", "1.0.0");
    registerAgentProviders();
  }
  void TearDown() override {
    // The shared server is not owned by the fixture. Stopping its agent keeps a process started in
    // this test's home from serving the next test, and running until idle lets the remaining tasks
    // end while the environment still exists.
    AntigravityACPServer::shared()->stopAgent();
    env.runUntilIdle();
  }

  // Starts reading the stream without waiting for it, so a test can step in mid-turn. The task is
  // kept in consumer, which is what a test cancels to cancel the turn.
  std::shared_ptr<WatchedStream> start(AIStreamRequest request) {
    auto provider = AIStreamProviderFactory::makeProvider(
        AIProvider::gemini, platform::UserDefaults::inMemory(), nullptr, false);
    auto watched = std::make_shared<WatchedStream>();
    consumer = platform::spawn([stream = provider->stream(std::move(request)), watched]() mutable {
      return testing::watchStream(std::move(stream), watched);
    });
    return watched;
  }
  std::shared_ptr<WatchedStream> run(AIStreamRequest request) {
    auto watched = start(std::move(request));
    // EXPECT is required here: the ASSERT macros return without a value and do not compile in a
    // function that returns one. The long limit leaves time for an agent process to start.
    EXPECT_TRUE(env.runUntil([&] { return watched->isFinished(); }, std::chrono::seconds(30)));
    return watched;
  }
  int agentPID() { return env.wait(AntigravityACPServer::shared()->agentProcessID()); }

  // The order of these members matters. They are destroyed from last to first, so the consumer
  // goes before the environment it runs on, and the home folder is removed only after the variable
  // naming it is restored.
  testing::TemporaryDirectory home{"agent-home"};
  testing::ScopedEnvironment homeVariable{"ONDREL_HOME", home.path().string()};
  TestEnvironment env;
  platform::Task<void> consumer;
};

TEST_F(AgentTurnThroughFactoryTest, StreamsReasoningAndAnswerTextThenCompletes) {
  auto watched = run(turn("Say hello"));
  ASSERT_FALSE(watched->failure);
  // One reasoning event at the front and the completion at the end leave two events for the
  // answer, which shows that the text arrives in pieces and is not merged.
  ASSERT_EQ(watched->events.size(), 4u);
  EXPECT_EQ(watched->events[0], AIStreamEvent::reasoningSummaryDelta("Thinking it over."));
  EXPECT_EQ(watched->text(), "Hello world");
  EXPECT_EQ(watched->events.back(), AIStreamEvent::completed());
}

// Runs the same scenario twice in one home, changing only the web-search mode, so the different
// outcome can come only from the mode.
TEST_F(AgentTurnThroughFactoryTest, AWebSearchIsAllowedOnlyWhenTheTurnAllowsItAndYieldsSources) {
  auto watched = run(turn("Look it up scenario:search", AIWebSearchMode::autoMode));
  ASSERT_FALSE(watched->failure);
  std::vector<AIToolCallUpdate> updates;
  std::vector<ChatMessage::WebSearchSource> sources;
  for (const auto& event : watched->events) {
    if (auto* update = event.as<AIStreamEvent::ToolCallUpdated>())
      updates.push_back(update->update);
    if (auto* found = event.as<AIStreamEvent::WebSourcesDiscovered>()) sources = found->sources;
  }
  // One search gives two updates: the first when it starts, already carrying the query, and the
  // second when it completes, carrying the source addresses. The sources also arrive as an event
  // of their own, with titles.
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].status(), Status::running);
  EXPECT_EQ(updates[0].query(), "ondrel release notes");
  EXPECT_EQ(updates[1].status(), Status::completed);
  EXPECT_EQ(updates[1].sourceURLs(), std::vector<std::string>{"https://example.com/notes"});
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].title, "Release notes");
  EXPECT_EQ(watched->text(), "Found it.");

  // With web search off the same question is refused by the permission policy.
  auto refused = run(turn("Look it up scenario:search", AIWebSearchMode::off));
  EXPECT_EQ(refused->text(), "Search refused.");
}

TEST_F(AgentTurnThroughFactoryTest, OtherToolsAreRejectedOnceByThePermissionPolicy) {
  // Web search is fully on here, which shows that allowing searches does not open the way for
  // other tools. The agent answers with the permission option it was given, so the text reveals
  // the decision.
  auto watched = run(turn("Edit my file scenario:permission", AIWebSearchMode::on));
  ASSERT_FALSE(watched->failure);
  EXPECT_EQ(watched->text(), "permission=reject-1");
}

TEST_F(AgentTurnThroughFactoryTest, CancellingMidTurnEndsTheStreamAndKeepsTheAgentForTheNextTurn) {
  auto watched = start(turn("Wait scenario:hang"));
  // Waits for a first event so that the cancellation hits a turn the agent is already working on,
  // not one still being set up.
  ASSERT_TRUE(env.runUntil([&] { return watched->count() > 0; }, std::chrono::seconds(30)));
  int pid = agentPID();
  consumer.cancel();
  ASSERT_TRUE(env.runUntil([&] { return watched->isFinished(); }));
  EXPECT_TRUE(watched->failureAs<platform::CancellationError>());
  // The stream can end before the server has finished with the turn. Waiting for the count to
  // reach zero makes sure that the next turn starts after the cancelled one is cleared.
  ASSERT_TRUE(env.runUntil(
      [&] { return env.wait(AntigravityACPServer::shared()->activeOperationCount()) == 0; }));

  auto next = run(turn("Again"));
  EXPECT_EQ(next->text(), "Hello world");
  // The same process number shows that cancelling ended the turn and not the agent.
  EXPECT_EQ(agentPID(), pid);
}

TEST_F(AgentTurnThroughFactoryTest,
       AnAgentKilledMidTurnGivesATypedErrorAndTheNextTurnStartsANewOne) {
  auto watched = start(turn("Wait scenario:hang"));
  ASSERT_TRUE(env.runUntil([&] { return watched->count() > 0; }, std::chrono::seconds(30)));
  // In this scenario the agent's text contains its process number after four leading characters,
  // which substr(4) skips.
  int pid = std::stoi(watched->text().substr(4));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(env.runUntil([&] { return watched->isFinished(); }));
  // This error comes from the connection and not from the service, which shows that stream()
  // passes foreign exceptions on with their type and message intact.
  auto error = watched->failureAs<ACPConnectionError>();
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "The Antigravity agent stopped unexpectedly.");

  auto next = run(turn("Again"));
  EXPECT_EQ(next->text(), "Hello world");
  EXPECT_NE(agentPID(), pid);
}

TEST_F(AgentTurnThroughFactoryTest, StopReasonsAndAgentErrorsBecomeTypedErrors) {
  EXPECT_EQ(run(turn("scenario:refuse"))->failureAs<AntigravityACPServiceError>(),
            AntigravityACPServiceError(AntigravityACPServiceError::Kind::refused));
  // Here the turn ends without any message chunk, so the service reports emptyResponse even though
  // the agent did send thoughts.
  EXPECT_EQ(run(turn("scenario:thoughts"))->failureAs<AntigravityACPServiceError>(),
            AntigravityACPServiceError(AntigravityACPServiceError::Kind::emptyResponse));
  EXPECT_EQ(run(turn("scenario:auth"))->failureAs<AntigravityACPError>(),
            AntigravityACPError(AntigravityACPError::Kind::needsSignIn));
  auto crashed = run(turn("scenario:crash"));
  EXPECT_TRUE(crashed->failureAs<ACPConnectionError>());
}

TEST_F(AgentTurnThroughFactoryTest,
       TheAgentRunsInAPrivateWorkspaceWithTheChosenModelAndNoDyldVariables) {
  // Both variables are set before the agent starts, because a child process takes its environment
  // at launch. The first must not reach the agent; the second must arrive with the missing
  // loopback entry added and the existing ones kept.
  testing::ScopedEnvironment dyld{"DYLD_INSERT_LIBRARIES", "/tmp/evil.dylib"};
  testing::ScopedEnvironment noProxy{"NO_PROXY", "localhost,::1"};
  auto watched = run(turn("scenario:echo"));
  auto summary = parseJSON(watched->text());
  ASSERT_TRUE(summary) << watched->text();
  // Without attachments the prompt consists of the text block alone.
  EXPECT_EQ(*(*summary)["blocks"], JSONValue("text"));
  EXPECT_EQ(*(*summary)["model"], JSONValue("gemini-test"));
  EXPECT_EQ(*(*summary)["noProxy"], JSONValue("localhost,::1,127.0.0.1"));
  EXPECT_EQ(*(*summary)["dyld"], JSONValue(0));
  std::string cwd = *(*summary)["cwd"]->asString();
  EXPECT_TRUE(cwd.ends_with("/OndrelAntigravityWorkspace"));
  // The mask drops the set-id and sticky bits, so the comparison covers only the read, write and
  // execute bits: all three for the owner and none for anyone else.
  EXPECT_EQ(std::filesystem::status(cwd).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0700));
  EXPECT_FALSE(cwd.starts_with("/tmp/OndrelAntigravityWorkspace"));
}

TEST_F(AgentTurnThroughFactoryTest, NothingInstalledFailsWithTheInstallMessage) {
  // Undoes the installation made in SetUp; the provider stays registered, so the failure appears
  // when the turn runs and not when the provider is created.
  std::filesystem::remove_all(AntigravityACPInstaller::installationRoot());
  auto watched = run(turn("Hello"));
  auto error = watched->failureAs<AntigravityACPError>();
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "Antigravity is not installed. Install it in Settings → Providers.");
  // A turn that fails before an agent starts must still give back its place in the count.
  EXPECT_EQ(env.wait(AntigravityACPServer::shared()->activeOperationCount()), 0);
}

// --- prompt content -----------------------------------------------------------------------------

TEST(AntigravityPromptContentTest, AttachmentsComeFirstAndTheTextBlockLast) {
  testing::TemporaryDirectory folder;
  // The upper-case extension checks that the lookup ignores case. The content is no real JPEG,
  // which works because files of this type are sent without decoding.
  testing::writeFile(folder.file("photo.JPG"), "jpeg-bytes");
  testing::writeFile(folder.file("notes.md"), "# Notes");
  // The length is given explicitly because the data ends in a zero byte, which a plain C string
  // would cut off. 0xff cannot occur in UTF-8, so the file has to travel as a blob.
  testing::writeFile(folder.file("data.bin"), std::string("\xff\xfe\x00", 3));
  auto request = turn("Summarise");
  request.attachments = {folder.file("photo.JPG").string(), folder.file("notes.md").string(),
                         folder.file("data.bin").string()};
  auto blocks = AntigravityACPService::promptContent(request);
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0],
            JSONValue::object(
                {{"type", "image"}, {"mimeType", "image/jpeg"}, {"data", "anBlZy1ieXRlcw=="}}));
  EXPECT_EQ(*blocks[1]["resource"], JSONValue::object({{"uri", "ondrel-attachment:///2"},
                                                       {"mimeType", "text/markdown"},
                                                       {"text", "# Notes"}}));
  // The three bytes ff fe 00 split into the 6-bit values 63, 63, 56 and 0, which Base64 writes as
  // //4A.
  EXPECT_EQ(*(*blocks[2]["resource"])["blob"], JSONValue("//4A"));
  EXPECT_EQ(*blocks[3]["type"], JSONValue("text"));
  EXPECT_NE(blocks[3]["text"]->asString()->find("Web search is disabled for this turn."),
            std::string::npos);
}

TEST(AntigravityPromptContentTest, OtherPhotosTravelAsBoundedPNGsAndSVGsAsText) {
  testing::TemporaryDirectory folder;
  testing::writeFile(folder.file("scan.tiff"),
                     testing::makeTIFF(testing::noiseImage(2100, 200, 7)));
  testing::writeFile(folder.file("logo.svg"), "<svg xmlns='http://www.w3.org/2000/svg'/>");
  auto request = turn("Describe");
  request.attachments = {folder.file("scan.tiff").string(), folder.file("logo.svg").string()};
  auto blocks = AntigravityACPService::promptContent(request);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(*blocks[0]["mimeType"], JSONValue("image/png"));
  auto png = platform::base64Decode(*blocks[0]["data"]->asString());
  ASSERT_TRUE(png);
  auto properties = platform::ImageCodec::properties(std::string(png->begin(), png->end()));
  ASSERT_TRUE(properties);
  EXPECT_EQ(properties->format, platform::ImageFormat::png);
  EXPECT_EQ(std::max(properties->width, properties->height), 2048);
  EXPECT_EQ(*(*blocks[1]["resource"])["mimeType"], JSONValue("image/svg+xml"));
  // SVG is an image by MIME type but must arrive as readable text, not as an image block.
  EXPECT_TRUE((*blocks[1]["resource"])["text"]);
}

TEST(AntigravityPromptContentTest, SizeLimitsAreCheckedBeforeAnythingIsSent) {
  testing::TemporaryDirectory folder;
  // Bytes that are not UTF-8, so each file travels as Base64.
  auto sized = [&](const char* name, std::int64_t size) {
    std::filesystem::path path = folder.file(name);
    testing::writeFile(path, std::string(static_cast<std::size_t>(size), '\xff'));
    return path.string();
  };
  using Kind = AntigravityACPServiceError::Kind;
  // Gives the kind of error a set of paths causes, or nothing if the prompt is accepted.
  // Exceptions of other types are not caught and fail the test.
  auto kindFor = [](std::vector<std::string> paths) -> std::optional<Kind> {
    auto request = turn("Look");
    request.attachments = std::move(paths);
    try {
      AntigravityACPService::promptContent(request);
    } catch (const AntigravityACPServiceError& error) {
      return error.kind();
    }
    return std::nullopt;
  };
  EXPECT_EQ(kindFor({sized("big.dat", AntigravityACPService::kMaxAttachmentBytes + 1)}),
            Kind::attachmentTooLarge);
  EXPECT_EQ(kindFor({folder.file("missing.txt").string()}), Kind::unreadableAttachment);
  auto first = sized("a.dat", AntigravityACPService::kMaxAttachmentBytes);
  auto second = sized("b.dat", AntigravityACPService::kMaxAttachmentBytes);
  auto third = sized("c.dat", 1);
  // The first two files use up the total of 41,943,040 bytes exactly, so the single byte of the
  // third is what goes over.
  EXPECT_EQ(kindFor({first, second, third}), Kind::totalAttachmentsTooLarge);
  // A file of exactly the maximum size is accepted: its Base64 form has 27,962,028 characters and
  // still fits the frame.
  EXPECT_EQ(kindFor({first}), std::nullopt);
  // Within the file limits, but Base64 would make the prompt line longer than agents read.
  EXPECT_EQ(kindFor({sized("d.dat", 13'000'000), sized("e.dat", 13'000'000)}),
            Kind::totalAttachmentsTooLarge);
  // A question too long for the line, with nothing attached, says so in its own words.
  try {
    AntigravityACPService::promptContent(
        turn(std::string(AntigravityACPService::kMaxPromptFrameBytes, 'a')));
    ADD_FAILURE() << "a prompt too large was sent";
  } catch (const AntigravityACPServiceError& error) {
    EXPECT_EQ(error.kind(), Kind::promptTooLarge);
    EXPECT_STREQ(error.what(),
                 "This message is too long for Antigravity. Shorten it or start a new chat, and "
                 "try again.");
  }
}

// Takes the prompt of each turn and ends it at once.
class RecordingTurnRunner final : public AntigravityACPTurnRunning {
 public:
  platform::Task<std::string> runTurn(std::string, JSONValue::Array prompt, AIWebSearchMode,
                                      std::function<void(AntigravityACPUpdate)>) override {
    // No update is ever sent to the callback, so the service ends such a turn with emptyResponse.
    // The test using this runner looks only at the recorded prompt and ignores that error.
    prompts.push_back(std::move(prompt));
    co_return "end_turn";
  }
  std::vector<JSONValue::Array> prompts;
};

TEST(AntigravityPromptContentTest, AttachmentsAreReadAndEncodedOffTheMainExecutor) {
  TestEnvironment env;
  testing::TemporaryDirectory folder("agent-files");
  const std::string png = testing::makePNG(testing::noiseImage(4, 4, 1));
  testing::MainExecutorWatchedFile photo(folder.file("photo.png"), png);
  auto runner = std::make_shared<RecordingTurnRunner>();
  AntigravityACPService service(runner);
  auto request = turn("What is this?");
  request.attachments = {photo.path().string()};
  env.wait(testing::consumeStream(service.stream(request)));
  // Checked first, because the result on the next line means nothing if the file was not opened at
  // all.
  ASSERT_TRUE(photo.wasOpened());
  EXPECT_TRUE(photo.mainExecutorWasFree());
  ASSERT_EQ(runner->prompts.size(), 1u);
  // The front block is the image. Its data equals the encoded source bytes, so the PNG was sent as
  // it was and not encoded again.
  EXPECT_EQ(*runner->prompts[0].front().member("data"), JSONValue(platform::base64Encode(png)));
}

TEST(AntigravityPromptContentTest, AnEmptyPromptEndsAtOnceWithoutContactingTheAgent) {
  TestEnvironment env;
  // With a null runner, any attempt to start a turn would crash, so a clean emptyPrompt error
  // shows that the service stopped earlier. The attachment shows that a file alone does not make
  // up for a missing question.
  AntigravityACPService service(nullptr);
  auto request = turn("");
  request.attachments = {"/etc/hostname"};
  auto consumed = env.wait(testing::consumeStream(service.stream(request)));
  EXPECT_EQ(consumed.failureAs<AntigravityACPServiceError>(),
            AntigravityACPServiceError(AntigravityACPServiceError::Kind::emptyPrompt));
}

TEST(AntigravityAgentModelTest, RetiredModelsAskForTheirSuccessorAtTheRequestedEffort) {
  struct Case {
    std::string model;
    std::string effort;
    std::string agentModel;
  };
  for (const auto& [model, effort, agentModel] :
       std::vector<Case>{{" gemini-3-flash-preview ", "high", "gemini-3.8-flash-high"},
                         {"Gemini 3.5 Flash", "", "gemini-3.8-flash-medium"},
                         {"gemini-3.1-pro-preview", "low", "gemini-3.1-pro-low"},
                         {"Gemini 3.7 Flash", "LOW", "gemini-3.7-flash-low"},
                         {" unknown-model", "high", " unknown-model"}}) {
    AIStreamRequest request = turn("hi");
    request.model = model;
    request.reasoningEffort = effort;
    EXPECT_EQ(AntigravityACPService::agentModelID(request), agentModel) << model;
  }
}

}  // namespace
}  // namespace ondrel
