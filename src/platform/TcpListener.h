#pragma once
// A TCP listener on the loopback interface only (127.0.0.1 or ::1), for local callbacks such as
// a sign-in redirect.
//
// Listening happens in `listen`, so a returned listener is already accepting. Accepted
// connections arrive on one stream (single consumer), driven by the network I/O thread; the
// stream ends when the listener is closed or destroyed, and dropping it closes the listener.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/async/AsyncStream.h"
#include "platform/internal/TcpConnection.h"

namespace ondrel::platform {

class NetworkLoop;

enum class TcpListenerErrorCode { addressInUse, permissionDenied, unavailable };

struct TcpListenerError {
  TcpListenerErrorCode code;
  std::string message;
  int posixError = 0;
  bool operator==(const TcpListenerError&) const = default;
};

enum class LoopbackAddress { ipv4, ipv6 };

class TcpListener {
 public:
  struct State;

  // `port` 0 lets the system choose; `port()` tells which.
  static std::expected<std::shared_ptr<TcpListener>, TcpListenerError> listen(
      std::uint16_t port, LoopbackAddress address = LoopbackAddress::ipv4);

  TcpListener(std::shared_ptr<NetworkLoop> loop, std::shared_ptr<State> state,
              AsyncStream<std::shared_ptr<TcpConnection>> connections, std::uint16_t port);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  std::uint16_t port() const { return port_; }
  // The accepted connections; may be taken once.
  AsyncStream<std::shared_ptr<TcpConnection>> takeConnections();
  // Stops accepting and ends the connections stream. Idempotent.
  void close();

 private:
  std::shared_ptr<NetworkLoop> loop_;
  std::shared_ptr<State> state_;
  AsyncStream<std::shared_ptr<TcpConnection>> connections_;
  std::uint16_t port_;
};

}  // namespace ondrel::platform
