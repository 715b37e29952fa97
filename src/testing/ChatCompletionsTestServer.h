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

  // `path`: where the API answers (each provider has its own).
  static std::unique_ptr<ChatCompletionsTestServer> start(std::string path = std::string(kPath));

  // The server-sent-event chunks of a reply, one event per element.
  static std::vector<std::string> chunks(const Reply& reply);

  void enqueue(const Reply& reply, std::chrono::milliseconds gap = std::chrono::milliseconds(0));
  // The reply's bytes cut every `bytes` bytes, wherever that falls (inside a line, a UTF-8
  // sequence or a "\n\n"), so readers are shown partial events.
  void enqueueSplit(const Reply& reply, std::size_t bytes);
  // Events of the test's own making ("data: …\n\n" each), in order.
  void enqueueEvents(std::vector<std::string> events);
  void enqueueError(int status, std::string message);

  // Cuts a stream's bytes into pieces of `bytes` bytes.
  static std::vector<std::string> splitBytes(const std::vector<std::string>& events,
                                             std::size_t bytes);

  std::string url() const { return http_->url(path_); }
  std::string baseUrl() const { return http_->baseUrl(); }
  const std::string& path() const { return path_; }
  LoopbackHttpServer& http() { return *http_; }

 private:
  ChatCompletionsTestServer(std::unique_ptr<LoopbackHttpServer> http, std::string path)
      : http_(std::move(http)), path_(std::move(path)) {}
  std::unique_ptr<LoopbackHttpServer> http_;
  std::string path_;
};

}  // namespace ondrel::testing
