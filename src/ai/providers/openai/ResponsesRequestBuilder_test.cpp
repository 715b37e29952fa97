#include <gtest/gtest.h>

#include <fstream>

#include "ai/providers/openai/ChatGPTResponsesAIService.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using Service = ChatGPTResponsesAIService;

ChatGPTResponsesRequestBody build(const AIStreamRequest& request, bool notesTool = false,
                                  Service::ImageLocator images = nullptr) {
  ChatGPTResponsesTool notes{"function", "query_notes", "Search notes",
                             ChatGPTResponsesTool::FunctionParameters{}};
  return Service::makeResponsesRequestBody(
      request, images, nullptr, true, notesTool,
      [](const Service::FilePath& path, Service::Budget& budget) {
        return Service::attachmentContentPart(path, budget);
      },
      notes);
}

AIStreamRequest baseRequest() {
  AIStreamRequest request;
  request.input.appInstructions = "Be brief.";
  request.input.request = "Hello";
  request.model = "gpt-5.5";
  request.reasoningEffort = "";
  return request;
}

JSONValue json(std::string_view text) { return parseJSON(text).value(); }

TEST(ResponsesRequestBuilderTest, BodiesMatchTheExpectedJSONForEachOptionSet) {
  struct Case {
    std::string name;
    std::function<void(AIStreamRequest&)> setup;
    bool notesTool;
    std::string expectedTools;  // "" means no "tools" key
    std::string toolChoice;
    bool parallel;
    std::string include;
  };
  const std::vector<Case> cases = {
      {"no tools", [](AIStreamRequest&) {}, false, "", "auto", false, "[]"},
      {"images only", [](AIStreamRequest& r) { r.allowsGeneratedImages = true; }, false,
       R"([{"type":"image_generation"}])", "auto", true, "[]"},
      {"search auto",
       [](AIStreamRequest& r) {
         r.webSearchMode = AIWebSearchMode::autoMode;
         r.allowsGeneratedImages = true;
       },
       false, R"([{"type":"web_search"},{"type":"image_generation"}])", "auto", true,
       R"(["web_search_call.action.sources","web_search_call.results"])"},
      {"search on refuses notes and images",
       [](AIStreamRequest& r) {
         r.webSearchMode = AIWebSearchMode::on;
         r.allowsGeneratedImages = true;
         r.allowsLocalNotesQuery = true;
       },
       true, R"([{"type":"web_search"}])", "required", true,
       R"(["web_search_call.action.sources","web_search_call.results"])"},
      {"search auto with notes",
       [](AIStreamRequest& r) {
         r.webSearchMode = AIWebSearchMode::autoMode;
         r.allowsLocalNotesQuery = true;
       },
       true,
       R"([{"type":"web_search"},{"type":"function","name":"query_notes","description":"Search notes",)"
       R"("parameters":{"type":"object","properties":{},"required":[],"additionalProperties":false}}])",
       "auto", false, R"(["web_search_call.action.sources","web_search_call.results"])"},
  };
  for (const auto& c : cases) {
    AIStreamRequest request = baseRequest();
    c.setup(request);
    JSONValue body = build(request, c.notesTool).toJSON();
    const auto* object = body.asObject();
    if (c.expectedTools.empty()) {
      EXPECT_FALSE(object->contains("tools")) << c.name;
    } else {
      EXPECT_EQ(*body["tools"], json(c.expectedTools)) << c.name;
    }
    EXPECT_EQ(*body["tool_choice"], JSONValue(c.toolChoice)) << c.name;
    EXPECT_EQ(*body["parallel_tool_calls"], JSONValue(c.parallel)) << c.name;
    EXPECT_EQ(*body["include"], json(c.include)) << c.name;
  }
}

TEST(ResponsesRequestBuilderTest, PlainTurnWithHistoryReplay) {
  AIStreamRequest request = baseRequest();
  request.model = "gpt-5.5";
  request.resumeThreadID = "thread-9";
  ChatMessage context{ChatMessage::Role::context, "Ignored"};
  ChatMessage user{ChatMessage::Role::user, "Earlier question"};
  ChatMessage replayed{ChatMessage::Role::assistant, "Earlier answer"};
  replayed.providerResponseItems = {
      {AIProvider::codex, json(R"({"type":"reasoning","id":"rs_1","summary":[]})")}};
  ChatMessage foreign{ChatMessage::Role::assistant, "Other answer"};
  foreign.providerResponseItems = {{AIProvider::xaiAccount, json(R"({"type":"message"})")}};
  request.history = {context, user, replayed, foreign};
  JSONValue body = build(request).toJSON();
  // Instructions carry line breaks: compare them apart.
  EXPECT_EQ(*body["instructions"]->asString(), request.input.renderedInstructions());
  JSONValue::Object withoutInstructions = *body.asObject();
  withoutInstructions.erase("instructions");
  JSONValue::Object expectedObject = *parseJSON(R"({
    "model":"gpt-5.5","store":false,"stream":true,
    "input":[
      {"role":"user","content":[{"type":"input_text","text":"Earlier question"}]},
      {"type":"reasoning","id":"rs_1","summary":[]},
      {"role":"assistant","content":[{"type":"output_text","text":"Other answer"}]},
      {"role":"user","content":[{"type":"input_text","text":"Current Request:\nHello"}]}],
    "text":{"verbosity":"low"},"include":[],"tool_choice":"auto","parallel_tool_calls":false,
    "prompt_cache_key":"thread-9"})")
                                          ->asObject();
  EXPECT_EQ(JSONValue(withoutInstructions), JSONValue(expectedObject))
      << JSONValue(withoutInstructions).serialized();
}

