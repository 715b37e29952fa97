/*
 * Runs chat turns and sign-in through one shared ACP agent process that is launched on demand.
 * runTurn and signIn hop onto the server's serial executor, count themselves as active operations
 * and obtain the connection from ensureConnection. A turn then opens a session, registers its
 * handler with the router, selects the model, sends the prompt and closes the session. Updates
 * from the agent travel through the router to the turn's callback and refresh the clock its
 * inactivity watchdog reads. When the last operation ends, the process stops at once if a restart
 * was requested, otherwise after the idle timeout.
 */
#include "agents/AntigravityACPServer.h"

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>

#include "agents/AntigravityACPWebSearch.h"
#include "agents/CLIAvailabilityService.h"
#include "agents/internal/AgentTaskRacing.h"
#include "platform/Files.h"
#include "platform/Localization.h"
#include "platform/Logger.h"
#include "platform/NotificationCenter.h"
#include "platform/TextTrimming.h"
#include "platform/async/Continuation.h"
#include "platform/async/Runtime.h"

namespace ondrel {

namespace fs = std::filesystem;
using platform::Task;

namespace {

const platform::Logger& serverLogger() {
  static const platform::Logger instance("AntigravityACPServer");
  return instance;
}

// An empty object is treated like a missing one, so callers drop it before looking up keys.
bool isNonEmptyObject(const JSONValue& value) {
  return value.asObject() && !value.asObject()->empty();
}

// The result points into value, so copy the string if it must outlive the JSON it came from.
const std::string* stringMember(const JSONValue& value, std::string_view key) {
  const JSONValue* member = value[key];
  return member ? member->asString() : nullptr;
}

// Rethrowing is the way to look at the type behind an exception_ptr. The pointer must not be null,
// so callers check for a failure first.
bool isTimeout(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const AntigravityACPError& e) {
    return e.kind() == AntigravityACPError::Kind::timedOut;
  } catch (...) {
    return false;
  }
}

AntigravityACPError timedOutError() {
  return AntigravityACPError(AntigravityACPError::Kind::timedOut);
}

// Drops whatever is not a session update with both a session ID and an update body. Which turn
// receives it is decided by the router from the ID.
void handleAgentNotification(AntigravityACPSessionRouter& router, const std::string& method,
                             const JSONValue& params) {
  if (method != "session/update" || !isNonEmptyObject(params)) return;
  const std::string* sessionID = stringMember(params, "sessionId");
  const JSONValue* update = params["update"];
  if (!sessionID || !update) return;
  router.dispatch(*update, *sessionID);
}

// The parameters are taken by value because a coroutine may outlive the call that started it;
// references to the caller's data could dangle. Permission requests are the one kind answered
// here, and the rest get the JSON-RPC "method not found" error.
Task<ACPConnection::RequestResult> handleAgentRequest(
    std::shared_ptr<AntigravityACPSessionRouter> router, std::string method, JSONValue params) {
  if (method != "session/request_permission") {
    co_return std::unexpected(ACPRemoteError(-32601, "Method not found"));
  }
  bool allows = router->allowsWebSearch(params);
  co_return AntigravityACPServer::permissionOutcome(params, allows);
}

}  // namespace

// --- errors and updates -------------------------------------------------------------------------

AntigravityACPError::AntigravityACPError(Kind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)) {
  // The localized text is built once, at construction. Only signInFailed, agentError and
  // workspaceUnavailable append the detail; for the other kinds it is stored but does not show in
  // the message.
  switch (kind) {
    case Kind::signInFailed:
      message_ = platform::localized("Antigravity sign-in failed: ") + detail_;
      break;
    case Kind::agentError:
      message_ = platform::localized("Antigravity returned an error: ") + detail_;
      break;
    case Kind::notInstalled:
      message_ =
          platform::localized("Antigravity is not installed. Install it in Settings → Providers.");
      break;
    case Kind::launchFailed:
      message_ = platform::localized("Could not start the Antigravity agent.");
      break;
    case Kind::needsSignIn:
      message_ = platform::localized(
          "Antigravity needs sign-in. Sign in with Google in Settings → Providers.");
      break;
    case Kind::timedOut:
      message_ = platform::localized("Antigravity stopped responding.");
      break;
    case Kind::workspaceUnavailable:
      message_ =
          platform::localized("Could not prepare the private working folder for Antigravity: ") +
          detail_;
      break;
  }
}

