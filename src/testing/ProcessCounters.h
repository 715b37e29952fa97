#pragma once
// What the kernel counts for this process, for tests that show work was not done.
#include <cstdint>
#include <fstream>
#include <string>

namespace ondrel::testing {

// The bytes this process's read calls have returned so far (the page cache included), from
// /proc/self/io.
inline std::uint64_t bytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string name;
  std::uint64_t value = 0;
  while (io >> name >> value)
    if (name == "rchar:") return value;
  return 0;
}

}  // namespace ondrel::testing
