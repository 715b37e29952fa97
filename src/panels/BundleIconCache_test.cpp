// The bundle icon cache over the shipped artwork: loading by name and extension, one read per
// variant, the rendered pixel sizes, sizes that are not finite, every artwork name the program
// asks for, and why a name loads nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <set>

#include "panels/BundleIconCache.h"
#include "platform/async/TestEnvironment.h"
#include "testing/DesktopEnvironment.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "testing/TestImages.h"

namespace ondrel {
namespace {

TEST(BundleIconCacheTest, LoadsTheArtworkOnceAndRendersItAtTheScreensScale) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;  // one screen at scale 2
  testing::ScopedEnvironment resources("ONDREL_RESOURCES_DIR", ONDREL_SOURCE_RESOURCES_DIR);
  auto& cache = BundleIconCache::shared();
  cache.removeAll();

  auto icon = cache.image("ai_cute_re", true);
  ASSERT_TRUE(icon);
  EXPECT_TRUE(icon->isTemplate);
  EXPECT_EQ(icon->size, (platform::Size{64, 64}));
  int reads = cache.loads();
  EXPECT_EQ(cache.image("ai_cute_re", true), icon);  // a hit reads nothing
  EXPECT_EQ(cache.loads(), reads);
  EXPECT_NE(cache.image("ai_cute_re", false), icon);  // another variant, another entry

  auto rendered = cache.renderedImage("copy_2_cute_re", {14, 14}, true);
  ASSERT_TRUE(rendered);
  EXPECT_EQ(rendered->pixels.width, 28);
  EXPECT_EQ(rendered->size, (platform::Size{14, 14}));
  auto tiny = cache.renderedImage("copy_2_cute_re", {0.4, 0.4}, false);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->pixels.width, 1);
  EXPECT_EQ(cache.templateImage("ai_cute_re", {28, 28})->size, (platform::Size{28, 28}));

  // The artwork is drawn afresh at the rendered size, not scaled from its own pixels.
  EXPECT_NE(cache.renderedImage("copy_2_cute_re", {64, 64}, true)->pixels,
            cache.renderedImage("copy_2_cute_re", {32, 32}, true)->pixels);

  // Names without an extension find the drawing when there is no PNG of that name.
  EXPECT_TRUE(BundleIconCache::loadImage("command_palette_link"));
  EXPECT_TRUE(BundleIconCache::loadImage("command_palette_link.svg"));
  EXPECT_FALSE(BundleIconCache::loadImage("command_palette_link.png"));
  EXPECT_FALSE(cache.image("no_such_icon", true));
  cache.removeAll();
  EXPECT_EQ(cache.count(), 0u);
}

TEST(BundleIconCacheTest, SizesThatAreNotFiniteMakeNoImage) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::ScopedEnvironment resources("ONDREL_RESOURCES_DIR", ONDREL_SOURCE_RESOURCES_DIR);
  auto& cache = BundleIconCache::shared();
  cache.removeAll();
  double nan = std::numeric_limits<double>::quiet_NaN();
  double inf = std::numeric_limits<double>::infinity();
  for (platform::Size size :
       {platform::Size{nan, 14}, platform::Size{14, inf}, platform::Size{1e300, 14}}) {
    EXPECT_FALSE(cache.renderedImage("copy_2_cute_re", size, true));
    EXPECT_FALSE(cache.templateImage("copy_2_cute_re", size));
  }
  EXPECT_EQ(cache.count(), 0u);
}

// Artwork names as the program writes them: the formatting toolbar's, the settings panes', the
// palette's and the launcher's.
std::map<std::string, std::string> artworkNamesInSources() {
  static const std::regex name(
      R"re("([a-z0-9_]+_cute_re|command_palette_[a-z0-9_]+|command_icon_[a-z0-9_]+|menu_actions_[a-z0-9_]+)")re");
  std::map<std::string, std::string> names;
  const std::filesystem::path root = ONDREL_SOURCE_DIR;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto& path = entry.path();
    if (!entry.is_regular_file() || path.stem().string().ends_with("_test") ||
        (path.extension() != ".cpp" && path.extension() != ".h")) {
      continue;
    }
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it) {
      names.try_emplace((*it)[1].str(), path.lexically_relative(root).string());
    }
  }
  return names;
}