// Turns one raw session update into a typed value. Tool calls keep the whole JSON object for the
// receiver to read, while message and thought chunks carry just their text. Other kinds, non-text
// content and empty text give nullopt.
std::optional<AntigravityACPUpdate> AntigravityACPUpdate::from(const JSONValue& update) {
  if (!isNonEmptyObject(update)) return std::nullopt;
  const std::string* kind = stringMember(update, "sessionUpdate");
  if (!kind) return std::nullopt;
  if (*kind == "tool_call" || *kind == "tool_call_update")
    return AntigravityACPUpdate{ToolCall{update}};
  const JSONValue* content = update["content"];
  if (!content) return std::nullopt;
  const std::string* type = stringMember(*content, "type");
  const std::string* text = stringMember(*content, "text");
  if (!type || *type != "text" || !text || text->empty()) return std::nullopt;
  if (*kind == "agent_message_chunk") return AntigravityACPUpdate{MessageChunk{*text}};
  if (*kind == "agent_thought_chunk") return AntigravityACPUpdate{ThoughtChunk{*text}};
  return std::nullopt;
}

// --- router and activity clock ------------------------------------------------------------------

void AntigravityACPSessionRouter::add(const std::string& sessionID, Session session) {
  std::lock_guard lock(lock_);
  // Adding an ID that is already registered replaces its session.
  handlers_.insert_or_assign(sessionID, std::move(session));
}

void AntigravityACPSessionRouter::remove(const std::string& sessionID) {
  std::lock_guard lock(lock_);
  handlers_.erase(sessionID);
}

void AntigravityACPSessionRouter::dispatch(const JSONValue& update, const std::string& sessionID) {
  std::function<void(const JSONValue&)> handler;
  {
    std::lock_guard lock(lock_);
    auto entry = handlers_.find(sessionID);
    if (entry == handlers_.end()) return;
    // The handler is copied under the lock and called after it is released, so a slow handler does
    // not block other sessions and may itself call the router. A copy taken just before remove can
    // therefore still run after remove returns.
    handler = entry->second.handler;
  }
  if (handler) handler(update);
}

// Answers false for a missing or unregistered session ID, so a permission request that cannot be
// tied to a running turn is not granted.
bool AntigravityACPSessionRouter::allowsWebSearch(const JSONValue& params) {
  const std::string* sessionID = params.isObject() ? stringMember(params, "sessionId") : nullptr;
  if (!sessionID) return false;
  std::lock_guard lock(lock_);
  auto entry = handlers_.find(*sessionID);
  return entry != handlers_.end() && entry->second.allowsWebSearch;
}

std::size_t AntigravityACPSessionRouter::count() {
  std::lock_guard lock(lock_);
  return handlers_.size();
}

// Starts at the time of construction, which gives a turn a full inactivity period before its first
// update.
AntigravityACPActivityClock::AntigravityACPActivityClock()
    : lastActivity_(platform::Runtime::clock().now()) {}

void AntigravityACPActivityClock::touch() {
  auto now = platform::Runtime::clock().now();
  std::lock_guard lock(lock_);
  lastActivity_ = now;
}

platform::MonotonicTime AntigravityACPActivityClock::lastActivity() {
  std::lock_guard lock(lock_);
  return lastActivity_;
}

// --- server -------------------------------------------------------------------------------------

AntigravityACPServer::Configuration AntigravityACPServer::Configuration::standard() {
  Configuration configuration;
  // A callback rather than a stored value: ensureConnection calls it for each new launch attempt,
  // so the lookup reflects what is installed at that moment.
  configuration.installation = [] {
    return AntigravityACPInstaller::latestInstallation(
        AntigravityACPInstaller::installationRoot(), AntigravityACPInstaller::hasTrustedSignature);
  };
  configuration.authSettingsURL =
      platform::Files::homeDirectory() / ".gemini/antigravity-acp/settings.json";
  return configuration;
}

std::shared_ptr<AntigravityACPServer> AntigravityACPServer::shared() {
  static std::shared_ptr<AntigravityACPServer> server = make(Configuration::standard());
  return server;
}

// The server has to be owned by a shared_ptr, because its methods call shared_from_this and
// weak_from_this.
std::shared_ptr<AntigravityACPServer> AntigravityACPServer::make(Configuration configuration) {
  return std::shared_ptr<AntigravityACPServer>(new AntigravityACPServer(std::move(configuration)));
}

AntigravityACPServer::AntigravityACPServer(Configuration configuration)
    : configuration_(std::move(configuration)),
      executor_(std::make_shared<platform::SerialExecutor>("AntigravityACPServer")),
      router_(std::make_shared<AntigravityACPSessionRouter>()) {}

fs::path AntigravityACPServer::workspaceDirectory() {
  // The private temporary root belongs to this user alone (0700, checked on every call), so no
  // other account can plant the agent's working folder or a link in its place. A folder in the
  // shared temporary directory instead would be exactly that risk, so without the root the run
  // fails.
  using Kind = AntigravityACPError::Kind;
  auto root = platform::Files::privateTemporaryRoot();
  if (!root) throw AntigravityACPError(Kind::workspaceUnavailable, root.error().message);
  fs::path folder = *root / "OndrelAntigravityWorkspace";
  if (auto made = platform::Files::createDirectories(folder, 0700); !made)
    throw AntigravityACPError(Kind::workspaceUnavailable, made.error().message);
  return folder;
}

