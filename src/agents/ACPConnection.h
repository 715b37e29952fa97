#pragma once
// One agent child process spoken to over the Agent Client Protocol: JSON-RPC 2.0, one compact JSON
// object per line on the child's standard input and output.
//
// The connection knows no protocol method: names, parameters and results are opaque JSON values.
// It issues request identifiers (1, 2, … per connection), matches responses to waiting callers,
// answers the agent's own requests through `onRequest` (one task per request), passes
// notifications to `onNotification` on the reading thread in frame order, and closes once: when the
// process exits, its output ends, a line grows past 32 MiB, or `terminate` is called. Closing fails
// every waiting caller, closes the agent's input and calls `onClose` once.
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/core/wire/JSONValue.h"
#include "platform/ChildProcess.h"
#include "platform/async/Continuation.h"
#include "platform/async/Task.h"

namespace ondrel {

// The error object of a failed request, in either direction.
class ACPRemoteError : public std::exception {
 public:
  ACPRemoteError(std::int64_t code, std::string message,
                 std::optional<JSONValue> data = std::nullopt);
  // From a received "error" member (anything that is not an object gives -32603 and no message).
  explicit ACPRemoteError(const JSONValue& json);

  std::int64_t code() const { return code_; }
  const std::string& message() const { return message_; }
  const std::optional<JSONValue>& data() const { return data_; }
  // The error object as sent: "code", "message" and "data" when there is data.
  JSONValue jsonValue() const;
  // For logs and messages: data's string "message", else data's string "details", else `message`.
  std::string detail() const;
  const char* what() const noexcept override { return message_.c_str(); }
  bool operator==(const ACPRemoteError& other) const;

 private:
  std::int64_t code_;
  std::string message_;
  std::optional<JSONValue> data_;
};

class ACPConnectionError : public std::exception {
 public:
  enum class Kind { notRunning, processExited, invalidMessage };
  explicit ACPConnectionError(Kind kind);
  Kind kind() const { return kind_; }
  const char* what() const noexcept override { return message_.c_str(); }
  bool operator==(const ACPConnectionError& other) const { return kind_ == other.kind_; }

 private:
  Kind kind_;
  std::string message_;
};

// An outgoing frame that would be longer than agents built on the public SDK accept in one line.
class ACPFrameTooLargeError : public std::exception {
 public:
  const char* what() const noexcept override { return "The message is too large for the agent."; }
};

struct ACPResponse {
  std::int64_t id = 0;
  std::variant<JSONValue, ACPRemoteError> result;
  bool operator==(const ACPResponse&) const = default;
};
struct ACPNotification {
  std::string method;
  JSONValue params;
  bool operator==(const ACPNotification&) const = default;
};
struct ACPRequest {
  JSONValue id;  // any kind but null, kept as received
  std::string method;
  JSONValue params;
  bool operator==(const ACPRequest&) const = default;
};
using ACPMessage = std::variant<ACPResponse, ACPNotification, ACPRequest>;

// The unterminated tail of the agent's output. Complete lines are never refused for their length;
// only a tail longer than `maxLineBytes` overflows (it is then discarded).
struct ACPLineBuffer {
  std::string buffer;
  std::int64_t maxLineBytes = 33'554'432;
  bool overflowed = false;
  // The complete, non-empty lines in `bytes` after what was buffered, without their line feeds.
  std::vector<std::string> append(std::string_view bytes);
};

namespace acp {
inline constexpr std::int64_t kMaxLineBytes = 33'554'432;
std::optional<ACPMessage> decodeFrame(std::string_view line);
// Compact JSON and one line feed.
std::string encodeFrame(const JSONValue& value);
std::string requestFrame(std::int64_t id, std::string_view method, const JSONValue& params);
std::string notificationFrame(std::string_view method, const JSONValue& params);
std::string responseFrame(const JSONValue& id,
                          const std::expected<JSONValue, ACPRemoteError>& result);
}  // namespace acp

class ACPConnection : public std::enable_shared_from_this<ACPConnection> {
 public:
  using NotificationHandler =
      std::function<void(const std::string& method, const JSONValue& params)>;
  using RequestResult = std::expected<JSONValue, ACPRemoteError>;
  using RequestHandler =
      std::function<platform::Task<RequestResult>(std::string method, JSONValue params)>;
  using CloseHandler = std::function<void()>;

  struct LaunchValues {
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::filesystem::path workingDirectory;
  };

  // Nothing runs until `start`.
  static std::shared_ptr<ACPConnection> create(LaunchValues launch,
                                               NotificationHandler onNotification,
                                               RequestHandler onRequest, CloseHandler onClose);
  ~ACPConnection();
  ACPConnection(const ACPConnection&) = delete;
  ACPConnection& operator=(const ACPConnection&) = delete;

  // Launches the agent; the launch error when that fails.
  std::expected<void, platform::ChildProcessError> start();
  // The "result" of the response. Throws ACPConnectionError, ACPRemoteError, CancellationError,
  // ACPFrameTooLargeError or ChildProcessWriteError.
  platform::Task<JSONValue> request(std::string method, JSONValue params);
  // Never throws; failures are logged.
  void notify(std::string_view method, const JSONValue& params);
  // Closes the connection and stops the process: SIGTERM, then SIGKILL 3 s later if it still runs.
  void terminate();
  bool isAlive() const;
  bool isClosed() const;
  // The process id while launched (for logs and tests), else -1.
  int processID() const;

 private:
  using Slot = platform::Continuation<JSONValue>;
  ACPConnection() = default;

  void handleIncoming(std::string_view bytes);
  void dispatch(ACPMessage message);
  void writeFrame(const std::string& frame);
  void registerAndSend(std::int64_t id, const std::string& method, const JSONValue& params,
                       Slot slot);
  void finishPending(std::int64_t id, std::exception_ptr error);
  void fail(ACPConnectionError::Kind error);
  void processDidTerminate(int status);

  LaunchValues launch_;
  NotificationHandler onNotification_;
  RequestHandler onRequest_;
  CloseHandler onClose_;
  std::shared_ptr<platform::ChildProcess> process_;

  mutable std::mutex lock_;  // guards the fields below
  std::int64_t nextID_ = 0;
  std::map<std::int64_t, Slot> pending_;
  std::set<std::int64_t> cancelledIDs_;
  ACPLineBuffer lineBuffer_;
  bool isClosed_ = false;
};

// A write to the agent's input failed (the pipe closed, the agent went away).
class ChildProcessWriteError : public std::exception {
 public:
  explicit ChildProcessWriteError(platform::ChildProcessError error) : error_(std::move(error)) {}
  const platform::ChildProcessError& error() const { return error_; }
  const char* what() const noexcept override { return error_.message.c_str(); }

 private:
  platform::ChildProcessError error_;
};

}  // namespace ondrel
