/*
 * Runs the agent server against child processes and moves a virtual clock by hand, so that
 * timeouts of minutes pass at once. The first group of tests goes through a fixture that owns the
 * environment, a temporary folder and the server: a turn is started, the environment is run until
 * something observable happens, and only then is time advanced or the turn cancelled. The
 * remaining tests call static functions or a search tracker directly, with literal JSON and
 * environment maps, and launch no agent.
 */
#include "agents/AntigravityACPServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "agents/AgentTestSupport.h"
#include "agents/AntigravityACPWebSearch.h"
#include "agents/CLIAvailabilityService.h"
#include "platform/Files.h"
#include "platform/SystemProxySettings.h"
#include "platform/async/TestEnvironment.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using platform::TestEnvironment;
using Status = ChatMessage::ToolCall::Status;

// The agent that speaks the protocol. A plain prompt ends with "end_turn", while the text
// "scenario:hang" makes it send one update and then stay silent.
AntigravityACPInstallation sdkAgent() {
  return {"1", "run-sdk-agent", {}, testing::testAgentDirectory()};
}
// Wraps a script in `sh -c`, so a test can launch a process that does not speak the protocol at
// all.
AntigravityACPInstallation shellAgent(std::string script) {
  return {"1", "sh", {"-c", std::move(script)}, "/bin"};
}

JSONValue::Array textPrompt(const std::string& text) {
  return {JSONValue::object({{"type", "text"}, {"text", text}})};
}

// Members are destroyed in reverse order, so the server goes first, then the folder it works in,
// and the environment that runs its tasks last. Keep that order when adding members.
class AgentServerTest : public ::testing::Test {
 protected:
  // Leaves every timeout at its default, which the tests rely on when they advance the clock: 30 s
  // to initialise, 180 s of silence, 300 s of idling. The server is also stored in the fixture so
  // that `TearDown` can stop its process.
  std::shared_ptr<AntigravityACPServer> makeServer(AntigravityACPInstallation installation) {
    AntigravityACPServer::Configuration configuration;
    configuration.installation = [installation] { return installation; };
    // Keeps sign-in away from the real settings file in the user's home.
    configuration.authSettingsURL = folder.file("gemini/settings.json");
    configuration.workspace = folder.path();
    return server = AntigravityACPServer::make(configuration);
  }
  // Stops the process, then runs what the stop has queued while the folder and the environment
  // still exist. The server is null if a test failed before making one.
  void TearDown() override {
    if (server) server->stopAgent();
    env.runUntilIdle();
  }
  // The process ID is -1 while no agent is running, which the tests use to tell a stopped agent
  // from a live one.
  int pid() { return env.wait(server->agentProcessID()); }

  TestEnvironment env;
  testing::TemporaryDirectory folder{"agent-server"};
  std::shared_ptr<AntigravityACPServer> server;
};

// `exec` replaces the shell with `sleep`, so the process the server launched is the sleeping one
// and no child of a shell is left behind when it is stopped.
TEST_F(AgentServerTest, AnAgentThatNeverAnswersInitializeTimesOutAfterThirtySeconds) {
  makeServer(shellAgent("exec sleep 600"));
  auto turn = server->runTurn("m", textPrompt("hi"), AIWebSearchMode::off, nullptr);
  // The limit counts from the moment its timer is set. Advancing the clock before that would leave
  // the timer with its full 30 s still to run, and the turn would not end below.
  ASSERT_TRUE(env.runUntil([&] { return env.clock().pendingTimers() > 0; }));
  // 29 s is just short of the limit and one more second reaches it, so both a timeout that is too
  // early and one that is too late fail the test.
  env.advance(std::chrono::seconds(29));
  EXPECT_FALSE(turn.isDone());
  env.advance(std::chrono::seconds(1));
  ASSERT_TRUE(env.runUntil([&] { return turn.isDone(); }));
  auto error = testing::failureOf<AntigravityACPError>(turn);
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "Antigravity stopped responding.");
  // A failed turn must give its operation back as well, because the agent is stopped only when no
  // operations are running.
  EXPECT_EQ(env.wait(server->activeOperationCount()), 0);
}

