#pragma once
// The Antigravity agent's server: owns the one agent process, speaks the protocol with it over one
// `ACPConnection`, keeps it across chat turns, stops it after 300 s without any operation and
// restarts it after a timeout. Each prompt turn opens a fresh session on the process, selects the
// model when needed, streams the agent's text, thoughts and tool calls to the caller, answers the
// agent's permission questions (only a recognised web search, only when the turn allows it) and
// closes the session.
//
// An actor: every field is touched only on the server's serial executor. The session router and
// each turn's activity clock carry their own locks, because the connection's reading thread
// routes updates through them.
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "agents/ACPConnection.h"
#include "agents/AntigravityACPInstallation.h"
#include "agents/CLIAvailabilityService.h"
#include "ai/core/AIStreamRequest.h"
#include "ai/core/wire/JSONValue.h"
#include "platform/async/Clock.h"
#include "platform/async/Executor.h"
#include "platform/async/Task.h"

namespace ondrel {

class AntigravityACPError : public std::exception {
 public:
  enum class Kind {
    signInFailed,
    agentError,
    notInstalled,
    launchFailed,
    needsSignIn,
    timedOut,
    workspaceUnavailable,
  };
  explicit AntigravityACPError(Kind kind, std::string detail = {});
  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  const char* what() const noexcept override { return message_.c_str(); }
  bool operator==(const AntigravityACPError& other) const {
    return kind_ == other.kind_ && detail_ == other.detail_;
  }

 private:
  Kind kind_;
  std::string detail_;
  std::string message_;
};

// One piece of what the agent sends during a turn.
struct AntigravityACPUpdate {
  struct MessageChunk {
    std::string text;
    bool operator==(const MessageChunk&) const = default;
  };
  struct ThoughtChunk {
    std::string text;
    bool operator==(const ThoughtChunk&) const = default;
  };
  struct ToolCall {
    JSONValue object;  // the whole "tool_call" or "tool_call_update" update
    bool operator==(const ToolCall&) const = default;
  };
  std::variant<MessageChunk, ThoughtChunk, ToolCall> value;
  bool operator==(const AntigravityACPUpdate&) const = default;

  // The update of a "session/update", when it is one the turn passes on.
  static std::optional<AntigravityACPUpdate> from(const JSONValue& update);
};

class AntigravityACPTurnRunning {
 public:
  virtual ~AntigravityACPTurnRunning() = default;
  // Runs one prompt turn; the stop reason. `onUpdate` runs on the connection's reading thread.
  virtual platform::Task<std::string> runTurn(
      std::string modelID, JSONValue::Array prompt, AIWebSearchMode webSearchMode,
      std::function<void(AntigravityACPUpdate)> onUpdate) = 0;
};

// Routes session updates to the turn whose session they name. Shared by the server and the
// handlers of every connection it makes.
class AntigravityACPSessionRouter {
 public:
  struct Session {
    bool allowsWebSearch = false;
    std::function<void(const JSONValue& update)> handler;
  };
  void add(const std::string& sessionID, Session session);
  void remove(const std::string& sessionID);
  void dispatch(const JSONValue& update, const std::string& sessionID);
  bool allowsWebSearch(const JSONValue& params);
  std::size_t count();

 private:
  std::mutex lock_;
  std::map<std::string, Session> handlers_;
};

// When the agent last sent something for one turn's session.
class AntigravityACPActivityClock {
 public:
  AntigravityACPActivityClock();
  void touch();
  platform::MonotonicTime lastActivity();

