#include "ai/providers/openai/ChatGPTOAuthLoopbackServer.h"

#include <vector>

#include "platform/Localization.h"
#include "platform/Logger.h"

namespace ondrel {
namespace {

const platform::Logger kLog("ChatGPTOAuth");

using Error = ChatGPTOAuthLoopbackServerError;

std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hex(text[i + 1]);
    int low = hex(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

struct QueryItem {
  std::string name;
  std::optional<std::string> value;
};

// The first item named `name`, if any.
const QueryItem* firstItem(const std::vector<QueryItem>& items, std::string_view name) {
  for (const auto& item : items) {
    if (item.name == name) return &item;
  }
  return nullptr;
}

}  // namespace

namespace {

std::string_view englishText(ChatGPTOAuthLoopbackServerError::Code code) {
  using Code = ChatGPTOAuthLoopbackServerError::Code;
  switch (code) {
    case Code::unavailable:
      return "Could not start the ChatGPT sign-in callback server.";
    case Code::timedOut:
      return "ChatGPT sign-in timed out.";
    case Code::invalidCallback:
      return "ChatGPT sign-in returned an invalid callback.";
    case Code::stateMismatch:
      return "ChatGPT sign-in could not verify the callback.";
  }
  return "";
}

}  // namespace

ChatGPTOAuthLoopbackServerError::ChatGPTOAuthLoopbackServerError(Code code)
    : code_(code), description_(platform::localized(englishText(code))) {}

std::shared_ptr<ChatGPTOAuthLoopbackServer> ChatGPTOAuthLoopbackServer::start(
    std::uint16_t port, std::string expectedState) {
  auto listener = platform::TcpListener::listen(port, platform::LoopbackAddress::ipv4);
  if (!listener) {
    kLog.error("Could not start the sign-in callback listener",
               {platform::Logger::pub(port), platform::Logger::pub(listener.error().posixError)});
    throw Error(Error::Code::unavailable);
  }
  auto server =
      std::make_shared<ChatGPTOAuthLoopbackServer>(Private{}, *listener, std::move(expectedState));
  auto connections = server->listener_->takeConnections();
  std::lock_guard guard(server->lock_);
  server->acceptTask_ = platform::spawnOnBackground(
      [weak = std::weak_ptr(server), connections = std::move(connections)]() mutable {
        return acceptConnections(weak, std::move(connections));
      });
  return server;
}

ChatGPTOAuthLoopbackServer::ChatGPTOAuthLoopbackServer(
    Private, std::shared_ptr<platform::TcpListener> listener, std::string expectedState)
    : listener_(std::move(listener)),
      expectedState_(std::move(expectedState)),
      port_(listener_->port()) {}

ChatGPTOAuthLoopbackServer::~ChatGPTOAuthLoopbackServer() {
  listener_->close();
  acceptTask_.cancel();
  timeoutTask_.cancel();
}

platform::Task<void> ChatGPTOAuthLoopbackServer::acceptConnections(
    std::weak_ptr<ChatGPTOAuthLoopbackServer> weak,
    platform::AsyncStream<std::shared_ptr<platform::TcpConnection>> connections) {
  while (auto connection = co_await connections.next()) {
    if (weak.expired()) co_return;
    // Each connection on its own, so a silent peer cannot hold up the browser's request.
    platform::spawnOnBackground(
        [weak, connection = *connection] { return handle(weak, connection); });
  }
}

platform::Task<void> ChatGPTOAuthLoopbackServer::handle(
    std::weak_ptr<ChatGPTOAuthLoopbackServer> weak,
    std::shared_ptr<platform::TcpConnection> connection) {
  std::string data;
  try {
    data = co_await connection->read(kMaximumRequestBytes);
  } catch (const platform::CancellationError&) {
    connection->close();
    throw;
  } catch (...) {
    data.clear();
  }
  auto server = weak.lock();
  if (!server) {
    connection->close();
    co_return;
  }
  auto parsed = parseCallback(data, server->expectedState_);
  server.reset();
  try {
    co_await connection->write(replyBytes(parsed ? kSuccessPage : kFailurePage));
  } catch (const platform::CancellationError&) {
    connection->close();
    throw;
  } catch (...) {
  }
  connection->close();
  if (auto owner = weak.lock()) {
    if (parsed) {
      owner->finish(Result(std::move(*parsed)));
    } else {
      owner->finish(Result(std::make_exception_ptr(parsed.error())));
    }
  }
}

std::expected<std::string, ChatGPTOAuthLoopbackServerError>
ChatGPTOAuthLoopbackServer::parseCallback(std::string_view data, std::string_view expectedState) {
  auto invalid = std::unexpected(Error(Error::Code::invalidCallback));
  if (data.empty()) return invalid;
  std::string_view line = data.substr(0, data.find('\n'));
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start < line.size()) {
    auto space = line.find(' ', start);
    if (space == std::string_view::npos) space = line.size();
    if (space > start) pieces.push_back(line.substr(start, space - start));
    start = space + 1;
  }
  if (pieces.size() < 2 || pieces[0] != "GET") return invalid;
  std::string_view target = pieces[1];
  if (target.empty() || target.front() != '/') return invalid;
  target = target.substr(0, target.find('#'));
  auto questionMark = target.find('?');
  auto path = percentDecoded(target.substr(0, questionMark));
  if (!path || *path != kCallbackPath) return invalid;