TEST_F(AgentServerTest, WithoutThePrivateTemporaryRootTheTurnFailsAndNothingGoesToTheSharedOne) {
  // The system temporary folder holds a file where the private root must be, so the root cannot
  // be made; a folder of a fixed name beside it is what another account could plant.
  fs::path shared = folder.file("shared-tmp");
  testing::writeFile(shared / ("ondrel-" + std::to_string(::geteuid())), "not a folder");
  testing::ScopedEnvironment runtime{"XDG_RUNTIME_DIR", ""};
  testing::ScopedEnvironment temporary{"TMPDIR", shared.string()};
  // Built by hand because `makeServer` sets a workspace, and `workspaceDirectory()` is used only
  // when that path is empty.
  AntigravityACPServer::Configuration configuration;
  configuration.installation = [] { return sdkAgent(); };
  configuration.authSettingsURL = folder.file("gemini/settings.json");
  server = AntigravityACPServer::make(configuration);

  auto turn = server->runTurn("m", textPrompt("hi"), AIWebSearchMode::off, nullptr);
  ASSERT_TRUE(env.runUntil([&] { return turn.isDone(); }, std::chrono::seconds(30)));
  auto error = testing::failureOf<AntigravityACPError>(turn);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), AntigravityACPError::Kind::workspaceUnavailable);
  // Only the beginning is compared, since the rest is the text of the file error.
  EXPECT_TRUE(std::string_view(error->what())
                  .starts_with("Could not prepare the private working folder for Antigravity: "))
      << error->what();
  EXPECT_EQ(pid(), -1);  // never launched
  EXPECT_EQ(env.wait(server->activeOperationCount()), 0);
  EXPECT_FALSE(fs::exists(shared / "OndrelAntigravityWorkspace"));
}

// Both turns are started before the environment runs, so the second one asks for a connection
// while the first is still waiting for it and has to join that launch.
TEST_F(AgentServerTest, TwoTurnsShareOneLaunchAndTheAgentStopsAfterIdling) {
  makeServer(sdkAgent());
  std::string first;
  std::string second;
  auto a =
      server->runTurn("m", textPrompt("one"), AIWebSearchMode::off, [&](AntigravityACPUpdate) {});
  auto b =
      server->runTurn("m", textPrompt("two"), AIWebSearchMode::off, [&](AntigravityACPUpdate) {});
  ASSERT_TRUE(env.runUntil([&] { return a.isDone() && b.isDone(); }, std::chrono::seconds(30)));
  EXPECT_EQ(a.result(), "end_turn");
  EXPECT_EQ(b.result(), "end_turn");
  int agent = pid();
  ASSERT_GT(agent, 0);

  // Within the idle time the same process serves the next turn.
  env.advance(std::chrono::seconds(299));
  auto c = server->runTurn("m", textPrompt("three"), AIWebSearchMode::off, nullptr);
  EXPECT_EQ(env.wait(c, std::chrono::seconds(30)), "end_turn");
  EXPECT_EQ(pid(), agent);

  // The third turn used the process 299 s into the idle time, and its end begins a new wait of 300
  // s. That timer has to exist before the clock moves, or the advance would not count towards it.
  ASSERT_TRUE(env.runUntil([&] { return env.clock().pendingTimers() > 0; }));
  env.advance(std::chrono::seconds(300));
  ASSERT_TRUE(env.runUntil([&] { return pid() == -1; }));
}

TEST_F(AgentServerTest, AnAgentSilentForThreeMinutesEndsTheTurnAndIsRestarted) {
  makeServer(sdkAgent());
  // Atomic because the update callback runs on the connection's reading thread while the test
  // reads the counter.
  std::atomic<int> updates = 0;
  auto turn = server->runTurn("m", textPrompt("scenario:hang"), AIWebSearchMode::off,
                              [&](AntigravityACPUpdate) { ++updates; });
  // Silence is measured from the last thing the agent sent, so the single update has to arrive
  // before the clock moves. From there 179 s must leave the turn running and 180 s must end it.
  ASSERT_TRUE(env.runUntil([&] { return updates == 1; }, std::chrono::seconds(30)));
  int agent = pid();
  env.advance(std::chrono::seconds(179));
  EXPECT_FALSE(turn.isDone());
  env.advance(std::chrono::seconds(1));
  ASSERT_TRUE(env.runUntil([&] { return turn.isDone(); }));
  EXPECT_EQ(testing::failureOf<AntigravityACPError>(turn),
            AntigravityACPError(AntigravityACPError::Kind::timedOut));
  // The turn was the last operation, so the agent is stopped and the next turn starts a new one.
  auto next = server->runTurn("m", textPrompt("again"), AIWebSearchMode::off, nullptr);
  EXPECT_EQ(env.wait(next, std::chrono::seconds(30)), "end_turn");
  EXPECT_NE(pid(), agent);
}

