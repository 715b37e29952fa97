// The bundle icon cache over the shipped artwork: loading by name and extension, one read per
// variant, the rendered pixel sizes, and sizes that are not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "panels/BundleIconCache.h"
#include "platform/async/TestEnvironment.h"
#include "testing/DesktopEnvironment.h"
#include "testing/ScopedEnvironment.h"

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

  // Names without an extension find the PNG; an SVG file name is not read here.
  EXPECT_TRUE(BundleIconCache::loadImage("command_palette_link"));
  EXPECT_TRUE(BundleIconCache::loadImage("command_palette_link.png"));
  EXPECT_FALSE(BundleIconCache::loadImage("command_palette_link.svg"));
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

}  // namespace
}  // namespace ondrel
