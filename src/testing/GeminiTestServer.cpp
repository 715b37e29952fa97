/*
 * Turns a Reply or an error into a whole Gemini JSON document and queues it on the owned loopback
 * server under the model's path. A queued document is served once, so a test enqueues one per
 * expected call, in call order.
 */
#include "testing/GeminiTestServer.h"

#include <nlohmann/json.hpp>

namespace ondrel::testing {

using Json = nlohmann::ordered_json;

std::unique_ptr<GeminiTestServer> GeminiTestServer::start() {
  // The constructor is private, so make_unique could not reach it.
  return std::unique_ptr<GeminiTestServer>(new GeminiTestServer(LoopbackHttpServer::start()));
}

std::string GeminiTestServer::path(std::string_view encodedModel) {
  return "/v1beta/models/" + std::string(encodedModel) + ":generateContent";
}

std::string GeminiTestServer::document(const Reply& reply) {
  Json candidates = Json::array();
  for (std::size_t i = 0; i < reply.candidateTexts.size(); ++i) {
    Json candidate{
        {"content",
         {{"role", "model"}, {"parts", Json::array({{{"text", reply.candidateTexts[i]}}})}}},
        {"finishReason", "STOP"}};
    // Grounding goes on the first candidate alone; with no candidateTexts the sources are left out
    // of the document.
    if (i == 0 && !reply.grounding.empty()) {
      Json chunks = Json::array();
      for (const auto& source : reply.grounding)
        chunks.push_back({{"web", {{"uri", source.uri}, {"title", source.title}}}});
      candidate["groundingMetadata"] = {{"groundingChunks", chunks}};
    }
    candidates.push_back(candidate);
  }
  Json body{{"candidates", candidates}};
  // Parsed rather than pasted in, so malformed usageJSON throws while the test enqueues.
  if (reply.usageJSON) body["usageMetadata"] = Json::parse(*reply.usageJSON);
  return body.dump();
}

void GeminiTestServer::enqueue(std::string_view encodedModel, const Reply& reply) {
  http_->enqueue(path(encodedModel), ScriptedResponse::json(document(reply)));
}

void GeminiTestServer::enqueueError(std::string_view encodedModel, int status,
                                    std::string message) {
  Json body{{"error", {{"code", status}, {"message", std::move(message)}, {"status", "ERROR"}}}};
  http_->enqueue(path(encodedModel), ScriptedResponse::json(body.dump(), status));
}

}  // namespace ondrel::testing