// A cancelled turn tells the agent before it closes the session, in every one of 100 turns: the
// agent records the order in which both arrive.
TEST_F(AgentServerTest, ACancelledTurnSendsTheCancellationBeforeItClosesTheSession) {
  const fs::path record = folder.file("agent-record.txt");
  // Set before the first turn launches the agent, because a child process receives its environment
  // when it starts.
  testing::ScopedEnvironment recording{"ONDREL_TEST_AGENT_RECORD", record.string()};
  makeServer(sdkAgent());
  // Reads the file anew at each call; until the agent has written something, the missing file
  // counts as empty text.
  const auto recorded = [&] { return platform::Files::readAll(record).value_or(""); };
  for (int run = 1; run <= 100; ++run) {
    SCOPED_TRACE(run);
    std::atomic<int> updates = 0;
    auto turn = server->runTurn("m", textPrompt("scenario:hang"), AIWebSearchMode::off,
                                [&](AntigravityACPUpdate) { ++updates; });
    // Cancels only after an update has come, when the prompt is known to be running in the agent
    // and there is something to cancel.
    ASSERT_TRUE(env.runUntil([&] { return updates > 0; }, std::chrono::seconds(30)));
    turn.cancel();
    ASSERT_TRUE(env.runUntil([&] { return turn.isDone(); }, std::chrono::seconds(30)));
    // The session's name is the agent's count of sessions: one a turn.
    const std::string session = "session-" + std::to_string(run);
    // The turn can be done before the agent has recorded the close, so the file is polled. The
    // line break in the search ensures a whole name, as "session-1" is also the start of
    // "session-10".
    ASSERT_TRUE(env.runUntil(
        [&] { return recorded().find("close " + session + "\n") != std::string::npos; },
        std::chrono::seconds(30)));
    // Taken once the close is recorded, so a cancellation that arrived earlier is already in this
    // text. A smaller position then means an earlier arrival.
    const std::string lines = recorded();
    const auto cancel = lines.find("cancel " + session + "\n");
    ASSERT_NE(cancel, std::string::npos) << lines;
    EXPECT_LT(cancel, lines.find("close " + session + "\n")) << lines;
  }
}

TEST_F(AgentServerTest, SignInRecordsTheMethodAndKeepsTheRestOfTheSettingsFile) {
  makeServer(sdkAgent());
  auto settings = folder.file("gemini/settings.json");
  testing::writeFile(settings, R"({"theme":"dark","auth":{"keep":1,"type":""}})");
  EXPECT_FALSE(server->isSignedIn());
  env.wait(server->signIn(), std::chrono::seconds(30));
  EXPECT_EQ(AntigravityACPServer::configuredAuthType(settings), "oauth-personal");
  auto written = parseJSON(*platform::Files::readAll(settings));
  // Compares parsed values, not text, so spacing in the written file does not matter. "theme" and
  // "keep" must survive, with only "type" changed.
  EXPECT_EQ(*written, JSONValue::object(
                          {{"auth", JSONValue::object({{"keep", 1}, {"type", "oauth-personal"}})},
                           {"theme", "dark"}}));

  // Valid JSON, but an array has no "auth" member to set, so the sign-in must end in an error even
  // though the agent itself accepts it.
  testing::writeFile(settings, "[1]");
  auto corrupt = server->signIn();
  env.runUntil([&] { return corrupt.isDone(); }, std::chrono::seconds(30));
  EXPECT_EQ(testing::failureOf<AntigravityACPError>(corrupt)->kind(),
            AntigravityACPError::Kind::signInFailed);
}

