#include "platform/async/UsableCores.h"

#include <algorithm>
#include <thread>

#if defined(__linux__)
#include <sched.h>

#include <cerrno>
#include <memory>
#endif

namespace ondrel::platform {

namespace {

std::size_t hardwareCores() {
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

#if defined(__linux__)
// The CPUs in the calling thread's affinity mask, 0 when it cannot be read. A machine with more
// CPUs than a default `cpu_set_t` holds is asked again with a set large enough.
std::size_t affinityCores() {
  for (std::size_t cpus = CPU_SETSIZE; cpus <= (std::size_t{1} << 20); cpus *= 2) {
    const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
    std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(cpus),
                                                         [](cpu_set_t* s) { CPU_FREE(s); });
    if (!set) return 0;
    CPU_ZERO_S(bytes, set.get());
    if (::sched_getaffinity(0, bytes, set.get()) == 0) {
      return static_cast<std::size_t>(CPU_COUNT_S(bytes, set.get()));
    }
    if (errno != EINVAL) return 0;
  }
  return 0;
}
#endif

}  // namespace

std::size_t usableCoreCount() {
#if defined(__linux__)
  if (const std::size_t cores = affinityCores(); cores > 0) return cores;
#endif
  return hardwareCores();
}

}  // namespace ondrel::platform
