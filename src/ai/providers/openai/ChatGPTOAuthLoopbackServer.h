#pragma once
// The one-shot HTTP server on the loopback interface that receives the browser's redirect of the
// ChatGPT sign-in: it reads the first request line of each connection, answers with a small page,
// and hands exactly one result (the code, or an error) to the waiting sign-in.
//
// The expected state is fixed before the listener's connections are served, so a code is only
// ever accepted together with that state. The first of a parsed connection, the timeout and
// `finish` ends the server; later results are ignored. A result that comes before `waitForCode`
// is kept for it. Safe from any thread; connections are served on the background executor.
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/TcpListener.h"
#include "platform/UserMessage.h"
#include "platform/async/Continuation.h"
#include "platform/async/Task.h"

namespace ondrel {

class ChatGPTOAuthLoopbackServerError : public platform::UserFacingError {
 public:
  enum class Code { unavailable, timedOut, invalidCallback, stateMismatch };
  explicit ChatGPTOAuthLoopbackServerError(Code code);
  Code code() const { return code_; }
  std::string description() const { return what(); }
  bool operator==(const ChatGPTOAuthLoopbackServerError& other) const {
    return code_ == other.code_;
  }

 private:
  Code code_;
};

class ChatGPTOAuthLoopbackServer : public std::enable_shared_from_this<ChatGPTOAuthLoopbackServer> {
 public:
  static constexpr std::string_view kCallbackPath = "/auth/callback";
  static constexpr std::size_t kMaximumRequestBytes = 8192;
  // A connection that has sent no request this long after it was accepted is closed.
  static constexpr int kReadTimeoutSeconds = 10;
  static constexpr std::string_view kSuccessPage =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Signed in</title></head><body>"
      "<p>You can close this window and return to Ondrel.</p></body></html>";
  static constexpr std::string_view kFailurePage =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign-in failed</title></head>"
      "<body><p>Return to Ondrel and try signing in again.</p></body></html>";

  // Code, or the error the server ended with.
  using Result = std::variant<std::string, std::exception_ptr>;

  // A listening server on 127.0.0.1 and, where the system has it, on ::1 at the same port, so the
  // redirect to "localhost" arrives whichever address the browser resolves it to. `port` 0 lets
  // the system choose. Throws `unavailable` when 127.0.0.1 cannot be had.
  static std::shared_ptr<ChatGPTOAuthLoopbackServer> start(std::uint16_t port,
                                                           std::string expectedState);

  struct Private {};
  ChatGPTOAuthLoopbackServer(Private, std::shared_ptr<platform::TcpListener> listener,
                             std::shared_ptr<platform::TcpListener> ipv6Listener,
                             std::string expectedState);
  ~ChatGPTOAuthLoopbackServer();
  ChatGPTOAuthLoopbackServer(const ChatGPTOAuthLoopbackServer&) = delete;
  ChatGPTOAuthLoopbackServer& operator=(const ChatGPTOAuthLoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  bool listensOnIPv6() const { return ipv6Listener_ != nullptr; }
  // The code, or timedOut / invalidCallback / stateMismatch / the error `finish` was given. A
  // cancelled waiting task ends the wait with CancellationError (the server keeps listening).
  platform::Task<std::string> waitForCode(int timeoutSeconds);
  // Ends the server with `result`; only the first result counts.
  void finish(Result result);
  bool isFinished() const;

  // The code of a request's bytes, checked against `expectedState`.
  static std::expected<std::string, ChatGPTOAuthLoopbackServerError> parseCallback(
      std::string_view data, std::string_view expectedState);
  // The whole HTTP reply carrying `page`.
  static std::string replyBytes(std::string_view page);

 private:
  static platform::Task<void> acceptConnections(
      std::weak_ptr<ChatGPTOAuthLoopbackServer> weak,
      platform::AsyncStream<std::shared_ptr<platform::TcpConnection>> connections);
  static platform::Task<void> handle(std::weak_ptr<ChatGPTOAuthLoopbackServer> weak,
                                     std::shared_ptr<platform::TcpConnection> connection);
  static void deliver(const platform::Continuation<std::string>& continuation, Result result);

  std::shared_ptr<platform::TcpListener> listener_;
  std::shared_ptr<platform::TcpListener> ipv6Listener_;  // null without ::1
  const std::string expectedState_;
  const std::uint16_t port_;
  mutable std::mutex lock_;  // guards the fields below
  std::optional<platform::Continuation<std::string>> continuation_;
  std::optional<Result> completedResult_;
  platform::Task<void> timeoutTask_;
  platform::Task<void> acceptTask_;
  platform::Task<void> ipv6AcceptTask_;
};

}  // namespace ondrel