// The second option has a number as its ID, which must come back as the number 7 and not as a
// string, so that the agent recognises its own option.
TEST(AgentPolicyTest, PermissionQuestionsAllowOnlyAWebSearchTheTurnAllows) {
  auto options =
      JSONValue::array({JSONValue::object({{"optionId", "a"}, {"kind", "allow_once"}}),
                        JSONValue::object({{"optionId", 7}, {"kind", "reject_once"}}),
                        JSONValue::object({{"optionId", "r"}, {"kind", "reject_always"}})});
  auto search = JSONValue::object({{"kind", "search"},
                                   {"title", "Run search_web?"},
                                   {"rawInput", JSONValue::object({{"query", "q"}})}});
  auto params = [&](JSONValue list, JSONValue toolCall) {
    return JSONValue::object(
        {{"sessionId", "s"}, {"options", std::move(list)}, {"toolCall", std::move(toolCall)}});
  };
  auto selected = [](JSONValue id) {
    return JSONValue::object(
        {{"outcome", JSONValue::object({{"outcome", "selected"}, {"optionId", std::move(id)}})}});
  };
  auto cancelled = JSONValue::object({{"outcome", JSONValue::object({{"outcome", "cancelled"}})}});
  EXPECT_EQ(AntigravityACPServer::permissionOutcome(params(options, search), true), selected("a"));
  // With web search off the same question is refused, and "reject_once" is preferred to
  // "reject_always" when both are offered.
  EXPECT_EQ(AntigravityACPServer::permissionOutcome(params(options, search), false), selected(7));
  // A title that names the search tool is not enough: the call's kind is "edit" and it carries no
  // query, so it is refused although the turn allows web search.
  EXPECT_EQ(
      AntigravityACPServer::permissionOutcome(
          params(options, JSONValue::object({{"kind", "edit"}, {"title", "Run search_web?"}})),
          true),
      selected(7));
  // The lasting refusal is chosen when it is the only one on offer.
  EXPECT_EQ(AntigravityACPServer::permissionOutcome(
                params(JSONValue::array(
                           {JSONValue::object({{"optionId", "r"}, {"kind", "reject_always"}})}),
                       search),
                false),
            selected("r"));
  // Without any option to refuse, the answer is "cancelled"; the one allowing option must not be
  // picked in its place.
  EXPECT_EQ(
      AntigravityACPServer::permissionOutcome(
          params(JSONValue::array({JSONValue::object({{"optionId", "a"}, {"kind", "allow_once"}})}),
                 search),
          false),
      cancelled);
}

TEST(AgentPolicyTest, AgentErrorsMentioningAuthenticationNeedSignIn) {
  // The mapped error arrives as an exception pointer and has to be rethrown to be read. An error
  // of another type is not caught here and fails the test.
  auto mapped = [](ACPRemoteError error) {
    try {
      std::rethrow_exception(AntigravityACPServer::mapAgentError(std::make_exception_ptr(error)));
    } catch (const AntigravityACPError& e) {
      return e;
    }
  };
  EXPECT_EQ(mapped(ACPRemoteError(1, "Authentication Required")).kind(),
            AntigravityACPError::Kind::needsSignIn);
  // The message "no" says nothing about signing in, so the match has to come from the object
  // attached to the error.
  EXPECT_EQ(
      mapped(ACPRemoteError(1, "no", JSONValue::object({{"message", "AUTH_REQUIRED"}}))).kind(),
      AntigravityACPError::Kind::needsSignIn);
  EXPECT_EQ(mapped(ACPRemoteError(1, "Quota exceeded")),
            AntigravityACPError(AntigravityACPError::Kind::agentError, "Quota exceeded"));
  EXPECT_STREQ(mapped(ACPRemoteError(1, "Quota exceeded")).what(),
               "Antigravity returned an error: Quota exceeded");
}

TEST(AgentPolicyTest, TheModelIsReadFromModelsOrTheModelConfigOption) {
  EXPECT_EQ(AntigravityACPServer::currentModelID(
                parseJSON(R"({"models":{"currentModelId":"x"}})").value()),
            "x");
  // "mode" stands before "model", so the option has to be found by its whole ID and not by its
  // place or a prefix.
  EXPECT_EQ(AntigravityACPServer::currentModelID(
                parseJSON(R"({"configOptions":[{"id":"mode"},{"id":"model","currentValue":"y"}]})")
                    .value()),
            "y");
  EXPECT_EQ(AntigravityACPServer::currentModelID(
                parseJSON(R"({"configOptions":[{"id":"model"}]})").value()),
            std::nullopt);
}

