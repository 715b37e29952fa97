/*
 * Settles at start-up which keyring holds the application's keys and, when it is Ondrel's own,
 * obtains the passphrase for it. `startAppKeyring` probes the session's Secret Service first and
 * goes no further if that one is usable; otherwise it takes a passphrase from a file or from the
 * asker in the options and starts the private service with it. The terminal asker reads through
 * `readHidden`, which leaves the old terminal modes in one shared `SavedTerminal`, so that
 * `restoreTerminalAfterPassphrase` can put them back if the process ends in the middle of a
 * prompt.
 */
#include "app/AppKeyring.h"

#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/Files.h"
#include "platform/Localization.h"
#include "platform/Logger.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using platform::PrivateSecretService;

const platform::Logger& keyringLogger() {
  static const platform::Logger instance("Keychain");
  return instance;
}

// Overwrites the text before it is freed, so that a passphrase does not linger in freed memory.
void wipe(std::string& text) {
  // `explicit_bzero` is used because a plain memset just before the text is dropped may be
  // optimised away. It must come before `clear`, which sets the size to zero and would leave
  // nothing to overwrite.
  if (!text.empty()) ::explicit_bzero(text.data(), text.size());
  text.clear();
}

// Takes off one line end at most, newline first because it comes last: "abc\r\n" becomes "abc",
// while "abc\n\n" keeps one newline. Spaces and tabs stay part of the passphrase.
void dropLineEnd(std::string& text) {
  if (text.ends_with('\n')) text.pop_back();
  if (text.ends_with('\r')) text.pop_back();
}

std::optional<std::string> readPassphraseFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    wipe(text);
    return std::nullopt;
  }
  dropLineEnd(text);
  return text;
}

// The terminal's modes while a passphrase is asked for, for `restoreTerminalAfterPassphrase`.
struct SavedTerminal {
  // -1 while no prompt has echo turned off. Atomic because a signal thread may read it while the
  // prompt is running.
  std::atomic<int> fd{-1};
  termios modes{};
};
SavedTerminal& savedTerminal() {
  static SavedTerminal saved;
  return saved;
}

// One line from the terminal with echo off; nullopt at end of input.
std::optional<std::string> readHidden(int terminal, std::string_view prompt) {
  (void)!::write(terminal, prompt.data(), prompt.size());
  termios saved{};
  const bool hasModes = ::tcgetattr(terminal, &saved) == 0;
  if (hasModes) {
    // The modes are stored before the descriptor is published, so whoever sees a descriptor of 0
    // or more also finds the modes filled in.
    savedTerminal().modes = saved;
    savedTerminal().fd = terminal;
    termios quiet = saved;
    // Only echo is switched off; the terminal's own line editing stays as it was. TCSAFLUSH also
    // discards anything typed before the prompt.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(terminal, TCSAFLUSH, &quiet);
  }
  std::string line;
  // Stays true unless a newline arrives, which tells end of input from an empty line: Enter alone
  // returns "", end of input at once returns nullopt, and "abc" cut off by end of input still
  // returns "abc".
  bool ended = true;
  char c = 0;
  while (::read(terminal, &c, 1) == 1) {
    if (c == '\n') {
      ended = false;
      break;
    }
    line.push_back(c);
  }
  if (hasModes) {
    ::tcsetattr(terminal, TCSAFLUSH, &saved);
    // Withdrawn only after the modes are back, so a signal in between merely restores them a
    // second time.
    savedTerminal().fd = -1;
  }
  (void)!::write(terminal, "\n", 1);
  if (ended && line.empty()) return std::nullopt;
  dropLineEnd(line);
  return line;
}

std::string noPassphraseReason() {
  return platform::localizedFormat(
      "no Secret Service is running, and no passphrase was given for Ondrel's own keyring (name "
      "a passphrase file in %@, or start ondrel in a terminal)",
      {kKeyringPassphraseFileVariable});
}

}  // namespace

fs::path appKeyringFolder() { return platform::Files::homeDirectory() / "Library" / "Keychains"; }

AppKeyringOptions appKeyringOptionsFromEnvironment() {
  AppKeyringOptions options;
  options.keyringFolder = appKeyringFolder();
  // A variable that is set but empty counts as not set.
  if (const char* file = std::getenv(kKeyringPassphraseFileVariable); file && *file) {
    options.passphraseFile = fs::path(file);
  }
  if (::isatty(STDIN_FILENO) == 1) options.askPassphrase = askPassphraseOnTerminal;
  return options;
}

