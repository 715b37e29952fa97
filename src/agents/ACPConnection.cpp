/*
 * Runs an agent as a child process and exchanges newline-delimited JSON-RPC frames with it. Output
 * bytes go through the line buffer, are decoded into a response, a notification or a request, and
 * are then dispatched to a waiting caller, a handler or a new task. Outgoing requests are
 * registered under their number before they are written, and whoever removes that entry from the
 * shared table resumes the caller: the answer, a cancellation, a failed write or the close. The
 * lock covers only the shared fields; callers, handlers and the process are called after it is
 * released.
 */
#include "agents/ACPConnection.h"

#include <signal.h>

#include <limits>

#include "platform/Localization.h"
#include "platform/Logger.h"
#include "platform/async/Runtime.h"

namespace ondrel {

namespace {

// Built on first use, which avoids depending on the order in which globals of different files are
// initialized.
const platform::Logger& acpConnectionLog() {
  static const platform::Logger instance("ACPConnection");
  return instance;
}

// JSON-RPC's "internal error" code. It stands in when a received error has no usable code, and is
// sent when a request handler throws.
constexpr std::int64_t kInternalError = -32603;

// An integer that fits the signed 64-bit range; unsigned values are only stored above it.
std::optional<std::int64_t> signedIdentifier(const JSONValue& value) {
  return value.asSignedInteger();
}

}  // namespace

// --- errors -------------------------------------------------------------------------------------

ACPRemoteError::ACPRemoteError(std::int64_t code, std::string message,
                               std::optional<JSONValue> data)
    : code_(code), message_(std::move(message)), data_(std::move(data)) {}

// Every member is optional and a wrong kind falls back instead of failing:
// {"code":1.5,"data":null} gives code -32603, an empty message and a data value of null.
ACPRemoteError::ACPRemoteError(const JSONValue& json) : code_(kInternalError) {
  if (!json.isObject()) return;
  if (const JSONValue* code = json["code"])
    code_ = signedIdentifier(*code).value_or(kInternalError);
  if (const JSONValue* message = json["message"]; message && message->isString()) {
    message_ = *message->asString();
  }
  // A "data" member that is null is kept as a null value, which differs from having no data and is
  // sent back as such by `jsonValue`.
  if (const JSONValue* data = json["data"]) data_ = *data;
}

JSONValue ACPRemoteError::jsonValue() const {
  JSONValue::Object object{{"code", JSONValue(code_)}, {"message", JSONValue(message_)}};
  if (data_) object.set("data", *data_);
  return JSONValue(std::move(object));
}

std::string ACPRemoteError::detail() const {
  if (data_ && data_->isObject()) {
    // The order of the keys is the order of preference. A key whose value is not a string is
    // passed over, so the next one still gets its chance.
    for (const char* key : {"message", "details"}) {
      if (const JSONValue* text = (*data_)[key]; text && text->isString()) return *text->asString();
    }
  }
  return message_;
}

bool ACPRemoteError::operator==(const ACPRemoteError& other) const {
  return code_ == other.code_ && message_ == other.message_ && data_ == other.data_;
}

// Two texts serve three kinds: notRunning and processExited read the same, so code that must tell
// them apart has to compare `kind()`.
ACPConnectionError::ACPConnectionError(Kind kind) : kind_(kind) {
  message_ = kind == Kind::invalidMessage
                 ? platform::localized("The Antigravity agent sent an invalid response.")
                 : platform::localized("The Antigravity agent stopped unexpectedly.");
}

// --- frames -------------------------------------------------------------------------------------

std::vector<std::string> ACPLineBuffer::append(std::string_view bytes) {
  std::vector<std::string> lines;
  // Only the new bytes can hold a line feed; the buffered tail has none.
  std::size_t start = 0;
  while (true) {
    std::size_t newline = bytes.find('\n', start);
    if (newline == std::string_view::npos) break;
    // The first line found takes the buffered tail as its beginning; later lines in the same bytes
    // start from an empty buffer. The clear is needed because a moved-from string has an
    // unspecified value.
    std::string line = std::move(buffer);
    buffer.clear();
    line.append(bytes.substr(start, newline - start));
    // Two line feeds in a row yield no line, so blank lines never reach the decoder.
    if (!line.empty()) lines.push_back(std::move(line));
    start = newline + 1;
  }
  // What follows the last line feed waits for the next call: after `{"a":1}`, a line feed and
  // `{"b"`, the buffer holds `{"b"`.
  buffer.append(bytes.substr(start));
  // Checked after the complete lines were taken out, so only an unfinished line counts. A tail of
  // exactly the limit stays. The flag is not reset here, so a buffer that overflowed once keeps
  // saying so.
  if (static_cast<std::int64_t>(buffer.size()) > maxLineBytes) {
    buffer.clear();
    buffer.shrink_to_fit();
    overflowed = true;
  }
  return lines;
}

namespace acp {

// The kind of frame follows from which members are present: id and method make a request, id alone
// a response, method alone a notification. Anything else gives nullopt, which the caller logs and
// skips.
std::optional<ACPMessage> decodeFrame(std::string_view line) {
  auto parsed = parseJSON(line);
  if (!parsed || !parsed->isObject()) return std::nullopt;
  const JSONValue& object = *parsed;
  const JSONValue* methodValue = object["method"];
  const std::string* method = methodValue ? methodValue->asString() : nullptr;
  const JSONValue* paramsValue = object["params"];
  JSONValue params = paramsValue ? *paramsValue : JSONValue();
  const JSONValue* id = object["id"];
  // A null id counts as no id, so such a frame with a method becomes a notification and gets no
  // answer.
  if (id && id->isNull()) id = nullptr;

  if (id && method) return ACPRequest{*id, *method, std::move(params)};
  if (id) {
    // Only responses need an integer id, since it must match a number issued by `request`. An
    // agent's own request may carry any other kind of id, which is echoed unchanged.
    auto identifier = signedIdentifier(*id);
    if (!identifier) return std::nullopt;
    // An error wins when a frame carries both "error" and "result".
    if (const JSONValue* error = object["error"]) {
      return ACPResponse{*identifier, ACPRemoteError(*error)};
    }
    const JSONValue* result = object["result"];
    // A response with neither member still succeeds, with null, so its caller does not wait
    // forever.
    return ACPResponse{*identifier, result ? *result : JSONValue()};
  }
  if (method) return ACPNotification{*method, std::move(params)};
  return std::nullopt;
}

std::string encodeFrame(const JSONValue& value) {
  // Line feeds inside strings are escaped by the serialization, so the one added below is the only
  // one and ends the frame.
  std::string text = value.serialized();
  text.push_back('\n');
  return text;
}

std::string requestFrame(std::int64_t id, std::string_view method, const JSONValue& params) {
  return encodeFrame(JSONValue::object({{"jsonrpc", "2.0"},
                                        {"id", JSONValue(id)},
                                        {"method", JSONValue(method)},
                                        {"params", params}}));
}

std::string notificationFrame(std::string_view method, const JSONValue& params) {
  return encodeFrame(
      JSONValue::object({{"jsonrpc", "2.0"}, {"method", JSONValue(method)}, {"params", params}}));
}

std::string responseFrame(const JSONValue& id,
                          const std::expected<JSONValue, ACPRemoteError>& result) {
  // The id goes back exactly as received, string or number, because the agent matches the answer
  // by it. The frame then gets either "result" or "error", not both.
  JSONValue::Object object{{"jsonrpc", "2.0"}, {"id", id}};
  if (result) {
    object.set("result", *result);
  } else {
    object.set("error", result.error().jsonValue());
  }
  return encodeFrame(JSONValue(std::move(object)));
}

}  // namespace acp

// --- connection ---------------------------------------------------------------------------------

std::shared_ptr<ACPConnection> ACPConnection::create(LaunchValues launch,
                                                     NotificationHandler onNotification,
                                                     RequestHandler onRequest,
                                                     CloseHandler onClose) {
  // The constructor is private, so `make_shared` cannot reach it. The object must be owned by a
  // shared_ptr, since `start`, `dispatch` and `request` take weak or shared pointers to it.
  auto connection = std::shared_ptr<ACPConnection>(new ACPConnection());
  connection->launch_ = std::move(launch);
  connection->onNotification_ = std::move(onNotification);
  connection->onRequest_ = std::move(onRequest);
  connection->onClose_ = std::move(onClose);
  connection->lineBuffer_.maxLineBytes = acp::kMaxLineBytes;
  return connection;
}

ACPConnection::~ACPConnection() = default;

std::expected<void, platform::ChildProcessError> ACPConnection::start() {
  platform::ChildProcessOptions options;
  options.executable = launch_.executable.string();
  options.arguments = launch_.arguments;
  options.environment = launch_.environment;
  options.workingDirectory = launch_.workingDirectory.string();
  // The connection holds the process, so the process callbacks hold the connection only weakly. A
  // callback that comes after the connection is gone finds nothing to lock and does nothing.
  std::weak_ptr<ACPConnection> weak = weak_from_this();
  auto process = platform::ChildProcess::launch(
      std::move(options),
      [weak](std::string_view bytes) {
        if (auto self = weak.lock()) self->handleIncoming(bytes);
      },
      [weak](int status) {
        acpConnectionLog().info("ACP agent exited",
                                {platform::Logger::pub("status=" + std::to_string(status))});
        if (auto self = weak.lock()) self->processDidTerminate(status);
      });
  if (!process) return std::unexpected(process.error());
  std::lock_guard lock(lock_);
  process_ = *process;
  return {};
}

void ACPConnection::handleIncoming(std::string_view bytes) {
  if (bytes.empty()) {
    // The agent's output ended. Nothing more can arrive, so the connection ends here rather than
    // waiting for an exit that a process holding its output closed may never make.
    acpConnectionLog().info("ACP agent closed its output");
    terminate();
    return;
  }
  // Lines are cut under the lock but dispatched after it is released: `dispatch` locks the same
  // non-recursive mutex, and a handler may call back into the connection.
  std::vector<std::string> lines;
  bool overflowed;
  {
    std::lock_guard lock(lock_);
    if (isClosed_) return;
    lines = lineBuffer_.append(bytes);
    overflowed = lineBuffer_.overflowed;
  }
  for (auto& line : lines) {
    auto message = acp::decodeFrame(line);
    if (!message) {
      acpConnectionLog().error("Ignoring undecodable ACP frame",
                               {platform::Logger::pub("bytes=" + std::to_string(line.size()))});
      continue;
    }
    dispatch(std::move(*message));
  }
  // Comes after the loop, so complete lines that arrived with the overlong tail are still
  // delivered before the connection closes.
  if (overflowed) {
    acpConnectionLog().error("ACP frame exceeded the line limit");
    terminate();
  }
}

void ACPConnection::dispatch(ACPMessage message) {
  if (auto* notification = std::get_if<ACPNotification>(&message)) {
    if (onNotification_) onNotification_(notification->method, notification->params);
    return;
  }
  if (auto* request = std::get_if<ACPRequest>(&message)) {
    std::weak_ptr<ACPConnection> weak = weak_from_this();
    // The handler is copied and the connection held weakly, so a slow handler can finish after the
    // connection is gone without keeping it alive.
    auto handler = onRequest_;
    platform::spawn([weak, handler,
                     request = std::move(*request)]() mutable -> platform::Task<void> {
      // The answer when there is no handler; -32601 is JSON-RPC's "method not found".
      RequestResult outcome = std::unexpected(ACPRemoteError(-32601, "Method not found"));
      if (handler) {
        try {
          outcome = co_await handler(request.method, request.params);
        } catch (...) {
          // A handler that throws still produces an answer, so the agent is not left waiting.
          outcome = std::unexpected(ACPRemoteError(kInternalError, "Internal error"));
        }
      }
      auto self = weak.lock();
      if (!self) co_return;
      try {
        self->writeFrame(acp::responseFrame(request.id, outcome));
      } catch (...) {
        // The agent went away or closed its input: nobody is left to read the answer.
      }
    }).detach();
    return;
  }
  auto& response = std::get<ACPResponse>(message);
  // Taking the slot out and erasing its entry in one locked step ensures that a cancellation or a
  // close at the same moment cannot resume the same caller again.
  std::optional<Slot> slot;
  {
    std::lock_guard lock(lock_);
    auto entry = pending_.find(response.id);
    if (entry != pending_.end()) {
      slot = std::move(entry->second);
      pending_.erase(entry);
    }
  }
  // No entry means the number was never issued or its caller has already been cancelled; the
  // answer is dropped.
  if (!slot) return;
  if (auto* value = std::get_if<JSONValue>(&response.result)) {
    slot->resume(std::move(*value));
  } else {
    slot->resumeThrowing(std::get<ACPRemoteError>(std::move(response.result)));
  }
}

void ACPConnection::writeFrame(const std::string& frame) {
  // The shared pointer keeps the process object alive for the write, which runs outside the lock
  // so that a slow pipe does not block the reading side.
  std::shared_ptr<platform::ChildProcess> process;
  {
    std::lock_guard lock(lock_);
    if (isClosed_ || !process_) throw ACPConnectionError(ACPConnectionError::Kind::notRunning);
    process = process_;
  }
  // The frame's line, without its line feed, must fit what the agent reads in one line.
  if (static_cast<std::int64_t>(frame.size()) - 1 > acp::kMaxLineBytes)
    throw ACPFrameTooLargeError();
  if (auto written = process->write(frame); !written) throw ChildProcessWriteError(written.error());
}

platform::Task<JSONValue> ACPConnection::request(std::string method, JSONValue params) {
  std::int64_t id;
  {
    std::lock_guard lock(lock_);
    // Incremented before use, so the first request is number 1, and under the lock, so concurrent
    // requests get different numbers.
    id = ++nextID_;
  }
  std::weak_ptr<ACPConnection> weak = weak_from_this();
  // The sending step holds the connection strongly, while the cancel step below holds it weakly
  // and does nothing once it is gone.
  auto self = shared_from_this();
  co_return co_await platform::withContinuation<JSONValue>(
      [self, id, method = std::move(method), params = std::move(params)](Slot slot) {
        self->registerAndSend(id, method, params, std::move(slot));
      },
      [weak, id] {
        if (auto connection = weak.lock()) {
          connection->finishPending(id, std::make_exception_ptr(platform::CancellationError()));
        }
      });
}

void ACPConnection::registerAndSend(std::int64_t id, const std::string& method,
                                    const JSONValue& params, Slot slot) {
  // `method` and `params` belong to the awaiting task: once the slot is registered, an answer, a
  // cancellation or the agent's exit can resume that task on another thread and free them, so the
  // frame is made from them before.
  const std::string frame = acp::requestFrame(id, method, params);
  {
    std::unique_lock lock(lock_);
    if (isClosed_) {
      lock.unlock();
      slot.resumeThrowing(ACPConnectionError(ACPConnectionError::Kind::notRunning));
      return;
    }
    // The cancellation ran before this registration and left its number behind. Nothing is written
    // for such a request. The lock is released first, because resuming may run code that takes it.
    if (cancelledIDs_.erase(id) > 0) {
      lock.unlock();
      slot.resumeThrowing(platform::CancellationError());
      return;
    }
    pending_.emplace(id, slot);
  }
  // Registered before the write, so an answer that comes back at once finds its caller.
  try {
    writeFrame(frame);
  } catch (...) {
    finishPending(id, std::current_exception());
  }
}

// Serves both cancellation and a failed write. Without an entry to remove, the number is
// remembered, so a request cancelled before it was registered is refused by `registerAndSend`.
void ACPConnection::finishPending(std::int64_t id, std::exception_ptr error) {
  std::optional<Slot> slot;
  {
    std::lock_guard lock(lock_);
    auto entry = pending_.find(id);
    if (entry == pending_.end()) {
      cancelledIDs_.insert(id);
    } else {
      slot = std::move(entry->second);
      pending_.erase(entry);
    }
  }
  if (slot) slot->resumeWithException(std::move(error));
}

// Closed connections, frames over the limit and broken pipes all end in the log, since a
// notification has no caller waiting for an outcome.
void ACPConnection::notify(std::string_view method, const JSONValue& params) {
  try {
    writeFrame(acp::notificationFrame(method, params));
  } catch (...) {
    acpConnectionLog().error("Failed to send ACP notification",
                             {platform::Logger::pub("method=" + std::string(method))});
  }
}

void ACPConnection::fail(ACPConnectionError::Kind error) {
  std::map<std::int64_t, Slot> callers;
  std::shared_ptr<platform::ChildProcess> process;
  {
    std::lock_guard lock(lock_);
    // The first close wins. The output's end, the process exit and `terminate` may all arrive
    // here, yet callers are failed and `onClose_` is called once.
    if (isClosed_) return;
    isClosed_ = true;
    // Empties the table under the lock, so an answer arriving from now on finds no entry.
    // `process_` stays set, because `terminate` still needs it to send signals.
    callers.swap(pending_);
    process = process_;
  }
  if (process) {
    process->stopReading();
    process->closeInput();
  }
  for (auto& [id, slot] : callers) slot.resumeThrowing(ACPConnectionError(error));
  if (onClose_) onClose_();
}

void ACPConnection::processDidTerminate(int) { fail(ACPConnectionError::Kind::processExited); }

// Closing comes first, so waiting callers fail at once and do not depend on how fast the process
// dies. If the connection is already closed, that step does nothing but the signals are still
// sent.
void ACPConnection::terminate() {
  fail(ACPConnectionError::Kind::processExited);
  std::shared_ptr<platform::ChildProcess> process;
  {
    std::lock_guard lock(lock_);
    process = process_;
  }
  if (!process || !process->isRunning()) return;
  if (!process->sendSignal(SIGTERM)) return;
  auto& clock = platform::Runtime::clock();
  // The callback owns the process object, so the forced kill still happens if the connection is
  // destroyed within the three seconds.
  clock.schedule(clock.now() + std::chrono::seconds(3), [process] {
    // Through the process object: nothing is sent once the child has been reaped.
    if (process->isRunning()) process->sendSignal(SIGKILL);
  });
}

// Needs both an open connection and a running process: it is false before `start`, and also right
// after a close while the child is still shutting down.
bool ACPConnection::isAlive() const {
  std::lock_guard lock(lock_);
  return !isClosed_ && process_ && process_->isRunning();
}

bool ACPConnection::isClosed() const {
  std::lock_guard lock(lock_);
  return isClosed_;
}

int ACPConnection::processID() const {
  std::lock_guard lock(lock_);
  return process_ ? process_->pid() : -1;
}

}  // namespace ondrel
