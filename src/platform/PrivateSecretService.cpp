#include "platform/PrivateSecretService.h"

#include <gio/gio.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/ChildProcess.h"
#include "platform/HTMLEscaping.h"
#include "platform/Localization.h"
#include "platform/Logger.h"

namespace ondrel::platform {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using Kind = PrivateSecretServiceError::Kind;

// How long a keyring may show itself locked before that means the passphrase did not unlock it.
constexpr auto kLockedGrace = std::chrono::milliseconds(1'500);

const Logger& privateSecretServiceLog() {
  static const Logger instance("Keychain");
  return instance;
}

PrivateSecretServiceError failure(Kind kind, std::string detail = {}) {
  return PrivateSecretServiceError{kind, std::move(detail)};
}

std::optional<fs::path> findProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr && *path != '\0' ? path : "/usr/bin:/bin";
  while (!folders.empty()) {
    const auto end = folders.find(':');
    const std::string_view folder = folders.substr(0, end);
    folders = end == std::string_view::npos ? std::string_view{} : folders.substr(end + 1);
    if (folder.empty()) continue;
    fs::path candidate = fs::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// `program` with `arguments`, ended by the kernel should this process die without stopping it
// (setpriv's parent-death signal, where util-linux is installed): no daemon outlives a crash.
ChildProcessOptions daemonLaunch(const fs::path& program, std::vector<std::string> arguments,
                                 std::map<std::string, std::string> environment) {
  ChildProcessOptions options{.executable = program.string(),
                              .arguments = std::move(arguments),
                              .environment = std::move(environment)};
  if (const auto setpriv = findProgram("setpriv")) {
    options.arguments.insert(options.arguments.begin(),
                             {"--pdeathsig", "TERM", "--", program.string()});
    options.executable = setpriv->string();
  }
  return options;
}

// The keyring's file in the daemon's data folder (its XDG_DATA_HOME).
fs::path keyringFile(const fs::path& keyringFolder) {
  return keyringFolder / "keyrings" / "login.keyring";
}

// Reads the keyring file's layout as the daemon does (big-endian numbers, strings as a length and
// bytes, 0xffffffff for none) without decrypting anything.
class KeyringFileReader {
 public:
  explicit KeyringFileReader(std::string_view bytes) : bytes_(bytes) {}

  bool skip(std::size_t count) {
    if (bytes_.size() - at_ < count) return false;
    at_ += count;
    return true;
  }
  std::optional<std::uint32_t> number() {
    if (bytes_.size() - at_ < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes_[at_++]);
    return value;
  }
  bool string() {
    const auto length = number();
    return length && (*length == 0xffffffffu || skip(*length));
  }
  bool attributes() {
    const auto count = number();
    if (!count) return false;
    for (std::uint32_t i = 0; i < *count; ++i) {
      const bool name = string();
      const auto type = name ? number() : std::nullopt;
      if (!type || !(*type == 0 ? string() : number().has_value())) return false;
    }
    return true;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

bool isReadableKeyringFile(std::string_view bytes) {
  // The magic, then version 0.0, AES and MD5: the only layout the daemon writes.
  constexpr std::string_view kHead("GnomeKeyring\n\r\0\n\0\0\0\0", 20);
  if (!bytes.starts_with(kHead)) return false;
  KeyringFileReader reader(bytes.substr(kHead.size()));
  // The name; two times, the flags, the lock timeout, the hash iterations, the salt, reserved.
  if (!reader.string() || !reader.skip(8 + 8 + 4 + 4 + 4 + 8 + 16)) return false;
  const auto items = reader.number();
  if (!items) return false;
  for (std::uint32_t i = 0; i < *items; ++i) {
    if (!reader.number() || !reader.number() || !reader.attributes()) return false;
  }
  const auto encrypted = reader.number();
  return encrypted && *encrypted % 16 == 0 && reader.skip(*encrypted);
}

std::optional<fs::path> makeRuntimeFolder() {
  std::error_code error;
  std::string pattern = (fs::temp_directory_path(error) / "ondrel-own-keyring.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;  // mkdtemp makes it 0700
  return fs::path(pattern);
}

// The private bus's configuration: a session bus for this user only, that starts no service on
// demand. With the system's session configuration, an early call to the Secret Service would
// have the bus start a second, locked keyring daemon, which would then own the name.
bool writeBusConfiguration(const fs::path& file, const fs::path& socket) {
  std::ofstream out(file, std::ios::trunc);
  out << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)"
      << htmlEscaped(socket.string()) << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  out.close();
  return static_cast<bool>(out);
}

// Both daemons see only these folders: the keyring's, and the run's own for sockets and caches.
std::map<std::string, std::string> daemonEnvironment(const fs::path& keyringFolder,
                                                     const fs::path& runtimeFolder) {
  return {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
          {"HOME", keyringFolder.string()},
          {"XDG_DATA_HOME", keyringFolder.string()},
          {"XDG_CONFIG_HOME", (runtimeFolder / "config").string()},
          {"XDG_CACHE_HOME", (runtimeFolder / "cache").string()},
          {"XDG_RUNTIME_DIR", runtimeFolder.string()},
          {"LANG", "C.UTF-8"}};
}

// The first line the bus daemon prints: its address. Empty when it ended or stayed silent.
class AddressReader {
 public:
  void take(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (bytes.empty()) ended_ = true;
    buffer_.append(bytes);
    changed_.notify_all();
  }
  std::string wait(SteadyClock::time_point deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline,
                        [&] { return ended_ || buffer_.find('\n') != std::string::npos; });
    const auto end = buffer_.find('\n');
    return end == std::string::npos ? std::string{} : buffer_.substr(0, end);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string buffer_;
  bool ended_ = false;
};

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GVariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

constexpr const char* kSecretsName = "org.freedesktop.secrets";

VariantPtr call(GDBusConnection* connection, GDBusCallFlags flags, const char* path,
                const char* interface, const char* method, GVariant* parameters,
                const char* replyType, int timeoutMs) {
  GError* error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(connection, kSecretsName, path, interface, method,
                                               parameters, G_VARIANT_TYPE(replyType), flags,
                                               timeoutMs, nullptr, &error));
  if (error != nullptr) g_error_free(error);
  return reply;
}

}  // namespace

PrivateSecretService::Probe PrivateSecretService::probe(const std::string& busAddress,
                                                        std::chrono::milliseconds timeout) {
  GError* error = nullptr;
  std::string address = busAddress;
  if (address.empty()) {
    // Where the shared session connection would go, without opening it.
    gchar* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    if (session == nullptr) return Probe::unreachable;
    address = session;
    g_free(session);
    error = nullptr;
  }
  std::unique_ptr<GDBusConnection, GObjectUnref> connection(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  if (error != nullptr) g_error_free(error);
  if (!connection) return Probe::unreachable;
  const int timeoutMs = static_cast<int>(std::max<std::int64_t>(1, timeout.count()));
  // The private bus starts nothing; the session's may start its Secret Service, as libsecret's
  // calls would.
  const auto flags = busAddress.empty() ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START;
  auto alias =
      call(connection.get(), flags, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
           "ReadAlias", g_variant_new("(s)", "default"), "(o)", timeoutMs);
  if (!alias) return Probe::unreachable;
  const gchar* path = nullptr;
  g_variant_get(alias.get(), "(&o)", &path);
  if (path == nullptr || std::string_view(path) == "/") return Probe::noKeyring;
  auto locked =
      call(connection.get(), flags, path, "org.freedesktop.DBus.Properties", "Get",
           g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)", timeoutMs);
  if (!locked) return Probe::unreachable;
  GVariant* inner = nullptr;
  g_variant_get(locked.get(), "(v)", &inner);
  VariantPtr value(inner);
  const bool isLocked = value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
                        g_variant_get_boolean(value.get());
  return isLocked ? Probe::locked : Probe::ready;
}

void PrivateSecretService::serveThisProcess() const {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), 1);
  GError* error = nullptr;
  GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  if (shared == nullptr) return;
  // The shared connection ends the process when its bus closes, by default; this bus closes when
  // the service stops, at the end of the run.
  g_dbus_connection_set_exit_on_close(shared, FALSE);
  g_object_unref(shared);
}

std::string PrivateSecretServiceError::message() const {
  switch (kind) {
    case Kind::missingPrograms:
      return localized("gnome-keyring and D-Bus are not installed (run scripts/setup.sh)");
    case Kind::emptyPassphrase:
      return localized("the keyring's passphrase is empty");
    case Kind::wrongPassphrase:
      // gnome-keyring tells a wrong passphrase from a damaged file no more than this.
      return localized(
          "the passphrase does not unlock Ondrel's keyring: it is wrong, or the keyring file is "
          "damaged (the file is kept as it is)");
    case Kind::startFailed:
      return localized("Ondrel's own keyring could not be started");
  }
  return {};
}

bool PrivateSecretService::hasKeyring(const fs::path& keyringFolder) {
  std::error_code error;
  return fs::is_regular_file(keyringFile(keyringFolder), error);
}

bool PrivateSecretService::hasReadableKeyring(const fs::path& keyringFolder) {
  std::ifstream in(keyringFile(keyringFolder), std::ios::binary);
  if (!in) return false;
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return !in.bad() && isReadableKeyringFile(bytes);
}

std::expected<fs::path, std::string> PrivateSecretService::setUnreadableKeyringAside(
    const fs::path& keyringFolder) {
  const fs::path file = keyringFile(keyringFolder);
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  fs::path aside = file;
  aside += std::string(".unreadable-") + stamp;
  for (int n = 2; fs::exists(aside); ++n) {
    aside = file;
    aside += std::string(".unreadable-") + stamp + "-" + std::to_string(n);
  }
  std::error_code error;
  fs::rename(file, aside, error);
  if (error) return std::unexpected(error.message());
  return aside;
}

bool PrivateSecretService::programsInstalled() {
  return findProgram("dbus-daemon") && findProgram("gnome-keyring-daemon");
}

std::expected<std::unique_ptr<PrivateSecretService>, PrivateSecretServiceError>
PrivateSecretService::start(const Options& options, std::string_view passphrase) {
  if (passphrase.empty()) return std::unexpected(failure(Kind::emptyPassphrase));
  const auto busProgram = findProgram("dbus-daemon");
  const auto keyringProgram = findProgram("gnome-keyring-daemon");
  if (!busProgram || !keyringProgram) return std::unexpected(failure(Kind::missingPrograms));
  const auto deadline = SteadyClock::now() + options.startTimeout;

  std::error_code error;
  fs::create_directories(options.keyringFolder, error);
  fs::permissions(options.keyringFolder, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error)
    return std::unexpected(failure(Kind::startFailed, "keyring folder: " + error.message()));
  auto runtimeFolder = makeRuntimeFolder();
  if (!runtimeFolder) return std::unexpected(failure(Kind::startFailed, "no temporary folder"));

  std::unique_ptr<PrivateSecretService> service(new PrivateSecretService());
  service->runtimeFolder_ = *runtimeFolder;
  const auto environment = daemonEnvironment(options.keyringFolder, *runtimeFolder);

  // The bus: a session bus of its own, on a socket in the run's folder, printing its address.
  auto reader = std::make_shared<AddressReader>();
  const fs::path busConfiguration = *runtimeFolder / "bus.conf";
  if (!writeBusConfiguration(busConfiguration, *runtimeFolder / "bus")) {
    return std::unexpected(failure(Kind::startFailed, "the bus configuration cannot be written"));
  }
  auto busOptions = daemonLaunch(*busProgram,
                                 {"--config-file=" + busConfiguration.string(), "--nofork",
                                  "--nopidfile", "--print-address=1"},
                                 environment);
  busOptions.pipeInput = false;
  auto bus = ChildProcess::launch(
      std::move(busOptions), [reader](std::string_view bytes) { reader->take(bytes); }, nullptr);
  if (!bus)
    return std::unexpected(failure(Kind::startFailed, "dbus-daemon: " + bus.error().message));
  service->bus_ = *bus;
  service->busAddress_ = reader->wait(deadline);
  if (service->busAddress_.empty()) {
    return std::unexpected(failure(Kind::startFailed, "dbus-daemon printed no address"));
  }

  // The keyring daemon reads the passphrase from its standard input, creates the keyring with it
  // or unlocks the one there, and serves it on the bus.
  auto keyringEnvironment = environment;
  keyringEnvironment["DBUS_SESSION_BUS_ADDRESS"] = service->busAddress_;
  auto keyringOptions =
      daemonLaunch(*keyringProgram, {"--foreground", "--unlock", "--components=secrets"},
                   std::move(keyringEnvironment));
  keyringOptions.pipeOutput = false;
  auto keyring = ChildProcess::launch(std::move(keyringOptions), nullptr, nullptr);
  if (!keyring) {
    return std::unexpected(
        failure(Kind::startFailed, "gnome-keyring-daemon: " + keyring.error().message));
  }
  service->keyring_ = *keyring;
  const auto written = service->keyring_->write(passphrase);
  service->keyring_->closeInput();
  if (!written) {
    return std::unexpected(failure(Kind::startFailed, "gnome-keyring-daemon took no passphrase"));
  }

  // Ready once the default collection is there and unlocked. The daemon gives no other sign of
  // readiness, so this asks again at short intervals; it may show the keyring locked for a moment
  // before the passphrase has unlocked it, so only a keyring that stays locked means a wrong one.
  Probe state = Probe::unreachable;
  std::optional<SteadyClock::time_point> lockedSince;
  while (SteadyClock::now() < deadline) {
    state = probe(service->busAddress_, std::chrono::milliseconds(2'000));
    if (state == Probe::ready) break;
    if (state == Probe::locked) {
      if (!lockedSince) lockedSince = SteadyClock::now();
      if (SteadyClock::now() - *lockedSince > kLockedGrace) break;
    }
    if (!service->keyring_->isRunning()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (state == Probe::locked) return std::unexpected(failure(Kind::wrongPassphrase));
  if (state != Probe::ready) {
    const auto ended = service->keyring_->terminationStatus();
    return std::unexpected(failure(
        Kind::startFailed, ended ? "the keyring daemon ended with status " + std::to_string(*ended)
                                 : "the keyring daemon did not answer (state " +
                                       std::to_string(static_cast<int>(state)) + ")"));
  }
  privateSecretServiceLog().notice("Started Ondrel's own Secret Service",
                                   {Logger::priv(options.keyringFolder.string())});
  return service;
}

PrivateSecretService::~PrivateSecretService() {
  // The keyring daemon ends when its bus goes; both are asked to stop, in that order.
  if (keyring_) keyring_->sendSignal(SIGTERM);
  if (bus_) bus_->sendSignal(SIGTERM);
  // Both end at once on the signal; waiting for it (briefly) means that no later start meets a
  // daemon still holding the keyring.
  const auto deadline = SteadyClock::now() + std::chrono::seconds(3);
  while (SteadyClock::now() < deadline &&
         ((keyring_ && keyring_->isRunning()) || (bus_ && bus_->isRunning()))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::error_code error;
  if (!runtimeFolder_.empty()) fs::remove_all(runtimeFolder_, error);
}

std::vector<pid_t> PrivateSecretService::processIDs() const {
  std::vector<pid_t> ids;
  if (bus_) ids.push_back(bus_->pid());
  if (keyring_) ids.push_back(keyring_->pid());
  return ids;
}

}  // namespace ondrel::platform
