/*
 * Turns image files from the resources folder into icons and keeps the finished ones in a map
 * under string keys. The caching calls share one path: build the key, return a hit, otherwise read
 * the file, produce pixels, store the icon and return it. Reading itself is static and touches no
 * cache, so loadImage and read also work alone. The mutex covers single map operations, not the
 * whole path from lookup to store. Icons are handed out as shared pointers to const, so clearing
 * the map does not invalidate those that callers still hold.
 */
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

// Gives nothing when the file cannot be opened or the stream goes bad while reading; an empty file
// gives an empty string, which is then left to the decoder.
std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (stream.bad()) return std::nullopt;
  return bytes;
}

// Pixels of the drawing at its own size, at least one pixel each way.
std::expected<platform::Image, platform::VectorImageError> drawnAtOwnSize(
    const platform::VectorImage& drawing) {
  // Rounding up keeps a fractional edge inside the bitmap: a drawing 13.2 wide gets 14 pixels, and
  // one of width 0 gets 1.
  return drawing.draw(std::max(1, static_cast<int>(std::ceil(drawing.width()))),
                      std::max(1, static_cast<int>(std::ceil(drawing.height()))));
}

std::expected<BundleIcon, BundleIconError> decodedIcon(const std::filesystem::path& path,
                                                       std::string name) {
  auto bytes = readFile(path);
  // A file that exists but cannot be opened is reported as notFound too; unreadable is kept for
  // bytes that do not decode or draw.
  if (!bytes) return std::unexpected(BundleIconError::notFound);
  BundleIcon icon;
  icon.name = std::move(name);
  if (path.extension() == ".svg") {
    auto drawing = platform::VectorImage::parse(*bytes);
    if (!drawing) return std::unexpected(BundleIconError::unreadable);
    auto pixels = drawnAtOwnSize(*drawing);
    if (!pixels) return std::unexpected(BundleIconError::unreadable);
    // The size keeps the drawing's exact, unrounded dimensions. It must be taken before the
    // drawing is moved into the icon below.
    icon.size = {drawing->width(), drawing->height()};
    icon.pixels = std::move(*pixels);
    icon.drawing = std::move(*drawing);
    return icon;
  }
  auto decoded = platform::ImageCodec::decode(*bytes);
  if (!decoded) return std::unexpected(BundleIconError::unreadable);
  // A bitmap counts one point per pixel, so a 3 by 5 image has a size of 3 by 5 points.
  icon.size = {static_cast<double>(decoded->width), static_cast<double>(decoded->height)};
  icon.pixels = std::move(*decoded);
  return icon;
}

// Box-filtered resampling of the whole source into `width` × `height` pixels.
platform::Image resampled(const platform::Image& source, int width, int height) {
  platform::Image out;
  out.width = width;
  out.height = height;
  // Starting from zeros makes the result for an empty source fully transparent.
  out.rgba.assign(static_cast<std::size_t>(width) * height * 4, 0);
  if (source.width <= 0 || source.height <= 0) return out;
  for (int y = 0; y < height; ++y) {
    // Each output row averages the source rows from sy0 up to, not including, sy1. Shrinking 3
    // rows to 2 gives row 0 and then rows 1 to 2. When enlarging, both divisions can give the same
    // row, so sy1 is raised to take at least one: 2 rows to 4 reads 0, 0, 1, 1. Columns work the
    // same way.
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
      // The count n is at least 1, because sy0 and sx0 stay below the source's height and width
      // and each span covers at least one pixel. The mean of bytes cannot exceed 255, so the cast
      // keeps its value; 0 and 255 average to 127.5, stored as 128.
      for (int c = 0; c < 4; ++c) q[c] = static_cast<std::uint8_t>(std::lround(sum[c] / n));
    }
  }
  return out;
}

// The source drawn into `width` × `height` pixels: a drawing afresh, a bitmap resampled.
platform::Image pixelsAt(const BundleIcon& source, int width, int height) {
  if (source.drawing) {
    // If drawing fails, control falls through to resampling the pixels made when the file was
    // loaded.
    if (auto drawn = source.drawing->draw(width, height)) return std::move(*drawn);
  }
  return resampled(source.pixels, width, height);
}

}  // namespace

BundleIconCache& BundleIconCache::shared() {
  static BundleIconCache cache;
  return cache;
}

std::string_view message(BundleIconError error) {
  switch (error) {
    case BundleIconError::notFound:
      return "no image of that name in the resources folder";
    case BundleIconError::unreadable:
      return "the image file cannot be read";
  }
  // Reached only for a value outside the enumeration, since both enumerators return above.
  return "unknown error";
}

