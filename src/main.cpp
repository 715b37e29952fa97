// The ondrel executable: the application on the simulated desktop, with the simulated Notes, a
// simulated text editor and the screen server that draws the desktop in a browser, until it quits
// or receives SIGINT or SIGTERM, which end it through the normal termination sequence.
//
//   ondrel [--screen-port PORT] [--no-screen] [--notes-store PATH]
//
// --screen-port: the screen server's port on 127.0.0.1 (0, the default: any free port).
// --no-screen: no screen server. --notes-store: the simulated Notes opens that NoteStore.sqlite
// instead of its own library (a store it did not create, such as one copied from a Mac, is
// opened read-only).
#include <signal.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/AppDelegate.h"
#include "app/ApplicationSupport.h"
#include "platform/Logger.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/Application.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/SystemEvents.h"
#include "platform/desktop/apps/TextApplication.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "screen/ScreenServer.h"

namespace {

struct Arguments {
  int screenPort = 0;
  bool screen = true;
  std::optional<std::filesystem::path> notesStore;
};

constexpr const char* kUsage =
    "usage: ondrel [--screen-port PORT] [--no-screen] [--notes-store PATH]\n";

std::optional<Arguments> parseArguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--screen-port" && hasValue) {
      const std::string_view value = argv[++i];
      int port = -1;
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (error != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535) {
        std::fprintf(stderr, "ondrel: --screen-port needs a port number from 0 to 65535\n");
        return std::nullopt;
      }
      arguments.screenPort = port;
    } else if (argument == "--no-screen") {
      arguments.screen = false;
    } else if (argument == "--notes-store" && hasValue) {
      std::filesystem::path path = argv[++i];
      std::error_code error;
      if (!std::filesystem::is_regular_file(path, error)) {
        std::fprintf(stderr, "ondrel: --notes-store: %s is not a file\n", path.c_str());
        return std::nullopt;
      }
      arguments.notesStore = std::filesystem::absolute(path, error);
    } else {
      std::fputs(kUsage, stderr);
      return std::nullopt;
    }
  }
  return arguments;
}

// Signals are taken synchronously on a thread of their own so the handler-safety rules never apply
// to the code that reacts to them.
void stopOnTerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int received = 0;
    sigwait(&signals, &received);
    ondrel::platform::Runtime::main()->post([received] {
      ondrel::platform::Logger("Application")
          .notice("Received signal, stopping", {ondrel::platform::Logger::pub(received)});
      ondrel::platform::Application::shared().terminate();
      ondrel::platform::Runtime::main()->stop();
    });
    // A second signal while shutting down means the user wants the process gone now, even if
    // termination is stuck; exit as the default action would have.
    int second = 0;
    sigwait(&signals, &second);
    std::fprintf(stderr, "Received a second signal during shutdown, exiting\n");
    std::_Exit(128 + second);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ondrel;
  const auto arguments = parseArguments(argc, argv);
  if (!arguments) return 2;
  stopOnTerminationSignals();
  platform::Logger logger("Application");
  logger.notice("Ondrel started");
  auto& application = platform::Application::shared();
  if (ProcessInfo::isRunningTests()) {
    // A bare host for test runners: no delegate, no scene, no services.
    application.setActivationPolicy(platform::ActivationPolicy::accessory);
    platform::Runtime::main()->run();
    logger.notice("Ondrel stopped");
    return 0;
  }

  // The simulated Notes runs beside us as it would on a Mac: its own library (the demo one on the
  // first start) or the store given, frontmost, so the person types into it.
  auto notes = platform::notes::SimulatedNotes::create({.storeFile = arguments->notesStore});
  platform::Workspace::shared().launch(notes);
  // A text editor beside it, for what works on a selection in any other application (the
  // skills launcher). Notes overlaps most of it and stays frontmost.
  auto editor = std::make_shared<platform::apps::TextApplication>(
      platform::apps::TextApplicationOptions{.windowFrame = {820, 470, 580, 360}});
  platform::Workspace::shared().launch(editor);
  // System Events in the background clicks Notes' menu items (a table, a strikethrough) for us.
  platform::Workspace::shared().launch(std::make_shared<platform::apps::SystemEvents>());
  notes->activate();

  std::unique_ptr<platform::screen::ScreenServer> screen;
  if (arguments->screen) {
    auto started = platform::screen::ScreenServer::start({.port = arguments->screenPort});
    if (!started) {
      std::fprintf(stderr, "ondrel: %s\n", started.error().c_str());
      return 1;
    }
    screen = std::move(*started);
    std::printf("Open %s\n", screen->url().c_str());
    std::fflush(stdout);
  }

  auto delegate = AppDelegate::create();
  std::weak_ptr<AppDelegate> weak = delegate;
  application.willTerminate = [weak] {
    if (auto d = weak.lock()) d->applicationWillTerminate();
    // Quitting from the menu ends the run loop too; a signal has already asked for that.
    platform::Runtime::main()->post([] { platform::Runtime::main()->stop(); });
  };
  platform::Runtime::main()->post([delegate] { delegate->applicationDidFinishLaunching(); });
  platform::Runtime::main()->run();
  if (screen) screen->stop();
  platform::Workspace::shared().terminate(editor);
  platform::Workspace::shared().terminate(notes);
  // Work started before the stop (a Notes store check, a file write) still runs on the pool; it
  // must end before the statics it reads are destroyed on return.
  platform::Runtime::background()->waitUntilIdle(std::chrono::seconds(5));
  logger.notice("Ondrel stopped");
  return 0;
}
