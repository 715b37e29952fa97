#pragma once
// A private temporary folder for one test, removed with everything in it on destruction.
// Created inside the per-user private temporary root (mode 0700), never in the shared /tmp.
#include <filesystem>
#include <string_view>

namespace ondrel::testing {

class TemporaryDirectory {
 public:
  // Throws std::runtime_error when the folder cannot be created.
  explicit TemporaryDirectory(std::string_view prefix = "test");
  ~TemporaryDirectory();
  TemporaryDirectory(TemporaryDirectory&& other) noexcept;
  TemporaryDirectory& operator=(TemporaryDirectory&& other) noexcept;
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(std::string_view name) const { return path_ / name; }

 private:
  void remove();
  std::filesystem::path path_;
};

}  // namespace ondrel::testing