 private:
  std::mutex lock_;
  platform::MonotonicTime lastActivity_;
};

class AntigravityACPServer final : public AntigravityACPTurnRunning,
                                   public std::enable_shared_from_this<AntigravityACPServer> {
 public:
  struct Configuration {
    std::function<std::optional<AntigravityACPInstallation>()> installation;
    platform::Duration idleTimeout = std::chrono::seconds(300);
    platform::Duration inactivityTimeout = std::chrono::seconds(180);
    platform::Duration initializationTimeout = std::chrono::seconds(30);
    platform::Duration authenticationTimeout = std::chrono::seconds(300);
    platform::Duration setupTimeout = std::chrono::seconds(30);
    std::filesystem::path authSettingsURL;
    // The folder the agent runs in and every session's "cwd"; empty: `workspaceDirectory()`.
    std::filesystem::path workspace;

    // The values of the running application: the newest verified installation in
    // "AntigravityACP" of the application-support folder, the agent's settings file in the home.
    static Configuration standard();
  };

  // The one server of the application, made on first use.
  static std::shared_ptr<AntigravityACPServer> shared();
  static std::shared_ptr<AntigravityACPServer> make(Configuration configuration);

  platform::Task<std::string> runTurn(std::string modelID, JSONValue::Array prompt,
                                      AIWebSearchMode webSearchMode,
                                      std::function<void(AntigravityACPUpdate)> onUpdate) override;
  // Signs the agent in ("authenticate" with the Google method) and records it in the agent's
  // settings file.
  platform::Task<void> signIn();
  // Stops the agent now; the next operation launches a new process.
  void stopAgent();
  // A new version was installed: the agent stops now when idle, else once its running operations
  // end. Any thread.
  void replaceAgentWhenIdle();
  // Whether the agent's settings file names an authentication type.
  bool isSignedIn() const;
  static std::optional<std::string> configuredAuthType(const std::filesystem::path& settingsURL);
  // Sets "auth"."type" in the agent's settings file, keeping everything else in it.
  static void writeAuthType(const std::string& type, const std::filesystem::path& settingsURL);
  static const char* const kAuthenticationDidChange;

  // The agent's working folder: private to the user (inside the private temporary root), 0700.
  // Throws `workspaceUnavailable` (the file error as detail) when the private root or the folder
  // cannot be made; there is no shared fallback.
  static std::filesystem::path workspaceDirectory();
  static Environment agentEnvironment(Environment environment);
  // An agent error turned into the server's error (others unchanged).
  static std::exception_ptr mapAgentError(std::exception_ptr error);
  static JSONValue permissionOutcome(const JSONValue& params, bool allowsWebSearch);
  static std::optional<std::string> currentModelID(const JSONValue& sessionNewResult);

  // For tests: the live process, the count of running operations, whether a restart is due.
  platform::Task<int> agentProcessID();
  platform::Task<std::int64_t> activeOperationCount();

 private:
  explicit AntigravityACPServer(Configuration configuration);
  platform::Task<std::shared_ptr<ACPConnection>> ensureConnection();
  void finishConnecting(std::shared_ptr<ACPConnection> connection, std::uint64_t id);
  platform::Task<JSONValue> request(std::string method, JSONValue params,
                                    std::shared_ptr<ACPConnection> connection,
                                    std::optional<platform::Duration> timeout);
  platform::Task<std::string> prompt(JSONValue::Array blocks, std::string sessionID,
                                     std::shared_ptr<ACPConnection> connection,
                                     std::shared_ptr<AntigravityACPActivityClock> clock);
  void closeSession(const std::string& sessionID, const std::shared_ptr<ACPConnection>& connection);
  void beginOperation();
  void endOperation();
  void stopIfIdle();
  void restartOrStop();
  static platform::Task<std::shared_ptr<ACPConnection>> launchAgent(
      AntigravityACPInstallation installation, std::shared_ptr<AntigravityACPSessionRouter> router,
      platform::Duration initializationLimit, std::filesystem::path workspace,
      std::function<void()> onClose);

  Configuration configuration_;
  std::shared_ptr<platform::SerialExecutor> executor_;
  std::shared_ptr<AntigravityACPSessionRouter> router_;
  std::shared_ptr<ACPConnection> connection_;
  platform::Task<std::shared_ptr<ACPConnection>> connecting_;
  std::optional<std::uint64_t> connectingID_;
  std::uint64_t nextAttemptID_ = 0;
  std::int64_t activeOperations_ = 0;
  bool restartWhenIdle_ = false;
  platform::Task<void> idleShutdown_;
};

}  // namespace ondrel
