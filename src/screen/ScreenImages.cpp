/*
 * Files pixels under a content key and turns them into PNG on demand. The map holds the images and
 * the list their order; both change together under mutex_, and each entry keeps its place in the
 * list.
 */
#include "screen/ScreenImages.h"

#include <functional>
#include <string_view>

#include "platform/ImageCodec.h"

namespace ondrel::platform::screen {

std::optional<std::string> ScreenImages::add(std::span<const std::uint8_t> rgba, int width,
                                             int height) {
  if (width <= 0 || height <= 0 ||
      rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
    return std::nullopt;
  }
  const std::size_t hash = std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(rgba.data()), rgba.size()));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (int shift = 60; shift >= 0; shift -= 4)
    key += kHex[(static_cast<std::uint64_t>(hash) >> shift) & 0xf];
  // The size separates images with equal bytes: 2x3 and 3x2 both take 24.
  key += "-" + std::to_string(width) + "x" + std::to_string(height);

  std::lock_guard lock(mutex_);
  if (auto found = entries_.find(key); found != entries_.end()) {
    // splice moves the node without invalidating the iterator kept in the entry.
    recent_.splice(recent_.begin(), recent_, found->second.recent);
    return key;
  }
  recent_.push_front(key);
  entries_.emplace(key,
                   Entry{width, height, {rgba.begin(), rgba.end()}, std::nullopt, recent_.begin()});
  // The new key is at the front, so eviction from the back takes the one unseen longest.
  while (entries_.size() > kCapacity) {
    entries_.erase(recent_.back());
    recent_.pop_back();
  }
  return key;
}

std::optional<std::string> ScreenImages::png(const std::string& key) {
  Image image;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    if (found->second.png) return found->second.png;
    image = Image{found->second.width, found->second.height, found->second.rgba};
  }
  // Encoded outside the lock; two first requests for one image may both encode it.
  auto encoded = ImageCodec::encodePNG(image);
  if (!encoded) return std::nullopt;
  std::lock_guard lock(mutex_);
  // Looked up again because add may have evicted the entry during encoding; the caller gets the
  // PNG either way.
  auto found = entries_.find(key);
  if (found != entries_.end()) found->second.png = *encoded;
  return *encoded;
}

std::size_t ScreenImages::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace ondrel::platform::screen
