#include "panels/BundleIconCache.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "panels/PanelGeometry.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"

namespace ondrel {

namespace {

std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (stream.bad()) return std::nullopt;
  return bytes;
}

std::shared_ptr<const BundleIcon> decodedIcon(const std::filesystem::path& path, std::string name) {
  auto bytes = readFile(path);
  if (!bytes) return nullptr;
  auto decoded = platform::ImageCodec::decode(*bytes);
  if (!decoded) return nullptr;
  auto icon = std::make_shared<BundleIcon>();
  icon->name = std::move(name);
  icon->size = {static_cast<double>(decoded->width), static_cast<double>(decoded->height)};
  icon->pixels = std::move(*decoded);
  return icon;
}

// Box-filtered resampling of the whole source into `width` × `height` pixels.
platform::Image resampled(const platform::Image& source, int width, int height) {
  platform::Image out;
  out.width = width;
  out.height = height;
  out.rgba.assign(static_cast<std::size_t>(width) * height * 4, 0);
  if (source.width <= 0 || source.height <= 0) return out;
  for (int y = 0; y < height; ++y) {
    int sy0 = y * source.height / height;
    int sy1 = std::max(sy0 + 1, (y + 1) * source.height / height);
    for (int x = 0; x < width; ++x) {
      int sx0 = x * source.width / width;
      int sx1 = std::max(sx0 + 1, (x + 1) * source.width / width);
      double sum[4] = {0, 0, 0, 0};
      int n = 0;
      for (int sy = sy0; sy < sy1 && sy < source.height; ++sy) {
        for (int sx = sx0; sx < sx1 && sx < source.width; ++sx) {
          const auto* p = &source.rgba[(static_cast<std::size_t>(sy) * source.width + sx) * 4];
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
          ++n;
        }
      }
      auto* q = &out.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      for (int c = 0; c < 4; ++c) q[c] = static_cast<std::uint8_t>(std::lround(sum[c] / n));
    }
  }
  return out;
}

}  // namespace

BundleIconCache& BundleIconCache::shared() {
  static BundleIconCache cache;
  return cache;
}

std::filesystem::path BundleIconCache::resourcesDirectory() {
  if (const char* overridden = std::getenv("ONDREL_RESOURCES_DIR"); overridden && *overridden) {
    return overridden;
  }
  return platform::Workspace::mainBundleExecutable().parent_path() / "resources";
}

std::shared_ptr<const BundleIcon> BundleIconCache::cached(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  return found == entries_.end() ? nullptr : found->second;
}

void BundleIconCache::store(const std::string& key, std::shared_ptr<const BundleIcon> icon) {
  std::lock_guard lock(mutex_);
  entries_[key] = std::move(icon);
}

void BundleIconCache::removeAll() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::size_t BundleIconCache::count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::shared_ptr<const BundleIcon> BundleIconCache::loadImage(std::string_view fileName) {
  std::filesystem::path file(fileName);
  std::string base = file.has_extension() ? file.stem().string() : file.filename().string();
  std::filesystem::path folder = resourcesDirectory() / file.parent_path();
  std::vector<std::string> extensions;
  if (file.has_extension()) {
    extensions.push_back(file.extension().string().substr(1));
  } else {
    extensions = {"png", "svg"};
  }
  for (const auto& extension : extensions) {
    // SVG files are tried but cannot be read: the decoder knows only bitmap formats.
    if (auto icon = decodedIcon(folder / (base + "." + extension), base)) return icon;
  }
  return nullptr;
}

std::shared_ptr<const BundleIcon> BundleIconCache::image(std::string_view name, bool isTemplate) {
  std::string key = std::string(name) + ":" + (isTemplate ? "true" : "false");
  if (auto hit = cached(key)) return hit;
  ++loads_;
  auto loaded = loadImage(name);
  if (!loaded) return nullptr;
  auto icon = std::make_shared<BundleIcon>(*loaded);
  icon->isTemplate = isTemplate;
  store(key, icon);
  return icon;
}

std::shared_ptr<const BundleIcon> BundleIconCache::renderedImage(std::string_view name,
                                                                 platform::Size size,
                                                                 bool isTemplate) {
  auto screen = platform::WindowServer::shared().mainScreen();
  double scale = screen ? screen->backingScaleFactor : 2;
  auto key = renderedIconCacheKey(name, size, scale, isTemplate);
  auto pixels = renderedIconPixelSize(size, scale);
  if (!key || !pixels) return nullptr;
  if (auto hit = cached(*key)) return hit;
  ++loads_;
  auto source = loadImage(name);
  if (!source) return nullptr;
  auto icon = std::make_shared<BundleIcon>();
  icon->name = std::string(name);
  icon->pixels =
      resampled(source->pixels, static_cast<int>(pixels->width), static_cast<int>(pixels->height));
  icon->size = size;
  icon->isTemplate = isTemplate;
  store(*key, icon);
  return icon;
}

std::shared_ptr<const BundleIcon> BundleIconCache::templateImage(std::string_view name,
                                                                 platform::Size size) {
  auto key = templateIconCacheKey(name, size);
  if (!key || !(size.width >= 0 && size.height >= 0)) return nullptr;
  if (auto hit = cached(*key)) return hit;
  ++loads_;
  auto source = loadImage(name);
  if (!source) return nullptr;
  auto icon = std::make_shared<BundleIcon>(*source);
  icon->size = size;  // the backing pixels stay the source's
  icon->isTemplate = true;
  store(*key, icon);
  return icon;
}

bool hasBundleIcon(std::string_view name) {
  return BundleIconCache::shared().image(name, true) != nullptr;
}

}  // namespace ondrel
