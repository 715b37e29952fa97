#pragma once
// The process heap's free memory: how much of it the allocator keeps for itself, and handing it
// back to the system.
//
// tcmalloc (the heap of the program and its tests; the sanitizers and fuzzers bring their own,
// glibc's then) keeps what is freed in per-thread caches and in its page heap rather than handing
// it back. Over a long run every pool thread's cache fills towards its share of a 32 MB bound, and
// the page heap keeps the spans a burst of work freed: the resident memory then grows turn after
// turn though what is allocated stays the same.
#include <cstddef>

namespace ondrel::platform {

// The most the threads' caches of freed blocks hold together, set for the whole process (the
// main thread's cache included). Without tcmalloc nothing is done.
void boundThreadHeapCaches(std::size_t bytes);
// Hands the heap's free pages back to the system (tcmalloc's page heap, or glibc's trimmed
// heap). Costs a walk of the free spans: for the end of a burst of work, not for every job.
void releaseFreeHeap();
// Hands the calling thread's cache of freed blocks back to the shared heap (tcmalloc's
// MarkThreadIdle; nothing without tcmalloc), where whole free spans can then go to the page heap:
// for a thread that has just freed a burst of blocks other threads made, before
// `releaseFreeHeap`. Its next allocation makes a new, empty cache.
void releaseThreadHeapCache();

}  // namespace ondrel::platform
