#pragma once
// The small site icons shown beside web sources: icon bytes of up to 256 hosts and up to 256 hosts
// that gave none, both first in, first out, kept in memory for the life of the process.
// Concurrent lookups of one host share one fetch. Local hosts, IP literals, hosts with a port and
// single-label names are refused. The system knows no icon address to try, so every allowed host
// is remembered as failed after its first lookup and no request leaves the machine.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/async/Continuation.h"
#include "platform/async/Task.h"

namespace ondrel {

class FaviconCache : public std::enable_shared_from_this<FaviconCache> {
 public:
  static constexpr std::size_t capacity = 256;
  // The icon bytes of a normalized host, or nothing; never throws.
  using Fetch = std::function<platform::Task<std::optional<std::string>>(std::string host)>;

  static std::shared_ptr<FaviconCache> shared();
  // `fetch` defaults to `fetchImageData`.
  explicit FaviconCache(Fetch fetch = {});

  // A host or a URL; nothing for a refused host or one without an icon.
  platform::Task<std::optional<std::string>> imageData(std::string hostOrURL);

  // Trimmed, the URL's host when the text is a URL, lower-cased, without a leading "www.".
  static std::optional<std::string> normalizedHost(std::string_view text);
  static bool isIconHostAllowed(std::string_view lowercasedHost);
  // Tries the icon addresses of the host in order; there are none.
  static platform::Task<std::optional<std::string>> fetchImageData(std::string host);

 private:
  using Waiter = platform::Continuation<std::optional<std::string>>;
  void join(const std::string& host, Waiter waiter);
  void finish(const std::string& host, std::optional<std::string> data);
  static void remember(std::deque<std::string>& order, const std::string& host,
                       const std::function<void(const std::string&)>& drop);

  Fetch fetch_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::string> imageDataByHost_;
  std::set<std::string> failedHosts_;
  std::unordered_map<std::string, std::vector<Waiter>> inFlight_;
  std::deque<std::string> cacheOrder_;
  std::deque<std::string> failedOrder_;
};

}  // namespace ondrel
