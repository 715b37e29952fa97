#include "platform/Heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

extern "C" int MallocExtension_GetNumericProperty(const char* property, std::size_t* value)
    __attribute__((weak));

namespace ondrel::platform {
namespace {

std::size_t heapProperty(const char* name) {
  std::size_t value = 0;
  EXPECT_TRUE(MallocExtension_GetNumericProperty(name, &value)) << name;
  return value;
}

// The tests' heap is the program's: the bound and the release reach the allocator itself.
TEST(HeapTest, BoundsTheThreadCachesAndHandsFreePagesBack) {
  if (!MallocExtension_GetNumericProperty) GTEST_SKIP() << "another allocator is the heap";
  const std::size_t before = heapProperty("tcmalloc.max_total_thread_cache_bytes");
  boundThreadHeapCaches(3u << 20);
  EXPECT_EQ(heapProperty("tcmalloc.max_total_thread_cache_bytes"), 3u << 20);
  boundThreadHeapCaches(before);

  // A large block goes to the page heap when freed, and stays mapped there until released.
  auto block = std::make_unique<char[]>(8u << 20);
  for (std::size_t at = 0; at < (8u << 20); at += 4096) block[at] = 1;
  block.reset();
  releaseFreeHeap();
  EXPECT_EQ(heapProperty("tcmalloc.pageheap_free_bytes"), 0u);
  EXPECT_GE(heapProperty("tcmalloc.pageheap_unmapped_bytes"), 8u << 20);
}

}  // namespace
}  // namespace ondrel::platform
