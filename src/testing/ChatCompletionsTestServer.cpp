/*
 * Builds chat completion replies as streams of "data:" chunks and queues them on a loopback HTTP
 * server under the path chosen at the start. A reply runs in a fixed order: role, reasoning, text,
 * tool calls, finish reason, then optionally usage and the end marker. The same chunks can be
 * queued one by one or cut again at arbitrary byte positions, which tests how a client reassembles
 * them.
 */
#include "testing/ChatCompletionsTestServer.h"

#include <nlohmann/json.hpp>

namespace ondrel::testing {

namespace {
using Json = nlohmann::ordered_json;

std::string event(const Json& chunk) { return "data: " + chunk.dump() + "\n\n"; }

// The finish reason stays null on chunks that carry content; the closing chunk is the one that
// passes a value.
Json choiceChunk(const std::string& id, Json delta, const Json& finishReason = nullptr) {
  return Json{{"id", id},
              {"object", "chat.completion.chunk"},
              {"choices",
               Json::array({Json{
                   {"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finishReason}}})}};
}

std::vector<std::string> split(const std::string& text, std::size_t pieces) {
  std::vector<std::string> out;
  if (pieces == 0) pieces = 1;
  // Rounds up, so there are never more pieces than asked for, but sometimes fewer: "abcd" in 3
  // pieces has size 2 and gives "ab" and "cd".
  std::size_t size = (text.size() + pieces - 1) / pieces;
  // Empty text still gives one empty piece, so a call without arguments gets its argument chunk;
  // it also keeps the loop below from running with a step of 0.
  if (size == 0) return {""};
  for (std::size_t offset = 0; offset < text.size(); offset += size)
    out.push_back(text.substr(offset, size));
  return out;
}
}  // namespace

std::unique_ptr<ChatCompletionsTestServer> ChatCompletionsTestServer::start(std::string path) {
  return std::unique_ptr<ChatCompletionsTestServer>(
      new ChatCompletionsTestServer(LoopbackHttpServer::start(), std::move(path)));
}

// Joins the events first, so that a piece may end inside an event or span two. Two events of 10
// bytes cut at 7 give pieces of 7, 7 and 6 bytes, the second crossing the boundary.
std::vector<std::string> ChatCompletionsTestServer::splitBytes(
    const std::vector<std::string>& events, std::size_t bytes) {
  std::string all;
  for (const auto& event : events) all += event;
  std::vector<std::string> pieces;
  // A step of 0 would never advance the loop.
  if (bytes == 0) bytes = 1;
  for (std::size_t offset = 0; offset < all.size(); offset += bytes)
    pieces.push_back(all.substr(offset, bytes));
  return pieces;
}

void ChatCompletionsTestServer::enqueueSplit(const Reply& reply, std::size_t bytes) {
  http_->enqueue(path_, ScriptedResponse::sse(splitBytes(chunks(reply), bytes)));
}

// The strings go out as given, so the caller supplies the "data:" prefix and the blank line.
void ChatCompletionsTestServer::enqueueEvents(std::vector<std::string> events) {
  http_->enqueue(path_, ScriptedResponse::sse(std::move(events)));
}

std::vector<std::string> ChatCompletionsTestServer::chunks(const Reply& reply) {
  std::vector<std::string> out;
  out.push_back(event(choiceChunk(reply.responseID, Json{{"role", "assistant"}})));
  for (const auto& piece : reply.reasoningPieces) {
    out.push_back(event(choiceChunk(reply.responseID, Json{{"reasoning_content", piece}})));
  }
  for (const auto& piece : reply.textPieces) {
    out.push_back(event(choiceChunk(reply.responseID, Json{{"content", piece}})));
  }
  // The first fragment of each call names it; the arguments follow interleaved by index.
  for (std::size_t i = 0; i < reply.toolCalls.size(); ++i) {
    const auto& call = reply.toolCalls[i];
    // Only this fragment carries the id and the name. Later ones hold just the index, by which the
    // client must find the call they belong to.
    Json fragment{{"index", i},
                  {"id", call.id},
                  {"type", "function"},
                  {"function", Json{{"name", call.name}, {"arguments", ""}}}};
    out.push_back(
        event(choiceChunk(reply.responseID, Json{{"tool_calls", Json::array({fragment})}})));
  }
  std::vector<std::vector<std::string>> pieces;
  for (const auto& call : reply.toolCalls)
    pieces.push_back(split(call.arguments, reply.argumentFragments));
  // Sends one piece per call and round: two calls of three pieces arrive as 0, 1, 0, 1, 0, 1. A
  // client that appends to the latest call instead of going by index would mix up the arguments.
  for (std::size_t round = 0; round < reply.argumentFragments; ++round) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      // Calls with short arguments run out of pieces earlier and sit out the remaining rounds.
      if (round >= pieces[i].size()) continue;
      Json fragment{{"index", i}, {"function", Json{{"arguments", pieces[i][round]}}}};
      out.push_back(
          event(choiceChunk(reply.responseID, Json{{"tool_calls", Json::array({fragment})}})));
    }
  }
  out.push_back(event(choiceChunk(reply.responseID, Json::object(), reply.finishReason)));
  if (reply.usageJSON) {
    // The usage chunk has an empty choices array, so a client must not reach for the first choice
    // unchecked. The text is parsed here, and malformed JSON throws while the reply is being
    // built.
    Json usageChunk{{"id", reply.responseID},
                    {"object", "chat.completion.chunk"},
                    {"choices", Json::array()},
                    {"usage", Json::parse(*reply.usageJSON)}};
    out.push_back(event(usageChunk));
  }
  // The end marker is not JSON and therefore bypasses event(), which would put quotes around it.
  if (reply.sendDone) out.push_back("data: [DONE]\n\n");
  return out;
}

void ChatCompletionsTestServer::enqueue(const Reply& reply, std::chrono::milliseconds gap) {
  http_->enqueue(path_, ScriptedResponse::sse(chunks(reply), gap));
}

void ChatCompletionsTestServer::enqueueError(int status, std::string message) {
  Json body{{"error", Json{{"message", std::move(message)}, {"type", "invalid_request_error"}}}};
  // Errors are sent as an ordinary JSON body with the given status, not as a stream.
  http_->enqueue(path_, ScriptedResponse::json(body.dump(), status));
}

}  // namespace ondrel::testing
