/*
 * Checks the turn-building functions by value, then runs one turn end to end. The first tests call
 * the block, input, request and history functions directly with small hand-made contexts. The last
 * one prepares a request, builds the provider stack around an OpenAI service pointed at a local
 * test server, inspects the layers by casting, and streams through them. Settings and credentials
 * live in memory, so the tests share no state.
 */
#include "assistant/turn/TurnRequest.h"

#include <gtest/gtest.h>

#include "ai/core/AIStreamTestSupport.h"
#include "ai/providers/openai/OpenAIAPIService.h"
#include "platform/HttpClient.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "testing/ResponsesTestServer.h"
#include "websearch/WebFetchComposition.h"
#include "websearch/WebSearchCoordinator.h"
#include "websearch/WebServiceTestSupport.h"

namespace ondrel {
namespace {

using Block = ChatTurnInput::ReferenceBlock;
using Kind = Block::Kind;

// Sets the ID and title besides the text, because merging with a mention needs a note ID and
// non-empty text.
AINoteContext appleNotesContext(std::string noteText) {
  AINoteContext context;
  context.appName = "Apple Notes";
  context.isAppleNotesActive = true;
  context.noteText = std::move(noteText);
  context.noteID = "note-1";
  context.noteTitle = "Trip";
  return context;
}

// Covers the merge and the removal of duplicates together. The context starts with "partial", and
// note-1 is mentioned twice with different texts, so the result shows which text wins.
TEST(TurnRequestTest, OpenNoteMentionedAgainIsSentOnceWithTheMentionsFullText) {
  // Full and duplicate mentions of note-1 surround note-2, which shows that removal goes by note
  // and not by position.
  std::vector<Block> mentions{
      {Kind::note, "Trip (full)", "full text of the trip note", {}, {}, "note-1"},
      {Kind::note, "Other", "other note", {}, {}, "note-2"},
      {Kind::note, "Trip again", "dup", {}, {}, "note-1"}};
  auto blocks = turnReferenceBlocks(appleNotesContext("partial"), mentions, 1, 0);
  // Three mentions and one context shrink to three blocks: the merged note-1, note-2 and the
  // attachments note. The size is asserted first because the lines below index into the vector.
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].kind, Kind::note);
  EXPECT_EQ(blocks[0].title, "Trip (full)");
  // Searches for a substring, since the block holds the rendered prompt text and not the bare note
  // text.
  EXPECT_NE(blocks[0].content.find("full text of the trip note"), std::string::npos);
  EXPECT_EQ(blocks[1].noteID, "note-2");
  EXPECT_EQ(blocks[2].kind, Kind::attachment);
  EXPECT_TRUE(blocks[2].content.starts_with("## Attachments\n1 attachment are attached"));
}

// Runs both sides of the isFromAppleNotes branch: the TextEdit selection must get a source card,
// the Notes context must not.
TEST(TurnRequestTest, ASelectionFromAnotherApplicationNamesItsSourceAndOneFromNotesDoesNot) {
  AINoteContext selection;
  selection.appName = "TextEdit";
  selection.sourceBundleID = "com.apple.TextEdit";
  selection.selectedText = "Pack the tent";
  auto blocks = turnReferenceBlocks(selection, {}, 0, 0);
  ASSERT_EQ(blocks.size(), 1u);
  // Stops the test when the card is absent, because the next lines dereference the optional.
  ASSERT_TRUE(blocks[0].sourceContext);
  EXPECT_EQ(blocks[0].sourceContext->source, ChatMessage::ContextCard::Source::externalApp);
  EXPECT_EQ(blocks[0].sourceContext->subtitle, "TextEdit");
  EXPECT_EQ(blocks[0].sourceContext->title, "Pack the tent");
  EXPECT_EQ(blocks[0].sourceContext->bundleIdentifier, "com.apple.TextEdit");

  // A Notes context with no mentions passes through unmerged and still gives its one block.
  blocks = turnReferenceBlocks(appleNotesContext("Trip notes"), {}, 0, 0);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_FALSE(blocks[0].sourceContext);
}

TEST(TurnRequestTest, EmptyContextAndNoFilesGiveNoBlocks) {
  // A default context has neither content nor title, and zero counts give no attachments section,
  // so no step adds a block.
  EXPECT_TRUE(turnReferenceBlocks(AINoteContext{}, {}, 0, 0).empty());
  // With an empty context the mention moves up to index 0, and two uploads without note images are
  // enough for the attachments note.
  auto blocks = turnReferenceBlocks(AINoteContext{}, {{Kind::note, "M", "m", {}, {}, "n"}}, 0, 2);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].title, "M");
  EXPECT_EQ(blocks[1].kind, Kind::attachment);
}