TEST(ResponsesRequestBuilderTest, AttachmentsAndEarlierImages) {
  testing::TemporaryDirectory dir;
  auto write = [&](std::string name, std::size_t size) {
    auto path = dir.path() / name;
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path;
  };
  auto pdf = write("notes.pdf", 3);
  auto png = write("image.png", 3);
  AIStreamRequest request = baseRequest();
  request.attachments = {pdf.string()};
  ChatMessage answer{ChatMessage::Role::assistant, "Here it is"};
  answer.imageAttachments = {{"png", "image.png", 3}};
  request.history = {answer};
  auto body = build(request, false, [&](const ChatMessage::ImageAttachment& image) {
    return std::optional(dir.path() / image.relativePath);
  });
  JSONValue input = toJSON(body.input);
  EXPECT_EQ(input, json(R"([
    {"role":"assistant","content":[{"type":"output_text","text":"Here it is"}]},
    {"role":"user","content":[{"type":"input_text","text":"Previous assistant-generated image:"},
      {"type":"input_image","image_url":"data:image/png;base64,eHh4","detail":"auto"}]},
    {"role":"user","content":[
      {"type":"input_file","file_data":"data:application/pdf;base64,eHh4","filename":"notes.pdf"},
      {"type":"input_text","text":"Current Request:\nHello"}]}])"));

  auto big = write("big.bin", 10'000'000);
  auto big2 = write("big2.bin", 10'000'000);
  request.attachments = {big.string(), big2.string()};
  try {
    build(request);
    FAIL() << "expected attachmentTooLarge";
  } catch (const ChatGPTResponsesAIServiceError& error) {
    EXPECT_EQ(error, ChatGPTResponsesAIServiceError::attachmentTooLarge("big2.bin"));
    EXPECT_STREQ(error.what(),
                 "\"big2.bin\" is too large to send. Remove it or choose a smaller file.");
  }
}

TEST(ResponsesOptionsTest, ReasoningChoices) {
  EXPECT_EQ(Service::reasoning(" None ", "openai:gpt-6-sol"),
            (ChatGPTResponsesReasoning{"none", std::nullopt}));
  EXPECT_EQ(ChatGPTResponsesReasoning({"low"}).toJSON(), json(R"({"effort":"low"})"));
}

TEST(ResponsesOptionsTest, FollowUpBodyDropsTheNotesToolAndItemIDs) {
  ChatGPTResponsesRequestBody body;
  body.tools = std::vector<ChatGPTResponsesTool>{ChatGPTResponsesTool::webSearch(),
                                                 ChatGPTResponsesTool{"function", "query_notes"}};
  std::vector<AIProviderResponseItem> outputs = {
      {AIProvider::codex, json(R"({"id":"fc_1","type":"function_call","call_id":"c1"})")},
      {AIProvider::codex, json(R"([1,2])")}};
  std::vector<AIProviderResponseItem> toolOutputs = {
      {AIProvider::codex, json(R"({"type":"function_call_output","call_id":"c1","output":"x"})")}};
  auto next = Service::notesToolFollowUpBody(body, outputs, toolOutputs, false);
  EXPECT_EQ(toJSON(*next.tools), json(R"([{"type":"web_search"}])"));
  EXPECT_TRUE(next.parallelToolCalls);
  EXPECT_EQ(toJSON(next.input),
            json(R"([{"type":"function_call","call_id":"c1"},[1,2],)"
                 R"({"type":"function_call_output","call_id":"c1","output":"x"}])"));
  auto kept = Service::notesToolFollowUpBody(body, {}, {}, true);
  EXPECT_FALSE(kept.parallelToolCalls);
  ChatGPTResponsesRequestBody notesOnly;
  notesOnly.tools =
      std::vector<ChatGPTResponsesTool>{ChatGPTResponsesTool{"function", "query_notes"}};
  auto none = Service::notesToolFollowUpBody(notesOnly, {}, {}, false);
  EXPECT_FALSE(none.tools);
  EXPECT_FALSE(none.toJSON().asObject()->contains("tools"));
}

}  // namespace
}  // namespace ondrel
