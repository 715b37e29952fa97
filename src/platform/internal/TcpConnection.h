#pragma once
// One accepted TCP connection of a `TcpListener`.
//
// Reads and writes are awaited; the socket is non-blocking and driven by the network I/O thread,
// so an idle peer never holds a thread. One read and one write may be pending at a time.
// Cancelling a pending operation, or `close()`, closes the connection. Failures throw HttpError
// (`networkConnectionLost`, `cancelled`).
#include <cstddef>
#include <memory>
#include <string>

#include "platform/async/Task.h"

namespace ondrel::platform {

class NetworkLoop;

class TcpConnection {
 public:
  struct State;
  TcpConnection(std::shared_ptr<NetworkLoop> loop, int fd, std::string peerAddress);
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // At least one and at most `maximumBytes` bytes; "" once the peer has closed its side.
  Task<std::string> read(std::size_t maximumBytes = 65536);
  // Sends all of `bytes`.
  Task<void> write(std::string bytes);
  void close();

  // Numeric address of the peer ("127.0.0.1" or "::1").
  const std::string& peerAddress() const { return peerAddress_; }

 private:
  std::shared_ptr<NetworkLoop> loop_;
  std::shared_ptr<State> state_;
  std::string peerAddress_;
};

}  // namespace ondrel::platform
