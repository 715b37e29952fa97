/*
 * Builds immutable-style URL values from libcurl's URL handles. Parsing, resolving and replacing a
 * part each fill a temporary handle and pass it to one function that copies out the components, so
 * no handle outlives a call. Edits start again from the stored normal text and reread everything,
 * which keeps the cached parts consistent with that text. A refusal by libcurl at any of these
 * steps becomes nullopt.
 */
#include "platform/URL.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

#include "platform/TextTrimming.h"

namespace ondrel::platform {

namespace {

// Owning the handle through this deleter frees it on every early return.
struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// libcurl reports a missing component as an error code, so "absent" and "could not be read" both
// come back as nullopt. The returned string is libcurl's allocation and has to be released with
// curl_free after the copy.
std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(handle, which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

// The whole text must be a number: "8443" gives 8443, while "80x" stops at the x and gives
// nullopt, as does an empty text.
std::optional<int> number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  int value = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

}  // namespace

// The void pointer keeps libcurl's types out of the header. The handle stays owned by the caller.
std::optional<URL> URL::fromHandle(void* raw) {
  auto* handle = static_cast<CURLU*>(raw);
  URL url;
  auto text = part(handle, CURLUPART_URL);
  auto scheme = part(handle, CURLUPART_SCHEME);
  auto host = part(handle, CURLUPART_HOST);
  if (!text || !scheme || !host || host->empty()) return std::nullopt;
  url.text_ = std::move(*text);
  url.scheme_ = lowercasedASCII(*scheme);
  url.host_ = std::move(*host);
  url.hostName_ = part(handle, CURLUPART_HOST, CURLU_URLDECODE).value_or(url.host_);
  // The size check stops a lone bracket from counting as both ends. "[::1]" has 5 characters, so
  // substr(1, 3) leaves "::1".
  if (url.hostName_.size() >= 2 && url.hostName_.front() == '[' && url.hostName_.back() == ']')
    url.hostName_ = url.hostName_.substr(1, url.hostName_.size() - 2);
  // Checked again because "[]" is not empty until its brackets are gone.
  if (url.hostName_.empty()) return std::nullopt;
  url.zoneID_ = part(handle, CURLUPART_ZONEID, CURLU_URLDECODE);
  url.user_ = part(handle, CURLUPART_USER);
  url.port_ = number(part(handle, CURLUPART_PORT));
  url.defaultPort_ = number(part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT));
  url.path_ = part(handle, CURLUPART_PATH).value_or("/");
  url.query_ = part(handle, CURLUPART_QUERY);
  url.fragment_ = part(handle, CURLUPART_FRAGMENT);
  return url;
}

std::optional<URL> URL::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // libcurl needs a terminated string, and a NUL inside the text would cut it short.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  CurlUrl handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string terminated(text);
  // The flag admits schemes libcurl cannot transfer, such as "applenotes". Without a flag to guess
  // one, "example.com/a" is refused.
  if (curl_url_set(handle.get(), CURLUPART_URL, terminated.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  return fromHandle(handle.get());
}

std::optional<int> URL::effectivePort() const { return port_ ? port_ : defaultPort_; }

std::optional<std::vector<URLQueryItem>> URL::queryItems() const {
  return decodedQueryItems(query_.value_or(""));
}

// A scheme without a known port leaves the text ending in ":", so such URLs still compare by
// scheme and host.
std::string URL::origin() const {
  auto port = effectivePort();
  return scheme_ + "://" + lowercasedASCII(host_) + ":" + (port ? std::to_string(*port) : "");
}

std::optional<URL> URL::resolved(std::string_view reference) const {
  if (reference.find('\0') != std::string_view::npos) return std::nullopt;
  CurlUrl handle(curl_url());
  if (!handle) return std::nullopt;
  if (curl_url_set(handle.get(), CURLUPART_URL, text_.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  const std::string terminated(reference);
  // Setting a URL on a handle that already holds one makes libcurl resolve it against the first,
  // so the base must be set before the reference.
  if (curl_url_set(handle.get(), CURLUPART_URL, terminated.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return std::nullopt;
  }
  return fromHandle(handle.get());
}

std::string URL::pathExtension() const {
  auto slash = path_.rfind('/');
  std::string_view last = slash == std::string::npos ? std::string_view(path_)
                                                     : std::string_view(path_).substr(slash + 1);
  auto dot = last.rfind('.');
  // ".hidden" (dot at 0) and "name." (nothing after the dot) have no extension. "File.TAR.GZ" has
  // its last dot at 8 and yields "gz".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == last.size()) return "";
  return lowercasedASCII(last.substr(dot + 1));
}

// A null value makes libcurl clear the part. Unless flags ask for encoding, the value must already
// be percent-encoded.
std::optional<URL> URL::changed(int which, const std::optional<std::string>& value,
                                unsigned flags) const {
  if (value && value->find('\0') != std::string::npos) return std::nullopt;
  CurlUrl handle(curl_url());
  if (!handle) return std::nullopt;
  if (curl_url_set(handle.get(), CURLUPART_URL, text_.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK ||
      curl_url_set(handle.get(), static_cast<CURLUPart>(which), value ? value->c_str() : nullptr,
                   CURLU_NON_SUPPORT_SCHEME | flags) != CURLUE_OK) {
    return std::nullopt;
  }
  return fromHandle(handle.get());
}

std::optional<URL> URL::withQuery(const std::optional<std::string>& query) const {
  return changed(CURLUPART_QUERY, query);
}
std::optional<URL> URL::withoutFragment() const {
  return changed(CURLUPART_FRAGMENT, std::nullopt);
}
std::optional<URL> URL::withPath(std::string_view path) const {
  return changed(CURLUPART_PATH, std::string(path));
}
std::optional<URL> URL::withScheme(std::string_view scheme) const {
  return changed(CURLUPART_SCHEME, std::string(scheme));
}
std::optional<URL> URL::withHost(std::string_view host) const {
  return changed(CURLUPART_HOST, std::string(host));
}
// libcurl adds the "&" when a query exists and leaves the first "=" unencoded, so the separator
// survives: "q" and "two words&more" become "q=two+words%26more".
std::optional<URL> URL::appendingQueryItem(std::string_view name, std::string_view value) const {
  return changed(CURLUPART_QUERY, std::string(name) + "=" + std::string(value),
                 CURLU_APPENDQUERY | CURLU_URLENCODE);
}

}  // namespace ondrel::platform
