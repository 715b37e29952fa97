#pragma once
// The folder under which every component keeps its files, and the test-host check.
#include <filesystem>

namespace ondrel {

// "~/Library/Application Support/Ondrel" (the parent is created when missing; "Ondrel" itself is
// created by each writer before it writes). When the parent cannot be made, the "Ondrel" folder
// inside the user's private temporary folder instead. Never fails.
std::filesystem::path applicationSupportDirectory();

struct ProcessInfo {
  // True when the environment holds ONDREL_TEST_HOST, with any value (also an empty one).
  static bool isRunningTests();
  // Marks the process not dumpable, so that no core file and no other process of the same user
  // (through ptrace or /proc/<pid>/mem) reads the keys it holds in memory. Called first thing at
  // start; false when the system refused.
  static bool makeNotDumpable();
};

}  // namespace ondrel
