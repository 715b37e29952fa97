// The artwork of a toolbar button (18 × 18 points at scale 2): drawn from its SVG file on a cache
// miss (file read, parse, drawing), and looked up on a hit, which is every render after the first.
// The screen server asks for each visible artwork on every scene read, so the hit is on its path.
#include <benchmark/benchmark.h>

#include "panels/BundleIconCache.h"
#include "platform/async/TestEnvironment.h"
#include "testing/DesktopEnvironment.h"
#include "testing/ScopedEnvironment.h"

namespace {

using namespace ondrel;

void BM_ArtworkDrawnOnAMiss(benchmark::State& state) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::ScopedEnvironment resources("ONDREL_RESOURCES_DIR", ONDREL_SOURCE_RESOURCES_DIR);
  auto& cache = BundleIconCache::shared();
  for (auto _ : state) {
    cache.removeAll();
    benchmark::DoNotOptimize(cache.renderedImage("bold_cute_re", {18, 18}, true));
  }
}
BENCHMARK(BM_ArtworkDrawnOnAMiss);

void BM_ArtworkFoundOnAHit(benchmark::State& state) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::ScopedEnvironment resources("ONDREL_RESOURCES_DIR", ONDREL_SOURCE_RESOURCES_DIR);
  auto& cache = BundleIconCache::shared();
  cache.removeAll();
  cache.renderedImage("bold_cute_re", {18, 18}, true);
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.renderedImage("bold_cute_re", {18, 18}, true));
  }
}
BENCHMARK(BM_ArtworkFoundOnAHit);

}  // namespace
