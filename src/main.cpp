// The ondrel executable: the application on the simulated desktop, with the simulated Notes, a
// simulated text editor, System Settings and the screen server that draws the desktop in a
// browser, until it quits or receives SIGINT or SIGTERM, which end it through the normal
// termination sequence.
//
//   ondrel [--screen-port PORT] [--no-screen] [--notes-store PATH] [--accessibility-not-granted]
//
// --screen-port: the screen server's port on 127.0.0.1 (0, the default: any free port).
// --no-screen: no screen server. --notes-store: the simulated Notes opens that NoteStore.sqlite
// instead of its own library (a store it did not create, such as one copied from a Mac, is
// read-only, and read from a private copy so that nothing is left beside it).
// --accessibility-not-granted: the desktop starts as on a Mac where Ondrel was just installed,
// without the Accessibility permission, which the person then grants in System Settings.
//
// Keys are kept in the session's Secret Service; without one, in Ondrel's own keyring under the
// Ondrel home, unlocked with the passphrase in the file named by ONDREL_KEYRING_PASSPHRASE_FILE or
// asked for on the terminal (see app/AppKeyring.h).
#include <signal.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "ai/core/credentials/CredentialStoreError.h"
#include "app/AppDelegate.h"
#include "app/AppKeyring.h"
#include "app/ApplicationSupport.h"
#include "notes/NotesDatabaseAccess.h"
#include "platform/Files.h"
#include "platform/Heap.h"
#include "platform/Logger.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Application.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/SystemEvents.h"
#include "platform/desktop/apps/SystemSettings.h"
#include "platform/desktop/apps/TextApplication.h"
#include "platform/desktop/notes/NotesLibrary.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "screen/ScreenServer.h"
#include "ui/FontFileMetrics.h"

