#include "platform/TlsSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/eventfd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/HttpError.h"
#include "platform/async/Continuation.h"

namespace ondrel::platform {

using SteadyClock = std::chrono::steady_clock;

namespace {

// A socket operation that must wait for its descriptor: the work ends, and the operation awaits
// the descriptor without holding a thread, then runs the work again.
struct WouldBlock {
  short events;
};

// One thread that waits for every socket operation's descriptor at once, so that a silent peer
// holds no worker of the background pool: cancelling the operation or closing the socket ends
// the wait at once, and the pool stays free for other work.
class DescriptorWatcher {
 public:
  using Done = std::function<void(bool ready)>;  // false: the deadline passed first

  static DescriptorWatcher& shared() {
    // Never destroyed: its thread may be waiting while the process exits.
    static DescriptorWatcher* watcher = new DescriptorWatcher();
    return *watcher;
  }

  std::uint64_t watch(int fd, short events, SteadyClock::time_point deadline, Done done) {
    std::uint64_t id;
    {
      std::lock_guard lock(mutex_);
      id = ++nextId_;
      entries_.emplace(id, Entry{fd, events, deadline, std::move(done)});
    }
    wake();
    return id;
  }
  // Forgets a wait; its callback is not called.
  void forget(std::uint64_t id) {
    {
      std::lock_guard lock(mutex_);
      entries_.erase(id);
    }
    wake();
  }

 private:
  struct Entry {
    int fd;
    short events;
    SteadyClock::time_point deadline;
    Done done;
  };

  DescriptorWatcher() : wakeup_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    std::thread([this] { run(); }).detach();
  }
  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeup_, &one, sizeof one);
  }
  void run() {
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    while (true) {
      fds.assign(1, pollfd{wakeup_, POLLIN, 0});
      ids.assign(1, 0);
      auto next = SteadyClock::now() + std::chrono::seconds(60);
      {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : entries_) {
          fds.push_back({entry.fd, entry.events, 0});
          ids.push_back(id);
          next = std::min(next, entry.deadline);
        }
      }
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - SteadyClock::now()).count();
      int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 0)));
      if (ready < 0 && errno != EINTR) continue;
      if (fds[0].revents != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto read = ::read(wakeup_, &count, sizeof count);
      }
      std::vector<std::pair<Done, bool>> finished;
      const auto now = SteadyClock::now();
      {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 1; i < fds.size(); ++i) {
          auto found = entries_.find(ids[i]);
          if (found == entries_.end()) continue;
          if (fds[i].revents != 0 || found->second.deadline <= now) {
            finished.emplace_back(std::move(found->second.done), fds[i].revents != 0);
            entries_.erase(found);
          }
        }
      }
      for (auto& [done, isReady] : finished) done(isReady);
    }
  }

  int wakeup_;
  std::mutex mutex_;
  std::uint64_t nextId_ = 0;
  std::map<std::uint64_t, Entry> entries_;
};

}  // namespace

struct TlsSocket::State {
  std::atomic<int> fd{-1};
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  std::string protocol;
  std::atomic<bool> closed{false};
  std::mutex ioMutex;  // one operation at a time: an SSL object is not for concurrent use

  ~State() {
    if (ssl) SSL_free(ssl);
    if (context) SSL_CTX_free(context);
    if (fd >= 0) ::close(fd);
  }

  // Wakes a blocked operation; the descriptor itself is closed with the state.
  void interrupt() {
    closed = true;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }

  void checkOpen() const {
    if (closed) throw HttpError(URLErrorCode::cancelled);
  }

  // The operation must wait for `events` on the descriptor: it ends here and is run again once
  // they come (see `runWaiting`).
  [[noreturn]] void waitFor(short events, SteadyClock::time_point) const {
    checkOpen();
    throw WouldBlock{events};
  }
  bool connecting = false;  // a non-blocking connect is under way
  bool prepared = false;    // the TLS objects exist
};

namespace {

SteadyClock::time_point deadlineAfter(double seconds) {
  return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                  std::chrono::duration<double>(std::max(seconds, 0.0)));
}

bool isIpLiteral(const std::string& name) {
  in6_addr v6;
  in_addr v4;
  return inet_pton(AF_INET, name.c_str(), &v4) == 1 || inet_pton(AF_INET6, name.c_str(), &v6) == 1;
}

