/*
 * Checks the chat-completions message builders, the chunk readers and the error-body readers
 * against exact results. Messages are compared as whole values or as serialized JSON, so the order
 * of members and parts counts as much as their content. Encoders and attachment resolvers are
 * small lambdas that fail for chosen paths, which shows how the builders skip or pass on failures.
 * The stream tests fill and finish a stream first, then let a TestEnvironment run the task that
 * reads it.
 */
#include "ai/core/wire/ChatCompletionMessage.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using Part = ChatCompletionMessage::Content::Part;

// The fixed instructions give the system message something to render. The request is stored as
// given, so tests can pass blank text.
AIModelInput inputWith(std::string request) {
  AIModelInput input;
  input.appInstructions = "Be brief.";
  input.request = std::move(request);
  return input;
}

// Succeeds for the listed paths alone and puts the path into the URL, so an expected part shows
// which file it came from. The list is captured by copy because the encoder outlives this call.
ChatCompletionMessage::ImageEncoder encoderOf(std::vector<std::string> encodable) {
  return [encodable](const std::string& path) -> std::optional<std::string> {
    for (const auto& candidate : encodable) {
      if (candidate == path) return "data:image/png;base64," + path;
    }
    return std::nullopt;
  };
}

// The text must be a JSON object: the optional is dereferenced without a check.
JSONValue::Object parsed(std::string_view text) { return *parseJSONObject(text); }

TEST(ChatCompletionMessageTest, EncodesTextAsAStringAndPartsAsTypedObjects) {
  ChatCompletionMessage text{"system", {"Be brief."}};
  EXPECT_EQ(text.encoded().serialized(), R"({"role":"system","content":"Be brief."})");

  ChatCompletionMessage parts{"user",
                              {ChatCompletionMessage::Content::Parts{Part{Part::ImageURL{"data:x"}},
                                                                     Part{Part::Text{"Hi"}}}}};
  // Compared as text, so role must come before content and type before the payload of each part.
  EXPECT_EQ(parts.encoded().serialized(),
            R"({"role":"user","content":[{"type":"image_url","image_url":{"url":"data:x"}},)"
            R"({"type":"text","text":"Hi"}]})");
}

TEST(ChatCompletionMessageTest, BuildMessagesWrapsUsableHistoryInSystemAndUserMessages) {
  auto input = inputWith("Now?");
  auto bare = ChatCompletionMessage::buildMessages(input, {});
  ASSERT_EQ(bare.size(), 2u);
  // The expected text is rendered from the same input, so the test does not depend on the wording
  // of the instructions.
  EXPECT_EQ(bare[0], (ChatCompletionMessage{"system", {input.renderedInstructions()}}));
  EXPECT_EQ(bare[1], (ChatCompletionMessage{"user", {"Current Request:\nNow?"}}));

  // Four history entries add only two messages to the bare two: the context entry and the blank
  // assistant reply get none of their own, and " Hi " is trimmed to "Hi".
  auto messages =
      ChatCompletionMessage::buildMessages(input, {{ChatMessage::Role::context, "Selected note"},
                                                   {ChatMessage::Role::user, " Hi "},
                                                   {ChatMessage::Role::assistant, "  "},
                                                   {ChatMessage::Role::assistant, "Hello."}});
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1], (ChatCompletionMessage{"user", {"Hi"}}));
  EXPECT_EQ(messages[2], (ChatCompletionMessage{"assistant", {"Hello."}}));
}

