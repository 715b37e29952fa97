#pragma once
// xAI image generation: one request to "/v1/images/generations" with the signed-in account's
// bearer token, base64 images decoded and recognised by their first bytes (PNG, JPEG, WebP), in
// the order of the answer. A 401 refreshes the token once and resends; nothing else is repeated.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/core/wire/JSONValue.h"
#include "platform/HttpClient.h"
#include "platform/async/Task.h"

namespace ondrel {

// The bearer tokens of the signed-in xAI account (the account's credential service).
class XAIAccessTokenProviding {
 public:
  virtual ~XAIAccessTokenProviding() = default;
  // The current token, refreshed first when it is close to expiry; fails when signed out.
  virtual platform::Task<std::string> validAccessToken() = 0;
  // A token to retry with after the server rejected `rejected`.
  virtual platform::Task<std::string> refreshAccessToken(std::string rejected) = 0;
};

struct XAIImagineGenerateRequest {
  std::string prompt;
  std::string model;
  std::int64_t n = 1;
  std::optional<std::string> aspectRatio;
  std::optional<std::string> resolution;
  bool operator==(const XAIImagineGenerateRequest&) const = default;

  // The request of a `generate_image` call from its "arguments" value (a JSON string holding an
  // object); none when they are not acceptable. Never fails.
  static std::optional<XAIImagineGenerateRequest> fromToolArguments(const JSONValue* arguments);
};

struct XAIImagineImage {
  std::string data;         // never empty
  std::string mimeSubtype;  // "png", "jpeg" or "webp"
  bool operator==(const XAIImagineImage&) const = default;
};

class XAIImagineServiceError : public std::exception {
 public:
  enum class Kind {
    failed,
    emptyPrompt,
    promptTooLong,
    invalidURL,
    invalidResponse,
    invalidToolArguments,
    imageLimitReached,
  };
  explicit XAIImagineServiceError(Kind kind, std::int64_t status = 0, std::string message = {});
  static XAIImagineServiceError failed(std::int64_t status, std::string message) {
    return XAIImagineServiceError(Kind::failed, status, std::move(message));
  }
  Kind kind() const { return kind_; }
  std::int64_t status() const { return status_; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return text_.c_str(); }
  bool operator==(const XAIImagineServiceError& other) const {
    return kind_ == other.kind_ &&
           (kind_ != Kind::failed || (status_ == other.status_ && message_ == other.message_));
  }

 private:
  Kind kind_;
  std::int64_t status_;
  std::string message_;
  std::string text_;
};

class XAIImagineServing {
 public:
  virtual ~XAIImagineServing() = default;
  virtual platform::Task<std::vector<XAIImagineImage>> generateImages(
      XAIImagineGenerateRequest request) = 0;
};

class XAIImagineService final : public XAIImagineServing {
 public:
  static constexpr std::size_t kMaxPromptCharacters = 10'000;

  // `apiBaseURL` is the scheme and host of the xAI API; empty takes the build's setting.
  XAIImagineService(std::shared_ptr<XAIAccessTokenProviding> oauth,
                    std::shared_ptr<platform::HttpClient> urlSession, std::string apiBaseURL = {});
  platform::Task<std::vector<XAIImagineImage>> generateImages(
      XAIImagineGenerateRequest request) override;

  static std::optional<std::string> imageMIMESubtype(std::string_view bytes);
  static std::vector<XAIImagineImage> decodeImages(std::string_view body);
  static std::string errorText(std::string_view body);

 private:
  platform::HttpRequest makeRequest(const XAIImagineGenerateRequest& request,
                                    const std::string& token) const;

  std::shared_ptr<XAIAccessTokenProviding> oauth_;
  std::shared_ptr<platform::HttpClient> urlSession_;
  std::string apiBaseURL_;
};

}  // namespace ondrel