// Makes three requests from nearly the same values, so each change of the private-context flag can
// be traced to one addition: none, then a history message, then custom instructions.
TEST(TurnRequestTest, RequestCarriesTheChatRetryPolicyAndPrivateContextFlag) {
  auto defaults = platform::UserDefaults::inMemory();
  // Positional initialisation follows the field order of the configuration: the empty string is
  // the custom instructions and the last value allows the local notes query.
  TurnRequestConfiguration configuration{"openai:gpt-6-sol",
                                         "low",
                                         AIWebSearchMode::autoMode,
                                         AIWebSearchBackend::providerNative,
                                         "",
                                         true};
  // A fixed instant keeps the system prompt, which is built from the turn date, the same on each
  // run.
  platform::WallTime date{std::chrono::seconds(1767268800)};
  AIModelInput bare = turnModelInput(configuration, "What is new?", {}, {}, date, "en_US");
  EXPECT_EQ(bare.userPreferences, std::nullopt);

  // bare is passed by value and copied, so the same input can be used again below with a history
  // added.
  auto plain = makePreparedStreamRequest(configuration, AIProvider::openAIAPI, bare, {}, {},
                                         std::nullopt, date, *defaults);
  EXPECT_FALSE(plain.hasPrivateWebSearchContext);
  // Pins the whole schedule: the ten delays add up to 123, below the retry window of 180 checked
  // next.
  EXPECT_EQ(plain.request.transportRetryPolicy.delays,
            (std::vector<double>{1, 2, 4, 8, 12, 16, 20, 20, 20, 20}));
  EXPECT_EQ(plain.request.transportRetryPolicy.retryWindow, 180);
  EXPECT_EQ(plain.request.webFetchMode, AIWebFetchMode::off);
  // The request must point at the trace that was started for it, not at one of its own.
  EXPECT_EQ(plain.request.performanceContext->requestID, plain.performanceTrace.requestID);
  EXPECT_EQ(plain.webSearchBackend, AIWebSearchBackend::providerNative);
  EXPECT_EQ(plain.request.conversationID, std::nullopt);

  ChatMessage earlier{ChatMessage::Role::user, "before"};
  auto withHistory = makePreparedStreamRequest(configuration, AIProvider::openAIAPI, bare,
                                               {earlier}, {}, "S-1", date, *defaults);
  // The history message is what sets the flag; the conversation ID plays no part in the
  // calculation.
  EXPECT_TRUE(withHistory.hasPrivateWebSearchContext);
  EXPECT_EQ(withHistory.request.conversationID, "S-1");
  // Surrounding spaces are allowed here. What matters is that some text remains after trimming, so
  // the preferences are set and the turn counts as private.
  configuration.customInstructions = " Answer in French ";
  AIModelInput withPreferences = turnModelInput(configuration, "q", {}, {}, date, "en_US");
  EXPECT_TRUE(makePreparedStreamRequest(configuration, AIProvider::openAIAPI, withPreferences, {},
                                        {}, std::nullopt, date, *defaults)
                  .hasPrivateWebSearchContext);
}

// Uses a history limit of 0 on purpose: a normal turn then sends no history, while a steering turn
// must still send the message that has no answer yet.
TEST(TurnRequestTest, SteeringSendsUnansweredMessagesAndCombinesTheQuery) {
  auto message = [](ChatMessage::Role role, const char* id, const char* text) {
    ChatMessage m{role, text};
    m.id = id;
    return m;
  };
  // A is followed by the answer B, so it is settled; C comes after the last answer and is the
  // pending one.
  std::vector<ChatMessage> conversation{message(ChatMessage::Role::user, "A", "first"),
                                        message(ChatMessage::Role::assistant, "B", "answer"),
                                        message(ChatMessage::Role::user, "C", "pending")};
  auto normal = selectTurnHistory(conversation, "next", false, 0, AIProvider::openAIAPI, 0, "/x");
  EXPECT_TRUE(normal.history.empty());
  EXPECT_EQ(normal.webSearchQuery, "next");
  auto steering = selectTurnHistory(conversation, "next", true, 0, AIProvider::openAIAPI, 0, "/x");
  // Exactly one message is expected, which shows that steering does not bring A and B back in past
  // the limit.
  ASSERT_EQ(steering.history.size(), 1u);
  EXPECT_EQ(steering.history[0].id, "C");
  EXPECT_EQ(steering.webSearchQuery, "pending\n\nnext");
}