TEST(ChatCompletionMessageTest, UserMessagePutsImagesBeforeTheTextAndFallsBackToText) {
  auto encoder = encoderOf({"a.png", "b.png"});
  const Part imageA{Part::ImageURL{"data:image/png;base64,a.png"}};
  const Part imageB{Part::ImageURL{"data:image/png;base64,b.png"}};
  using Parts = ChatCompletionMessage::Content::Parts;

  // x.pdf is not encodable and is left out, while a.png and b.png keep their order around the gap.
  auto withText = ChatCompletionMessage::userMessage(inputWith("Describe"),
                                                     {"a.png", "x.pdf", "b.png"}, encoder);
  EXPECT_EQ(withText,
            (ChatCompletionMessage{
                "user", {Parts{imageA, imageB, Part{Part::Text{"Current Request:\nDescribe"}}}}}));
  // A blank request adds no text part, so the images stand alone.
  EXPECT_EQ(ChatCompletionMessage::userMessage(inputWith(" "), {"a.png", "b.png"}, encoder),
            (ChatCompletionMessage{"user", {Parts{imageA, imageB}}}));
  // With neither image nor text the message is still built, and its content is the empty string
  // rather than an empty list of parts.
  EXPECT_EQ(ChatCompletionMessage::userMessage(inputWith(""), {"x.pdf"}, encoder),
            (ChatCompletionMessage{"user", {""}}));
}

TEST(ChatCompletionMessageTest, HistoryImagesComeFromImageAttachmentsThenImageKindAttachments) {
  ChatMessage message{ChatMessage::Role::user, "look"};
  // The second image resolves to no path and must vanish without stopping the ones after it.
  message.imageAttachments = {{"png", "img.png", 1}, {"png", "missing.png", 1}};
  ChatMessage::Attachment file{"f", ChatMessage::Attachment::Kind::file, "r.pdf", {}, "r.pdf", 1};
  ChatMessage::Attachment image{"i", ChatMessage::Attachment::Kind::image, "p.png", {}, "p.png", 1};
  message.attachments = {file, image};
  // The encoder would accept r.pdf too, so its absence from the result shows that attachments are
  // chosen by their kind and not by whether they can be encoded.
  auto parts = ChatCompletionMessage::historyMessages(
      message,
      [](const ChatMessage::ImageAttachment& a) -> std::optional<std::string> {
        if (a.relativePath == "missing.png") return std::nullopt;
        return a.relativePath;
      },
      [](const ChatMessage::Attachment& a) -> std::optional<std::string> { return a.relativePath; },
      encoderOf({"img.png", "p.png", "r.pdf"}));
  EXPECT_EQ(parts, (std::vector{Part{Part::ImageURL{"data:image/png;base64,img.png"}},
                                Part{Part::ImageURL{"data:image/png;base64,p.png"}}}));
}

TEST(ChatCompletionMessageTest, AttachmentPartsPassOnTheResolversFirstError) {
  ChatMessage::Attachment good{"a", ChatMessage::Attachment::Kind::file, "a", {}, "a.pdf", 1};
  ChatMessage::Attachment bad{"b", ChatMessage::Attachment::Kind::file, "b", {}, "b.pdf", 1};
  auto resolver = [](const ChatMessage::Attachment& a) -> std::optional<std::string> {
    if (a.id == "b") throw std::runtime_error("gone");
    return "/files/" + a.relativePath;
  };
  EXPECT_EQ(ChatCompletionMessage::attachmentParts({good}, resolver),
            (std::vector<std::string>{"/files/a.pdf"}));
  // The error in the middle discards the path already resolved before it: the caller gets the
  // exception, not a partial list.
  EXPECT_THROW(ChatCompletionMessage::attachmentParts({good, bad, good}, resolver),
               std::runtime_error);
}

TEST(ChatCompletionChunkTest, ReadersFollowTheFirstChoiceAndGiveNothingForWrongShapes) {
  // Both members are present with different texts, so a reader that took the wrong one would be
  // caught.
  auto chunk = parsed(R"({"choices":[{"delta":{"content":"Hi"},"message":{"content":"Full"}}]})");
  ASSERT_NE(ChatCompletionChunk::firstChoiceDelta(chunk), nullptr);
  EXPECT_EQ(ChatCompletionChunk::contentText(
                ChatCompletionChunk::firstChoiceDelta(chunk)->find("content")),
            "Hi");
  EXPECT_EQ(ChatCompletionChunk::contentText(
                ChatCompletionChunk::firstChoiceMessage(chunk)->find("content")),
            "Full");

  // The shapes are an empty array, an object in place of the array, no choices at all, and a
  // choice whose delta is a string.
  for (const char* text :
       {R"({"choices":[]})", R"({"choices":{}})", R"({})", R"({"choices":[{"delta":"text"}]})"}) {
    auto object = parsed(text);
    EXPECT_EQ(ChatCompletionChunk::firstChoiceDelta(object), nullptr) << text;
    EXPECT_EQ(ChatCompletionChunk::firstChoiceMessage(object), nullptr) << text;
  }
  EXPECT_EQ(ChatCompletionChunk::firstChoice(parsed(R"({"choices":[]})")), nullptr);
}

