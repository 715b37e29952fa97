#pragma once
// A loopback server speaking the Anthropic Messages streaming format: message_start with usage,
// text, thinking and tool_use blocks whose input arrives as input_json_delta fragments,
// message_delta with the stop reason, message_stop; or an error event, or a cut-off stream.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/LoopbackHttpServer.h"

namespace ondrel::testing {

class AnthropicTestServer {
 public:
  static constexpr std::string_view kPath = "/v1/messages";

  struct ToolUse {
    std::string id;
    std::string name = "query_notes";
    std::string inputJSON;
  };

  struct Reply {
    std::string messageID = "msg_test";
    std::optional<std::string> thinking;
    std::vector<std::string> textPieces;
    std::vector<ToolUse> toolUses;
    std::size_t inputFragments = 3;
    std::string stopReason = "end_turn";
    std::int64_t inputTokens = 10;
    std::int64_t cacheReadInputTokens = 0;
    std::int64_t outputTokens = 5;
    bool sendStop = true;
  };

  static std::unique_ptr<AnthropicTestServer> start();
  static std::vector<std::string> events(const Reply& reply);

  void enqueue(const Reply& reply, std::chrono::milliseconds gap = std::chrono::milliseconds(0));
  void enqueueErrorEvent(std::string message);

  std::string url() const { return http_->url(kPath); }
  LoopbackHttpServer& http() { return *http_; }

 private:
  explicit AnthropicTestServer(std::unique_ptr<LoopbackHttpServer> http) : http_(std::move(http)) {}
  std::unique_ptr<LoopbackHttpServer> http_;
};

}  // namespace ondrel::testing
