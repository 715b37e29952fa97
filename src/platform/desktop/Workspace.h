#pragma once
// The shared workspace of the simulated desktop: URLs opened with their default handler, the
// frontmost application and its activation, and launching a new instance of an application.
//
// No browser or mail program exists here: opened URLs are recorded (and logged with the URL
// private), which is what tests read. Opening an application starts the executable as a separate
// process without a shell, unless a test installed `openApplicationHandler`. Completions are
// delivered on the main executor. Main executor only.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ondrel::platform {

struct RunningApplication {
  int processIdentifier = 0;
  std::string bundleIdentifier;
  std::string localizedName;
  bool isTerminated = false;
  bool operator==(const RunningApplication&) const = default;
};

class Workspace {
 public:
  static Workspace& shared();

  // Opens `url` with the system's default handler; false when the URL is empty.
  bool openURL(const std::string& url);
  const std::vector<std::string>& openedURLs() const { return openedURLs_; }

  std::optional<RunningApplication> frontmostApplication() const { return frontmost_; }
  void setFrontmostApplication(std::optional<RunningApplication> application) {
    frontmost_ = std::move(application);
  }
  // Makes another application frontmost (this process's application resigns).
  bool activate(const RunningApplication& application);
  const std::vector<int>& activatedProcessIdentifiers() const { return activations_; }

  // Starts a new instance of the executable at `path`, even though one is running. `completion`
  // receives an error text when it could not be started.
  using OpenCompletion = std::function<void(std::optional<std::string> error)>;
  void openApplication(const std::filesystem::path& path, OpenCompletion completion);
  std::function<std::optional<std::string>(const std::filesystem::path&)> openApplicationHandler;

  // This process's own executable.
  static std::filesystem::path mainBundleExecutable();
  static int currentProcessIdentifier();

  // Tests start from a clean record.
  void reset();

 private:
  std::vector<std::string> openedURLs_;
  std::optional<RunningApplication> frontmost_;
  std::vector<int> activations_;
};

}  // namespace ondrel::platform
