#pragma once
// Requests and responses of the HTTP client: plain values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/async/AsyncStream.h"

namespace ondrel::platform {

// Header fields in wire order; names compare case-insensitively, as HTTP defines.
class HttpHeaders {
 public:
  using Field = std::pair<std::string, std::string>;
  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<Field> fields) : fields_(fields) {}

  // The first field with this name.
  std::optional<std::string> value(std::string_view name) const;
  bool contains(std::string_view name) const { return value(name).has_value(); }
  // Appends a field (repeated names are kept, in order).
  void add(std::string name, std::string value);
  // Replaces every field with this name by one field at the place of the first.
  void set(std::string name, std::string value);
  void remove(std::string_view name);

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  bool operator==(const HttpHeaders&) const = default;

 private:
  std::vector<Field> fields_;
};

struct HttpRequest {
  std::string url;
  std::string method = "GET";
  HttpHeaders headers;
  std::string body;
  // No bytes in either direction for this long fails the transfer with timedOut. A slow but
  // steady transfer is never cut: there is no limit on its total time.
  double idleTimeoutSeconds = 60;
  // The most body bytes accepted (declared by Content-Length or counted as they arrive); more
  // fails the transfer with dataLengthExceedsMaximum.
  std::int64_t maximumResponseBytes = kDefaultMaximumResponseBytes;
  // A redirect to another origin is not followed (the 3xx itself is the response): for requests
  // whose headers or body carry credentials, such as AI provider calls.
  bool sameOriginRedirectsOnly = false;
  bool operator==(const HttpRequest&) const = default;

  static constexpr std::int64_t kDefaultMaximumResponseBytes = 64LL * 1024 * 1024;
};

struct HttpResponse {
  int statusCode = 0;
  HttpHeaders headers;
  // The URL this response answered (after the redirects that were followed).
  std::string url;

  // The media type of Content-Type, lower-cased, without parameters; nullopt without the header.
  std::optional<std::string> mimeType() const;
  bool operator==(const HttpResponse&) const = default;
};

// A response whose body arrives while it is read. Dropping `body` stops the transfer.
struct HttpStreamingResponse {
  HttpResponse response;
  AsyncThrowingStream<std::string> body;
};

struct HttpDataResponse {
  HttpResponse response;
  std::string body;
};

}  // namespace ondrel::platform
