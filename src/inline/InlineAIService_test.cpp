/*
 * Drives the inline AI service and the presentation resolver with fake providers on a clock the
 * tests advance themselves. The fixture builds a service from an in-memory settings store, a fixed
 * model list and a factory that hands back the test's own provider, so a test can read afterwards
 * both what was stored and what was requested. Streams are drained into a record of their
 * snapshots and closing error. Tests of timing first let the started tasks run until idle, then
 * advance the clock, then wait for the result.
 */
#include "inline/InlineAIService.h"

#include <gtest/gtest.h>

#include "ai/core/AIStreamTestSupport.h"
#include "ai/core/models/AIModelIdentifier.h"
#include "ai/core/models/ProviderSettings.h"
#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using platform::TestEnvironment;
using Policy = InlineAIPresentationPolicy;

// The parse result goes into the request whether or not parsing succeeded, so a malformed skill
// text gives a request that carries the failure, which the service reports later through its
// stream.
InlineAIRequest requestFor(std::string selection, std::string skillText,
                           AISourceContext source = AISourceContext::note("Trip")) {
  Skill skill{"skill-1", "Fix grammar", std::move(skillText), std::nullopt};
  auto document = SkillDocumentParser::parse(skill);
  return InlineAIRequest{std::move(selection), std::move(source), std::nullopt, skill, document};
}

// A provider that sends each event after its delay on the runtime clock.
class TimedProvider final : public AIStreamProvider {
 public:
  std::vector<std::pair<platform::Duration, AIStreamEvent>> events;
  std::vector<AIStreamRequest> requests;
  AIEventStream stream(AIStreamRequest request) override {
    requests.push_back(request);
    // The events are copied into the closure, so a running stream does not depend on the
    // provider's own vector staying unchanged.
    return makeProviderStream([events = events](AIEventContinuation out) -> platform::Task<void> {
      for (const auto& [delay, event] : events) {
        // Each delay counts from the event before it, not from the start of the stream: delays of
        // 0, 3 and 3 ms send at 0, 3 and 6 ms.
        if (delay > platform::Duration::zero()) co_await platform::sleepFor(delay);
        out.yield(event);
      }
      out.yield(AIStreamEvent::completed());
    });
  }
};

struct Collected {
  std::vector<InlineAIStreamSnapshot> snapshots;
  std::exception_ptr error;
};

// Snapshots received before a failure are kept beside it, so a test can check both. The exception
// is stored instead of leaving the coroutine.
platform::Task<Collected> collect(InlineAISnapshotStream stream) {
  Collected collected;
  try {
    while (auto snapshot = co_await stream.next()) collected.snapshots.push_back(*snapshot);
  } catch (...) {
    collected.error = std::current_exception();
  }
  co_return collected;
}

class InlineAIServiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<InlineAIService> service(std::shared_ptr<AIStreamProvider> provider,
                                           std::vector<std::string> models = {"gpt-6-luna"}) {
    // The provider of each listed model is switched on in the settings too, so that the settings
    // agree with the injected model list. An empty list leaves them untouched.
    for (const auto& model : models) {
      if (auto key = providerEnabledKey(providerForModelID(model)))
        defaults->set(std::string(*key), true);
    }
    InlineAIService::Options options;
    options.userDefaults = defaults;
    options.providerFactory = [provider](AIProvider) { return provider; };
    options.availableModels = [models] { return models; };
    return InlineAIService::create(std::move(options));
  }

  TestEnvironment env;
  std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
};

TEST_F(InlineAIServiceTest, PromptOfAnEditSkillIsTheBasePromptAndTheEditRules) {
  auto request = requestFor("  teh cat\n", "---\npresentation: Edit\n---\nFix the grammar.  ");
  ASSERT_TRUE(request.skillDocument);
  EXPECT_EQ(request.skillDocument->metadata.presentation, Policy::edit);
  const auto input = InlineAIService::makeModelInput(request, *request.skillDocument, Policy::edit);
  // The sizes pin the exact wording of the prompts. A change to the base prompt or to a rule set
  // has to change these numbers as well.
  EXPECT_EQ(input.appInstructions.size(), 793u);
  EXPECT_EQ(InlineAIService::basePrompt().size(), 498u);
  EXPECT_EQ(InlineAIService::outputRules(Policy::standalone).size(), 218u);
  EXPECT_EQ(InlineAIService::outputRules(Policy::automatic).size(), 745u);
  EXPECT_NE(input.appInstructions.find("anything.\nInline output rules:"), std::string::npos);
  ASSERT_EQ(input.taskInstructions.size(), 1u);
  EXPECT_EQ(input.taskInstructions[0].name, "Fix grammar");
  EXPECT_EQ(input.taskInstructions[0].content, "Fix the grammar.");
  ASSERT_EQ(input.referenceContext.size(), 2u);
  EXPECT_EQ(input.referenceContext[0].kind, ChatTurnInput::ReferenceBlock::Kind::note);
  EXPECT_EQ(input.referenceContext[0].content, "Note title:\nTrip");
  EXPECT_EQ(input.referenceContext[1].content, "  teh cat\n");  // unchanged
}

