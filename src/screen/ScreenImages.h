#pragma once
// The pixels of the image nodes the page draws, each distinct image once.
//
// A capture hands every image's RGBA pixels to `add`, which answers a key made from a hash of the
// content and the size; the element carries the key, and the page loads the image from the
// screen server's "/image/KEY.png" (under the token). The PNG is encoded on the first request, on
// the server's thread, and kept: the main executor only hashes. The store keeps the most recently
// seen images and forgets the rest, so a long run with changing images stays bounded.
//
// Thread-safe.
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace ondrel::platform::screen {

class ScreenImages {
 public:
  static constexpr std::size_t kCapacity = 256;

  // The key of these pixels (8-bit RGBA, rows without padding); nullopt when the buffer does not
  // hold width × height pixels.
  std::optional<std::string> add(std::span<const std::uint8_t> rgba, int width, int height);
  // The image as PNG; nullopt for a key this store does not (or no longer) hold.
  std::optional<std::string> png(const std::string& key);
  std::size_t size() const;

 private:
  struct Entry {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    std::optional<std::string> png;
    std::list<std::string>::iterator recent;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> recent_;  // most recently seen first
};

}  // namespace ondrel::platform::screen
