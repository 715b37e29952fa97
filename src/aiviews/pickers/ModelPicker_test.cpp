#include <gtest/gtest.h>

#include <chrono>

#include "ai/core/models/ProviderSettings.h"
#include "aiviews/pickers/ModelPickerDetails.h"
#include "aiviews/pickers/ModelPickerList.h"
#include "aiviews/pickers/ModelPickerSection.h"
#include "platform/async/TestEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> ids(const std::vector<ModelPickerSection>& sections) {
  std::vector<std::string> result;
  for (const auto& s : sections) result.push_back(s.id);
  return result;
}

TEST(ModelPickerSectionTest, ModelsAreGroupedByProviderAndEndpointInFirstSeenOrder) {
  auto defaults = platform::UserDefaults::inMemory();
  saveCustomOpenAIProviders({{"lab", "Lab box", "http://127.0.0.1:8080", {"m"}, true},
                             {"home", "", "http://127.0.0.1:9090", {"m"}, true}},
                            *defaults);
  auto sections = ModelPickerSection::sections(
      {"openai:gpt-4.1", "deepseek:deepseek-chat", "openai:gpt-4.1-mini", "custom-openai:lab:m",
       "custom-openai:gone:m", "custom-openai:home:m", "custom-openai:", "deepseek:deepseek-chat"},
      *defaults);
  EXPECT_EQ(ids(sections), (std::vector<std::string>{"openAIAPI", "deepseek", "lab", "gone", "home",
                                                     "customOpenAI"}));
  EXPECT_EQ(sections[0].title, "OpenAI - OpenAI API");
  EXPECT_EQ(sections[0].models,
            (std::vector<std::string>{"openai:gpt-4.1", "openai:gpt-4.1-mini"}));
  EXPECT_EQ(sections[1].models.size(), 2u);  // a repeated model stays repeated
  EXPECT_EQ(sections[2].title, "Lab box");
  EXPECT_EQ(sections[3].title, "Custom - OpenAI-compatible API");
  EXPECT_EQ(sections[4].title, "");  // shown without a header
  EXPECT_TRUE(ModelPickerSection::sections({}, *defaults).empty());
}