TEST(BundleIconCacheTest, EveryArtworkNameTheProgramUsesDrawsAtTheAskedSize) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;  // scale 2
  testing::ScopedEnvironment resources("ONDREL_RESOURCES_DIR", ONDREL_SOURCE_RESOURCES_DIR);
  auto& cache = BundleIconCache::shared();
  cache.removeAll();
  const auto names = artworkNamesInSources();
  ASSERT_GT(names.size(), 30u);  // the scan found the tables
  std::set<std::vector<std::uint8_t>> drawings;
  for (const auto& [name, file] : names) {
    ASSERT_TRUE(cache.image(name, true)) << name << " (" << file << ") has no drawing";
    for (platform::Size size :
         {platform::Size{15, 15}, platform::Size{18, 18}, platform::Size{28, 20}}) {
      auto icon = cache.renderedImage(name, size, true);
      ASSERT_TRUE(icon) << name;
      EXPECT_EQ(icon->pixels.width, static_cast<int>(size.width * 2)) << name;
      EXPECT_EQ(icon->pixels.height, static_cast<int>(size.height * 2)) << name;
      int covered = 0;
      for (std::size_t i = 3; i < icon->pixels.rgba.size(); i += 4)
        covered += icon->pixels.rgba[i] > 128;
      // Something is drawn, and it is a figure, not a filled tile.
      EXPECT_GT(covered, icon->pixels.width * icon->pixels.height / 40) << name;
      EXPECT_LT(covered, icon->pixels.width * icon->pixels.height * 9 / 10) << name;
    }
    drawings.insert(cache.renderedImage(name, {18, 18}, true)->pixels.rgba);
  }
  EXPECT_EQ(drawings.size(), names.size());  // no two names share one drawing
}

TEST(BundleIconCacheTest, SaysWhyANameLoadsNothingAndPrefersThePNGWithoutAnExtension) {
  testing::TemporaryDirectory folder;
  auto write = [&](const std::string& file, const std::string& bytes) {
    std::ofstream(folder.path() / file, std::ios::binary) << bytes;
  };
  write("both.png", testing::makePNG(testing::makeImage(3, 5, [](int, int) {
          return testing::Rgba{0, 0, 255, 255};
        })));
  write("both.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="7" height="7"/>)");
  write("broken.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect");
  write("broken.png", "not a png");
  testing::ScopedEnvironment resources("ONDREL_RESOURCES_DIR", folder.path().string());

  struct Case {
    const char* file;
    std::optional<BundleIconError> error;
    double width;  // of the image read
  };
  for (const auto& c : {
           Case{"both", std::nullopt, 3},  // the PNG first
           Case{"both.svg", std::nullopt, 7},
           Case{"both.png", std::nullopt, 3},
           Case{"missing", BundleIconError::notFound, 0},
           Case{"missing.svg", BundleIconError::notFound, 0},
           Case{"broken", BundleIconError::unreadable, 0},
           Case{"broken.svg", BundleIconError::unreadable, 0},
       }) {
    auto icon = BundleIconCache::read(c.file);
    if (c.error) {
      ASSERT_FALSE(icon) << c.file;
      EXPECT_EQ(icon.error(), *c.error) << c.file;
      EXPECT_FALSE(message(icon.error()).empty());
    } else {
      ASSERT_TRUE(icon) << c.file;
      EXPECT_EQ(icon->size.width, c.width) << c.file;
    }
  }
  // `image` asks for the drawing only, and a failure leaves nothing cached.
  auto& cache = BundleIconCache::shared();
  cache.removeAll();
  EXPECT_EQ(cache.image("both", false)->size.width, 7);
  EXPECT_FALSE(cache.image("broken", false));
  EXPECT_EQ(cache.count(), 1u);
  cache.removeAll();
}

}  // namespace
}  // namespace ondrel
