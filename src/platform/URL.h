#pragma once
// The one URL parser of the system, on libcurl's URL API.
//
// `URL::parse` accepts absolute URLs with an authority ("scheme://host/…") of any scheme, as
// libcurl reads them: no scheme is guessed, spaces and control characters are refused, and the
// text comes back in libcurl's normal form (lower-case scheme, "/" for an empty path, dot segments
// removed). Parts are kept as written (percent-encoded); `queryItems` decodes the query.
// A plain value; safe from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PercentEncoding.h"

namespace ondrel::platform {

class URL {
 public:
  static std::optional<URL> parse(std::string_view text);

  // The whole URL in normal form.
  const std::string& string() const { return text_; }
  // Lower-cased.
  const std::string& scheme() const { return scheme_; }
  const std::optional<std::string>& user() const { return user_; }
  // As written (IPv6 addresses keep their brackets); never empty.
  const std::string& host() const { return host_; }
  // The host as the resolver and the address checks read it: percent-decoded, without the
  // brackets of an IPv6 literal and without a zone.
  const std::string& hostName() const { return hostName_; }
  // The zone of a scoped IPv6 literal ("en0" of "[fe80::1%25en0]"), decoded.
  const std::optional<std::string>& zoneID() const { return zoneID_; }
  // The port written in the URL, if any.
  std::optional<int> port() const { return port_; }
  // The written port, or the scheme's default one (nullopt for a scheme without one).
  std::optional<int> effectivePort() const;
  // Starts with "/".
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  // The query's items, decoded; nullopt when an escape is malformed.
  std::optional<std::vector<URLQueryItem>> queryItems() const;
  // The lower-cased extension of the last path segment ("" when none).
  std::string pathExtension() const;

  // The same URL with one part replaced (nullopt removes it); nullopt when libcurl refuses it.
  std::optional<URL> withQuery(const std::optional<std::string>& query) const;
  std::optional<URL> withoutFragment() const;
  std::optional<URL> withPath(std::string_view path) const;
  std::optional<URL> withScheme(std::string_view scheme) const;
  std::optional<URL> withHost(std::string_view host) const;
  // "name=value" appended to the query, both form-encoded.
  std::optional<URL> appendingQueryItem(std::string_view name, std::string_view value) const;

  // "scheme://host:port" with the host lower-cased and the port made explicit: two URLs are of
  // one origin exactly when these are equal.
  std::string origin() const;
  bool isSameOrigin(const URL& other) const { return origin() == other.origin(); }

  // A reference (absolute, or relative to this URL) resolved as a browser resolves a Location;
  // spaces and non-ASCII bytes in the reference are percent-encoded.
  std::optional<URL> resolved(std::string_view reference) const;

  bool operator==(const URL& other) const { return text_ == other.text_; }

 private:
  URL() = default;
  static std::optional<URL> fromHandle(void* handle);
  std::optional<URL> changed(int part, const std::optional<std::string>& value,
                             unsigned flags = 0) const;

  std::string text_;
  std::string scheme_;
  std::optional<std::string> user_;
  std::string host_;
  std::string hostName_;
  std::optional<std::string> zoneID_;
  std::optional<int> port_;
  std::optional<int> defaultPort_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace ondrel::platform
