#pragma once
// A loopback server speaking the chat-completions streaming format, for tests of the tool loops:
// scripted replies stream text, reasoning and tool calls split into fragments across chunks,
// usage, error bodies and the "[DONE]" marker.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "testing/LoopbackHttpServer.h"

namespace ondrel::testing {

class ChatCompletionsTestServer {
 public:
  static constexpr std::string_view kPath = "/v1/chat/completions";

  struct ToolCall {
    std::string id;
    std::string name = "query_notes";
    std::string arguments;
  };

  struct Reply {
    std::string responseID = "chatcmpl-test";
    std::vector<std::string> textPieces;
    std::vector<std::string> reasoningPieces;
    // Each call's arguments are sent in this many fragments; calls take turns chunk by chunk.
    std::vector<ToolCall> toolCalls;
    std::size_t argumentFragments = 3;
    std::string finishReason = "stop";
    // Sent in a last chunk without choices when set.
    std::optional<std::string> usageJSON;
    bool sendDone = true;
  };

  static std::unique_ptr<ChatCompletionsTestServer> start();

  // The server-sent-event chunks of a reply, one event per element.
  static std::vector<std::string> chunks(const Reply& reply);

  void enqueue(const Reply& reply, std::chrono::milliseconds gap = std::chrono::milliseconds(0));
  void enqueueError(int status, std::string message);

  std::string url() const { return http_->url(kPath); }
  LoopbackHttpServer& http() { return *http_; }

 private:
  explicit ChatCompletionsTestServer(std::unique_ptr<LoopbackHttpServer> http)
      : http_(std::move(http)) {}
  std::unique_ptr<LoopbackHttpServer> http_;
};

}  // namespace ondrel::testing