std::optional<std::string> askPassphraseOnTerminal(bool creating, bool again) {
  // Opens the controlling terminal itself, so the prompt does not mix with redirected output.
  // O_CLOEXEC keeps the descriptor out of programs this process executes.
  const int terminal = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (terminal < 0) return std::nullopt;
  std::optional<std::string> answer;
  if (!creating) {
    answer = readHidden(terminal, again ? "That passphrase did not unlock it. Passphrase: "
                                        : "Passphrase for Ondrel's keyring: ");
  } else {
    constexpr std::string_view kNew =
        "Ondrel keeps API keys in a keyring of its own, encrypted with a passphrase.\n";
    (void)!::write(terminal, kNew.data(), kNew.size());
    // Up to three rounds, ended early by a matching pair, or by an empty line or end of input at
    // the first prompt.
    for (int attempt = 0; attempt < 3 && !answer; ++attempt) {
      auto first = readHidden(terminal, "New passphrase for Ondrel's keyring: ");
      if (!first || first->empty()) break;
      auto second = readHidden(terminal, "The same passphrase again: ");
      // End of input at the second prompt counts as a mismatch. On a match `first` is moved into
      // the answer, so only the mismatch branch wipes it; `second` is wiped either way.
      if (second && *second == *first)
        answer = std::move(first);
      else {
        constexpr std::string_view kDiffer = "The two did not match.\n";
        (void)!::write(terminal, kDiffer.data(), kDiffer.size());
        if (first) wipe(*first);
      }
      if (second) wipe(*second);
    }
  }
  ::close(terminal);
  // Reached with an empty text when Enter alone answers the unlock prompt; the caller then sees
  // nullopt, as if nobody had answered.
  if (answer && answer->empty()) answer.reset();
  return answer;
}

void restoreTerminalAfterPassphrase() {
  // Does nothing unless a prompt is active, since the descriptor is -1 before and after one.
  const int terminal = savedTerminal().fd.load();
  if (terminal >= 0) ::tcsetattr(terminal, TCSANOW, &savedTerminal().modes);
}

AppKeyring startAppKeyring(const AppKeyringOptions& options) {
  using Probe = PrivateSecretService::Probe;
  // Returned untouched, with neither a service nor a reason, it means that the session's own
  // service is in use.
  AppKeyring keyring;
  // A session service without any keyring cannot keep a key (making one there would prompt on a
  // desktop that is not there); a locked one is the user's to unlock, and stays in use.
  const Probe session = PrivateSecretService::probe({}, options.probeTimeout);
  if (session == Probe::ready || session == Probe::locked) {
    keyringLogger().notice("Using the session's Secret Service");
    return keyring;
  }
  // Checked before the passphrase is asked for, so that nobody types one that could not be used.
  if (!PrivateSecretService::programsInstalled()) {
    keyring.unavailableReason =
        platform::PrivateSecretServiceError{
            platform::PrivateSecretServiceError::Kind::missingPrograms}
            .message();
    return keyring;
  }
  // The daemon would start a new keyring beside an unreadable one and keep the keys there.
  const bool unreadable = PrivateSecretService::hasKeyring(options.keyringFolder) &&
                          !PrivateSecretService::hasReadableKeyring(options.keyringFolder);
  // An unreadable keyring is replaced, so the asker must have the new passphrase confirmed just as
  // for a missing one.
  const bool creating = unreadable || !PrivateSecretService::hasKeyring(options.keyringFolder);
  std::optional<fs::path> keptAside;
  // A file is read once; the terminal may be asked again after a passphrase that did not fit.
  const int attempts = options.passphraseFile ? 1 : 3;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::optional<std::string> passphrase;
    if (options.passphraseFile) {
      passphrase = readPassphraseFile(*options.passphraseFile);
      if (!passphrase) {
        keyring.unavailableReason = platform::localizedFormat(
            "the passphrase file %@ cannot be read", {options.passphraseFile->string()});
        return keyring;
      }
    } else if (options.askPassphrase) {
      passphrase = options.askPassphrase(creating, attempt > 0);
    }
    if (!passphrase) {
      keyring.unavailableReason = noPassphraseReason();
      return keyring;
    }
    // Waits until there is a passphrase, so that an unanswered prompt leaves the old file where it
    // was. `keptAside` keeps a second attempt from moving anything again.
    if (unreadable && !keptAside) {
      auto aside = PrivateSecretService::setUnreadableKeyringAside(options.keyringFolder);
      if (!aside) {
        wipe(*passphrase);
        keyring.unavailableReason = platform::localizedFormat(
            "Ondrel's keyring cannot be read, and it could not be set aside (%@)", {aside.error()});
        return keyring;
      }
      keptAside = *aside;
    }
    auto started =
        PrivateSecretService::start({.keyringFolder = options.keyringFolder}, *passphrase);
    wipe(*passphrase);
    if (started) {
      (*started)->serveThisProcess();
      keyring.service = std::move(*started);
      // Clears the reason left by an earlier wrong passphrase.
      keyring.unavailableReason.reset();
      if (keptAside) {
        keyring.startNotice = platform::localizedFormat(
            "Ondrel's keyring could not be read, so a new one was made: the old file is kept as "
            "%@. API keys saved before must be entered again.",
            {keptAside->string()});
        keyringLogger().error("Ondrel's keyring could not be read and was set aside",
                              {platform::Logger::priv(keptAside->string())});
      }
      return keyring;
    }
    keyringLogger().error("Ondrel's own Secret Service did not start",
                          {platform::Logger::pub(started.error().detail)});
    keyring.unavailableReason = started.error().message();
    // Only a wrong passphrase is worth another attempt; after any other error the reason just
    // stored is the one returned.
    if (started.error().kind != platform::PrivateSecretServiceError::Kind::wrongPassphrase) break;
  }
  return keyring;
}

}  // namespace ondrel
