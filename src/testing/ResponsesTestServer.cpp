/*
 * Turns JSON event texts into server-sent events and queues them as scripted replies on a loopback
 * HTTP server. A test usually builds the texts with textAnswer or by hand and passes them to
 * enqueueEvents, which frames them through events. Replies, errors included, are queued under the
 * one path given at start.
 */
#include "testing/ResponsesTestServer.h"

#include <nlohmann/json.hpp>

namespace ondrel::testing {

std::unique_ptr<ResponsesTestServer> ResponsesTestServer::start(std::string path) {
  return std::make_unique<ResponsesTestServer>(LoopbackHttpServer::start(), std::move(path));
}

std::vector<std::string> ResponsesTestServer::events(const std::vector<std::string>& jsonEvents) {
  std::vector<std::string> out;
  for (const auto& text : jsonEvents) {
    std::string chunk;
    // Parsing runs with exceptions off: malformed text gives a non-object, so it goes out as a
    // data line without an event line.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_object() && parsed.contains("type") && parsed["type"].is_string())
      chunk += "event: " + parsed["type"].get<std::string>() + "\n";
    // The blank line ends the event. The text is sent unchanged, so it has to fit on one line.
    chunk += "data: " + text + "\n\n";
    out.push_back(std::move(chunk));
  }
  return out;
}

std::vector<std::string> ResponsesTestServer::textAnswer(const std::vector<std::string>& deltas,
                                                         int inputTokens, int outputTokens) {
  std::vector<std::string> out;
  std::string full;
  for (const auto& delta : deltas) {
    // Deltas "Hel" and "lo" make the done text "Hello". Each delta must be valid UTF-8 by itself,
    // as dump() throws on a split character.
    full += delta;
    out.push_back(nlohmann::json{{"type", "response.output_text.delta"}, {"delta", delta}}.dump());
  }
  out.push_back(nlohmann::json{{"type", "response.output_text.done"}, {"text", full}}.dump());
  // The total is derived from the two counts: the defaults 11 and 7 report 18.
  out.push_back(nlohmann::json{{"type", "response.completed"},
                               {"response",
                                {{"id", "resp_1"},
                                 {"usage",
                                  {{"input_tokens", inputTokens},
                                   {"output_tokens", outputTokens},
                                   {"total_tokens", inputTokens + outputTokens}}},
                                 {"output", nlohmann::json::array()}}}}
                    .dump());
  return out;
}

void ResponsesTestServer::enqueueEvents(const std::vector<std::string>& jsonEvents,
                                        std::chrono::milliseconds gap) {
  http_->enqueue(path_, ScriptedResponse::sse(events(jsonEvents), gap));
}

void ResponsesTestServer::enqueueError(int status, std::string body,
                                       std::vector<std::pair<std::string, std::string>> headers) {
  auto response = ScriptedResponse::json(std::move(body), status);
  for (auto& [name, value] : headers) response.header(name, value);
  http_->enqueue(path_, std::move(response));
}

}  // namespace ondrel::testing
