/*
 * Calls tcmalloc's extension functions where they are linked in, testing each weak symbol for null
 * first. Only the release of free memory has a fallback, glibc's malloc_trim.
 */
#include "platform/Heap.h"

#include <malloc.h>

// tcmalloc's extension functions: weak, so that a program without tcmalloc links too.
extern "C" void MallocExtension_ReleaseFreeMemory() __attribute__((weak));
extern "C" int MallocExtension_SetNumericProperty(const char* property, std::size_t value)
    __attribute__((weak));
extern "C" void MallocExtension_MarkThreadIdle() __attribute__((weak));

namespace ondrel::platform {

void boundThreadHeapCaches(std::size_t bytes) {
  if (MallocExtension_SetNumericProperty)
    MallocExtension_SetNumericProperty("tcmalloc.max_total_thread_cache_bytes", bytes);
}

void releaseFreeHeap() {
  // An unresolved weak function has a null address, so this test picks the allocator at run time.
  if (MallocExtension_ReleaseFreeMemory)
    MallocExtension_ReleaseFreeMemory();
  else
    malloc_trim(0);
}

void releaseThreadHeapCache() {
  if (MallocExtension_MarkThreadIdle) MallocExtension_MarkThreadIdle();
}

}  // namespace ondrel::platform
