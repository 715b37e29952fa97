// Ondrel started with no session bus at all keeps its keys in a keyring of its own: a key stored in
// one run is read back in the next on the same home with the same passphrase, and its text is in no
// file under the home, in no log and in no process environment.
//
// Each run is this test executable started again as a child process, as ondrel's start-up runs:
// `startAppKeyring` from the environment (the passphrase file named by
// ONDREL_KEYRING_PASSPHRASE_FILE, no terminal), then the application's credential store. The key
// reaches the child on its standard input, so that no environment ever holds it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ai/core/credentials/CredentialStoring.h"
#include "ai/core/credentials/KeychainCredentialStore.h"
#include "app/AppKeyring.h"
#include "platform/ChildProcess.h"
#include "platform/PrivateSecretService.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kStepVariable = "ONDREL_KEYRING_TEST_STEP";
const std::string kAccount = CredentialAccount::customOpenAIAPIKey("loopback");

std::string readWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> filesContaining(const fs::path& root, std::string_view text) {
  std::vector<fs::path> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file(error) && readWhole(it->path()).find(text) != std::string::npos) {
      found.push_back(it->path());
    }
  }
  return found;
}

// The child's side: one run of ondrel's keyring start-up and one use of the application's store.
// Prints "keyring: …" lines; after "keyring: pids …" it waits for a line on its input, so that
// the parent can look at every process while it runs.
TEST(KeyringEndToEndChild, StoresOrReadsTheKeyOnItsInput) {
  const char* step = std::getenv(kStepVariable);
  if (step == nullptr) GTEST_SKIP() << "run by KeyringEndToEnd only";
  std::string key;
  std::getline(std::cin, key);
  AppKeyring keyring = startAppKeyring(appKeyringOptionsFromEnvironment());
  configureAppCredentialStore({std::nullopt, false, nullptr, keyring.unavailableReason});
  auto store = makeAppCredentialStore();
  if (keyring.unavailableReason)
    std::cout << "keyring: unavailable " << *keyring.unavailableReason << "\n";
  if (keyring.startNotice) std::cout << "keyring: notice " << *keyring.startNotice << "\n";
  if (std::string_view(step) == "store") {
    auto saved = store->setString(key, kAccount);
    std::cout << "keyring: " << (saved ? "stored" : "not stored " + saved.error().message())
              << "\n";
  } else {
    auto read = store->readString(kAccount);
    std::cout << "keyring: " << (read && *read == key ? "read back" : "read something else")
              << "\n";
  }
  std::cout << "keyring: pids " << ::getpid();
  if (keyring.service) {
    for (pid_t pid : keyring.service->processIDs()) std::cout << " " << pid;
  }
  std::cout << std::endl;
  std::string done;
  std::getline(std::cin, done);
}

// The parent's side: the child's output, line by line, as it comes.
class ChildRun {
 public:
  ChildRun(const fs::path& root, const std::string& step, const std::string& key,
           std::optional<std::string> sessionBus = std::nullopt) {
    const fs::path executable = fs::read_symlink("/proc/self/exe");
    std::map<std::string, std::string> environment{
        {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
        {"HOME", (root / "home").string()},
        {"ONDREL_HOME", (root / "home").string()},
        {"XDG_RUNTIME_DIR", (root / "run").string()},  // holds no "bus"
        {kKeyringPassphraseFileVariable, (root / "passphrase").string()},
        {kStepVariable, step},
        {"ONDREL_LOG_PRIVATE", "1"},
        {"LOG_FILE", (root / (step + ".log")).string()}};
    if (sessionBus) environment["DBUS_SESSION_BUS_ADDRESS"] = *sessionBus;
    // The shell only sends the child's standard error (its log) to a file the test reads.
    auto child = platform::ChildProcess::launch(
        {.executable = "/bin/sh",
         .arguments = {"-c", "exec \"$0\" \"$@\" 2>\"$LOG_FILE\"", executable.string(),
                       "--gtest_filter=KeyringEndToEndChild.*"},
         .environment = std::move(environment)},
        [this](std::string_view bytes) {
          std::lock_guard lock(mutex_);
          output_.append(bytes);
          if (bytes.empty()) ended_ = true;
          changed_.notify_all();
        },
        nullptr);
    EXPECT_TRUE(child.has_value());
    if (!child) return;
    child_ = *child;
    EXPECT_TRUE(child_->write(key + "\n"));
  }

  // The text after "keyring: <prefix>" on the first such line; none when the child ended first.
  std::optional<std::string> line(std::string_view prefix) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, 120s, [&] {
      std::istringstream lines(output_);
      for (std::string l; std::getline(lines, l);) {
        if (l.starts_with("keyring: " + std::string(prefix))) {
          found = l.substr(9 + prefix.size());
          return true;
        }
      }
      return ended_;
    });
    return found;
  }

  void finish() {
    if (!child_) return;
    child_->write("done\n");
    child_->closeInput();
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 60s, [&] { return ended_; });
  }

  std::string output() {
    std::lock_guard lock(mutex_);
    return output_;
  }

 private:
  std::shared_ptr<platform::ChildProcess> child_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  bool ended_ = false;
};

