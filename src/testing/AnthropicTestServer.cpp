/*
 * Turns a described reply into the server-sent events of a streamed message and queues them on a
 * loopback HTTP server. The events function does the building and touches no server, so its
 * strings can also be inspected or altered on their own. The order is fixed: message start,
 * thinking, text, tool uses, a ping, the closing delta and the stop. A running index numbers the
 * content blocks, and an error event can be queued in place of a message.
 */
#include "testing/AnthropicTestServer.h"

#include <nlohmann/json.hpp>

namespace ondrel::testing {

namespace {
using Json = nlohmann::ordered_json;

std::string event(const std::string& name, const Json& data) {
  // The blank line ends the event. Dumping without indentation keeps the JSON on one line, with
  // line feeds in strings escaped, so a single "data:" field is enough.
  return "event: " + name + "\ndata: " + data.dump() + "\n\n";
}
}  // namespace

std::unique_ptr<AnthropicTestServer> AnthropicTestServer::start() {
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<AnthropicTestServer>(new AnthropicTestServer(LoopbackHttpServer::start()));
}

std::vector<std::string> AnthropicTestServer::events(const Reply& reply) {
  std::vector<std::string> out;
  // The output count here is a fixed 1; the reply's own figure follows in message_delta.
  out.push_back(event(
      "message_start",
      Json{{"type", "message_start"},
           {"message", Json{{"id", reply.messageID},
                            {"type", "message"},
                            {"role", "assistant"},
                            {"content", Json::array()},
                            {"usage", Json{{"input_tokens", reply.inputTokens},
                                           {"cache_read_input_tokens", reply.cacheReadInputTokens},
                                           {"output_tokens", 1}}}}}}));
  // Counts only blocks that are really sent: the first text block has index 0 without thinking and
  // index 1 with it.
  int index = 0;
  // Presence decides, not content: an empty thinking string still produces a full block.
  if (reply.thinking) {
    out.push_back(event("content_block_start",
                        Json{{"type", "content_block_start"},
                             {"index", index},
                             {"content_block", Json{{"type", "thinking"}, {"thinking", ""}}}}));
    out.push_back(
        event("content_block_delta",
              Json{{"type", "content_block_delta"},
                   {"index", index},
                   {"delta", Json{{"type", "thinking_delta"}, {"thinking", *reply.thinking}}}}));
    out.push_back(event("content_block_delta",
                        Json{{"type", "content_block_delta"},
                             {"index", index},
                             {"delta", Json{{"type", "signature_delta"}, {"signature", "sig"}}}}));
    out.push_back(
        event("content_block_stop", Json{{"type", "content_block_stop"}, {"index", index}}));
    ++index;
  }
  if (!reply.textPieces.empty()) {
    out.push_back(event("content_block_start",
                        Json{{"type", "content_block_start"},
                             {"index", index},
                             {"content_block", Json{{"type", "text"}, {"text", ""}}}}));
    for (const auto& piece : reply.textPieces) {
      out.push_back(event("content_block_delta",
                          Json{{"type", "content_block_delta"},
                               {"index", index},
                               {"delta", Json{{"type", "text_delta"}, {"text", piece}}}}));
    }
    out.push_back(
        event("content_block_stop", Json{{"type", "content_block_stop"}, {"index", index}}));
    ++index;
  }
  // Each tool use gets a block of its own. It opens with an empty input object, and the real input
  // follows as pieces of JSON text that the client has to join before parsing.
  for (const auto& use : reply.toolUses) {
    out.push_back(
        event("content_block_start", Json{{"type", "content_block_start"},
                                          {"index", index},
                                          {"content_block", Json{{"type", "tool_use"},
                                                                 {"id", use.id},
                                                                 {"name", use.name},
                                                                 {"input", Json::object()}}}}));
    // Division rounded up, so that the pieces cover the whole input: 10 bytes in 3 fragments give
    // (10 + 2) / 3 = 4, hence pieces of 4, 4 and 2. Short inputs may need fewer pieces than asked
    // for: 4 bytes in 3 fragments give two pieces of 2. The max() keeps a fragment count of 0 from
    // dividing by zero.
    std::size_t size = (use.inputJSON.size() + reply.inputFragments - 1) /
                       std::max<std::size_t>(reply.inputFragments, 1);
    // An empty input sends no delta at all. A size of 0 must not enter the loop, because the
    // offset would never advance.
    for (std::size_t offset = 0; size > 0 && offset < use.inputJSON.size(); offset += size) {
      out.push_back(
          event("content_block_delta",
                Json{{"type", "content_block_delta"},
                     {"index", index},
                     {"delta", Json{{"type", "input_json_delta"},
                                    {"partial_json", use.inputJSON.substr(offset, size)}}}}));
    }
    out.push_back(
        event("content_block_stop", Json{{"type", "content_block_stop"}, {"index", index}}));
    ++index;
  }
  // A line starting with a colon is a comment in an event stream, which clients have to skip
  // without taking it for an event.
  out.push_back(": ping\n\n");
  // The stop reason is passed on as given and not derived from the blocks, so a reply with tool
  // uses that should end with another reason than the default has to set it.
  out.push_back(
      event("message_delta",
            Json{{"type", "message_delta"},
                 {"delta", Json{{"stop_reason", reply.stopReason}, {"stop_sequence", nullptr}}},
                 {"usage", Json{{"output_tokens", reply.outputTokens}}}}));
  // Without this event the stream ends right after the closing delta, which imitates a reply that
  // was cut off.
  if (reply.sendStop) out.push_back(event("message_stop", Json{{"type", "message_stop"}}));
  return out;
}

void AnthropicTestServer::enqueue(const Reply& reply, std::chrono::milliseconds gap) {
  http_->enqueue(std::string(kPath), ScriptedResponse::sse(events(reply), gap));
}

void AnthropicTestServer::enqueueErrorEvent(std::string message) {
  Json error{{"type", "error"},
             {"error", Json{{"type", "overloaded_error"}, {"message", std::move(message)}}}};
  // The error is the only event of its response; no message_start comes before it.
  http_->enqueue(std::string(kPath), ScriptedResponse::sse({event("error", error)}));
}

}  // namespace ondrel::testing
