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

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/HttpError.h"
#include "platform/async/Continuation.h"

namespace ondrel::platform {

using SteadyClock = std::chrono::steady_clock;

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

  void waitFor(short events, SteadyClock::time_point deadline) const {
    while (true) {
      checkOpen();
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
      if (left <= 0) throw HttpError(URLErrorCode::timedOut);
      pollfd entry{fd, events, 0};
      int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 1000)));
      if (ready > 0) return;
      if (ready < 0 && errno != EINTR) throw HttpError(URLErrorCode::networkConnectionLost);
    }
  }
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

void connectTcp(TlsSocket::State& state, const TlsSocketOptions& options,
                SteadyClock::time_point deadline) {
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
    state.waitFor(POLLOUT, deadline);
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(state.fd, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) {
      if (error == ENETUNREACH) throw HttpError(URLErrorCode::notConnectedToInternet);
      throw HttpError(URLErrorCode::cannotConnectToHost, std::strerror(error));
    }
  }
}

void handshake(TlsSocket::State& state, const TlsSocketOptions& options,
               SteadyClock::time_point deadline) {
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

// Runs `work` on the background pool; cancelling the awaiting task interrupts the socket.
template <typename T, typename F>
Task<T> runBlocking(std::shared_ptr<TlsSocket::State> state, F work) {
  co_return co_await withContinuation<T>(
      [state, work = std::move(work)](Continuation<T> continuation) mutable {
        Runtime::background()->post([state, work = std::move(work), continuation]() mutable {
          // The error is handed over only after the catch block has ended, so the awaiting task
          // holds its only reference.
          std::exception_ptr error;
          try {
            std::lock_guard lock(state->ioMutex);
            if constexpr (std::is_void_v<T>) {
              work(*state);
              continuation.resume();
            } else {
              continuation.resume(work(*state));
            }
          } catch (...) {
            error = std::current_exception();
          }
          if (error) continuation.resumeWithException(std::move(error));
        });
      },
      [state] { state->interrupt(); });
}

Task<std::shared_ptr<TlsSocket>> connectSocket(TlsSocketOptions options, double timeoutSeconds) {
  auto state = std::make_shared<TlsSocket::State>();
  auto deadline = deadlineAfter(timeoutSeconds);
  co_await runBlocking<void>(state, [options, deadline](TlsSocket::State& s) {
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
  return runBlocking<void>(state_, [bytes = std::move(bytes), deadline](State& s) {
    std::size_t offset = 0;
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
  return runBlocking<std::string>(state_, [maximumBytes, deadline](State& s) {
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