namespace {

struct Arguments {
  int screenPort = 0;
  bool screen = true;
  std::optional<std::filesystem::path> notesStore;
  bool accessibilityGranted = true;
};

// A store the simulated Notes did not make is only ever read, by Notes and by every store reader
// of ours. They read a private copy of it (with its -wal, which holds the latest changes of a
// store copied while Notes ran), removed at the end, so that nothing (a read-only open's -wal and
// -shm) is left beside the person's file and the file itself is never opened for writing.
struct PrivateStoreCopy {
  std::filesystem::path folder;
  std::filesystem::path store;
  PrivateStoreCopy() = default;
  PrivateStoreCopy(const PrivateStoreCopy&) = delete;
  PrivateStoreCopy& operator=(const PrivateStoreCopy&) = delete;
  ~PrivateStoreCopy() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
};

bool copyForeignStore(const std::filesystem::path& original, PrivateStoreCopy& copy) {
  auto folder = ondrel::platform::Files::makePrivateTemporaryDirectory("notes-store-");
  if (!folder) return false;
  copy.folder = *folder;
  copy.store = *folder / "NoteStore.sqlite";
  std::error_code error;
  std::filesystem::copy_file(original, copy.store, error);
  const std::filesystem::path wal = original.string() + "-wal";
  if (!error && std::filesystem::exists(wal, error) && !error)
    std::filesystem::copy_file(wal, copy.store.string() + "-wal", error);
  return !error;
}

constexpr const char* kUsage =
    "usage: ondrel [--screen-port PORT] [--no-screen] [--notes-store PATH] "
    "[--accessibility-not-granted]\n";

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
    } else if (argument == "--accessibility-not-granted") {
      arguments.accessibilityGranted = false;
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

// Set once start-up is over and the run loop is about to run.
std::atomic<bool> launched{false};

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
    // Still starting (asking for the keyring's passphrase, say): nothing runs yet that a stop
    // would have to end, so leave at once, with the terminal as it was.
    if (!launched.load()) {
      ondrel::restoreTerminalAfterPassphrase();
      std::_Exit(128 + received);
    }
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
  // Before any key is read into memory: a crash then leaves no core holding it.
  if (!ProcessInfo::makeNotDumpable()) {
    std::fprintf(stderr, "ondrel: could not turn off core dumps for this process\n");
  }
  // Before the pools start their threads: a long run's freed blocks otherwise fill every pool
  // thread's cache towards an even share of 32 MB (the main thread keeps what it needs, a few
  // hundred kilobytes, either way).
  platform::boundThreadHeapCaches(2u << 20);
  // First, so that every thread started from here on leaves the signals to the signal thread.
  stopOnTerminationSignals();
  // Before anything opens the session bus: this may point it at Ondrel's own keyring.
  AppKeyring keyring;
  if (!ProcessInfo::isRunningTests()) {
    keyring = startAppKeyring(appKeyringOptionsFromEnvironment());
    if (keyring.unavailableReason) {
      std::fprintf(
          stderr, "ondrel: %s\n",
          CredentialStoreError::keyringUnavailable(*keyring.unavailableReason).message().c_str());
    }
    if (keyring.startNotice) std::fprintf(stderr, "ondrel: %s\n", keyring.startNotice->c_str());
  }
  launched = true;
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

  // Text is measured with the font files the screen page draws with, so that what layout wraps
  // and truncates is what a person sees.
  if (!ui::useFontFileMetrics()) {
    logger.error("The screen's fonts are missing; text is measured with fixed metrics");
  }

  // The simulated Notes runs beside us as it would on a Mac: its own library (the demo one on the
  // first start) or the store given, frontmost, so the person types into it.
  PrivateStoreCopy foreignCopy;
  std::optional<std::filesystem::path> notesStore = arguments->notesStore;
  if (notesStore && !platform::notes::NotesLibrary::isOwnLibrary(*notesStore)) {
    if (!copyForeignStore(*notesStore, foreignCopy)) {
      std::fprintf(stderr, "ondrel: --notes-store: %s could not be read\n", notesStore->c_str());
      return 1;
    }
    notesStore = foreignCopy.store;
  }
  auto notes = platform::notes::SimulatedNotes::create({.storeFile = notesStore});
  // The notes index and every other store reader read the store Notes shows.
  if (notesStore) NotesDatabaseAccess::useDatabaseURL(*notesStore);
  platform::Workspace::shared().launch(notes);
  // A text editor beside it, for what works on a selection in any other application (the
  // skills launcher). Notes overlaps most of it and stays frontmost.
  auto editor = std::make_shared<platform::apps::TextApplication>(
      platform::apps::TextApplicationOptions{.windowFrame = {820, 470, 580, 360}});
  platform::Workspace::shared().launch(editor);
  // System Events in the background clicks Notes' menu items (a table, a strikethrough) for us.
  platform::Workspace::shared().launch(std::make_shared<platform::apps::SystemEvents>());
  // System Settings, where the person grants the Accessibility permission; it shows its window
  // when a pane is opened.
  platform::AccessibilityServer::shared().setProcessTrusted(arguments->accessibilityGranted);
  auto settings = std::make_shared<platform::apps::SystemSettings>();
  platform::Workspace::shared().launch(settings);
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

  AppDelegateDependencies dependencies;
  dependencies.keyringUnavailableReason = keyring.unavailableReason;
  auto delegate = AppDelegate::create(std::move(dependencies));
  std::weak_ptr<AppDelegate> weak = delegate;
  application.willTerminate = [weak] {
    if (auto d = weak.lock()) d->applicationWillTerminate();
    // Quitting from the menu ends the run loop too; a signal has already asked for that.
    platform::Runtime::main()->post([] { platform::Runtime::main()->stop(); });
  };
  platform::Runtime::main()->post([delegate] { delegate->applicationDidFinishLaunching(); });
  platform::Runtime::main()->run();
  if (screen) screen->stop();
  platform::Workspace::shared().terminate(settings);
  platform::Workspace::shared().terminate(editor);
  platform::Workspace::shared().terminate(notes);
  // Work started before the stop (a Notes store check, a file write) still runs on the pool; it
  // must end before the statics it reads are destroyed on return.
  platform::Runtime::background()->waitUntilIdle(std::chrono::seconds(5));
  logger.notice("Ondrel stopped");
  return 0;
}