TEST_F(InlineAIServiceTest, SourceTexts) {
  EXPECT_EQ(InlineAIService::sourceContextText(AISourceContext::note(std::nullopt)),
            "Note title:\n(unknown)");
  // A title of blanks counts as missing, just like no title at all.
  EXPECT_EQ(InlineAIService::sourceContextText(AISourceContext::note("   ")),
            "Note title:\n(unknown)");
  // A blank bundle identifier drops the parentheses as well, and names are trimmed before they are
  // joined.
  EXPECT_EQ(InlineAIService::sourceContextText(AISourceContext::externalApp("Editor", " ")),
            "Source app:\nEditor");
  EXPECT_EQ(
      InlineAIService::sourceContextText(AISourceContext::externalApp(" Editor ", " com.x.e ")),
      "Source app:\nEditor (com.x.e)");
}

TEST_F(InlineAIServiceTest, DeltasAreThrottledToTheFirstAtOnceAndTheWholeTextAtTheEnd) {
  auto provider = std::make_shared<TimedProvider>();
  // The deltas arrive at 0, 3, 6, 9 and 12 ms, well inside one interval of 1/24 s (about 42 ms).
  // The first goes out at once, the reasoning and empty deltas add no text, and "lo" and " there"
  // reach the reader together in the closing snapshot: two snapshots in all.
  provider->events = {{0ms, AIStreamEvent::assistantMessageDelta("Hel")},
                      {3ms, AIStreamEvent::reasoningSummaryDelta("thinking")},
                      {3ms, AIStreamEvent::assistantMessageDelta("")},
                      {3ms, AIStreamEvent::assistantMessageDelta("lo")},
                      {3ms, AIStreamEvent::assistantMessageDelta(" there")}};
  auto request = requestFor("Helo", "---\npresentation: standalone\n---\nSay hello");
  auto task = platform::spawn([&]() -> platform::Task<Collected> {
    co_return co_await collect(service(provider)->stream(request));
  });
  env.runUntilIdle();
  env.advance(20ms);
  auto collected = env.wait(task);
  ASSERT_FALSE(collected.error);
  ASSERT_EQ(collected.snapshots.size(), 2u);
  EXPECT_EQ(collected.snapshots[0], (InlineAIStreamSnapshot{"Hel", Policy::standalone}));
  EXPECT_EQ(collected.snapshots[1], (InlineAIStreamSnapshot{"Hello there", Policy::standalone}));
  EXPECT_EQ(defaults->stringValue("InlineAIService.lastUsedModel"), "gpt-6-luna");
  ASSERT_EQ(provider->requests.size(), 1u);  // no classification for a declared skill
  // No effort was stored for the model, so this is the default.
  EXPECT_EQ(provider->requests[0].reasoningEffort, "medium");
}

TEST_F(InlineAIServiceTest, NoModelOrABrokenSkillEndsTheStreamWithTheirErrors) {
  auto provider = std::make_shared<TimedProvider>();
  auto failed = env.wait(collect(service(provider, {})->stream(requestFor("x", "y"))));
  ASSERT_TRUE(failed.error);
  try {
    std::rethrow_exception(failed.error);
  } catch (const InlineAIServiceError& error) {
    EXPECT_STREQ(error.what(), "Enable an AI provider in Settings first.");
  }
  // The metadata block is opened with --- and not closed, which the parser reports as incomplete.
  auto broken = env.wait(collect(service(provider)->stream(requestFor("x", "---\nname: x\n"))));
  ASSERT_TRUE(broken.error);
  try {
    std::rethrow_exception(broken.error);
  } catch (const SkillDocumentError& error) {
    EXPECT_STREQ(error.what(), "Skill metadata is incomplete.");
  }
  // The model is remembered although the skill failed to parse: the run without models could not
  // have stored it, so it comes from the second one.
  EXPECT_EQ(defaults->stringValue("InlineAIService.lastUsedModel"), "gpt-6-luna");
}