  std::vector<QueryItem> items;
  if (questionMark != std::string_view::npos) {
    std::string_view query = target.substr(questionMark + 1);
    std::size_t position = 0;
    while (position <= query.size()) {
      auto amp = query.find('&', position);
      if (amp == std::string_view::npos) amp = query.size();
      std::string_view pair = query.substr(position, amp - position);
      auto equals = pair.find('=');
      auto name = percentDecoded(pair.substr(0, equals));
      if (!name) return invalid;
      QueryItem item{*name, std::nullopt};
      if (equals != std::string_view::npos) {
        auto value = percentDecoded(pair.substr(equals + 1));
        if (!value) return invalid;
        item.value = *value;
      }
      items.push_back(std::move(item));
      position = amp + 1;
    }
  }
  if (auto error = firstItem(items, "error"); error && error->value && !error->value->empty()) {
    return invalid;
  }
  // Without a matching state the code could be anyone's: it is never accepted.
  auto state = firstItem(items, "state");
  if (expectedState.empty() || !state || !state->value || *state->value != expectedState) {
    return std::unexpected(Error(Error::Code::stateMismatch));
  }
  auto code = firstItem(items, "code");
  if (!code || !code->value || code->value->empty()) return invalid;
  return *code->value;
}

std::string ChatGPTOAuthLoopbackServer::replyBytes(std::string_view page) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + std::string(page);
}

void ChatGPTOAuthLoopbackServer::deliver(const platform::Continuation<std::string>& continuation,
                                         Result result) {
  if (auto* code = std::get_if<std::string>(&result)) {
    continuation.resume(std::move(*code));
  } else {
    continuation.resumeWithException(std::get<std::exception_ptr>(std::move(result)));
  }
}

void ChatGPTOAuthLoopbackServer::finish(Result result) {
  std::optional<platform::Continuation<std::string>> continuation;
  platform::Task<void> timeout;
  platform::Task<void> accept;
  {
    std::lock_guard guard(lock_);
    if (completedResult_) return;
    completedResult_ = result;
    continuation = std::exchange(continuation_, std::nullopt);
    timeout = std::exchange(timeoutTask_, {});
    accept = std::exchange(acceptTask_, {});
  }
  timeout.cancel();
  listener_->close();
  accept.cancel();
  if (continuation) deliver(*continuation, std::move(result));
}

bool ChatGPTOAuthLoopbackServer::isFinished() const {
  std::lock_guard guard(lock_);
  return completedResult_.has_value();
}

platform::Task<std::string> ChatGPTOAuthLoopbackServer::waitForCode(int timeoutSeconds) {
  auto self = shared_from_this();
  co_return co_await platform::withContinuation<std::string>(
      [self, timeoutSeconds](platform::Continuation<std::string> continuation) {
        std::optional<Result> ready;
        platform::Task<void> previous;
        {
          std::lock_guard guard(self->lock_);
          if (self->completedResult_) {
            ready = self->completedResult_;
          } else {
            self->continuation_ = continuation;
            previous = std::exchange(self->timeoutTask_, {});
            self->timeoutTask_ = platform::spawnOnBackground(
                [weak = std::weak_ptr(self), timeoutSeconds]() -> platform::Task<void> {
                  try {
                    co_await platform::sleepFor(std::chrono::seconds(timeoutSeconds));
                  } catch (const platform::CancellationError&) {
                  }
                  if (auto server = weak.lock()) {
                    server->finish(Result(std::make_exception_ptr(Error(Error::Code::timedOut))));
                  }
                });
          }
        }
        previous.cancel();
        if (ready) deliver(continuation, std::move(*ready));
      });
}

}  // namespace ondrel
