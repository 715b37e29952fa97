#pragma once
// An absolute URL as the web code reads it: parsed once by libcurl's URL parser, so that the
// address check, the request line, the Host header, the TLS name and redirect resolution all see
// the same components. A plain value; copying shares nothing mutable.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

class WebURL {
 public:
  // An absolute URL with a scheme; nothing for anything else (relative text, blanks, bad ports).
  static std::optional<WebURL> parse(std::string_view text);

  // `reference` resolved against this URL (a path, a query, another absolute URL).
  std::optional<WebURL> resolving(std::string_view reference) const;

  std::string scheme() const;  // lower case
  // Percent-decoded, without the brackets of an IPv6 literal (and without a zone); nothing when
  // the URL has no host or an empty one.
  std::optional<std::string> host() const;
  std::optional<std::string> zoneID() const;
  std::optional<int> port() const;  // the explicit port only
  std::string path() const;         // percent-encoded as written; "/" when none
  std::optional<std::string> query() const;
  std::optional<std::string> fragment() const;
  std::optional<std::string> user() const;
  // The lower-cased extension of the last path segment ("" when none).
  std::string pathExtension() const;
  std::string absoluteString() const;

  // The same URL with new components; nothing when libcurl refuses them.
  std::optional<WebURL> withQuery(std::optional<std::string> query) const;
  std::optional<WebURL> withoutFragment() const;
  std::optional<WebURL> withPath(std::string_view path) const;
  std::optional<WebURL> withScheme(std::string_view scheme) const;
  std::optional<WebURL> withHost(std::string_view host) const;
  // "name=value" appended to the query, the value form-encoded.
  std::optional<WebURL> appendingQueryItem(std::string_view name, std::string_view value) const;

  bool operator==(const WebURL& other) const { return absoluteString() == other.absoluteString(); }

  struct Handle;
  explicit WebURL(std::shared_ptr<const Handle> handle) : handle_(std::move(handle)) {}

 private:
  std::shared_ptr<const Handle> handle_;
};

}  // namespace ondrel
