#pragma once
// A loopback server speaking the Cloudflare Workers AI API of one account: the run endpoint of a
// model ("/client/v4/accounts/<account>/ai/run/<model>"), the account's chat-completions endpoint
// and the paged model search, each answered with Cloudflare's envelopes, whole (not streamed).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/LoopbackHttpServer.h"

namespace ondrel::testing {

class WorkersAITestServer {
 public:
  // `encodedAccount`: the account as it appears in the path.
  static std::unique_ptr<WorkersAITestServer> start(std::string encodedAccount);

  std::string runPath(std::string_view model) const;
  std::string chatPath() const;
  std::string searchPath() const;

  void enqueueRunAnswer(std::string_view model, std::string response,
                        std::optional<std::string> usageJSON = std::nullopt);
  void enqueueChatAnswer(std::string content, std::optional<std::string> usageJSON = std::nullopt);
  // The Cloudflare error envelope with one message.
  void enqueueError(const std::string& path, int status, std::string message);
  // Model-search pages; each page lists the given names. With `totalPages` the replies carry
  // "result_info". A page past the list is answered with the last page (a service that ignores
  // "page").
  void serveCatalogue(std::vector<std::vector<std::string>> pages,
                      std::optional<int> totalPages = std::nullopt);

  std::string baseUrl() const { return http_->baseUrl(); }
  LoopbackHttpServer& http() { return *http_; }

 private:
  WorkersAITestServer(std::unique_ptr<LoopbackHttpServer> http, std::string account)
      : http_(std::move(http)), account_(std::move(account)) {}
  std::unique_ptr<LoopbackHttpServer> http_;
  std::string account_;
};

}  // namespace ondrel::testing
