/*
 * Scripts a loopback HTTP server with replies shaped like those of Workers AI. The path methods
 * build the routes from the stored account, and the enqueue methods put one JSON reply on such a
 * route. The catalogue is different: it installs a handler that computes each reply from the
 * request's target.
 */
#include "testing/WorkersAITestServer.h"

#include <nlohmann/json.hpp>

namespace ondrel::testing {

using Json = nlohmann::ordered_json;

std::unique_ptr<WorkersAITestServer> WorkersAITestServer::start(std::string encodedAccount) {
  return std::unique_ptr<WorkersAITestServer>(
      new WorkersAITestServer(LoopbackHttpServer::start(), std::move(encodedAccount)));
}

// The model goes into the path exactly as given, so it must be spelled as the client under test
// sends it.
std::string WorkersAITestServer::runPath(std::string_view model) const {
  return "/client/v4/accounts/" + account_ + "/ai/run/" + std::string(model);
}
std::string WorkersAITestServer::chatPath() const {
  return "/client/v4/accounts/" + account_ + "/ai/v1/chat/completions";
}
std::string WorkersAITestServer::searchPath() const {
  return "/client/v4/accounts/" + account_ + "/ai/models/search";
}

void WorkersAITestServer::enqueueRunAnswer(std::string_view model, std::string response,
                                           std::optional<std::string> usageJSON) {
  Json result{{"response", std::move(response)}};
  // The usage text is parsed and nested as an object; malformed JSON throws here, in the test's
  // own setup. Without it the reply has no "usage" key at all.
  if (usageJSON) result["usage"] = Json::parse(*usageJSON);
  Json body{{"result", result},
            {"success", true},
            {"errors", Json::array()},
            {"messages", Json::array()}};
  http_->enqueue(runPath(model), ScriptedResponse::json(body.dump()));
}

void WorkersAITestServer::enqueueChatAnswer(std::string content,
                                            std::optional<std::string> usageJSON) {
  Json body{{"id", "chatcmpl-cf"},
            {"choices", Json::array({{{"index", 0},
                                      {"message", {{"role", "assistant"}, {"content", content}}},
                                      {"finish_reason", "stop"}}})}};
  if (usageJSON) body["usage"] = Json::parse(*usageJSON);
  http_->enqueue(chatPath(), ScriptedResponse::json(body.dump()));
}

// Takes a full path, so one method can fail any of the three routes: pass the result of runPath(),
// chatPath() or searchPath().
void WorkersAITestServer::enqueueError(const std::string& path, int status, std::string message) {
  Json body{{"result", nullptr},
            {"success", false},
            {"errors", Json::array({{{"code", 10000}, {"message", std::move(message)}}})}};
  http_->enqueue(path, ScriptedResponse::json(body.dump(), status));
}

void WorkersAITestServer::serveCatalogue(std::vector<std::vector<std::string>> pages,
                                         std::optional<int> totalPages) {
  http_->setHandler(searchPath(), [pages = std::move(pages), totalPages](const RecordedRequest& r) {
    std::size_t page = 1;
    if (auto at = r.target.find("page="); at != std::string::npos && r.target[at - 1] != '_')
      page = std::stoul(r.target.substr(at + 5));
    // With two pages, a request for page 5 gives min(5, 2) - 1 = 1, the second list. `pages` must
    // hold at least one list, since `at` throws when there is none.
    const auto& names = pages.at(std::min(page, pages.size()) - 1);
    Json result = Json::array();
    for (const auto& name : names)
      result.push_back(
          {{"id", "0f4e-" + name}, {"name", name}, {"task", {{"name", "Text Generation"}}}});
    Json body{{"success", true}, {"errors", Json::array()}, {"result", result}};
    // "page" repeats the number that was asked for, even when the names come from the last list.
    if (totalPages)
      body["result_info"] = {{"page", page}, {"per_page", 100}, {"total_pages", *totalPages}};
    return ScriptedResponse::json(body.dump());
  });
}

}  // namespace ondrel::testing
