/*
 * Turns an image request into an HTTP call to xAI Imagine and the reply into raw image bytes with
 * their MIME subtype. `generateImages` leads: it gets a token, has the request built and checked,
 * sends it, and then either decodes the images or raises an error with the server's text. A first
 * 401 leads to one token refresh and one resend. Failed checks and bad replies throw
 * XAIImagineServiceError, while exceptions from the token provider or the transport pass through
 * unchanged.
 */
#include "ai/providers/xai/XAIImagineService.h"

#include <algorithm>

#include "ai/core/transport/AITransport.h"
#include "ai/core/wire/JSONValue.h"
#include "ai/providers/openai/ChatGPTResponsesAIService.h"
#include "platform/Crypto.h"
#include "platform/Localization.h"
#include "platform/Logger.h"
#include "platform/TextTrimming.h"
#include "platform/Unicode.h"

#ifndef ONDREL_XAI_API_BASE_URL
#define ONDREL_XAI_API_BASE_URL ""
#endif

namespace ondrel {

using Kind = XAIImagineServiceError::Kind;

// The display text is fixed at construction, and only `failed` includes the status and message. It
// reads `message_` because the parameter has already been moved from.
XAIImagineServiceError::XAIImagineServiceError(Kind kind, std::int64_t status, std::string message)
    : kind_(kind), status_(status), message_(std::move(message)) {
  switch (kind) {
    case Kind::failed:
      text_ = platform::localized("xAI Imagine returned status ") + std::to_string(status_) + ": " +
              message_;
      break;
    case Kind::emptyPrompt:
      text_ = platform::localized("Describe the image to generate.");
      break;
    case Kind::promptTooLong:
      text_ = platform::localized("The image description is too long.");
      break;
    case Kind::invalidURL:
      text_ = platform::localized("xAI Imagine URL is invalid.");
      break;
    case Kind::invalidResponse:
      text_ = platform::localized("xAI Imagine did not return a valid image.");
      break;
    case Kind::invalidToolArguments:
      text_ = platform::localized("Grok requested image generation with invalid options.");
      break;
    case Kind::imageLimitReached:
      text_ = platform::localized("Grok reached the four-image limit for this response.");
      break;
  }
}

namespace {

const platform::Logger& xaiImagineServiceLog() {
  // A function-local static is created on first use, and C++ makes that initialization
  // thread-safe.
  static const platform::Logger instance("XAIImagineService");
  return instance;
}

bool isHTTPBaseURL(std::string_view url) {
  return (url.starts_with("https://") || url.starts_with("http://")) &&
         url.find_first_of(" \t\r\n") == std::string_view::npos && url.find("://") + 3 < url.size();
}

}  // namespace

// A base URL passed by the caller wins over the build-time one. It is not checked until a request
// is made, so construction does not report a bad URL.
XAIImagineService::XAIImagineService(std::shared_ptr<XAIAccessTokenProviding> oauth,
                                     std::shared_ptr<platform::HttpClient> urlSession,
                                     std::string apiBaseURL)
    : oauth_(std::move(oauth)),
      urlSession_(std::move(urlSession)),
      apiBaseURL_(apiBaseURL.empty() ? std::string(ONDREL_XAI_API_BASE_URL)
                                     : std::move(apiBaseURL)) {}

platform::HttpRequest XAIImagineService::makeRequest(const XAIImagineGenerateRequest& request,
                                                     const std::string& token) const {
  std::string base = apiBaseURL_;
  while (base.ends_with("/")) base.pop_back();
  if (!isHTTPBaseURL(base)) throw XAIImagineServiceError(Kind::invalidURL);
  // The trimmed prompt is both the one measured and the one sent, so surrounding blanks do not
  // count towards the limit.
  std::string prompt = platform::trimmed(request.prompt);
  if (prompt.empty()) throw XAIImagineServiceError(Kind::emptyPrompt);
  // Counts graphemes, not bytes, so an accented letter or a joined emoji is one character. A
  // prompt of exactly the limit passes.
  if (unicode::graphemeCount(prompt) > kMaxPromptCharacters)
    throw XAIImagineServiceError(Kind::promptTooLong);

  // The count is clamped here, 0 to 1 and 9 to 4, for requests that did not come through
  // `fromToolArguments`, which rejects such values.
  JSONValue::Object body{{"model", JSONValue(request.model)},
                         {"prompt", JSONValue(prompt)},
                         {"n", JSONValue(std::clamp<std::int64_t>(request.n, 1, 4))}};
  if (request.aspectRatio) body.set("aspect_ratio", JSONValue(*request.aspectRatio));
  if (request.resolution) body.set("resolution", JSONValue(*request.resolution));
  // `decodeImages` reads only the "b64_json" member, so the two must change together.
  body.set("response_format", JSONValue("b64_json"));

  platform::HttpRequest http;
  http.url = base + "/v1/images/generations";
  http.method = "POST";
  http.idleTimeoutSeconds = 60;
  http.headers.set("Authorization", "Bearer " + platform::trimmed(token));
  http.headers.set("Content-Type", "application/json");
  http.body = JSONValue(std::move(body)).serialized();
  return http;
}

// Judges by the leading bytes, not by what the reply claims. RIFF is a container shared with other
// formats such as WAV, so the tag at offset 8 is checked too; the four bytes between hold a size
// and are skipped.
std::optional<std::string> XAIImagineService::imageMIMESubtype(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG")) return "png";
  if (bytes.starts_with("\xFF\xD8\xFF")) return "jpeg";
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP")
    return "webp";
  return std::nullopt;
}

// All or nothing: an empty list, or a single entry that is missing, undecodable or of an unknown
// format, throws, and the images decoded before it are dropped.
std::vector<XAIImagineImage> XAIImagineService::decodeImages(std::string_view body) {
  auto document = parseJSON(body);
  const JSONValue* data = document && document->isObject() ? (*document)["data"] : nullptr;
  if (!data || !data->isArray() || data->asArray()->empty())
    throw XAIImagineServiceError(Kind::invalidResponse);
  std::vector<XAIImagineImage> images;
  for (const auto& entry : *data->asArray()) {
    const JSONValue* encoded = entry["b64_json"];
    if (!encoded || !encoded->isString()) throw XAIImagineServiceError(Kind::invalidResponse);
    std::string_view text = *encoded->asString();
    // Allows a data URL in place of plain base64: "data:image/png;base64,iVBO" becomes "iVBO", as
    // the marker is 8 characters long. The subtype named there is ignored in favour of the decoded
    // bytes.
    if (text.starts_with("data:image/")) {
      if (auto marker = text.find(";base64,"); marker != std::string_view::npos)
        text.remove_prefix(marker + 8);
    }
    auto bytes = platform::base64Decode(text);
    if (!bytes || bytes->empty()) throw XAIImagineServiceError(Kind::invalidResponse);
    std::string image(bytes->begin(), bytes->end());
    auto subtype = imageMIMESubtype(image);
    if (!subtype) throw XAIImagineServiceError(Kind::invalidResponse);
    images.push_back({std::move(image), *subtype});
  }
  return images;
}

// Prefers the message in a JSON error body, then the body itself, and uses the fixed text only for
// bytes that are not valid UTF-8.
std::string XAIImagineService::errorText(std::string_view body) {
  if (auto object = parseJSONObject(body)) {
    if (auto message = ChatGPTResponsesAIService::responsesErrorMessage(*object)) return *message;
  }
  if (isValidUTF8(body)) return std::string(body);
  return "Unknown error";
}

platform::Task<std::vector<XAIImagineImage>> XAIImagineService::generateImages(
    XAIImagineGenerateRequest request) {
  std::string token = co_await oauth_->validAccessToken();
  // Limits the loop to two sends: a second 401 falls through to the throw below instead of
  // refreshing again.
  bool resent = false;
  while (true) {
    // The request is built anew on each pass, so a refreshed token reaches the Authorization
    // header.
    auto response = co_await AITransport::data(makeRequest(request, token), urlSession_);
    int status = response.response.statusCode;
    if (status < 200 || status > 299) {
      if (status == 401 && !resent) {
        token = co_await oauth_->refreshAccessToken(token);
        resent = true;
        continue;
      }
      throw XAIImagineServiceError::failed(status, errorText(response.body));
    }
    auto images = decodeImages(response.body);
    // The byte total is only for the log entry, which carries the model and sizes but not the
    // prompt or the token.
    std::size_t bytes = 0;
    for (const auto& image : images) bytes += image.data.size();
    xaiImagineServiceLog().info("Imagine generated",
                                {platform::Logger::pub("model=" + request.model),
                                 platform::Logger::pub("count=" + std::to_string(images.size())),
                                 platform::Logger::pub("bytes=" + std::to_string(bytes))});
    co_return images;
  }
}

}  // namespace ondrel
