/*
 * Reads and writes a connected socket without blocking, as tasks completed from a network loop.
 * Each call posts its start to the loop, which tries the socket at once and, if it isn't ready,
 * sets a one-shot watch and tries again when that fires. Closing, destruction and cancelling a
 * task post the same close, which ends what is pending in both directions. Posted work and watches
 * share ownership of the socket state, so it can outlive the connection object.
 */
#include "platform/internal/TcpConnection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/HttpError.h"
#include "platform/NetworkLoop.h"
#include "platform/async/Continuation.h"

namespace ondrel::platform {

// Socket state; touched on the loop thread only (after construction).
struct TcpConnection::State {
  int fd = -1;
  NetworkLoop::WatchId readWatch = 0;
  NetworkLoop::WatchId writeWatch = 0;
  std::optional<Continuation<std::string>> pendingRead;
  std::optional<Continuation<void>> pendingWrite;
  std::size_t readLimit = 0;
  std::string unsent;

  ~State() {
    if (fd >= 0) ::close(fd);
  }

  // Running it again does nothing, as each step resets what it ends. Watches go before the
  // descriptor, since the system may give the same number to a new socket.
  void closeOn(NetworkLoop& loop) {
    if (readWatch) loop.unwatch(std::exchange(readWatch, 0));
    if (writeWatch) loop.unwatch(std::exchange(writeWatch, 0));
    if (fd >= 0) ::close(std::exchange(fd, -1));
    if (pendingRead)
      std::exchange(pendingRead, std::nullopt)->resumeThrowing(HttpError(URLErrorCode::cancelled));
    if (pendingWrite)
      std::exchange(pendingWrite, std::nullopt)->resumeThrowing(HttpError(URLErrorCode::cancelled));
  }

  static void startRead(NetworkLoop& loop, const std::shared_ptr<State>& self, std::size_t limit,
                        Continuation<std::string> continuation) {
    // Also reached when a close ran before this start did, so the caller gets an error instead of
    // waiting.
    if (self->fd < 0) {
      continuation.resumeThrowing(
          HttpError(URLErrorCode::networkConnectionLost, "The connection is closed."));
      return;
    }
    self->pendingRead = std::move(continuation);
    // A limit of 0 would give an empty buffer, and its result of 0 bytes would look like the end
    // of the stream.
    self->readLimit = std::max<std::size_t>(limit, 1);
    tryRead(loop, self);
  }

  // Completes the read with whatever one recv returns: with a limit of 4096 and 10 bytes waiting,
  // the caller gets 10. Once the peer has ended its side, n is 0 and the caller gets an empty
  // string.
  static void tryRead(NetworkLoop& loop, const std::shared_ptr<State>& self) {
    std::string buffer(self->readLimit, '\0');
    ssize_t n = ::recv(self->fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (!self->readWatch) {
        self->readWatch = loop.watch(self->fd, POLLIN, [&loop, self](short events) {
          // Removed on each wake, so a socket that stays readable with no read pending doesn't
          // keep waking the loop.
          loop.unwatch(std::exchange(self->readWatch, 0));
          if (events & POLLNVAL) {
            self->closeOn(loop);
            return;
          }
          if (self->pendingRead) tryRead(loop, self);
        });
      }
      return;
    }
    auto continuation = std::exchange(self->pendingRead, std::nullopt);
    if (n < 0) {
      continuation->resumeThrowing(HttpError(URLErrorCode::networkConnectionLost));
      return;
    }
    buffer.resize(static_cast<std::size_t>(n));
    continuation->resume(std::move(buffer));
  }

  static void startWrite(NetworkLoop& loop, const std::shared_ptr<State>& self, std::string bytes,
                         Continuation<void> continuation) {
    if (self->fd < 0) {
      continuation.resumeThrowing(
          HttpError(URLErrorCode::networkConnectionLost, "The connection is closed."));
      return;
    }
    self->pendingWrite = std::move(continuation);
    self->unsent = std::move(bytes);
    tryWrite(loop, self);
  }

  // Sends until nothing is left or the socket is full: of 10 bytes, a send that takes 4 leaves 6
  // for the next pass. Empty input completes without a send.
  static void tryWrite(NetworkLoop& loop, const std::shared_ptr<State>& self) {
    while (!self->unsent.empty()) {
      // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE,
      // which by default ends the process.
      ssize_t n =
          ::send(self->fd, self->unsent.data(), self->unsent.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        if (!self->writeWatch) {
          self->writeWatch = loop.watch(self->fd, POLLOUT, [&loop, self](short events) {
            loop.unwatch(std::exchange(self->writeWatch, 0));
            if (events & POLLNVAL) {
              self->closeOn(loop);
              return;
            }
            if (self->pendingWrite) tryWrite(loop, self);
          });
        }
        return;
      }
      if (n < 0) {
        self->unsent.clear();
        std::exchange(self->pendingWrite, std::nullopt)
            ->resumeThrowing(HttpError(URLErrorCode::networkConnectionLost));
        return;
      }
      self->unsent.erase(0, static_cast<std::size_t>(n));
    }
    std::exchange(self->pendingWrite, std::nullopt)->resume();
  }
};

namespace {

void closeLater(const std::shared_ptr<NetworkLoop>& loop,
                const std::shared_ptr<TcpConnection::State>& state) {
  // The closure shares the state but only points at the loop, so a queued task doesn't keep its
  // own loop alive.
  loop->post([raw = loop.get(), state] { state->closeOn(*raw); });
}

Task<std::string> readFrom(std::shared_ptr<NetworkLoop> loop,
                           std::shared_ptr<TcpConnection::State> state, std::size_t limit) {
  // Cancelling closes the whole connection, so a write pending beside this read fails too.
  co_return co_await withContinuation<std::string>(
      [loop, state, limit](Continuation<std::string> continuation) {
        loop->post([raw = loop.get(), state, limit, continuation]() mutable {
          TcpConnection::State::startRead(*raw, state, limit, std::move(continuation));
        });
      },
      [loop, state] { closeLater(loop, state); });
}

Task<void> writeTo(std::shared_ptr<NetworkLoop> loop, std::shared_ptr<TcpConnection::State> state,
                   std::string bytes) {
  co_await withContinuation<void>(
      [loop, state, bytes = std::move(bytes)](Continuation<void> continuation) mutable {
        loop->post([raw = loop.get(), state, bytes = std::move(bytes), continuation]() mutable {
          TcpConnection::State::startWrite(*raw, state, std::move(bytes), std::move(continuation));
        });
      },
      [loop, state] { closeLater(loop, state); });
}

}  // namespace

TcpConnection::TcpConnection(std::shared_ptr<NetworkLoop> loop, int fd, std::string peerAddress)
    : loop_(std::move(loop)),
      state_(std::make_shared<State>()),
      peerAddress_(std::move(peerAddress)) {
  state_->fd = fd;
}

TcpConnection::~TcpConnection() { close(); }

Task<std::string> TcpConnection::read(std::size_t maximumBytes) {
  return readFrom(loop_, state_, maximumBytes);
}

Task<void> TcpConnection::write(std::string bytes) {
  return writeTo(loop_, state_, std::move(bytes));
}

void TcpConnection::close() { closeLater(loop_, state_); }

}  // namespace ondrel::platform