TEST(AgentEnvironmentTest, ChildEnvironmentDropsDyldAndExcludesLoopbackFromProxies) {
  Environment environment{{"no_proxy", " example.internal ,, localhost "},
                          {"DYLD_INSERT_LIBRARIES", "x"},
                          {"__XPC_DYLD_LIBRARY_PATH", "y"},
                          {"HOME", "/h"}};
  auto adjusted = AntigravityACPServer::agentEnvironment(environment);
  EXPECT_EQ(adjusted["NO_PROXY"], "example.internal,localhost,127.0.0.1,::1");
  EXPECT_EQ(adjusted["no_proxy"], "example.internal,localhost,127.0.0.1,::1");
  EXPECT_FALSE(adjusted.contains("DYLD_INSERT_LIBRARIES"));
  // Here "DYLD" stands inside the name, so a test for names that begin with "DYLD_" alone would
  // let this variable through.
  EXPECT_FALSE(adjusted.contains("__XPC_DYLD_LIBRARY_PATH"));
}

TEST(AgentEnvironmentTest, SearchPathKeepsTheExistingPathFirstAndAddsNodeVersionsNewestFirst) {
  testing::TemporaryDirectory home;
  // Sorted as text, v9.0.0 would count as newer than v20.11.1, so the numbers must be compared.
  // "system" is no version and goes last.
  for (const char* version : {"v18.19.0", "v20.11.1", "v9.0.0", "system"}) {
    std::filesystem::create_directories(home.path() / ".nvm/versions/node" / version / "bin");
  }
  std::string h = home.path().string();
  // The doubled and the trailing colon make empty entries, which a POSIX shell takes as the
  // current directory; they must not appear in the result.
  auto paths =
      CLIAvailabilityService::searchPaths({{"PATH", "/usr/bin::/opt/homebrew/bin:"}, {"HOME", h}});
  ASSERT_GE(paths.size(), 3u);
  EXPECT_EQ(paths[0], "/usr/bin");
  EXPECT_EQ(paths[1], "/opt/homebrew/bin");
  EXPECT_EQ(paths[2], h + "/.local/bin");
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/opt/homebrew/bin"), 1);
  std::vector<std::string> nvm(paths.end() - 4, paths.end());
  EXPECT_EQ(nvm, (std::vector<std::string>{
                     h + "/.nvm/versions/node/v20.11.1/bin", h + "/.nvm/versions/node/v18.19.0/bin",
                     h + "/.nvm/versions/node/v9.0.0/bin", h + "/.nvm/versions/node/system/bin"}));
  // Without a PATH the four standard system folders take its place at the front.
  auto bare = CLIAvailabilityService::searchPaths({{"HOME", h}});
  EXPECT_EQ(std::vector<std::string>(bare.begin(), bare.begin() + 4),
            (std::vector<std::string>{"/usr/bin", "/bin", "/usr/sbin", "/sbin"}));
  EXPECT_EQ(CLIAvailabilityService::parseVersion("18.2.0-rc"), (std::vector<long long>{18, 2, 0}));
  EXPECT_EQ(CLIAvailabilityService::parseVersion("lts-iron"), std::nullopt);
}

TEST(AgentEnvironmentTest, ProxyVariablesComeFromTheSystemSettingsUnlessAlreadySet) {
  using S = platform::SystemProxySettings;
  S::set(S::Dictionary{{S::kHTTPEnable, std::int64_t{1}},
                       {S::kHTTPProxy, std::string("web")},
                       {S::kHTTPPort, std::int64_t{80}},
                       {S::kHTTPSEnable, std::int64_t{1}},
                       {S::kHTTPSProxy, std::string("proxyhost")},
                       {S::kHTTPSPort, std::int64_t{8443}},
                       {S::kSOCKSEnable, std::int64_t{1}},
                       {S::kSOCKSProxy, std::string("")},
                       {S::kSOCKSPort, std::int64_t{1080}}});
  // HTTP_PROXY is already present, so the system's HTTP proxy must not be added under the
  // lower-case name either.
  Environment environment{{"HTTP_PROXY", ""}};
  CLIAvailabilityService::applySystemProxy(environment);
  // The replaced settings are shared by the whole process, so they are reset before the checks and
  // do not reach later tests.
  S::set(std::nullopt);
  EXPECT_FALSE(environment.contains("http_proxy"));
  EXPECT_EQ(environment["https_proxy"], "http://proxyhost:8443");
  EXPECT_EQ(environment["HTTPS_PROXY"], "http://proxyhost:8443");
  EXPECT_FALSE(environment.contains("all_proxy"));
}

