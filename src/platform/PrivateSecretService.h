#pragma once
// Ondrel's own Secret Service, for a session that has none (no desktop, no session bus): a private
// D-Bus daemon and a gnome-keyring daemon on it, whose keyring lives in a folder of the caller's
// choosing and is encrypted with a passphrase.
//
// Contract:
// - `start` blocks (it launches both daemons and waits, within `startTimeout`, until the service
//   answers): call it before the application starts, or off the main executor, from a thread that
//   lives as long as the service: where setpriv is installed the daemons get the end of the
//   starting thread as their parent-death signal, so that none outlives a crash.
// - The keyring file is created on the first start with the passphrase given, and unlocked with
//   it on every later one. An empty passphrase is refused: gnome-keyring keeps a keyring without
//   a password in the clear. A passphrase that does not unlock the keyring is `wrongPassphrase`.
// - The passphrase reaches the keyring daemon only through its standard input; it is never put in
//   an environment, an argument, a file or a log. Both daemons get an environment of their own
//   (no session bus of the caller's, no folders of the user's) and their standard error goes to
//   the null device.
// - The sockets live in a fresh folder (mode 0700) under the temporary directory, removed on
//   destruction; destruction stops both daemons. Safe to destroy from any thread.
// - The probes talk D-Bus over a connection of their own, never the process's shared session-bus
//   connection, so that `serveThisProcess` can still point that one at the private bus.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel::platform {

class ChildProcess;

struct PrivateSecretServiceError {
  enum class Kind { missingPrograms, emptyPassphrase, wrongPassphrase, startFailed };
  Kind kind = Kind::startFailed;
  std::string detail;  // English, for logs and the reason shown; never a secret

  // The localized reason, e.g. "the passphrase does not unlock the keyring".
  std::string message() const;
  bool operator==(const PrivateSecretServiceError&) const = default;
};

class PrivateSecretService {
 public:
  struct Options {
    std::filesystem::path keyringFolder;  // created (mode 0700) when missing
    std::chrono::milliseconds startTimeout{15'000};
  };

  static std::expected<std::unique_ptr<PrivateSecretService>, PrivateSecretServiceError> start(
      const Options& options, std::string_view passphrase);
  ~PrivateSecretService();
  PrivateSecretService(const PrivateSecretService&) = delete;
  PrivateSecretService& operator=(const PrivateSecretService&) = delete;

  // Whether `keyringFolder` already holds a keyring (so a start unlocks instead of creating).
  static bool hasKeyring(const std::filesystem::path& keyringFolder);
  // Whether the keyring in `keyringFolder` is whole enough for the keyring daemon to read (its
  // header, its items and its encrypted part are all there). The daemon starts a new keyring
  // beside one it cannot read and keeps keys there, so such a file is set aside before a start.
  static bool hasReadableKeyring(const std::filesystem::path& keyringFolder);
  // Renames the keyring to "login.keyring.unreadable-<UTC date and time>" beside it, so that the
  // next start makes a new one; the new name, or why it could not be renamed.
  static std::expected<std::filesystem::path, std::string> setUnreadableKeyringAside(
      const std::filesystem::path& keyringFolder);
  // Whether dbus-daemon and gnome-keyring-daemon are installed (on the PATH).
  static bool programsInstalled();

  // What answers for the Secret Service on the bus at `busAddress` (the session bus when empty).
  enum class Probe { unreachable, noKeyring, locked, ready };
  static Probe probe(const std::string& busAddress, std::chrono::milliseconds timeout);

  // Makes this process's session bus the private one, for libsecret (`SecretServiceKeychain`):
  // sets DBUS_SESSION_BUS_ADDRESS and opens the shared connection, which must not end the process
  // when this service stops. Call it before any other thread starts and before anything has
  // opened the session bus; the service must outlive every keychain call.
  void serveThisProcess() const;

  // The private bus, for `SecretServiceKeychain`.
  const std::string& busAddress() const { return busAddress_; }
  // The daemons' process numbers (the bus, then the keyring).
  std::vector<pid_t> processIDs() const;

 private:
  PrivateSecretService() = default;

  std::filesystem::path runtimeFolder_;
  std::string busAddress_;
  std::shared_ptr<ChildProcess> bus_;
  std::shared_ptr<ChildProcess> keyring_;
};

}  // namespace ondrel::platform