TEST(TurnRequestTest, ProviderStackStreamsTheAnswerFromTheResponsesServer) {
  platform::TestEnvironment env;
  auto server = testing::ResponsesTestServer::start();
  server->enqueueEvents(testing::ResponsesTestServer::textAnswer({"Hel", "lo"}));
  auto store = testing::inMemoryCredentialStore();
  ASSERT_TRUE(store->setString("sk-test", CredentialAccount::kOpenAIAPIKey));
  auto defaults = platform::UserDefaults::inMemory();
  // Built by hand and passed as baseProvider, so the stack talks to the test server's URL instead
  // of asking the factory for a provider.
  auto base = std::make_shared<OpenAIAPIService>(store, platform::HttpClient::make(),
                                                 "/nonexistent", server->baseUrl());

  // Search is off and the backend is ondrelExtension, so the DeepSeek case is ruled out by its
  // first check and the server should see just the chat request.
  TurnRequestConfiguration configuration{"openai:gpt-6-sol",
                                         "none",
                                         AIWebSearchMode::off,
                                         AIWebSearchBackend::ondrelExtension,
                                         "",
                                         false};
  platform::WallTime date{std::chrono::seconds(1767268800)};
  auto prepared =
      makePreparedStreamRequest(configuration, AIProvider::openAIAPI,
                                turnModelInput(configuration, "Say hello", {}, {}, date, "en_US"),
                                {}, {}, std::nullopt, date, *defaults);
  // The stack inputs take a raw pointer to this local. Declared before the stack, it is destroyed
  // after it.
  auto caches = WebFetchCaches::over(nullptr, nullptr, nullptr);
  // Designated initialisers must keep the order of the struct's fields. http and pageReader are
  // left null, which exercises the fallbacks to the shared client and to a new
  // WebPageContentFetcher.
  auto stack = makeTurnProviderStack(prepared, {.provider = AIProvider::openAIAPI,
                                                .webSearchQuery = "Say hello",
                                                .userDefaults = defaults,
                                                .credentials = store,
                                                .caches = &caches,
                                                .baseProvider = base});
  // The web search gets a page reader of the turn's own and whether the turn is private.
  auto fetchCoordinator = std::dynamic_pointer_cast<WebFetchCoordinator>(stack);
  ASSERT_TRUE(fetchCoordinator);
  // Steps one layer inwards: the fetch coordinator's base provider should be the search
  // coordinator.
  auto searchCoordinator =
      std::dynamic_pointer_cast<WebSearchCoordinator>(fetchCoordinator->baseProvider());
  ASSERT_TRUE(searchCoordinator);
  EXPECT_TRUE(
      std::dynamic_pointer_cast<WebPageContentFetcher>(searchCoordinator->pageContentFetcher()));
  EXPECT_EQ(searchCoordinator->hasPrivateContext(), prepared.hasPrivateWebSearchContext);
  // The wait is bounded, so a stream that does not end within 30 seconds cannot hang the test run.
  auto consumed =
      env.wait(testing::consumeStream(stack->stream(prepared.request)), std::chrono::seconds(30));
  ASSERT_FALSE(consumed.failure);
  std::string answer;
  for (const auto& event : consumed.events)
    if (auto delta = event.as<AIStreamEvent::AssistantMessageDelta>()) answer += delta->text;
  // The server sends "Hel" and "lo" as separate pieces; joined in order they must give "Hello",
  // with nothing lost or doubled by the two coordinators.
  EXPECT_EQ(answer, "Hello");
  auto requests = server->http().requests();
  // One request means that no layer added a model call. The count is asserted before the body at
  // index 0 is read.
  ASSERT_EQ(requests.size(), 1u);
  // The app's instructions and the user's question must both reach the request body, which ties
  // the model input to what is sent.
  EXPECT_NE(requests[0].body.find("You are Ondrel's read-only AI agent for Apple Notes."),
            std::string::npos);
  EXPECT_NE(requests[0].body.find("Say hello"), std::string::npos);
}

}  // namespace
}  // namespace ondrel
