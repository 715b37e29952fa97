#pragma once
// How many cores the calling thread may run on: the CPUs of its affinity mask on Linux (a process
// started under `taskset -c 2,3` or in a container pinned to two CPUs counts 2, whatever the
// machine has), else `std::thread::hardware_concurrency()`. Never 0. Asked anew on every call
// (one system call), so a thread whose affinity changes is answered for the mask it has now.
//
// Every place that splits work over threads sizes the split by this count: a split by the
// machine's cores would run more threads than may run at once, each taking turns on the few
// cores allowed.
#include <cstddef>

namespace ondrel::platform {

std::size_t usableCoreCount();

}  // namespace ondrel::platform