std::string sslErrorText() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "The TLS handshake failed.";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Checks the connect under way once the descriptor is writable.
void finishConnect(TlsSocket::State& state) {
  state.connecting = false;
  int error = 0;
  socklen_t size = sizeof error;
  ::getsockopt(state.fd, SOL_SOCKET, SO_ERROR, &error, &size);
  if (error != 0) {
    if (error == ENETUNREACH) throw HttpError(URLErrorCode::notConnectedToInternet);
    throw HttpError(URLErrorCode::cannotConnectToHost, std::strerror(error));
  }
}

// Run again after each wait: the steps already taken are not repeated.
void connectTcp(TlsSocket::State& state, const TlsSocketOptions& options,
                SteadyClock::time_point deadline) {
  if (state.connecting) return finishConnect(state);
  if (state.fd >= 0) return;
  sockaddr_storage peer{};
  socklen_t length;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&peer);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&peer);
  if (inet_pton(AF_INET, options.address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(options.port);
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, options.address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(options.port);
    length = sizeof *v6;
  } else {
    throw HttpError(URLErrorCode::badURL, "The address is not numeric.");
  }
  state.fd = ::socket(peer.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (state.fd < 0) throw HttpError(URLErrorCode::cannotConnectToHost);
  int one = 1;
  ::setsockopt(state.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (state.closed) throw HttpError(URLErrorCode::cancelled);
  if (::connect(state.fd, reinterpret_cast<sockaddr*>(&peer), length) != 0) {
    if (errno != EINPROGRESS)
      throw HttpError(URLErrorCode::cannotConnectToHost, std::strerror(errno));
    state.connecting = true;
    state.waitFor(POLLOUT, deadline);
  }
}

void prepareTls(TlsSocket::State& state, const TlsSocketOptions& options) {
  state.prepared = true;
  state.context = SSL_CTX_new(TLS_client_method());
  if (!state.context) throw HttpError(URLErrorCode::secureConnectionFailed, sslErrorText());
  SSL_CTX_set_min_proto_version(state.context, TLS1_2_VERSION);
  // Many servers close without close_notify; the HTTP framing tells whether anything is missing.
  SSL_CTX_set_options(state.context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_default_verify_paths(state.context);
  if (options.additionalTrustedCertificatesFile &&
      SSL_CTX_load_verify_locations(
          state.context, options.additionalTrustedCertificatesFile->c_str(), nullptr) != 1) {
    throw HttpError(URLErrorCode::secureConnectionFailed,
                    "Cannot read the trusted certificates file.");
  }
  SSL_CTX_set_verify(state.context, SSL_VERIFY_PEER, nullptr);

  state.ssl = SSL_new(state.context);
  SSL_set_fd(state.ssl, state.fd);
  if (options.serverName.empty())
    throw HttpError(URLErrorCode::badURL, "No server name to verify.");
  if (isIpLiteral(options.serverName)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(state.ssl), options.serverName.c_str());
  } else {
    SSL_set_tlsext_host_name(state.ssl, options.serverName.c_str());
    SSL_set1_host(state.ssl, options.serverName.c_str());
  }
  if (!options.applicationProtocols.empty()) {
    std::string wire;
    for (const auto& protocol : options.applicationProtocols) {
      wire += static_cast<char>(protocol.size());
      wire += protocol;
    }
    SSL_set_alpn_protos(state.ssl, reinterpret_cast<const unsigned char*>(wire.data()),
                        static_cast<unsigned>(wire.size()));
  }
}

// Run again after each wait; SSL_connect goes on where it stopped.
void handshake(TlsSocket::State& state, const TlsSocketOptions& options,
               SteadyClock::time_point deadline) {
  if (!state.prepared) prepareTls(state, options);
  while (true) {
    int result = SSL_connect(state.ssl);
    if (result == 1) break;
    int error = SSL_get_error(state.ssl, result);
    if (error == SSL_ERROR_WANT_READ) {
      state.waitFor(POLLIN, deadline);
    } else if (error == SSL_ERROR_WANT_WRITE) {
      state.waitFor(POLLOUT, deadline);
    } else {
      state.checkOpen();
      long verify = SSL_get_verify_result(state.ssl);
      std::string detail = sslErrorText();
      if (verify == X509_V_ERR_CERT_HAS_EXPIRED)
        throw HttpError(URLErrorCode::serverCertificateHasBadDate);
      if (verify == X509_V_ERR_CERT_NOT_YET_VALID)
        throw HttpError(URLErrorCode::serverCertificateNotYetValid);
      if (verify != X509_V_OK) {
        throw HttpError(URLErrorCode::serverCertificateUntrusted,
                        X509_verify_cert_error_string(verify));
      }
      throw HttpError(URLErrorCode::secureConnectionFailed, detail);
    }
  }

  if (options.pinnedPublicKeySha256) {
    X509* leaf = SSL_get1_peer_certificate(state.ssl);
    std::string digest;
    if (leaf) {
      unsigned char* der = nullptr;
      int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(leaf), &der);
      if (length > 0) {
        unsigned char hash[SHA256_DIGEST_LENGTH];
        SHA256(der, static_cast<size_t>(length), hash);
        digest.assign(reinterpret_cast<char*>(hash), sizeof hash);
      }
      OPENSSL_free(der);
      X509_free(leaf);
    }
    if (digest.empty() || digest != *options.pinnedPublicKeySha256) {
      throw HttpError(URLErrorCode::serverCertificateUntrusted,
                      "The server's key does not match the pin.");
    }
  }
  const unsigned char* chosen = nullptr;
  unsigned chosenLength = 0;
  SSL_get0_alpn_selected(state.ssl, &chosen, &chosenLength);
  if (chosen) state.protocol.assign(reinterpret_cast<const char*>(chosen), chosenLength);
}

// What one run of an operation's work came to: its result, or the events it must wait for.
template <typename T>
struct Step {
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
  short events = 0;  // not 0: wait for these, then run the work again
};

// Runs `work` once on the background pool; cancelling the awaiting task interrupts the socket. A
// wait the work asks for comes back as a value: an exception object handed between threads is
// reference counted where the thread sanitizer cannot see it.
template <typename T, typename F>
Task<Step<T>> runStep(std::shared_ptr<TlsSocket::State> state, F work) {
  co_return co_await withContinuation<Step<T>>(
      [state, work = std::move(work)](Continuation<Step<T>> continuation) mutable {
        Runtime::background()->post([state, work = std::move(work), continuation]() mutable {
          // The error is handed over only after the catch block has ended, so the awaiting task
          // holds its only reference.
          std::exception_ptr error;
          std::optional<Step<T>> step;
          try {
            std::lock_guard lock(state->ioMutex);
            step.emplace();
            if constexpr (std::is_void_v<T>) {
              work(*state);
              step->value = true;
            } else {
              step->value.emplace(work(*state));
            }
          } catch (const WouldBlock& wait) {
            step.emplace();
            step->events = wait.events;
          } catch (...) {
            error = std::current_exception();
          }
          if (error) {
            continuation.resumeWithException(std::move(error));
          } else {
            continuation.resume(std::move(*step));
          }
        });
      },
      [state] { state->interrupt(); });
}

// Waits for the descriptor without holding a thread; false when the deadline passed first.
// Cancelling the awaiting task forgets the wait and closes the socket.
Task<bool> waitForDescriptor(std::shared_ptr<TlsSocket::State> state, short events,
                             SteadyClock::time_point deadline) {
  auto id = std::make_shared<std::atomic<std::uint64_t>>(0);
  co_return co_await withContinuation<bool>(
      [state, events, deadline, id](Continuation<bool> continuation) {
        id->store(DescriptorWatcher::shared().watch(
            state->fd, events, deadline,
            [continuation](bool ready) { continuation.resume(ready); }));
      },
      [state, id] {
        DescriptorWatcher::shared().forget(id->load());
        state->interrupt();
      });
}

// Runs `work` on the background pool until it ends without asking to wait; each wait is for the
// descriptor, within `deadline`.
template <typename T, typename F>
Task<T> runWaiting(std::shared_ptr<TlsSocket::State> state, SteadyClock::time_point deadline,
                   F work) {
  while (true) {
    Step<T> step = co_await runStep<T>(state, work);
    if (step.events == 0) {
      if constexpr (std::is_void_v<T>) {
        co_return;
      } else {
        co_return std::move(*step.value);
      }
    }
    if (!co_await waitForDescriptor(state, step.events, deadline))
      throw HttpError(URLErrorCode::timedOut);
    state->checkOpen();
  }
}

Task<std::shared_ptr<TlsSocket>> connectSocket(TlsSocketOptions options, double timeoutSeconds) {
  auto state = std::make_shared<TlsSocket::State>();
  auto deadline = deadlineAfter(timeoutSeconds);
  co_await runWaiting<void>(state, deadline, [options, deadline](TlsSocket::State& s) {
    connectTcp(s, options, deadline);
    if (options.useTls) handshake(s, options, deadline);
  });
  co_return std::make_shared<TlsSocket>(state);
}

}  // namespace

