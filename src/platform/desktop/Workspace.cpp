#include "platform/desktop/Workspace.h"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Logger.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/WindowServer.h"

extern char** environ;

namespace ondrel::platform {

namespace {
const Logger& logger() {
  static const Logger instance("Workspace");
  return instance;
}

std::optional<std::string> spawnDetached(const std::filesystem::path& path) {
  const std::string program = path.string();
  std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  const int result = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (result != 0) return std::string(std::strerror(result));
  return std::nullopt;
}
}  // namespace

Workspace& Workspace::shared() {
  static Workspace workspace;
  return workspace;
}

bool Workspace::openURL(const std::string& url) {
  if (url.empty()) return false;
  openedURLs_.push_back(url);
  logger().info("Opened URL", {Logger::priv(url)});
  return true;
}

bool Workspace::activate(const RunningApplication& application) {
  if (application.isTerminated) return false;
  activations_.push_back(application.processIdentifier);
  frontmost_ = application;
  WindowServer::shared().application().deactivate();
  return true;
}

void Workspace::openApplication(const std::filesystem::path& path, OpenCompletion completion) {
  std::optional<std::string> error =
      openApplicationHandler ? openApplicationHandler(path) : spawnDetached(path);
  if (error) logger().error("Could not open the application", {Logger::priv(*error)});
  postToMain([completion = std::move(completion), error = std::move(error)]() mutable {
    if (completion) completion(std::move(error));
  });
}

std::filesystem::path Workspace::mainBundleExecutable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

int Workspace::currentProcessIdentifier() { return static_cast<int>(::getpid()); }

void Workspace::reset() {
  openedURLs_.clear();
  frontmost_.reset();
  activations_.clear();
  openApplicationHandler = nullptr;
}

}  // namespace ondrel::platform
