/*
 * Chooses the per-user folder for the program's files, trying application support before private
 * temporary storage, and answers two process-level questions through the environment and prctl.
 */
#include "app/ApplicationSupport.h"

#include <sys/prctl.h>

#include <cstdlib>

#include "platform/Files.h"

namespace ondrel {
namespace {
constexpr const char* kFolderName = "Ondrel";
constexpr const char* kTestHostVariable = "ONDREL_TEST_HOST";
}  // namespace

std::filesystem::path applicationSupportDirectory() {
  const auto parent = platform::Files::applicationSupportDirectory();
  // Appending "" ends the path with a separator: "/a" gives "/a/Ondrel/".
  if (platform::Files::createDirectories(parent)) return parent / kFolderName / "";
  // The shared temporary folder is never used directly: the private per-user root is.
  if (auto temporary = platform::Files::privateTemporaryRoot()) {
    return *temporary / kFolderName / "";
  }
  // With neither location available, callers still get a path, though its parent may not exist.
  return parent / kFolderName / "";
}

bool ProcessInfo::isRunningTests() { return std::getenv(kTestHostVariable) != nullptr; }

bool ProcessInfo::makeNotDumpable() { return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

}  // namespace ondrel