TEST(ModelPickerSectionTest, TheSearchMatchesNamesApiNamesAndSectionTitles) {
  std::vector<ModelPickerSection> sections{
      {"openRouter",
       "OpenRouter - OpenRouter API",
       "openrouter",
       {"openrouter:acme/zeta-9b"},
       {{"openrouter:acme/zeta-9b", "Zeta"}}},
      {"deepseek",
       "DeepSeek - DeepSeek API",
       "deepseek",
       {"deepseek:deepseek-chat", "deepseek:deepseek-reasoner"},
       {}},
  };
  struct Case {
    std::string query;
    std::vector<std::string> models;
  } cases[] = {
      {"   ", {"openrouter:acme/zeta-9b", "deepseek:deepseek-chat", "deepseek:deepseek-reasoner"}},
      {"ZETA", {"openrouter:acme/zeta-9b"}},
      {"acme/", {"openrouter:acme/zeta-9b"}},  // the name behind the provider prefix
      {"deepseek api", {"deepseek:deepseek-chat", "deepseek:deepseek-reasoner"}},
      {"nothing like it", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> models;
    for (const auto& s : filteredSections(sections, c.query))
      models.insert(models.end(), s.models.begin(), s.models.end());
    EXPECT_EQ(models, c.models) << c.query;
  }
}

TEST(ModelPickerDetailsTest, TokenLimitsReadAsTheirUsualSizes) {
  struct Case {
    std::optional<std::int64_t> n;
    std::string text;
  } cases[] = {{std::nullopt, "\u2014"}, {400, "400 tokens"},     {999, "999 tokens"},
               {1000, "1K tokens"},      {8192, "8K tokens"},     {32768, "32K tokens"},
               {128000, "128K tokens"},  {131072, "128K tokens"}, {200000, "200K tokens"},
               {999999, "1000K tokens"}, {1000000, "1M tokens"},  {1048576, "1M tokens"},
               {1500000, "2M tokens"}};
  for (const auto& c : cases) EXPECT_EQ(tokenLimitText(c.n), c.text);
}

struct Catalogue {
  int calls = 0;
  bool fails = false;
};

platform::Task<OpenRouterLimitRefresher::Catalogue> fetchFrom(std::shared_ptr<Catalogue> c) {
  ++c->calls;
  co_await platform::sleepFor(10ms);
  if (c->fails) throw std::runtime_error("offline");
  co_return OpenRouterLimitRefresher::Catalogue{{"acme/known", {200000, 8192}}};
}

TEST(ModelPickerDetailsTest, ACatalogueThatCannotDescribeAModelIsNotDownloadedOnEveryHover) {
  platform::TestEnvironment env;
  auto defaults = platform::UserDefaults::inMemory();
  auto catalogue = std::make_shared<Catalogue>();
  auto refresher = OpenRouterLimitRefresher::create([catalogue] { return fetchFrom(catalogue); },
                                                    defaults, 5min);
  // Two details views at once share one download.
  auto first = refresher->refresh("openrouter:acme/unknown");
  auto second = refresher->refresh("openrouter:acme/known");
  env.advance(10ms);
  EXPECT_FALSE(env.wait(first));
  EXPECT_TRUE(env.wait(second));
  EXPECT_EQ(catalogue->calls, 1);
  EXPECT_EQ(modelLimits("openrouter:acme/known", *defaults).contextLimitTokens, 200000);

  // Hovering the model the catalogue does not know again and again downloads nothing more…
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(env.wait(refresher->refresh("openrouter:acme/unknown")));
  EXPECT_EQ(catalogue->calls, 1);
  // …until the delay has passed; a failure waits the same delay.
  env.advance(5min);
  catalogue->fails = true;
  auto retry = refresher->refresh("openrouter:acme/unknown");
  env.advance(10ms);
  EXPECT_FALSE(env.wait(retry));
  EXPECT_EQ(catalogue->calls, 2);
  EXPECT_FALSE(env.wait(refresher->refresh("openrouter:acme/other")));
  EXPECT_EQ(catalogue->calls, 2);
  // Other providers' models and described models never download.
  env.advance(5min);
  EXPECT_FALSE(env.wait(refresher->refresh("deepseek:deepseek-chat")));
  EXPECT_FALSE(env.wait(refresher->refresh("openrouter:acme/known")));
  EXPECT_EQ(catalogue->calls, 2);
}

std::vector<ModelPickerSection> sampleSections() {
  return {{"deepseek", "DeepSeek", "deepseek", {"deepseek:a", "deepseek:b"}, {}},
          {"zai", "GLM", "glm", {"zai:c"}, {}}};
}

TEST(ModelPickerListTest, TheHighlightFollowsTheSelectionAndWrapsAround) {
  platform::TestEnvironment env;
  auto state = ModelPickerListState::create();
  std::vector<std::string> previews;
  state->sections = sampleSections();
  state->selectedModel = "deepseek:b";
  state->onPreviewModel = [&](const std::string& m) { previews.push_back(m); };
  state->pointerLocation = [] { return platform::Point{0, 0}; };
  state->syncHighlight();
  EXPECT_EQ(state->highlightedModel.peek(), std::optional<std::string>("deepseek:b"));
  state->moveHighlight(1);
  state->moveHighlight(1);  // from the last row to the first
  EXPECT_EQ(state->highlightedModel.peek(), std::optional<std::string>("deepseek:a"));
  state->moveHighlight(-1);
  EXPECT_EQ(state->highlightedModel.peek(), std::optional<std::string>("zai:c"));
  EXPECT_EQ(previews, (std::vector<std::string>{"deepseek:b", "zai:c", "deepseek:a", "zai:c"}));

  state->searchText.set("nothing");
  state->syncHighlight();
  EXPECT_FALSE(state->highlightedModel.peek());
  state->moveHighlight(1);
  EXPECT_FALSE(state->highlightedModel.peek());
}

TEST(ModelPickerListTest, SidewaysTravelPreviewsARowOnlyAfterItRests) {
  platform::TestEnvironment env;
  auto state = ModelPickerListState::create();
  platform::Point pointer{100, 100};
  std::vector<std::string> previews;
  state->sections = sampleSections();
  state->selectedModel = "deepseek:a";
  state->onPreviewModel = [&](const std::string& m) { previews.push_back(m); };
  state->pointerLocation = [&] { return pointer; };
  state->syncHighlight();  // previews a, ignores hovers near (100, 100)
  state->hover("deepseek:b", {101, 101});
  EXPECT_EQ(previews.size(), 1u);  // the list moved under a still pointer
  EXPECT_EQ(state->hoveredModel.peek(), std::optional<std::string>("deepseek:b"));

  state->hover("deepseek:b", {100, 110});  // moving down: at once
  EXPECT_EQ(previews.back(), "deepseek:b");
  pointer = {140, 130};
  state->hover("zai:c", pointer);  // 40 points sideways: waits
  EXPECT_EQ(previews.back(), "deepseek:b");
  env.advance(160ms);
  EXPECT_EQ(previews.back(), "zai:c");

  pointer = {100, 140};
  state->hover("deepseek:a", pointer);
  EXPECT_EQ(previews.back(), "zai:c");
  pointer = {100, 200};  // moved on before the delay ended
  env.advance(160ms);
  EXPECT_EQ(previews.back(), "zai:c");
  EXPECT_EQ(state->highlightedModel.peek(), std::optional<std::string>("deepseek:a"));
}

TEST(ModelPickerListTest, TheListFiltersChoosesAndOffersTheReasoningEdit) {
  platform::TestEnvironment env;
  auto state = ModelPickerListState::create();
  state->pointerLocation = [] { return platform::Point{}; };
  std::vector<std::string> chosen, edited;
  auto content = std::make_shared<ModelPickerPopoverContent>();
  content->sections = {
      {"openAIAPI", "OpenAI - OpenAI API", "openai", {"openai:gpt-5", "openai:gpt-4.1"}, {}},
      {"deepseek", "DeepSeek - DeepSeek API", "deepseek", {"deepseek:deepseek-chat"}, {}}};
  content->selectedModel = "openai:gpt-4.1";
  content->onSelect = [&](const std::string& m) { chosen.push_back(m); };
  content->onEditReasoning = [&](const std::string& m) { edited.push_back(m); };
  content->state = state;
  auto host = std::make_shared<ui::HostingView>(
      std::make_shared<ui::FunctionView>([content](ui::ViewContext&) { return content->node(); }));
  ui::ViewTester tester(*host, env);
  tester.settle();
  EXPECT_TRUE(tester.exists(ui::NodeQuery::id("model.deepseek:deepseek-chat")));
  tester.type(ui::NodeQuery::id("modelSearch"), "gpt");
  EXPECT_FALSE(tester.exists(ui::NodeQuery::id("model.deepseek:deepseek-chat")));
  EXPECT_EQ(state->highlightedModel.peek(), std::optional<std::string>("openai:gpt-4.1"));
  tester.pressKey(platform::KeyCode::kDownArrow);
  tester.pressKey(platform::KeyCode::kReturn);
  EXPECT_EQ(chosen, (std::vector<std::string>{"openai:gpt-5"}));

  tester.hover(ui::NodeQuery::id("model.openai:gpt-5"));
  ASSERT_TRUE(tester.exists(ui::NodeQuery::id("edit.openai:gpt-5")));
  tester.tap(ui::NodeQuery::id("edit.openai:gpt-5"));
  EXPECT_EQ(edited, (std::vector<std::string>{"openai:gpt-5"}));
  EXPECT_EQ(chosen.size(), 1u);  // the accessory does not select

  tester.type(ui::NodeQuery::id("modelSearch"), "zzz");
  EXPECT_TRUE(tester.exists(ui::NodeQuery::id("noMatchingModels")));
}

}  // namespace
}  // namespace ondrel