std::filesystem::path BundleIconCache::resourcesDirectory() {
  return platform::Workspace::mainBundleResourcesDirectory();
}

std::shared_ptr<const BundleIcon> BundleIconCache::cached(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  return found == entries_.end() ? nullptr : found->second;
}

void BundleIconCache::store(const std::string& key, std::shared_ptr<const BundleIcon> icon) {
  std::lock_guard lock(mutex_);
  // An existing entry under the same key is replaced.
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

std::expected<BundleIcon, BundleIconError> BundleIconCache::read(std::string_view fileName) {
  std::filesystem::path file(fileName);
  // The extension is split off so that each candidate can be put back together below. A folder in
  // the name is kept: "a/b.svg" looks for b.svg in the subfolder a.
  std::string base = file.has_extension() ? file.stem().string() : file.filename().string();
  std::filesystem::path folder = resourcesDirectory() / file.parent_path();
  std::vector<std::string> extensions;
  if (file.has_extension()) {
    extensions.push_back(file.extension().string().substr(1));
  } else {
    // The order is the preference: the first file that decodes wins, so a PNG hides an SVG of the
    // same name.
    extensions = {"png", "svg"};
  }
  BundleIconError error = BundleIconError::notFound;
  for (const auto& extension : extensions) {
    auto icon = decodedIcon(folder / (base + "." + extension), base);
    if (icon) return icon;
    // One unreadable candidate outweighs missing ones. With a broken PNG and no SVG, the result is
    // unreadable, although the last attempt ended in notFound.
    if (icon.error() == BundleIconError::unreadable) error = BundleIconError::unreadable;
  }
  return std::unexpected(error);
}

std::shared_ptr<const BundleIcon> BundleIconCache::loadImage(std::string_view fileName) {
  auto icon = read(fileName);
  return icon ? std::make_shared<const BundleIcon>(std::move(*icon)) : nullptr;
}

std::shared_ptr<const BundleIcon> BundleIconCache::image(std::string_view name, bool isTemplate) {
  // The flag is part of the key because it is stored in the icon, so the two variants are separate
  // entries, each with its own read.
  std::string key = std::string(name) + ":" + (isTemplate ? "true" : "false");
  if (auto hit = cached(key)) return hit;
  ++loads_;
  // Only the drawing: a name here never means a bitmap of the same name.
  auto loaded = read(std::string(name) + ".svg");
  if (!loaded) return nullptr;
  auto icon = std::make_shared<BundleIcon>(std::move(*loaded));
  // The flag is set while the icon is still mutable; once stored, it is shared as const.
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
  // The key and the pixel size are both checked before the lookup, so a size that yields neither
  // costs no file read and leaves no entry.
  if (!key || !pixels) return nullptr;
  if (auto hit = cached(*key)) return hit;
  ++loads_;
  auto source = loadImage(name);
  if (!source) return nullptr;
  auto icon = std::make_shared<BundleIcon>();
  icon->name = std::string(name);
  icon->pixels =
      pixelsAt(*source, static_cast<int>(pixels->width), static_cast<int>(pixels->height));
  // The drawing travels with the icon, so a later user can redraw it at another size instead of
  // scaling these pixels.
  icon->drawing = source->drawing;
  icon->size = size;
  icon->isTemplate = isTemplate;
  store(*key, icon);
  return icon;
}

std::shared_ptr<const BundleIcon> BundleIconCache::templateImage(std::string_view name,
                                                                 platform::Size size) {
  auto key = templateIconCacheKey(name, size);
  // Written as a negated test so that NaN is refused along with negative sizes: comparisons with
  // NaN are false.
  if (!key || !(size.width >= 0 && size.height >= 0)) return nullptr;
  if (auto hit = cached(*key)) return hit;
  // The backing resolution is the platform's choice: the main screen's.
  auto screen = platform::WindowServer::shared().mainScreen();
  auto pixels = renderedIconPixelSize(size, screen ? screen->backingScaleFactor : 2);
  if (!pixels) return nullptr;
  ++loads_;
  auto source = loadImage(name);
  if (!source) return nullptr;
  // Copies the loaded icon, name and drawing included, then replaces what depends on the requested
  // size.
  auto icon = std::make_shared<BundleIcon>(*source);
  icon->pixels =
      pixelsAt(*source, static_cast<int>(pixels->width), static_cast<int>(pixels->height));
  icon->size = size;
  icon->isTemplate = true;
  store(*key, icon);
  return icon;
}

bool hasBundleIcon(std::string_view name) {
  // A successful check leaves the template variant cached for later image calls; a failed one
  // stores nothing and reads the disk again next time.
  return BundleIconCache::shared().image(name, true) != nullptr;
}

}  // namespace ondrel
