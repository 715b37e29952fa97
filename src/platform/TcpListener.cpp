/*
 * Opens a loopback listening socket on the caller's thread, then hands it to the shared network
 * loop. From there a POLLIN callback accepts clients and yields them into the stream that the
 * listener gives out. The shared state carries no lock, so closing is posted to the loop as well.
 * Closing the listener, destroying it and cancelling the stream all end in the same state method,
 * which drops the watch, the descriptor and the stream's producer.
 */
#include "platform/TcpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Logger.h"
#include "platform/NetworkLoop.h"

namespace ondrel::platform {

// Touched on the loop thread only, after `listen` hands it over.
struct TcpListener::State {
  int fd = -1;
  // 0 means that no watch is registered, as `closeOn` assumes.
  NetworkLoop::WatchId watch = 0;
  StreamContinuation<std::shared_ptr<TcpConnection>> accepted;
  std::weak_ptr<NetworkLoop> loop;

  // Covers the early returns of `listen`, where the loop has not yet been given the state.
  ~State() {
    if (fd >= 0) ::close(fd);
  }

  // Each handle is swapped for its empty value as it is released, so a repeated call releases
  // nothing twice. The watch goes first: the system may reuse a descriptor number once it is
  // closed, and the loop must not be polling it then.
  void closeOn(NetworkLoop& on) {
    if (watch) on.unwatch(std::exchange(watch, 0));
    if (fd >= 0) ::close(std::exchange(fd, -1));
    accepted.finish();
  }

  void acceptAll(NetworkLoop& on) {
    // One POLLIN can stand for several queued clients, so this accepts until the queue is empty.
    while (fd >= 0) {
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      int client =
          ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client < 0) {
        // Both errors concern this one attempt only; other clients may still be queued.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN: nothing more for now
      }
      char text[INET6_ADDRSTRLEN] = {};
      if (peer.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
      } else {
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, text, sizeof text);
      }
      // The loop's own callback holds this state, so the state refers to the loop weakly. Without
      // a loop the new descriptor has no owner yet and must be closed here.
      auto lease = loop.lock();
      if (!lease) {
        ::close(client);
        return;
      }
      accepted.yield(std::make_shared<TcpConnection>(std::move(lease), client, text));
    }
  }
};

std::expected<std::shared_ptr<TcpListener>, TcpListenerError> TcpListener::listen(
    std::uint16_t port, LoopbackAddress address) {
  // Takes the error by value, so later library calls that change errno cannot alter what is
  // reported. EACCES, for example, gives `permissionDenied` with the strerror text appended to the
  // message.
  auto failure = [](int error) {
    TcpListenerErrorCode code = error == EADDRINUSE ? TcpListenerErrorCode::addressInUse
                                : (error == EACCES || error == EPERM)
                                    ? TcpListenerErrorCode::permissionDenied
                                    : TcpListenerErrorCode::unavailable;
    std::string message =
        code == TcpListenerErrorCode::addressInUse
            ? "The port is already in use."
            : std::string("Cannot listen on the loopback interface: ") + std::strerror(error);
    return std::unexpected(TcpListenerError{code, std::move(message), error});
  };

  bool v6 = address == LoopbackAddress::ipv6;
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return failure(errno);
  auto state = std::make_shared<State>();
  state->fd = fd;  // closed by the state from here on
  // Lets the port be bound again while old connections on it linger in TIME_WAIT; a port with an
  // active listener still fails with EADDRINUSE.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int bound;
  // IPV6_V6ONLY has to be set before the bind.
  if (v6) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_addr = in6addr_loopback;
    local.sin6_port = htons(port);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  } else {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(port);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  }
  // `listen` runs only after a successful bind, so errno belongs to whichever call failed. It is
  // read before the state's destructor closes the descriptor.
  if (bound != 0 || ::listen(fd, 16) != 0) return failure(errno);

  // With `port` 0 the system picks the number during bind, so it is read back from the socket, in
  // network byte order.
  sockaddr_storage actual{};
  socklen_t length = sizeof actual;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&actual), &length);
  std::uint16_t chosen = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&actual)->sin6_port
                                  : reinterpret_cast<sockaddr_in*>(&actual)->sin_port);

  auto loop = NetworkLoop::shared();
  state->loop = loop;
  auto [connections, producer] = makeStream<std::shared_ptr<TcpConnection>>();
  std::weak_ptr<NetworkLoop> weakLoop = loop;
  // The state will own the producer, and the producer holds this handler; a strong pointer would
  // be a cycle that keeps the socket open.
  std::weak_ptr<State> weakState = state;
  producer.onTermination([weakLoop, weakState](StreamTermination reason) {
    // `closeOn` finishes the stream itself, so only a cancelled consumer still needs the socket
    // closed.
    if (reason != StreamTermination::cancelled) return;
    auto lease = weakLoop.lock();
    if (!lease) return;
    lease->post([raw = lease.get(), weakState] {
      if (auto s = weakState.lock()) s->closeOn(*raw);
    });
  });
  // Must be in place before the post below, because the loop may accept a client at once.
  state->accepted = std::move(producer);
  loop->post([raw = loop.get(), state] {
    if (state->fd < 0) return;
    // The callback owns the state, which therefore lives until `closeOn` unwatches it, even if the
    // listener is gone.
    state->watch = raw->watch(state->fd, POLLIN, [raw, state](short events) {
      // POLLNVAL means the descriptor is not open, so polling it further would only report the
      // same again.
      if (events & POLLNVAL) {
        state->closeOn(*raw);
      } else {
        state->acceptAll(*raw);
      }
    });
  });
  Logger("TcpListener")
      .info("Listening on loopback", {Logger::pub(static_cast<long long>(chosen))});
  return std::make_shared<TcpListener>(std::move(loop), std::move(state), std::move(connections),
                                       chosen);
}

TcpListener::TcpListener(std::shared_ptr<NetworkLoop> loop, std::shared_ptr<State> state,
                         AsyncStream<std::shared_ptr<TcpConnection>> connections,
                         std::uint16_t port)
    : loop_(std::move(loop)),
      state_(std::move(state)),
      connections_(std::move(connections)),
      port_(port) {}

// Only posts the close; the task holds its own reference to the state and may run after this
// object is gone.
TcpListener::~TcpListener() { close(); }

AsyncStream<std::shared_ptr<TcpConnection>> TcpListener::takeConnections() {
  return std::move(connections_);
}

// Returns before the socket is closed, so the port can stay busy for a moment afterwards.
void TcpListener::close() {
  loop_->post([raw = loop_.get(), state = state_] { state->closeOn(*raw); });
}

}  // namespace ondrel::platform