TEST(KeyringEndToEnd, AKeyKeptWithoutASessionBusSurvivesARestartAndIsNeverInTheClear) {
  if (!platform::PrivateSecretService::programsInstalled()) {
    if (std::getenv("ONDREL_REQUIRE_SECRET_SERVICE") != nullptr) FAIL() << "gnome-keyring missing";
    GTEST_SKIP() << "gnome-keyring-daemon or dbus-daemon is not installed";
  }
  testing::TemporaryDirectory root;
  fs::create_directories(root.file("home"));
  fs::create_directories(root.file("run"));
  fs::permissions(root.file("run"), fs::perms::owner_all);
  { std::ofstream(root.file("passphrase")) << "a passphrase only this test knows\n"; }
  const std::string key = "sk-first-answer-" + std::to_string(::getpid()) + "-c0ffee";

  {
    ChildRun first(root.path(), "store", key);
    EXPECT_EQ(first.line("stored"), std::optional<std::string>("")) << first.output();
    std::istringstream pids(first.line("pids ").value_or(""));
    int processes = 0;
    for (pid_t pid; pids >> pid; ++processes) {
      const std::string environment =
          readWhole(fs::path("/proc") / std::to_string(pid) / "environ");
      EXPECT_FALSE(environment.empty()) << pid;
      EXPECT_EQ(environment.find(key), std::string::npos) << pid;
      EXPECT_EQ(environment.find("a passphrase only"), std::string::npos) << pid;
    }
    EXPECT_EQ(processes, 3) << "ondrel, its bus and its keyring daemon";
    first.finish();
  }
  EXPECT_TRUE(platform::PrivateSecretService::hasKeyring(root.file("home/Library/Keychains")));

  {
    ChildRun second(root.path(), "read", key);
    EXPECT_EQ(second.line("read back"), std::optional<std::string>("")) << second.output();
    second.finish();
  }
  EXPECT_TRUE(filesContaining(root.file("home"), key).empty());
  EXPECT_TRUE(filesContaining(root.file("home"), "a passphrase only").empty());
  for (const char* log : {"store.log", "read.log"}) {
    const std::string text = readWhole(root.file(log));
    EXPECT_NE(text.find("Started Ondrel's own Secret Service"), std::string::npos) << text;
    EXPECT_EQ(text.find(key), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace ondrel

namespace ondrel {
namespace {

// A session whose Secret Service has no keyring at all (none can be made there without a prompt)
// is passed over for Ondrel's own.
TEST(KeyringEndToEnd, ASessionServiceWithoutAnyKeyringIsPassedOverForOndrelsOwn) {
  if (!platform::PrivateSecretService::programsInstalled()) {
    if (std::getenv("ONDREL_REQUIRE_SECRET_SERVICE") != nullptr) FAIL() << "gnome-keyring missing";
    GTEST_SKIP() << "gnome-keyring-daemon or dbus-daemon is not installed";
  }
  testing::TemporaryDirectory root;
  for (const char* folder : {"home", "run", "session", "session/data"}) {
    fs::create_directories(root.file(folder));
    fs::permissions(root.file(folder), fs::perms::owner_all);
  }
  { std::ofstream(root.file("passphrase")) << "another passphrase\n"; }
  // The session: a bus and a keyring daemon that was given no password, so it has no keyring.
  const std::string address = "unix:path=" + root.file("session/bus").string();
  std::map<std::string, std::string> environment{
      {"PATH", "/usr/bin:/bin"},
      {"HOME", root.file("session").string()},
      {"XDG_DATA_HOME", root.file("session/data").string()},
      {"XDG_RUNTIME_DIR", root.file("session").string()},
      {"DBUS_SESSION_BUS_ADDRESS", address}};
  auto bus = platform::ChildProcess::launch(
      {.executable = "/usr/bin/dbus-daemon",
       .arguments = {"--session", "--nofork", "--nopidfile", "--address=" + address},
       .environment = environment,
       .pipeInput = false,
       .pipeOutput = false},
      nullptr, nullptr);
  ASSERT_TRUE(bus.has_value());
  std::shared_ptr<platform::ChildProcess> daemon;
  // Both end with the test, however it ends.
  struct Stop {
    std::shared_ptr<platform::ChildProcess>& daemon;
    std::shared_ptr<platform::ChildProcess> bus;
    ~Stop() {
      if (daemon) daemon->sendSignal(SIGTERM);
      bus->sendSignal(SIGTERM);
    }
  } stop{daemon, *bus};
  for (int attempt = 0; attempt < 500 && !daemon; ++attempt) {
    if (fs::exists(root.file("session/bus"))) {
      auto launched =
          platform::ChildProcess::launch({.executable = "/usr/bin/gnome-keyring-daemon",
                                          .arguments = {"--foreground", "--components=secrets"},
                                          .environment = environment,
                                          .pipeInput = false,
                                          .pipeOutput = false},
                                         nullptr, nullptr);
      ASSERT_TRUE(launched.has_value());
      daemon = *launched;
    } else {
      std::this_thread::sleep_for(10ms);
    }
  }
  ASSERT_TRUE(daemon);
  using Probe = platform::PrivateSecretService::Probe;
  Probe session = Probe::unreachable;
  for (int attempt = 0; attempt < 500 && session == Probe::unreachable; ++attempt) {
    session = platform::PrivateSecretService::probe(address, 1s);
    if (session == Probe::unreachable) std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(session, Probe::noKeyring);

  {
    ChildRun run(root.path(), "store", "sk-passed-over", address);
    EXPECT_EQ(run.line("stored"), std::optional<std::string>("")) << run.output();
    run.finish();
  }
  EXPECT_NE(readWhole(root.file("store.log")).find("Started Ondrel's own Secret Service"),
            std::string::npos);
  EXPECT_TRUE(platform::PrivateSecretService::hasKeyring(root.file("home/Library/Keychains")));
  EXPECT_EQ(platform::PrivateSecretService::probe(address, 1s), Probe::noKeyring)
      << "nothing was made in the session's service";
}

}  // namespace
}  // namespace ondrel

namespace ondrel {
namespace {

// Ondrel's own keyring file emptied or damaged: the next start says so, keeps the old file aside
// under a name that says why, makes a new keyring in its place (none beside it), and a key
// entered again is stored there and read back after a restart.
TEST(KeyringEndToEnd, AnUnreadableKeyringIsSetAsideSaidAtStartAndKeysEnteredAgainAreStored) {
  if (!platform::PrivateSecretService::programsInstalled()) {
    if (std::getenv("ONDREL_REQUIRE_SECRET_SERVICE") != nullptr) FAIL() << "gnome-keyring missing";
    GTEST_SKIP() << "gnome-keyring-daemon or dbus-daemon is not installed";
  }
  struct Damage {
    const char* name;
    std::size_t keptBytes;  // the file is cut to this many bytes
  };
  for (const Damage damage : {Damage{"emptied", 0}, Damage{"cut short", 60}}) {
    SCOPED_TRACE(damage.name);
    testing::TemporaryDirectory root;
    fs::create_directories(root.file("home"));
    fs::create_directories(root.file("run"));
    fs::permissions(root.file("run"), fs::perms::owner_all);
    { std::ofstream(root.file("passphrase")) << "the passphrase of a damaged keyring\n"; }
    const fs::path keyrings = root.file("home/Library/Keychains/keyrings");
    {
      ChildRun first(root.path(), "store", "sk-before-the-damage-0123456789");
      EXPECT_EQ(first.line("stored"), std::optional<std::string>("")) << first.output();
      first.finish();
    }
    const std::string whole = readWhole(keyrings / "login.keyring");
    ASSERT_GT(whole.size(), damage.keptBytes);
    const std::string damaged = whole.substr(0, damage.keptBytes);
    { std::ofstream(keyrings / "login.keyring", std::ios::binary | std::ios::trunc) << damaged; }

    const std::string again = "sk-entered-again-9876543210";
    {
      ChildRun second(root.path(), "store", again);
      const auto notice = second.line("notice ");
      ASSERT_TRUE(notice.has_value()) << second.output();
      EXPECT_TRUE(
          notice->starts_with("Ondrel's keyring could not be read, so a new one was made: "
                              "the old file is kept as " +
                              (keyrings / "login.keyring.unreadable-").string()))
          << *notice;
      EXPECT_TRUE(notice->ends_with(". API keys saved before must be entered again.")) << *notice;
      EXPECT_EQ(second.line("stored"), std::optional<std::string>("")) << second.output();
      second.finish();
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(keyrings)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("login.keyring.unreadable-")) {
        EXPECT_EQ(readWhole(entry.path()), damaged) << "the old file is kept as it was";
        names.push_back("login.keyring.unreadable-…");
      } else {
        names.push_back(name);
      }
    }
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"login.keyring", "login.keyring.unreadable-…",
                                               "user.keystore"}))
        << "no keyring was made beside the new one";
    {
      ChildRun third(root.path(), "read", again);
      EXPECT_EQ(third.line("read back"), std::optional<std::string>("")) << third.output();
      EXPECT_EQ(third.output().find("keyring: notice"), std::string::npos) << third.output();
      third.finish();
    }
  }
}

}  // namespace
}  // namespace ondrel
