/*
 * Spawns `xdg-open` and reports only whether the process was started. The child's exit status is
 * collected on the background pool and dropped, so a true result does not mean that a page was
 * opened.
 */
#include "ai/providers/openai/BrowserLauncher.h"

#include <spawn.h>
#include <sys/wait.h>

#include <vector>

#include "platform/Logger.h"
#include "platform/async/Task.h"

extern char** environ;

namespace ondrel {
namespace {

const platform::Logger kBrowserLauncherLog("BrowserLauncher");

}  // namespace

bool XdgOpenBrowserLauncher::open(const std::string& url) {
  if (url.empty()) return false;
  std::string program = "xdg-open";
  // The argument array needs the null pointer as its end mark.
  std::vector<char*> argv{program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  int status = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (status != 0) {
    kBrowserLauncherLog.error("Could not start the browser", {platform::Logger::pub(status)});
    return false;
  }
  // Reaped on the background pool so that no zombie is left behind.
  platform::spawnOnBackground([pid]() -> platform::Task<void> {
    co_await platform::onBackground([pid] {
      int childStatus = 0;
      // A signal can interrupt the wait with EINTR, so it is repeated; another failure ends the
      // loop.
      while (waitpid(pid, &childStatus, 0) < 0 && errno == EINTR) {
      }
    });
  });
  return true;
}

}  // namespace ondrel