Environment AntigravityACPServer::agentEnvironment(Environment environment) {
  std::erase_if(environment, [](const auto& entry) {
    return entry.first.starts_with("DYLD_") || entry.first.starts_with("__XPC_DYLD_");
  });
  std::string existing;
  // The upper-case name wins when both are set; the lower-case value is then overwritten below, so
  // the two end up equal.
  if (auto upper = environment.find("NO_PROXY"); upper != environment.end()) {
    existing = upper->second;
  } else if (auto lower = environment.find("no_proxy"); lower != environment.end()) {
    existing = lower->second;
  }
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // The comparison includes the end position so that the last piece is handled like the others. An
  // empty list yields one empty piece, which the trimming step discards.
  while (start <= existing.size()) {
    auto comma = existing.find(',', start);
    if (comma == std::string::npos) comma = existing.size();
    std::string piece = existing.substr(start, comma - start);
    auto first = piece.find_first_not_of(" \t");
    auto last = piece.find_last_not_of(" \t");
    if (first != std::string::npos) pieces.push_back(piece.substr(first, last - first + 1));
    start = comma + 1;
  }
  // Entries already present are not added twice, and the existing ones keep their order.
  for (const char* local : {"localhost", "127.0.0.1", "::1"}) {
    if (std::find(pieces.begin(), pieces.end(), local) == pieces.end()) pieces.emplace_back(local);
  }
  std::string joined;
  for (const auto& piece : pieces) joined += (joined.empty() ? "" : ",") + piece;
  environment["NO_PROXY"] = joined;
  environment["no_proxy"] = joined;
  return environment;
}

// Translates errors reported by the agent into the server's own error type. Other exceptions, such
// as timeouts and cancellations, come back as the same pointer, so callers can pass in whatever
// they caught. The pointer must not be null.
std::exception_ptr AntigravityACPServer::mapAgentError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ACPRemoteError& remote) {
    serverLogger().error("Antigravity ACP error",
                         {platform::Logger::pub("code=" + std::to_string(remote.code())),
                          platform::Logger::priv("detail=" + remote.detail())});
    std::string text = platform::lowercasedASCII(remote.message() + " " + remote.detail());
    // The message and the detail are searched together in lower case, so the wording may appear in
    // either one and in any ASCII casing.
    if (text.find("authentication required") != std::string::npos ||
        text.find("auth_required") != std::string::npos) {
      return std::make_exception_ptr(AntigravityACPError(AntigravityACPError::Kind::needsSignIn));
    }
    return std::make_exception_ptr(
        AntigravityACPError(AntigravityACPError::Kind::agentError, remote.message()));
  } catch (...) {
    return error;
  }
}

// Picks one of the answers the agent offered and returns its optionId. A web search is allowed
// once if the session permits it; everything else is refused, and if no usable refusal was offered
// the outcome is "cancelled".
JSONValue AntigravityACPServer::permissionOutcome(const JSONValue& params, bool allowsWebSearch) {
  std::vector<const JSONValue*> options;
  if (const JSONValue* list = params["options"]; list && list->isArray()) {
    for (const auto& option : *list->asArray()) {
      if (isNonEmptyObject(option)) options.push_back(&option);
    }
  }
  // The first match in the agent's own order wins. The returned pointer refers to params, which
  // must stay alive until the answer is built.
  auto firstOfKind = [&](std::string_view kind) -> const JSONValue* {
    for (const JSONValue* option : options) {
      const std::string* text = stringMember(*option, "kind");
      if (text && *text == kind) return option;
    }
    return nullptr;
  };
  auto selected = [](const JSONValue& optionID) {
    return JSONValue::object(
        {{"outcome", JSONValue::object({{"outcome", "selected"}, {"optionId", optionID}})}});
  };
  const JSONValue* toolCall = params["toolCall"];
  // Both conditions are needed: a session with web search enabled still gets a refusal for other
  // tools. Without an allow_once option that has an ID, control falls through to the refusal
  // below, and allow_always is not considered.
  if (allowsWebSearch && toolCall && AntigravityACPWebSearch::isWebSearchToolCall(*toolCall)) {
    if (const JSONValue* allow = firstOfKind("allow_once")) {
      if (const JSONValue* id = (*allow)["optionId"]) return selected(*id);
    }
  }
  // A one-time refusal is preferred, so that a lasting rule is chosen only when nothing narrower
  // was offered.
  const JSONValue* reject = firstOfKind("reject_once");
  if (!reject) reject = firstOfKind("reject_always");
  if (reject) {
    if (const JSONValue* id = (*reject)["optionId"]) return selected(*id);
  }
  return JSONValue::object({{"outcome", JSONValue::object({{"outcome", "cancelled"}})}});
}