TEST_F(InlineAIServiceTest, ModelResolution) {
  auto s = service(std::make_shared<TimedProvider>());
  EXPECT_EQ(s->resolveModel({}, std::nullopt), "gpt-6-sol");
  // A preferred model that is not available gives way to the first of the list, while the next
  // check shows that the default model wins over that first place when it is available.
  EXPECT_EQ(s->resolveModel({"a", "b"}, "c"), "a");
  EXPECT_EQ(s->resolveModel({"a", "gpt-6-luna"}, std::nullopt), "gpt-6-luna");
  EXPECT_EQ(s->resolveModel({"a", "b"}, "b"), "b");
  // The sentinel stored as the selected model redirects the lookup to the last used one, so "b" is
  // chosen although "a" comes first.
  defaults->set("InlineAIService.selectedModel", "__lastUsedModel__");
  defaults->set("InlineAIService.lastUsedModel", "b");
  EXPECT_EQ(s->resolveModel({"a", "b"}, std::nullopt), "b");
}

TEST_F(InlineAIServiceTest, AnUndeclaredSkillIsClassifiedOnceAndUnclearAnswersAreNotKept) {
  int classifications = 0;
  std::string answer = "**Edit.**";
  InlineAIPresentationResolver resolver(
      2s, [&](auto, auto) -> platform::Task<std::optional<Policy>> {
        ++classifications;
        co_return InlineAIPresentationResolver::parsePolicyAnswer(answer);
      });
  Skill skill{"s", "Polish", "Polish it", std::nullopt};
  SkillDocument document{{}, "Polish it"};
  EXPECT_EQ(env.wait(resolver.resolve(skill, document, "m", "low", nullptr)), Policy::edit);
  EXPECT_EQ(env.wait(resolver.resolve(skill, document, "m", "low", nullptr)), Policy::edit);
  EXPECT_EQ(classifications, 1);
  // Changed instructions make the kept answer for the skill unusable. The new answer is a sentence
  // instead of a single policy word, so it parses to nothing, gives automatic and is not kept;
  // both calls classify, which takes the count from 1 to 3.
  document.instructions = "Polish it more";
  answer = "It is an edit";
  EXPECT_EQ(env.wait(resolver.resolve(skill, document, "m", "low", nullptr)), Policy::automatic);
  EXPECT_EQ(env.wait(resolver.resolve(skill, document, "m", "low", nullptr)), Policy::automatic);
  EXPECT_EQ(classifications, 3);
  document.metadata.presentation = Policy::standalone;
  EXPECT_EQ(env.wait(resolver.resolve(skill, document, "m", "low", nullptr)), Policy::standalone);
  EXPECT_EQ(classifications, 3);
}

TEST_F(InlineAIServiceTest, AClassificationThatTakesLongerThanTwoSecondsGivesAutomatic) {
  auto slow = std::make_shared<testing::ScriptedAIStreamProvider>(
      std::vector<AIStreamEvent>{AIStreamEvent::assistantMessageDelta("ed")}, nullptr, true);
  InlineAIPresentationResolver resolver(2s, &InlineAIPresentationResolver::defaultClassifier);
  auto task =
      resolver.resolve({"s", "T", "x", std::nullopt}, SkillDocument{{}, "x"}, "m", "low", slow);
  // The classification has to be under way before the clock moves, or the two seconds would pass
  // before its limit started to count.
  env.runUntilIdle();
  env.advance(2s);
  EXPECT_EQ(env.wait(task), Policy::automatic);
  // The result can be ready before the abandoned request has been wound down, so the remaining
  // work runs before the cancellation is checked.
  env.runUntilIdle();
  EXPECT_TRUE(slow->wasCancelled());
  const auto sent = InlineAIPresentationResolver::classificationRequest({"T", "x", "m", "low"});
  EXPECT_EQ(sent.input.referenceContext.at(0).kind,
            ChatTurnInput::ReferenceBlock::Kind::skillDefinition);
  EXPECT_TRUE(sent.transportRetryPolicy.delays.empty());
}

}  // namespace
}  // namespace ondrel
