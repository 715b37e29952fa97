/*
 * Owns one folder on disk, which goes away with the object that holds its path; an empty path
 * means nothing is owned.
 */
#include "testing/TemporaryDirectory.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/Files.h"

namespace ondrel::testing {

TemporaryDirectory::TemporaryDirectory(std::string_view prefix) {
  auto made = platform::Files::makePrivateTemporaryDirectory(prefix);
  if (!made) throw std::runtime_error("Cannot create a temporary folder: " + made.error().message);
  path_ = std::move(*made);
}

TemporaryDirectory::~TemporaryDirectory() { remove(); }

// Emptying the source leaves a single owner, so the folder is not removed twice.
TemporaryDirectory::TemporaryDirectory(TemporaryDirectory&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

TemporaryDirectory& TemporaryDirectory::operator=(TemporaryDirectory&& other) noexcept {
  if (this != &other) {
    // The folder held so far would otherwise stay on disk.
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void TemporaryDirectory::remove() {
  if (path_.empty()) return;
  // Taking an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

}  // namespace ondrel::testing