// Reads the model from a session/new result, which may state it in either of two places. The
// "models" object takes precedence over the "configOptions" list; nullopt means the current model
// is unknown.
std::optional<std::string> AntigravityACPServer::currentModelID(const JSONValue& result) {
  if (!isNonEmptyObject(result)) return std::nullopt;
  if (const JSONValue* models = result["models"]; models && isNonEmptyObject(*models)) {
    if (const std::string* current = stringMember(*models, "currentModelId")) return *current;
  }
  if (const JSONValue* options = result["configOptions"]; options && options->isArray()) {
    for (const auto& option : *options->asArray()) {
      if (!isNonEmptyObject(option)) continue;
      const std::string* id = stringMember(option, "id");
      if (!id || *id != "model") continue;
      if (const std::string* value = stringMember(option, "currentValue")) return *value;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

Task<std::shared_ptr<ACPConnection>> AntigravityACPServer::launchAgent(
    AntigravityACPInstallation installation, std::shared_ptr<AntigravityACPSessionRouter> router,
    platform::Duration initializationLimit, fs::path workspace, std::function<void()> onClose) {
  ACPConnection::LaunchValues launch;
  // Normalizing is purely textual: "/apps/agent" joined with "./bin/run" gives
  // "/apps/agent/bin/run". Links are not resolved and the file need not exist.
  launch.executable = (installation.directory / installation.command).lexically_normal();
  launch.arguments = installation.arguments;
  launch.workingDirectory = workspace;
  launch.environment = agentEnvironment(CLIAvailabilityService().childProcessEnvironment());
  auto connection = ACPConnection::create(
      std::move(launch),
      [router](const std::string& method, const JSONValue& params) {
        handleAgentNotification(*router, method, params);
      },
      [router](std::string method, JSONValue params) {
        return handleAgentRequest(router, std::move(method), std::move(params));
      },
      std::move(onClose));
  if (auto started = connection->start(); !started) {
    serverLogger().error("Failed to launch Antigravity ACP:",
                         {platform::Logger::pub(started.error().message)});
    throw AntigravityACPError(AntigravityACPError::Kind::launchFailed);
  }
  // The capabilities declare that the client offers neither file access nor a terminal, which
  // matches handleAgentRequest: it has no answer for such requests.
  JSONValue params = JSONValue::object({
      {"protocolVersion", 1},
      {"clientCapabilities",
       JSONValue::object(
           {{"fs", JSONValue::object({{"readTextFile", false}, {"writeTextFile", false}})},
            {"terminal", false}})},
      {"clientInfo", JSONValue::object({{"name", "ondrel"}, {"title", "Ondrel"}, {"version", ""}})},
  });
  std::exception_ptr failure;
  JSONValue result;
  try {
    result = co_await awaitWithin(connection->request("initialize", std::move(params)),
                                  initializationLimit, timedOutError(), true);
  } catch (...) {
    failure = std::current_exception();
  }
  // The process is already running at this point, so it must be terminated before the error
  // leaves; no one else holds the connection yet.
  if (failure) {
    connection->terminate();
    std::rethrow_exception(mapAgentError(failure));
  }
  std::string version = "unknown";
  if (const JSONValue* info = result["agentInfo"]) {
    if (const std::string* text = stringMember(*info, "version")) version = *text;
  }
  serverLogger().info("Antigravity ACP initialized", {platform::Logger::pub("version=" + version)});
  co_return connection;
}

// Returns the live connection, joins a launch in progress or starts a new one. Concurrent callers
// share one attempt, so two turns arriving together do not launch two processes. It must run on
// the executor, since it reads and changes the connection state.
Task<std::shared_ptr<ACPConnection>> AntigravityACPServer::ensureConnection() {
  co_await platform::checkCancellation();
  if (connection_ && connection_->isAlive()) co_return connection_;
  if (!connecting_.isValid() || !connectingID_) {
    auto installation = configuration_.installation ? configuration_.installation() : std::nullopt;
    if (!installation) throw AntigravityACPError(AntigravityACPError::Kind::notInstalled);
    // The number identifies this attempt. After each wait it is compared with connectingID_ to see
    // whether the attempt is still the current one or was stopped or replaced meanwhile.
    std::uint64_t id = ++nextAttemptID_;
    // Weak, because the server owns the connection and the connection owns onClose; a strong
    // pointer would form a cycle that keeps both alive.
    std::weak_ptr<AntigravityACPServer> weak = weak_from_this();
    auto onClose = [weak] {
      auto server = weak.lock();
      if (!server) return;
      platform::spawnOn(server->executor_, [weak]() -> Task<void> {
        if (auto self = weak.lock()) {
          // The state is checked again on the executor: by the time this runs, connection_ may
          // already be a newer, living connection that must stay.
          if (self->connection_ && !self->connection_->isAlive()) self->connection_.reset();
        }
        co_return;
      }).detach();
    };
    // Resolved before connecting_ is set, so a failure to prepare the folder leaves no
    // half-started attempt behind.
    fs::path workspace =
        configuration_.workspace.empty() ? workspaceDirectory() : configuration_.workspace;
    // The attempt gets copies of what it needs and does not touch the server, so it can run off
    // the executor.
    connecting_ = platform::spawnOnBackground(
        [installation = *installation, router = router_,
         limit = configuration_.initializationTimeout, workspace,
         onClose]() { return launchAgent(installation, router, limit, workspace, onClose); });
    connectingID_ = id;
    // Records the outcome even when every caller stopped waiting.
    platform::spawnOnBackground([weak, attempt = connecting_, id]() -> Task<void> {
      std::shared_ptr<ACPConnection> connection;
      try {
        // A failed launch leaves connection null, which tells finishConnecting to just clear the
        // attempt.
        connection = co_await attempt.value();
      } catch (...) {
      }
      auto self = weak.lock();
      if (!self) co_return;
      co_await platform::resumeOn(self->executor_);
      self->finishConnecting(connection, id);
    }).detach();
  }
  // Copied before waiting, because stopAgent or finishConnecting can clear the members while this
  // caller is suspended.
  auto attempt = connecting_;
  std::uint64_t id = *connectingID_;
  std::shared_ptr<ACPConnection> connection;
  std::exception_ptr failure;
  try {
    // No time limit of its own: the handshake inside launchAgent is already bounded by the
    // initialization timeout.
    connection = co_await awaitWithin(attempt, std::nullopt, timedOutError(), false);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A caller that was merely cancelled leaves the attempt in place for others waiting on it.
    // After a real failure the attempt is cleared, so the next call launches afresh instead of
    // meeting the same error again.
    if (!platform::isCancellation(failure) && connectingID_ == id) {
      connecting_ = {};
      connectingID_.reset();
    }
    std::rethrow_exception(failure);
  }
  // This caller resumed before finishConnecting ran, so it records the connection itself.
  if (connectingID_ == id) {
    connection_ = connection;
    connecting_ = {};
    connectingID_.reset();
    co_return connection;
  }
  // The ID no longer matches. Either finishConnecting already recorded this very connection, which
  // is then good to use, or the attempt was stopped in the meantime and its process must not be
  // left running.
  if (connection_ == connection && connection->isAlive()) co_return connection;
  connection->terminate();
  throw platform::CancellationError();
}

// Settles an attempt independently of its callers. Example: attempt 1 is stopped and attempt 2
// begins, so connectingID_ is 2. When 1 still delivers a connection, the IDs differ and that
// connection is not the recorded one, so it is terminated.
void AntigravityACPServer::finishConnecting(std::shared_ptr<ACPConnection> connection,
                                            std::uint64_t id) {
  if (connectingID_ == id) {
    connecting_ = {};
    connectingID_.reset();
    if (!connection) return;
    if (!connection->isAlive()) {
      connection->terminate();
      return;
    }
    connection_ = connection;
    return;
  }
  // If ensureConnection was faster, the ID is cleared but connection_ is this same connection, and
  // it must be left running.
  if (connection && connection_ != connection) connection->terminate();
}

Task<JSONValue> AntigravityACPServer::request(std::string method, JSONValue params,
                                              std::shared_ptr<ACPConnection> connection,
                                              std::optional<platform::Duration> timeout) {
  // Without an explicit timeout the setup timeout applies.
  platform::Duration limit = timeout.value_or(configuration_.setupTimeout);
  std::exception_ptr failure;
  JSONValue result;
  try {
    result = co_await awaitWithin(connection->request(std::move(method), std::move(params)), limit,
                                  timedOutError(), true);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return result;
  // After a timeout or a cancellation the agent may still be working on the abandoned request, so
  // it is replaced. An ordinary error reply leaves the process in use. runTurn and signIn call
  // this as active operations, so the stop waits for endOperation.
  if (isTimeout(failure) || platform::isCancellation(failure)) restartOrStop();
  std::rethrow_exception(failure);
}

// A restart is only a stop: the next ensureConnection launches the new process. While operations
// are active the stop is postponed, so that other turns on the same process can finish.
void AntigravityACPServer::restartOrStop() {
  if (activeOperations_ != 0) {
    restartWhenIdle_ = true;
  } else {
    stopAgent();
  }
}

// Each call needs exactly one matching endOperation on every way out, or the agent would never be
// considered idle. Cancelling the pending shutdown keeps the process for this operation.
void AntigravityACPServer::beginOperation() {
  ++activeOperations_;
  if (idleShutdown_.isValid()) {
    idleShutdown_.cancel();
    idleShutdown_ = {};
  }
}

void AntigravityACPServer::endOperation() {
  --activeOperations_;
  if (activeOperations_ != 0) return;
  // Checked only once the count has reached zero, so a requested restart does not interrupt a
  // running turn.
  if (restartWhenIdle_) {
    stopAgent();
    return;
  }
  if (idleShutdown_.isValid()) idleShutdown_.cancel();
  // The waiting task holds the server weakly, so a pending shutdown does not prolong the server's
  // life.
  std::weak_ptr<AntigravityACPServer> weak = weak_from_this();
  idleShutdown_ =
      platform::spawnOn(executor_, [weak, limit = configuration_.idleTimeout]() -> Task<void> {
        co_await platform::sleepFor(limit);
        if (auto self = weak.lock()) self->stopIfIdle();
      });
}

void AntigravityACPServer::stopIfIdle() {
  // An operation may have begun between the end of the sleep and this check.
  if (activeOperations_ != 0) return;
  serverLogger().info("Stopping idle Antigravity ACP agent");
  stopAgent();
}

// Goes through the executor because restartOrStop reads the operation count, so the call returns
// before anything has been stopped.
void AntigravityACPServer::replaceAgentWhenIdle() {
  std::weak_ptr<AntigravityACPServer> weak = weak_from_this();
  executor_->post([weak] {
    if (auto self = weak.lock()) self->restartOrStop();
  });
}

void AntigravityACPServer::stopAgent() {
  // Callable from any thread: the work happens on the server's executor.
  if (!executor_->isCurrent()) {
    std::weak_ptr<AntigravityACPServer> weak = weak_from_this();
    executor_->post([weak] {
      if (auto self = weak.lock()) self->stopAgent();
    });
    return;
  }
  if (idleShutdown_.isValid()) {
    idleShutdown_.cancel();
    idleShutdown_ = {};
  }
  // Stopping fulfils a pending restart request; a flag left set would also stop the next agent
  // after its first operation.
  restartWhenIdle_ = false;
  if (connecting_.isValid()) {
    connecting_.cancel();
    connecting_ = {};
  }
  // With the ID gone, an attempt that still completes is no longer adopted, and finishConnecting
  // or ensureConnection terminates its process.
  connectingID_.reset();
  if (connection_) {
    connection_->terminate();
    connection_.reset();
  }
}

void AntigravityACPServer::closeSession(const std::string& sessionID,
                                        const std::shared_ptr<ACPConnection>& connection) {
  // Removed first, so updates arriving while the agent closes the session are dropped.
  router_->remove(sessionID);
  // Runs detached, so the turn neither waits for the reply nor fails because of it. That matters
  // when the agent is stopped right afterwards and the request cannot complete.
  platform::spawnOnBackground([connection, sessionID]() -> Task<void> {
    try {
      co_await connection->request("session/close", JSONValue::object({{"sessionId", sessionID}}));
    } catch (...) {
    }
  }).detach();
}

Task<std::string> AntigravityACPServer::prompt(
    JSONValue::Array blocks, std::string sessionID, std::shared_ptr<ACPConnection> connection,
    std::shared_ptr<AntigravityACPActivityClock> activity) {
  // The prompt request runs as its own task: the turn's cancellation reaches it only through the
  // cancellation below, which also tells the agent.
  Task<std::string> promptTask = platform::spawnOnBackground(
      [connection, params = JSONValue::object(
                       {{"sessionId", sessionID},
                        {"prompt", JSONValue(std::move(blocks))}})]() -> Task<std::string> {
        // A reply without a stopReason counts as a normal end of the turn.
        JSONValue result = co_await connection->request("session/prompt", params);
        const std::string* reason = stringMember(result, "stopReason");
        co_return reason ? *reason : std::string("end_turn");
      });
  auto clock = platform::Runtime::clockPtr();
  // Shared between this turn and timer callbacks, which may run on another thread. The mutex
  // guards both fields.
  struct Watchdog {
    std::mutex mutex;
    bool stopped = false;
    // Zero means that no timer has been scheduled.
    platform::TimerId timer = 0;
  };
  auto watchdog = std::make_shared<Watchdog>();
  auto cancelAgent = [connection, sessionID] {
    connection->notify("session/cancel", JSONValue::object({{"sessionId", sessionID}}));
  };
  std::exception_ptr failure;
  std::string stopReason;
  try {
    stopReason = co_await platform::withContinuation<std::string>(
        // Captured by value: once the watchdog holds the slot it may resume this turn, which then
        // ends on another thread while the rest of this runs.
        [clock, watchdog, activity, promptTask,
         limit = configuration_.inactivityTimeout](platform::Continuation<std::string> slot) {
          // Sleeps until the next possible deadline; an update since then moves the deadline on.
          auto arm = std::make_shared<std::function<void(platform::MonotonicTime)>>();
          *arm = [clock, watchdog, activity, slot, limit,
                  weakArm = std::weak_ptr<std::function<void(platform::MonotonicTime)>>(arm)](
                     platform::MonotonicTime deadline) {
            std::lock_guard lock(watchdog->mutex);
            // A callback already under way when the turn ends reaches this check and does not
            // schedule another timer.
            if (watchdog->stopped) return;
            watchdog->timer =
                clock->schedule(deadline, [clock, watchdog, activity, slot, limit, weakArm] {
                  // With a limit of 60 seconds, the first timer is due at 60. If an update came at
                  // 45, next is 105, so the timer is set again for 105; if nothing more arrives by
                  // then, the turn times out.
                  auto next = activity->lastActivity() + limit;
                  if (clock->now() >= next) {
                    slot.resumeThrowing(timedOutError());
                    return;
                  }
                  // The function captures itself weakly, since a strong capture would be a cycle
                  // that is never freed. Once the waiting task below has ended, the lock fails and
                  // no new timer is set.
                  if (auto rearm = weakArm.lock()) (*rearm)(next);
                });
          };
          // The watchdog's own closure keeps the re-arming function alive while it waits.
          auto keep = arm;
          (*arm)(activity->lastActivity() + limit);
          // Carries the prompt's result or error into the same slot that the watchdog may resume
          // with a timeout.
          platform::spawn([promptTask, slot, keep]() -> Task<void> {
            try {
              slot.resume(co_await promptTask.value());
            } catch (...) {
              slot.resumeWithException(std::current_exception());
            }
          }).detach();
        },
        [promptTask] { promptTask.cancel(); });
  } catch (const platform::CancellationError&) {
    // Told here, on the turn's own way out, not in the cancel handler: the await resumes while
    // that handler runs, and the session's close that follows must never reach the agent first.
    cancelAgent();
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  {
    // Done on every outcome, before the result is examined. Setting the flag and cancelling the
    // timer under one lock leaves no gap in which a callback could re-arm.
    std::lock_guard lock(watchdog->mutex);
    watchdog->stopped = true;
    if (watchdog->timer) clock->cancelTimer(watchdog->timer);
  }
  if (!failure) co_return stopReason;
  // After a timeout the request is still waiting for its reply.
  if (!promptTask.isDone()) promptTask.cancel();
  // This turn is still counted as active, so restartOrStop only marks the restart, and the process
  // stops when the last operation ends.
  if (isTimeout(failure)) {
    cancelAgent();
    serverLogger().error("Antigravity ACP turn timed out; restarting after active turns");
    restartOrStop();
    throw timedOutError();
  }
  std::rethrow_exception(mapAgentError(failure));
}

Task<std::string> AntigravityACPServer::runTurn(
    std::string modelID, JSONValue::Array prompt, AIWebSearchMode webSearchMode,
    std::function<void(AntigravityACPUpdate)> onUpdate) {
  // Keeps the server alive across the suspensions below, even if the caller lets go of it.
  auto self = shared_from_this();
  co_await platform::resumeOn(executor_);
  beginOperation();
  std::shared_ptr<ACPConnection> connection;
  std::exception_ptr failure;
  try {
    connection = co_await ensureConnection();
  } catch (...) {
    failure = std::current_exception();
  }
  // Every exit from here on must call endOperation once, so failures are stored, cleaned up after
  // and then rethrown.
  if (failure) {
    endOperation();
    std::rethrow_exception(failure);
  }

  JSONValue created;
  try {
    fs::path workspace =
        configuration_.workspace.empty() ? workspaceDirectory() : configuration_.workspace;
    created = co_await request(
        "session/new",
        JSONValue::object({{"cwd", workspace.string()}, {"mcpServers", JSONValue::Array{}}}),
        connection, std::nullopt);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    endOperation();
    std::rethrow_exception(mapAgentError(failure));
  }
  const std::string* sessionIDText = stringMember(created, "sessionId");
  // Without an ID there is no session to close or unregister, so ending the operation is enough.
  if (!sessionIDText) {
    endOperation();
    throw ACPConnectionError(ACPConnectionError::Kind::invalidMessage);
  }
  std::string sessionID = *sessionIDText;

  auto activity = std::make_shared<AntigravityACPActivityClock>();
  // Must precede the prompt, because the router drops updates for a session it does not know. The
  // ID exists only once session/new has answered.
  router_->add(
      sessionID,
      {webSearchMode != AIWebSearchMode::off, [activity, onUpdate](const JSONValue& update) {
         // Touched before parsing, so updates that AntigravityACPUpdate::from ignores still count
         // as a sign of life for the watchdog.
         activity->touch();
         if (auto parsed = AntigravityACPUpdate::from(update); parsed && onUpdate)
           onUpdate(*parsed);
       }});

  // An unknown current model compares unequal to modelID, so the model is then set explicitly too.
  if (currentModelID(created) != modelID) {
    try {
      co_await request(
          "session/set_config_option",
          JSONValue::object({{"sessionId", sessionID}, {"configId", "model"}, {"value", modelID}}),
          connection, std::nullopt);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      closeSession(sessionID, connection);
      endOperation();
      std::rethrow_exception(mapAgentError(failure));
    }
  }

  std::string stopReason;
  try {
    stopReason = co_await this->prompt(std::move(prompt), sessionID, connection, activity);
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached after success and failure alike. It comes before endOperation, which may stop the
  // agent.
  closeSession(sessionID, connection);
  endOperation();
  // Not mapped again: prompt has already translated the agent's errors.
  if (failure) std::rethrow_exception(failure);
  co_return stopReason;
}

// Returns -1 when no living agent is connected; it does not launch one.
Task<int> AntigravityACPServer::agentProcessID() {
  auto self = shared_from_this();
  co_await platform::resumeOn(executor_);
  co_return connection_ && connection_->isAlive() ? connection_->processID() : -1;
}

Task<std::int64_t> AntigravityACPServer::activeOperationCount() {
  auto self = shared_from_this();
  co_await platform::resumeOn(executor_);
  co_return activeOperations_;
}

// --- sign-in ------------------------------------------------------------------------------------

const char* const AntigravityACPServer::kAuthenticationDidChange =
    "com.ondrel.Ondrel.antigravityAuthenticationDidChange";

// Reads the auth type from the settings file. A missing or unreadable file, malformed JSON and an
// absent or empty type all give nullopt.
std::optional<std::string> AntigravityACPServer::configuredAuthType(const fs::path& settingsURL) {
  auto text = platform::Files::readAll(settingsURL);
  if (!text) return std::nullopt;
  auto object = parseJSON(*text);
  if (!object || !object->isObject()) return std::nullopt;
  const JSONValue* auth = (*object)["auth"];
  if (!auth || !auth->isObject()) return std::nullopt;
  const std::string* type = stringMember(*auth, "type");
  if (!type || type->empty()) return std::nullopt;
  return *type;
}

// Reports what the settings file says at this moment, without asking the agent.
bool AntigravityACPServer::isSignedIn() const {
  return configuredAuthType(configuration_.authSettingsURL).has_value();
}

// Changes only auth.type and keeps the other settings: {"a":1,"auth":{"type":"x","b":2}} with type
// "y" becomes {"a":1,"auth":{"b":2,"type":"y"}}. Failures are thrown as standard exceptions, which
// signIn turns into signInFailed.
void AntigravityACPServer::writeAuthType(const std::string& type, const fs::path& settingsURL) {
  nlohmann::json settings = nlohmann::json::object();
  std::error_code error;
  if (fs::exists(settingsURL, error)) {
    auto text = platform::Files::readAll(settingsURL);
    if (!text) throw std::runtime_error(text.error().message);
    // Throwing here, before anything is written, leaves a file that cannot be parsed as it was.
    settings = nlohmann::json::parse(*text);  // a parse error is thrown
    if (!settings.is_object())
      throw std::runtime_error(platform::localized("The file isn't in the correct format."));
  }
  // An auth value that is not an object is replaced by a new one.
  nlohmann::json auth = settings.contains("auth") && settings["auth"].is_object()
                            ? settings["auth"]
                            : nlohmann::json::object();
  // The file is left untouched when it already holds the wanted type.
  if (!auth.empty() && auth.contains("type") && auth["type"].is_string() &&
      auth["type"].get<std::string>() == type)
    return;
  auth["type"] = type;
  settings["auth"] = auth;
  if (auto created = platform::Files::createDirectories(settingsURL.parent_path(), 0700);
      !created) {
    throw std::runtime_error(created.error().message);
  }
  // Sorted keys (the default object keeps them sorted), pretty-printed, slashes as they are.
  if (auto written = platform::Files::atomicReplace(settingsURL, settings.dump(2) + "\n", 0600);
      !written) {
    throw std::runtime_error(written.error().message);
  }
}

// Authenticates through the agent first and records the auth type only after that succeeded, so a
// failed attempt does not change the settings file.
Task<void> AntigravityACPServer::signIn() {
  auto self = shared_from_this();
  co_await platform::resumeOn(executor_);
  beginOperation();
  std::shared_ptr<ACPConnection> connection;
  std::exception_ptr failure;
  try {
    connection = co_await ensureConnection();
    co_await request("authenticate", JSONValue::object({{"methodId", "oauth-personal"}}),
                     connection, configuration_.authenticationTimeout);
  } catch (const ACPRemoteError& remote) {
    failure = std::make_exception_ptr(
        AntigravityACPError(AntigravityACPError::Kind::signInFailed, remote.message()));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    try {
      writeAuthType("oauth-personal", configuration_.authSettingsURL);
    } catch (const std::exception& error) {
      failure = std::make_exception_ptr(
          AntigravityACPError(AntigravityACPError::Kind::signInFailed, error.what()));
    }
  }
  // The file is read back before observers are told, so they are notified only when isSignedIn
  // would report true.
  if (!failure && configuredAuthType(configuration_.authSettingsURL)) {
    platform::NotificationCenter::defaultCenter()->post(kAuthenticationDidChange);
  }
  endOperation();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace ondrel
