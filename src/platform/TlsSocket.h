#pragma once
// A client socket to one numeric address, TLS over OpenSSL (or plain TCP when asked), for callers
// that must choose the address themselves (a connection pinned to a checked address).
//
// TLS always verifies the peer: the chain against the system store plus an optional extra CA,
// and the certificate against `serverName` (also sent as SNI unless it is an IP literal).
// An optional SHA-256 pin of the leaf's SubjectPublicKeyInfo is checked in addition, never
// instead. Each operation has its own time budget and runs as blocking work on the background
// pool; cancelling it (or `close()`) closes the socket. Errors throw HttpError: `timedOut`,
// `cannotConnectToHost`, `secureConnectionFailed`, `serverCertificateUntrusted` (also a pin
// mismatch), `networkConnectionLost`, `cancelled`, `badURL` (an address that is not numeric).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/Task.h"

namespace ondrel::platform {

struct TlsSocketOptions {
  std::string address;  // numeric IPv4 or IPv6
  std::uint16_t port = 443;
  std::string serverName;                         // the name the certificate must carry
  std::vector<std::string> applicationProtocols;  // ALPN, e.g. {"http/1.1"}
  std::optional<std::filesystem::path> additionalTrustedCertificatesFile;
  std::optional<std::string> pinnedPublicKeySha256;  // 32 raw bytes
  bool useTls = true;                                // false: plain TCP (http URLs)
};

class TlsSocket {
 public:
  struct State;

  static Task<std::shared_ptr<TlsSocket>> connect(TlsSocketOptions options, double timeoutSeconds);

  explicit TlsSocket(std::shared_ptr<State> state);
  ~TlsSocket();
  TlsSocket(const TlsSocket&) = delete;
  TlsSocket& operator=(const TlsSocket&) = delete;

  // Sends all of `bytes`.
  Task<void> write(std::string bytes, double timeoutSeconds);
  // At least one and at most `maximumBytes` bytes; "" once the peer has closed the connection.
  Task<std::string> read(std::size_t maximumBytes, double timeoutSeconds);
  // Closes the connection; a pending operation ends with `cancelled`.
  void close();
  // The ALPN protocol the server chose, or "".
  std::string negotiatedProtocol() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ondrel::platform
