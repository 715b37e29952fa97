#pragma once
// Where the application keeps its keys on this machine, decided once at start-up: the session's
// Secret Service when one answers with a keyring (unlocked or locked); else Ondrel's own
// (`platform::PrivateSecretService`), whose keyring lives in the Ondrel home under
// "Library/Keychains" and is encrypted with a passphrase read from the file named by
// ONDREL_KEYRING_PASSPHRASE_FILE or asked for on the terminal; else none, with the reason the
// key-entry places and failed saves show.
//
// Contract:
// - `startAppKeyring` blocks (it may start daemons and ask on the terminal) and may point this
//   process's session bus at Ondrel's own: call it before any other thread starts.
// - The passphrase is held only while the keyring daemon is started and wiped afterwards; it is
//   never put in an environment, a file or a log.
// - Ondrel's own keyring file, when the keyring daemon could not read it (emptied or damaged), is
//   set aside as "login.keyring.unreadable-<time>" and a new keyring is made in its place, never
//   beside it; `startNotice` says so, for start-up to say as it says that no keyring is available.
// - A locked keyring in the user's own session is left as it is: that session's Secret Service is
//   used (its statuses reach the callers). A session service with no keyring at all is passed
//   over, since none can be made there without a prompt.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/PrivateSecretService.h"

namespace ondrel {

inline constexpr const char* kKeyringPassphraseFileVariable = "ONDREL_KEYRING_PASSPHRASE_FILE";

struct AppKeyringOptions {
  std::filesystem::path keyringFolder;                  // see `appKeyringFolder`
  std::optional<std::filesystem::path> passphraseFile;  // read instead of asking when given
  // Asks for the passphrase: `creating` for a new keyring (the asker confirms it), `again` after
  // a passphrase that did not unlock it. Nullopt when nobody can be asked (or nobody answered).
  std::function<std::optional<std::string>(bool creating, bool again)> askPassphrase;
  std::chrono::milliseconds probeTimeout{5'000};
};

struct AppKeyring {
  std::unique_ptr<platform::PrivateSecretService> service;  // Ondrel's own, while it runs
  std::optional<std::string> unavailableReason;             // set when there is no keyring
  std::optional<std::string> startNotice;  // set when an unreadable keyring was replaced
};

// "<home>/Library/Keychains", the home being the Ondrel home.
std::filesystem::path appKeyringFolder();

// The options of this run: the folder above, the passphrase file from the environment and the
// terminal as the asker when standard input is one.
AppKeyringOptions appKeyringOptionsFromEnvironment();

AppKeyring startAppKeyring(const AppKeyringOptions& options);

// Asks on the controlling terminal with echo off (twice for a new keyring, until both agree);
// nullopt without a terminal, at end of input, or for an empty answer.
std::optional<std::string> askPassphraseOnTerminal(bool creating, bool again);
// Turns the terminal's echo back on should a signal end the process while it asks; safe from a
// signal thread (it only restores the saved modes).
void restoreTerminalAfterPassphrase();

}  // namespace ondrel