// Parts without a string "text" are passed over, so "a", an image, "b" and the number 3 join to
// "ab". An empty array gives empty text while null and 42 give nothing, so callers that need real
// text must test for both.
TEST(ChatCompletionChunkTest, ContentTextJoinsStringTextMembersOfAnArray) {
  struct Case {
    const char* json;
    std::optional<std::string> text;
  } cases[] = {
      {R"({"c":"plain"})", "plain"},
      {R"({"c":[{"text":"a"},{"type":"image"},{"text":"b"},{"text":3}]})", "ab"},
      {R"({"c":[]})", ""},
      {R"({"c":null})", std::nullopt},
      {R"({"c":42})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto object = parsed(c.json);
    EXPECT_EQ(ChatCompletionChunk::contentText(object.find("c")), c.text) << c.json;
  }
  // Null is accepted, so the result of a failed find can be passed straight in.
  EXPECT_EQ(ChatCompletionChunk::contentText(nullptr), std::nullopt);
}

// An "error" that is a plain string, or an object without a message, falls back to the whole body.
// An empty body stays empty; only the bytes FF FE, which never occur in UTF-8, lead to "Unknown
// error".
TEST(ChatCompletionAPIErrorResponseTest, MessageTakesErrorMessageElseBodyElseUnknownError) {
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {R"({"error":{"message":"Invalid key","code":401},"id":1})", "Invalid key"},
      {R"({"error":"Invalid key"})", R"({"error":"Invalid key"})"},
      {R"({"error":{"code":401}})", R"({"error":{"code":401}})"},
      {"Bad Gateway", "Bad Gateway"},
      {"", ""},
      {"\xFF\xFE bad", "Unknown error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChatCompletionAPIErrorResponse::message(c.body), c.message) << c.body;
  }
}

// The limit is one byte above kMaximumErrorBodyBytes. The body has 21 + 20,000 bytes and arrives
// as 100 and 19,921, so the cut falls inside the second piece, after 16,285 of its bytes. The JSON
// is never closed, so the raw text is what comes back.
TEST(ChatCompletionAPIErrorResponseTest, ReadMessageKeepsAtMost16385BytesOfAFailedStream) {
  platform::TestEnvironment env;
  auto [bytes, continuation] = platform::makeThrowingStream<std::string>();
  const std::string body = R"({"error":{"message":")" + std::string(20'000, 'x');
  continuation.yield(body.substr(0, 100));
  continuation.yield(body.substr(100));
  continuation.finish();
  auto text = env.wait(ChatCompletionAPIErrorResponse::readMessage(std::move(bytes)));
  EXPECT_EQ(text, body.substr(0, 16'385));
}

// Text that arrived before the failure is not returned as a message; the exception comes out where
// the task is awaited.
TEST(ChatCompletionAPIErrorResponseTest, ReadMessagePassesOnTheStreamsReadError) {
  platform::TestEnvironment env;
  auto [bytes, continuation] = platform::makeThrowingStream<std::string>();
  continuation.yield("partial");
  continuation.finish(std::runtime_error("connection lost"));
  auto task = ChatCompletionAPIErrorResponse::readMessage(std::move(bytes));
  EXPECT_THROW(env.wait(task), std::runtime_error);
}

}  // namespace
}  // namespace ondrel
