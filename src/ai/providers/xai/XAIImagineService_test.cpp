/*
 * Runs the image service against a loopback HTTP server that plays back scripted replies, so a
 * test sees both the result and the exact requests sent. The fixture joins the server, an account
 * whose token changes on refresh, and a test environment that drives the coroutine until it
 * finishes. Replies must be enqueued before the call that consumes them, and they are used in the
 * order they were queued. The decoding test at the end needs no server and feeds bodies straight
 * to decodeImages.
 */
#include "ai/providers/xai/XAIImagineService.h"

#include <gtest/gtest.h>

#include <atomic>

#include "ai/core/wire/JSONValue.h"
#include "platform/Crypto.h"
#include "platform/async/TestEnvironment.h"
#include "testing/LoopbackHttpServer.h"

namespace ondrel {
namespace {

using Kind = XAIImagineServiceError::Kind;

const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
// The length is passed because the bytes include zeros, which would otherwise end the string
// early.
const std::string kWebP = std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16);

// Tokens of a signed-in account: "first" until the server rejects it, then "second".
class RotatingTokens final : public XAIAccessTokenProviding {
 public:
  // The surrounding blanks are deliberate: the header must read "Bearer first", while the refresh
  // must be given the token exactly as it came from here.
  platform::Task<std::string> validAccessToken() override { co_return std::string(" first \n"); }
  platform::Task<std::string> refreshAccessToken(std::string rejected) override {
    ++refreshes;
    lastRejected = rejected;
    co_return std::string("second");
  }
  std::atomic<int> refreshes = 0;
  std::string lastRejected;
};

// Wraps each text as it stands in a "b64_json" entry and keeps the order, so a test can also pass
// broken base64.
std::string imagesBody(std::initializer_list<std::string> encoded) {
  JSONValue::Array data;
  for (const auto& text : encoded) data.push_back(JSONValue::object({{"b64_json", text}}));
  return JSONValue::object({{"data", JSONValue(std::move(data))}}).serialized();
}

class ImagineServiceTest : public ::testing::Test {
 protected:
  // Runs one request to its end and returns the service error, or none when it succeeds. An
  // exception of another type is not caught and fails the test.
  std::optional<XAIImagineServiceError> failure(XAIImagineGenerateRequest request) {
    auto task = service.generateImages(std::move(request));
    env.runUntil([&] { return task.isDone(); });
    try {
      task.result();
    } catch (const XAIImagineServiceError& error) {
      return error;
    }
    return std::nullopt;
  }

  platform::TestEnvironment env;
  std::unique_ptr<testing::LoopbackHttpServer> server = testing::LoopbackHttpServer::start();
  std::shared_ptr<RotatingTokens> tokens = std::make_shared<RotatingTokens>();
  // Members are built in declaration order, so tokens and server must stay above the service that
  // uses them.
  XAIImagineService service{tokens, platform::HttpClient::make(), server->baseUrl()};
};

TEST_F(ImagineServiceTest, ARejectedTokenIsRefreshedOnceAndTheImagesComeBackInOrder) {
  server->enqueue("/v1/images/generations",
                  testing::ScriptedResponse::json(R"({"error":{"message":"expired"}})", 401));
  server->enqueue("/v1/images/generations",
                  testing::ScriptedResponse::json(
                      imagesBody({platform::base64Encode(kPNG),
                                  "data:image/webp;base64," + platform::base64Encode(kWebP)})));
  // The padded prompt must arrive trimmed, and the count of 9 must be sent as 4.
  auto images =
      env.wait(service.generateImages({"  a red fox \n", "grok-imagine-image-quality", 9}));
  EXPECT_EQ(images, (std::vector<XAIImagineImage>{{kPNG, "png"}, {kWebP, "webp"}}));
  EXPECT_EQ(tokens->refreshes, 1);
  EXPECT_EQ(tokens->lastRejected, " first \n");
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer first");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer second");
  EXPECT_EQ(parseJSON(requests[1].body).value(),
            JSONValue::object({{"model", "grok-imagine-image-quality"},
                               {"prompt", "a red fox"},
                               {"n", 4},
                               {"response_format", "b64_json"}}));
}