// --- web-search tracking ------------------------------------------------------------------------

JSONValue call(std::string json) { return parseJSON(json).value(); }

TEST(AgentWebSearchTest, FollowsASearchFromStartToSourcesAndNeverGoesBack) {
  AntigravityACPWebSearch tracker;
  auto started = tracker.handle(call(
      R"({"toolCallId":"1","kind":"search","title":"Running search_web","status":"in_progress","rawInput":{"query":"  cats  "}})"));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].as<AIStreamEvent::ToolCallUpdated>()->update.query(), "cats");
  EXPECT_TRUE(
      tracker.handle(call(R"({"toolCallId":"1","status":"in_progress"})")).empty());  // unchanged

  // Only A survives: B repeats its address, C is not a web link, D carries a user name and
  // password, and E has a line break in its title. The update names no kind or title, so the
  // tracker must know the search by its ID. The raw string needs the delimiter J because the JSON
  // contains a parenthesis followed by a quote.
  auto done = tracker.handle(call(
      R"J({"toolCallId":"1","status":"completed","rawOutput":"[A](https://x.example/p) [B](https://x.example/p) [C](ftp://x.example) [D](https://user:pw@x.example/) [E\nF](https://e.example)"})J"));
  ASSERT_EQ(done.size(), 2u);
  auto sources = done[0].as<AIStreamEvent::WebSourcesDiscovered>()->sources;
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].title, "A");
  auto update = done[1].as<AIStreamEvent::ToolCallUpdated>()->update;
  EXPECT_EQ(update.status(), Status::completed);
  EXPECT_EQ(update.sourceURLs(), std::vector<std::string>{"https://x.example/p"});
  // A late "in_progress" for a completed search yields nothing, so the caller does not see it
  // running again.
  EXPECT_TRUE(tracker.handle(call(R"({"toolCallId":"1","status":"in_progress"})")).empty());

  // Other tools are never tracked, and a turn's end closes the searches still running.
  EXPECT_TRUE(
      tracker.handle(call(R"({"toolCallId":"2","kind":"edit","title":"Edit","status":"pending"})"))
          .empty());
  tracker.handle(call(
      R"({"toolCallId":"3","kind":"search","title":"Run search_web?","rawInput":{"query":"dogs"}})"));
  // Search 1 is already completed and call 2 was not tracked, so only search 3 is left to close,
  // though it came without a status.
  auto finished = tracker.finish(Status::cancelled);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].as<AIStreamEvent::ToolCallUpdated>()->update.id(), "3");
  EXPECT_EQ(finished[0].as<AIStreamEvent::ToolCallUpdated>()->update.status(), Status::cancelled);
}

TEST(AgentWebSearchTest, ReadsResultsFromContentItemsAndBoundsTheirNumber) {
  std::string links;
  // The doubled backslash puts the escape for a line break into the JSON; a real line break inside
  // a JSON string would not parse.
  for (int i = 0; i < 120; ++i)
    links += "[L" + std::to_string(i) + "](https://site" + std::to_string(i) + ".example/)\\n";
  auto results = AntigravityACPWebSearch::searchResults(call(
      R"({"content":[{"type":"content","content":{"type":"text","text":")" + links + R"("}}]})"));
  // Of the 120 distinct links the first 100 are kept, in their original order from site0.
  EXPECT_EQ(results.size(), 100u);
  EXPECT_EQ(results.front().url, "https://site0.example/");
  // Kind and title fit, but a query of spaces alone does not make a web search.
  EXPECT_FALSE(AntigravityACPWebSearch::isWebSearchToolCall(
      call(R"({"kind":"search","title":"Run search_web?","rawInput":{"query":"  "}})")));
}

}  // namespace
}  // namespace ondrel
