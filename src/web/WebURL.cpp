/*
 * Wraps libcurl's URL handle as an immutable value. parse and resolving build a handle from text,
 * the getters copy single components out of it, and the modifying methods set a component on a
 * duplicate and wrap that. A handle is not written to once adopt has put it into a shared_ptr,
 * which is why copies of a WebURL can share one.
 */
#include "web/WebURL.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

namespace ondrel {

// Owns the CURLU and frees it when the last WebURL sharing it goes. A copied Handle would free the
// pointer twice, so it is held through shared_ptr.
struct WebURL::Handle {
  CURLU* url = nullptr;
  ~Handle() {
    if (url) curl_url_cleanup(url);
  }
};

namespace {

// The flags every parse uses: any scheme, and the path kept as written (no dot-segment
// rewriting), so that what is checked is what is sent.
constexpr unsigned int kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;

// Takes ownership of `url`: callers clean up only on paths that don't reach this call.
std::shared_ptr<const WebURL::Handle> adopt(CURLU* url) {
  auto handle = std::make_shared<WebURL::Handle>();
  handle->url = url;
  return handle;
}

// An absent component is an error code in libcurl, hence nullopt. The string belongs to libcurl's
// allocator, so it is copied and then released with curl_free.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

std::string lowercased(std::string text) {
  // tolower needs a value in unsigned char range; a plain char above 0x7F may be negative.
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::optional<WebURL> WebURL::parse(std::string_view text) {
  // c_str() would end at an embedded NUL, so libcurl would parse less than the caller passed.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  CURLU* url = curl_url();
  if (!url) return std::nullopt;
  std::string owned(text);
  if (curl_url_set(url, CURLUPART_URL, owned.c_str(), kParseFlags) != CURLUE_OK) {
    curl_url_cleanup(url);
    return std::nullopt;
  }
  return WebURL(adopt(url));
}

std::optional<WebURL> WebURL::resolving(std::string_view reference) const {
  if (reference.find('\0') != std::string_view::npos) return std::nullopt;
  CURLU* url = curl_url_dup(handle_->url);
  if (!url) return std::nullopt;
  std::string owned(reference);
  if (curl_url_set(url, CURLUPART_URL, owned.c_str(), kParseFlags) != CURLUE_OK) {
    curl_url_cleanup(url);
    return std::nullopt;
  }
  return WebURL(adopt(url));
}

std::string WebURL::scheme() const {
  return lowercased(part(handle_->url, CURLUPART_SCHEME).value_or(""));
}

std::optional<std::string> WebURL::host() const {
  auto host = part(handle_->url, CURLUPART_HOST, CURLU_URLDECODE);
  if (!host || host->empty()) return std::nullopt;
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
    host = host->substr(1, host->size() - 2);
  if (host->empty()) return std::nullopt;
  return host;
}

std::optional<std::string> WebURL::zoneID() const {
  return part(handle_->url, CURLUPART_ZONEID, CURLU_URLDECODE);
}

std::optional<int> WebURL::port() const {
  auto text = part(handle_->url, CURLUPART_PORT);
  if (!text) return std::nullopt;
  try {
    return std::stoi(*text);
  } catch (...) {
    return std::nullopt;
  }
}

std::string WebURL::path() const {
  auto path = part(handle_->url, CURLUPART_PATH).value_or("/");
  return path.empty() ? "/" : path;
}

std::optional<std::string> WebURL::query() const { return part(handle_->url, CURLUPART_QUERY); }
std::optional<std::string> WebURL::fragment() const {
  return part(handle_->url, CURLUPART_FRAGMENT);
}
std::optional<std::string> WebURL::user() const { return part(handle_->url, CURLUPART_USER); }

std::string WebURL::pathExtension() const {
  std::string path = this->path();
  auto slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  auto dot = last.rfind('.');
  // "i.PNG" gives "png"; ".profile", "a." and a path ending in "/" give "".
  if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return "";
  return lowercased(last.substr(dot + 1));
}

std::string WebURL::absoluteString() const {
  return part(handle_->url, CURLUPART_URL).value_or("");
}

namespace {
std::optional<WebURL> changed(const std::shared_ptr<const WebURL::Handle>& handle, CURLUPart which,
                              const std::optional<std::string>& value) {
  CURLU* url = curl_url_dup(handle->url);
  if (!url) return std::nullopt;
  // A null value removes the component; withoutFragment and withQuery(nullopt) depend on this.
  CURLUcode code = curl_url_set(url, which, value ? value->c_str() : nullptr, kParseFlags);
  if (code != CURLUE_OK) {
    curl_url_cleanup(url);
    return std::nullopt;
  }
  return WebURL(adopt(url));
}
}  // namespace

std::optional<WebURL> WebURL::withQuery(std::optional<std::string> query) const {
  return changed(handle_, CURLUPART_QUERY, query);
}
std::optional<WebURL> WebURL::withoutFragment() const {
  return changed(handle_, CURLUPART_FRAGMENT, std::nullopt);
}
std::optional<WebURL> WebURL::withPath(std::string_view path) const {
  return changed(handle_, CURLUPART_PATH, std::string(path));
}
std::optional<WebURL> WebURL::withScheme(std::string_view scheme) const {
  return changed(handle_, CURLUPART_SCHEME, std::string(scheme));
}
std::optional<WebURL> WebURL::withHost(std::string_view host) const {
  return changed(handle_, CURLUPART_HOST, std::string(host));
}

std::optional<WebURL> WebURL::appendingQueryItem(std::string_view name,
                                                 std::string_view value) const {
  CURLU* url = curl_url_dup(handle_->url);
  if (!url) return std::nullopt;
  // With CURLU_APPENDQUERY libcurl adds the "&" when needed and leaves the first "=" unencoded, so
  // a name must not contain "=" itself.
  std::string item = std::string(name) + "=" + std::string(value);
  if (item.find('\0') != std::string::npos ||
      curl_url_set(url, CURLUPART_QUERY, item.c_str(),
                   kParseFlags | CURLU_APPENDQUERY | CURLU_URLENCODE) != CURLUE_OK) {
    curl_url_cleanup(url);
    return std::nullopt;
  }
  return WebURL(adopt(url));
}

}  // namespace ondrel