Task<std::shared_ptr<TlsSocket>> TlsSocket::connect(TlsSocketOptions options,
                                                    double timeoutSeconds) {
  return connectSocket(std::move(options), timeoutSeconds);
}

TlsSocket::TlsSocket(std::shared_ptr<State> state) : state_(std::move(state)) {}

TlsSocket::~TlsSocket() { close(); }

void TlsSocket::close() { state_->interrupt(); }

std::string TlsSocket::negotiatedProtocol() const { return state_->protocol; }

Task<void> TlsSocket::write(std::string bytes, double timeoutSeconds) {
  auto deadline = deadlineAfter(timeoutSeconds);
  // What was sent stays sent when the work runs again after a wait.
  auto sent = std::make_shared<std::size_t>(0);
  auto text = std::make_shared<const std::string>(std::move(bytes));
  return runWaiting<void>(state_, deadline, [text, sent, deadline](State& s) {
    const std::string& bytes = *text;
    std::size_t& offset = *sent;
    while (offset < bytes.size()) {
      s.checkOpen();
      if (!s.ssl) {
        ssize_t n = ::send(s.fd, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
        if (n >= 0) {
          offset += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
          s.waitFor(POLLOUT, deadline);
        } else {
          throw HttpError(URLErrorCode::networkConnectionLost);
        }
        continue;
      }
      int n = SSL_write(s.ssl, bytes.data() + offset, static_cast<int>(bytes.size() - offset));
      if (n > 0) {
        offset += static_cast<std::size_t>(n);
        continue;
      }
      int error = SSL_get_error(s.ssl, n);
      if (error == SSL_ERROR_WANT_WRITE) {
        s.waitFor(POLLOUT, deadline);
      } else if (error == SSL_ERROR_WANT_READ) {
        s.waitFor(POLLIN, deadline);
      } else {
        s.checkOpen();
        ERR_clear_error();
        throw HttpError(URLErrorCode::networkConnectionLost);
      }
    }
  });
}

Task<std::string> TlsSocket::read(std::size_t maximumBytes, double timeoutSeconds) {
  auto deadline = deadlineAfter(timeoutSeconds);
  return runWaiting<std::string>(state_, deadline, [maximumBytes, deadline](State& s) {
    std::string buffer(std::max<std::size_t>(maximumBytes, 1), '\0');
    while (true) {
      s.checkOpen();
      if (!s.ssl) {
        ssize_t n = ::recv(s.fd, buffer.data(), buffer.size(), 0);
        if (n >= 0) {
          buffer.resize(static_cast<std::size_t>(n));
          return buffer;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          throw HttpError(URLErrorCode::networkConnectionLost);
        }
        s.waitFor(POLLIN, deadline);
        continue;
      }
      int n = SSL_read(s.ssl, buffer.data(), static_cast<int>(buffer.size()));
      if (n > 0) {
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
      }
      int error = SSL_get_error(s.ssl, n);
      if (error == SSL_ERROR_WANT_READ) {
        s.waitFor(POLLIN, deadline);
      } else if (error == SSL_ERROR_WANT_WRITE) {
        s.waitFor(POLLOUT, deadline);
      } else if (error == SSL_ERROR_ZERO_RETURN) {
        return std::string();
      } else {
        s.checkOpen();
        ERR_clear_error();
        throw HttpError(URLErrorCode::networkConnectionLost);
      }
    }
  });
}

}  // namespace ondrel::platform
