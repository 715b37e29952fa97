#pragma once
// The application's own icon images (the artwork of the assistant, the launcher, the commands and
// the formatting toolbar), read from the bundle's resources folder and kept in one shared cache,
// so that views that re-render often never read the disk twice for the same image. The artwork
// ships as SVG drawings (PNG files are read too); a drawing is drawn afresh at each size asked,
// so small and large variants stay sharp. Sizes and scales that are not finite have no cache
// entry and make no image; a missing or unreadable file caches nothing, so a later call tries
// again. Main executor only (the screen server's scene description runs there too).
#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/ImageCodec.h"
#include "platform/VectorImage.h"
#include "platform/desktop/Geometry.h"

namespace ondrel {

struct BundleIcon {
  std::string name;        // the resource name it was loaded for
  platform::Image pixels;  // 8-bit RGBA
  platform::Size size;     // points
  bool isTemplate = false;
  // The drawing of an SVG resource, drawn again for each size; none for a bitmap.
  std::optional<platform::VectorImage> drawing;
};

enum class BundleIconError {
  notFound,    // no file of that name (and extension) in the resources folder
  unreadable,  // the file is there but is not an image this platform reads
};

// English, for logs and tests.
std::string_view message(BundleIconError error);

class BundleIconCache {
 public:
  static BundleIconCache& shared();

  // The folder the images are read from: `ONDREL_RESOURCES_DIR` when set, else "resources"
  // beside the executable.
  static std::filesystem::path resourcesDirectory();

  // The SVG drawing of that name with the template flag as asked, its pixels at the drawing's own
  // size; none when it cannot be loaded.
  std::shared_ptr<const BundleIcon> image(std::string_view name, bool isTemplate);
  // Reads an image without caching. With an extension only that file is tried; without one, the
  // PNG file and then the SVG file. `read` says why nothing was read: `notFound` when no file
  // tried exists, `unreadable` when one exists but none decodes.
  static std::shared_ptr<const BundleIcon> loadImage(std::string_view fileName);
  static std::expected<BundleIcon, BundleIconError> read(std::string_view fileName);
  // Drawn into a bitmap of `size` points at the main screen's scale (2 without a screen).
  std::shared_ptr<const BundleIcon> renderedImage(std::string_view name, platform::Size size,
                                                  bool isTemplate);
  // Redrawn at `size` points as a template image (its pixels at the main screen's scale).
  std::shared_ptr<const BundleIcon> templateImage(std::string_view name, platform::Size size);

  // Drops every entry (what memory pressure may do); they are rebuilt on the next request.
  void removeAll();
  std::size_t count() const;
  // How many files have been read (tests check that hits do not read again).
  int loads() const { return loads_.load(); }

 private:
  std::shared_ptr<const BundleIcon> cached(const std::string& key) const;
  void store(const std::string& key, std::shared_ptr<const BundleIcon> icon);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const BundleIcon>> entries_;
  std::atomic<int> loads_ = 0;
};

// Whether the bundle has a usable image of that name (a template image, as the views draw it).
bool hasBundleIcon(std::string_view name);

}  // namespace ondrel
