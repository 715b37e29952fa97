#pragma once
// Reads a public page through the Jina Reader service: the page URL appended to the reader
// endpoint, answered as plain text with header lines ("Title:", "URL Source:") and the page as
// Markdown after a "Markdown Content:" line. The API key is optional (a bearer token when stored)
// and read on every fetch.
#include <memory>
#include <string>

#include "ai/core/CredentialStoring.h"
#include "platform/HttpClient.h"
#include "web/WebFetchProviding.h"

namespace ondrel {

class JinaReaderServiceError : public std::exception {
 public:
  enum class Kind { failed, invalidURL, rateLimited, empty };
  explicit JinaReaderServiceError(Kind kind, int status = 0, std::string message = {});
  const char* what() const noexcept override { return description_.c_str(); }
  bool operator==(const JinaReaderServiceError& other) const {
    return kind == other.kind && status == other.status && message == other.message;
  }
  Kind kind;
  int status;
  std::string message;

 private:
  std::string description_;
};

class JinaReaderService : public WebFetchProviding {
 public:
  static constexpr std::size_t markdownLimit = 20000;
  // The service's public endpoint unless the build names another; ends in "/".
  static std::string defaultEndpoint();

  JinaReaderService(std::shared_ptr<const CredentialStoring> keychain,
                    std::shared_ptr<platform::HttpClient> http,
                    std::string endpoint = defaultEndpoint(), double timeoutSeconds = 8);

  platform::Task<WebFetchedPage> fetch(std::string url) override;

  static WebFetchedPage parseReaderResponse(std::string_view reply, const std::string& requestedURL);
  static std::string readerErrorMessage(std::string_view body);

 private:
  std::shared_ptr<const CredentialStoring> keychain_;
  std::shared_ptr<platform::HttpClient> http_;
  std::string endpoint_;
  double timeoutSeconds_;
};

}  // namespace ondrel
