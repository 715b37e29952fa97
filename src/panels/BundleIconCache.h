#pragma once
// The application's own icon images (the artwork of the assistant, the launcher and the commands),
// read from the bundle's resources folder and kept in one shared cache, so that views that
// re-render often never read the disk twice for the same image. The artwork ships as PNG files;
// there is no SVG reader here, so a name asks for its PNG file, and a file name ending in ".svg"
// loads nothing. Sizes and scales that are not finite have no cache entry and make no image.
// Main executor only.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/ImageCodec.h"
#include "platform/desktop/Geometry.h"

namespace ondrel {

struct BundleIcon {
  std::string name;        // the resource name it was loaded for
  platform::Image pixels;  // 8-bit RGBA
  platform::Size size;     // points
  bool isTemplate = false;
};

class BundleIconCache {
 public:
  static BundleIconCache& shared();

  // The folder the images are read from: `ONDREL_RESOURCES_DIR` when set, else "resources"
  // beside the executable.
  static std::filesystem::path resourcesDirectory();

  // The image of that name with the template flag as asked; none when it cannot be loaded.
  std::shared_ptr<const BundleIcon> image(std::string_view name, bool isTemplate);
  // Reads an image without caching. With an extension only that file is tried; without one, the
  // PNG file and then the SVG file.
  static std::shared_ptr<const BundleIcon> loadImage(std::string_view fileName);
  // Drawn into a bitmap of `size` points at the main screen's scale (2 without a screen).
  std::shared_ptr<const BundleIcon> renderedImage(std::string_view name, platform::Size size,
                                                  bool isTemplate);
  // Redrawn at `size` points as a template image.
  std::shared_ptr<const BundleIcon> templateImage(std::string_view name, platform::Size size);

  // Drops every entry (what memory pressure may do); they are rebuilt on the next request.
  void removeAll();
  std::size_t count() const;
  // How many files have been read (tests check that hits do not read again).
  int loads() const { return loads_; }

 private:
  std::shared_ptr<const BundleIcon> cached(const std::string& key) const;
  void store(const std::string& key, std::shared_ptr<const BundleIcon> icon);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const BundleIcon>> entries_;
  int loads_ = 0;
};

// Whether the bundle has a usable image of that name (a template image, as the views draw it).
bool hasBundleIcon(std::string_view name);

}  // namespace ondrel
