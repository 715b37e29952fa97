#pragma once
// Reads a public page through the Jina Reader service: the page URL appended to the reader
// endpoint, answered as plain text with header lines ("Title:", "URL Source:") and the page as
// Markdown after a "Markdown Content:" line. The API key is optional (a bearer token when stored)
// and read on every fetch.
#include <memory>
#include <string>

#include "ai/core/credentials/CredentialStoring.h"
#include "platform/HttpClient.h"
#include "web/WebFetchProviding.h"
#include "web/WebServiceError.h"

namespace ondrel {

struct JinaReaderErrorTraits {
  enum class Kind { failed, invalidURL, rateLimited, empty };
  static std::string describe(Kind kind, int status, const std::string& message);
};
using JinaReaderServiceError = WebServiceError<JinaReaderErrorTraits>;

class JinaReaderService : public WebFetchProviding {
 public:
  static constexpr std::size_t markdownLimit = 20000;
  // The service's public endpoint unless the build names another; ends in "/".
  static std::string defaultEndpoint();

  JinaReaderService(std::shared_ptr<const CredentialStoring> keychain,
                    std::shared_ptr<platform::HttpClient> http,
                    std::string endpoint = defaultEndpoint(), double timeoutSeconds = 8);

  platform::Task<WebFetchedPage> fetch(std::string url) override;

  static WebFetchedPage parseReaderResponse(std::string_view reply,
                                            const std::string& requestedURL);
  static std::string readerErrorMessage(std::string_view body);

 private:
  std::shared_ptr<const CredentialStoring> keychain_;
  std::shared_ptr<platform::HttpClient> http_;
  std::string endpoint_;
  double timeoutSeconds_;
};

}  // namespace ondrel