TEST_F(ImagineServiceTest, FailedStatusesCarryTheServersErrorText) {
  // Two refusals in a row: the single refresh is spent on the first, so the second one's text
  // becomes the error. The count of 0 is sent as 1.
  server->enqueue("/v1/images/generations", testing::ScriptedResponse::text("no", 401));
  server->enqueue("/v1/images/generations", testing::ScriptedResponse::text("still no", 401));
  EXPECT_EQ(failure({"fox", "m", 0, "16:9", "1k"}),
            XAIImagineServiceError::failed(401, "still no"));
  EXPECT_EQ(tokens->refreshes, 1);
  EXPECT_EQ(parseJSON(server->requests().back().body).value(),
            JSONValue::object({{"model", "m"},
                               {"prompt", "fox"},
                               {"n", 1},
                               {"aspect_ratio", "16:9"},
                               {"resolution", "1k"},
                               {"response_format", "b64_json"}}));

  server->enqueue("/v1/images/generations",
                  testing::ScriptedResponse::json(R"({"error":{"message":"boom"}})", 500));
  auto error = failure({"fox", "m", 1});
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "xAI Imagine returned status 500: boom");
  // These bytes are not valid UTF-8, so they cannot be quoted and the fixed text stands in for
  // them.
  server->enqueue("/v1/images/generations",
                  testing::ScriptedResponse::text(std::string("\xff\xfe", 2), 400));
  EXPECT_EQ(failure({"fox", "m", 1}), XAIImagineServiceError::failed(400, "Unknown error"));
}

TEST_F(ImagineServiceTest, BadPromptsAreRefusedBeforeAnythingIsSent) {
  EXPECT_EQ(failure({" \n ", "m", 1}), XAIImagineServiceError(Kind::emptyPrompt));
  EXPECT_EQ(failure({std::string(10'001, 'a'), "m", 1}),
            XAIImagineServiceError(Kind::promptTooLong));
  EXPECT_TRUE(server->requests().empty());
  server->enqueue("/v1/images/generations",
                  testing::ScriptedResponse::json(imagesBody({platform::base64Encode(kPNG)})));
  // Exactly 10,000 characters is still accepted; 10,001 above is the first length refused.
  EXPECT_EQ(failure({std::string(10'000, 'a'), "m", 1}), std::nullopt);
  XAIImagineService badURL{tokens, platform::HttpClient::make(), "not a url"};
  auto task = badURL.generateImages({"fox", "m", 1});
  env.runUntil([&] { return task.isDone(); });
  EXPECT_THROW(task.result(), XAIImagineServiceError);
}

TEST(ImagineDecodingTest, OnlyWholeAnswersOfKnownImageTypesAreAccepted) {
  std::string gif = "GIF89a-------";
  // In order: no images, no "data" key, a data URL without ";base64", an unsupported type, a WebP
  // header one byte short, one bad entry after two good ones, and a line break inside the base64.
  // The sixth shows that one bad image rejects the whole answer.
  std::vector<std::string> invalid = {
      R"({"data":[]})",
      R"({"images":[]})",
      imagesBody({"data:image/png," + platform::base64Encode(kPNG)}),
      imagesBody({platform::base64Encode(gif)}),
      imagesBody({platform::base64Encode(std::string("RIFF1234WEB", 11))}),
      imagesBody({platform::base64Encode(kPNG), platform::base64Encode(kPNG), "!!"}),
      imagesBody({platform::base64Encode(kPNG).insert(4, "\n")}),
  };
  for (const auto& body : invalid) {
    EXPECT_THROW(XAIImagineService::decodeImages(body), XAIImagineServiceError) << body;
  }
  EXPECT_EQ(XAIImagineService::decodeImages(
                imagesBody({platform::base64Encode(std::string("\xFF\xD8\xFF\xE0", 4))}))[0]
                .mimeSubtype,
            "jpeg");
}

}  // namespace
}  // namespace ondrel
