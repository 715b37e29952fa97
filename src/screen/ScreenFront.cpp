/*
 * Accepts loopback HTTP connections on one poll thread and gives a worker only a request that has
 * arrived whole. A connection first collects its head; judge parses it and asks the gate, which
 * has it refused, turned into an event stream, or read to the end of its body and handed over. The
 * worker answers through a ConnectionStream and gives a kept connection back through returned_ and
 * a wakeup, and it then starts again as a head. The lists of heads, streams and draining
 * connections belong to the poll thread, while busy_, returned_ and stopping_ are shared under
 * mutex_.
 */
#include "screen/internal/ScreenFront.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <expected>

namespace ondrel::platform::screen::internal {

namespace {

using Clock = std::chrono::steady_clock;

// An idle event stream sends a comment this often, so proxies and the page see it alive.
constexpr std::chrono::seconds kKeepAlive{15};
// How long a refused connection is read and thrown away after its answer, so that a body the
// client is still sending does not turn the close into a reset that loses the answer.
constexpr std::chrono::seconds kDrainTime{1};
// When the process runs out of descriptors, accepting waits this long instead of spinning.
constexpr std::chrono::milliseconds kAcceptPause{100};
// How much more of a head that was too long is read and thrown away before the connection closes.
constexpr std::size_t kHeadFloodDrainBytes = 64 * 1024;
// The most of a body read at one time, so that one fast sender does not hold up the others.
constexpr std::size_t kBodyReadBytes = 256 * 1024;
// An event stream takes more messages only below this much unsent output.
constexpr std::size_t kStreamBatchBytes = 64 * 1024;

// The gate may choose a status that is not listed; it then goes out with the general phrase, as
// clients go by the number.
const char* reasonPhrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 421:
      return "Misdirected Request";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

bool isTokenChar(char c) {
  // A byte above 0x7f is negative where char is signed, and isalnum is undefined for negative
  // values other than EOF.
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Empty text is no token, so a header line starting with its colon is malformed, and so is one
// with a space before the colon.
bool isToken(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, isTokenChar);
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// `head` is everything before the blank line, its lines ended by CRLF.
std::expected<RequestHead, std::string> parseHead(std::string_view head) {
  RequestHead parsed;
  // With no header lines this is npos: substr then takes the whole head and the header loop does
  // not run.
  std::size_t at = head.find("\r\n");
  const std::string_view requestLine = head.substr(0, at);
  // Exactly two spaces are allowed. "GET /a HTTP/1.1" has them at 3 and 6, so the target is the 6
  // - 3 - 1 = 2 characters from 4.
  const auto space1 = requestLine.find(' ');
  const auto space2 = requestLine.find(' ', space1 == std::string_view::npos ? 0 : space1 + 1);
  if (space1 == std::string_view::npos || space2 == std::string_view::npos ||
      requestLine.find(' ', space2 + 1) != std::string_view::npos) {
    return std::unexpected("The request line is malformed.");
  }
  parsed.method = requestLine.substr(0, space1);
  parsed.target = requestLine.substr(space1 + 1, space2 - space1 - 1);
  parsed.version = requestLine.substr(space2 + 1);
  if (!isToken(parsed.method) || !parsed.target.starts_with('/') ||
      (parsed.version != "HTTP/1.1" && parsed.version != "HTTP/1.0")) {
    return std::unexpected("The request line is malformed.");
  }
  // `at` stands on the CRLF before the next header line; the last line has none after it, which
  // ends the loop.
  while (at != std::string_view::npos) {
    const std::size_t start = at + 2;
    at = head.find("\r\n", start);
    const std::string_view line =
        head.substr(start, at == std::string_view::npos ? at : at - start);
    // A folded continuation line fails here as well: it has no colon, or its name begins with a
    // space or tab.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
      return std::unexpected("A header line is malformed.");
    }
    const std::string_view value = trimmed(line.substr(colon + 1));
    // A tab inside a value is allowed. A lone CR is caught here, since only a full CRLF splits
    // lines.
    if (std::ranges::any_of(value, [](char c) {
          const auto u = static_cast<unsigned char>(c);
          return (u < 0x20 && c != '\t') || u == 0x7f;
        })) {
      return std::unexpected("A header value holds a control character.");
    }
    // Names are stored in lower case because count and value compare them exactly.
    std::string name(line.substr(0, colon));
    std::ranges::transform(name, name.begin(), [](char c) { return std::tolower(c); });
    parsed.headers.emplace_back(std::move(name), std::string(value));
  }
  // Even two equal lengths are refused, so that there is one statement of where the body ends.
  if (parsed.count("content-length") > 1) {
    return std::unexpected("A request states its length once.");
  }
  if (parsed.count("content-length") == 1) {
    const std::string_view text = parsed.value("content-length");
    std::uint64_t length = 0;
    // from_chars takes neither a sign nor leading spaces and reports overflow; the check of `end`
    // refuses trailing text, so "12a" and "+5" both fail.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
      return std::unexpected("The Content-Length is not a number.");
    }
    parsed.contentLength = length;
  }
  return parsed;
}

void closeSocket(int fd) {
  if (fd >= 0) ::close(fd);
}

// MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE, which by
// default ends the process. Fewer bytes than asked may be taken, so callers must look at the
// result.
ssize_t sendSome(int fd, const char* data, std::size_t size) {
  while (true) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// Reads what is there; the bytes read, 0 at the end, -1 on an error, -2 when nothing is waiting.
ssize_t receiveSome(int fd, char* data, std::size_t size) {
  while (true) {
    const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -2;
    return n;
  }
}

bool contains(const std::vector<int>& fds, int fd) {
  return std::ranges::find(fds, fd) != fds.end();
}

// Reads and throws away what is waiting, at most `allowance` bytes (counted down); true when the
// peer has finished (or failed) or the allowance is used up.
bool readToEnd(int fd, std::size_t& allowance) {
  char scratch[4096];
  ssize_t n;
  while (allowance > 0 && (n = receiveSome(fd, scratch, sizeof(scratch))) > 0) {
    // The last read can bring more than is left of the allowance; the min keeps the unsigned count
    // from wrapping.
    allowance -= std::min(allowance, static_cast<std::size_t>(n));
  }
  // With an allowance of 0 from the start nothing is received and n is unset, so the allowance has
  // to be tested first.
  return allowance == 0 || n != -2;
}

bool readToEnd(int fd) {
  std::size_t unlimited = SIZE_MAX;
  return readToEnd(fd, unlimited);
}

// When the call fails or the address is not IPv4, ip and port keep what the caller put in them.
void addressOf(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  const int result = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                          : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  if (result != 0 || address.sin_family != AF_INET) return;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
  ip = text;
  port = ntohs(address.sin_port);
}

}  // namespace

// --- RequestHead ---

std::string_view RequestHead::path() const {
  const std::string_view all = target;
  return all.substr(0, all.find('?'));
}

// The first match wins and the text is returned as sent, without percent-decoding. "/a?t=1&t=2"
// gives "1" for t, "/a?t" gives an empty text, and "/a" gives nullopt. The view points into
// target, so it must not outlive the head.
std::optional<std::string_view> RequestHead::query(std::string_view name) const {
  const std::string_view all = target;
  const auto mark = all.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view rest = all.substr(mark + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const auto equals = pair.find('=');
    if (pair.substr(0, equals) == name) {
      return equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// The name must be given in lower case, as the stored names are.
std::size_t RequestHead::count(std::string_view name) const {
  return std::ranges::count_if(headers, [&](const auto& header) { return header.first == name; });
}

// An absent header and an empty one both read as empty; count tells them apart.
std::string_view RequestHead::value(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

// --- FrontWakeup, EventStream ---

FrontWakeup::FrontWakeup() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
FrontWakeup::~FrontWakeup() { closeSocket(fd_); }
// Adds one to the eventfd's counter, which keeps the descriptor readable until drain, so several
// wakes before a drain count as one. The result can be ignored: a counter too full to add to is
// readable already.
void FrontWakeup::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(fd_, &one, sizeof(one));
}
// One read sets the counter back to zero however many wakes it holds, and returns at once when
// there were none.
void FrontWakeup::drain() {
  std::uint64_t count = 0;
  [[maybe_unused]] auto read = ::read(fd_, &count, sizeof(count));
}

void EventStream::push(std::string message) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // A reader this far behind loses its stream rather than single messages: the queue and the new
    // message are dropped, and the wake below lets the poll thread end the connection.
    if (queue_.size() >= kMaximumQueued) {
      closed_ = true;
      queue_.clear();
    } else {
      queue_.push_back(std::move(message));
    }
  }
  wakeup_->wake();
}

// Unlike a push to a full queue, this leaves the queued messages in place, and take still gives
// them out.
void EventStream::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
  }
  wakeup_->wake();
}

bool EventStream::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::optional<std::string> EventStream::take() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  std::string message = std::move(queue_.front());
  queue_.pop_front();
  return message;
}

// --- ConnectionStream ---

bool ConnectionStream::waitFor(short events) const {
  // The result is also true on a hang-up or an error, which the next recv or send then reports. A
  // signal starts the wait over, so timeout_ limits one quiet wait and not a whole request.
  pollfd entry{fd_, events, 0};
  const auto milliseconds = std::chrono::milliseconds(timeout_).count();
  while (true) {
    const int result = ::poll(&entry, 1, static_cast<int>(milliseconds));
    if (result < 0 && errno == EINTR) continue;
    return result > 0;
  }
}

// Bytes already buffered must count: the socket itself may bring nothing more, and waiting on it
// would last until the timeout.
bool ConnectionStream::is_readable() const { return offset_ < buffered_.size() || waitFor(POLLIN); }

bool ConnectionStream::is_writable() const { return waitFor(POLLOUT); }

// What the poll thread has read comes first, and the socket only after it is used up. One call
// does not mix the two, so it may return less than asked with more to come.
ssize_t ConnectionStream::read(char* ptr, size_t size) {
  if (offset_ < buffered_.size()) {
    const std::size_t n = std::min(size, buffered_.size() - offset_);
    std::memcpy(ptr, buffered_.data() + offset_, n);
    offset_ += n;
    return static_cast<ssize_t>(n);
  }
  while (true) {
    const ssize_t n = receiveSome(fd_, ptr, size);
    if (n != -2) return n;
    if (!waitFor(POLLIN)) return -1;
  }
}

// Waits only when the send buffer is full. A peer that stops reading thus holds the worker for
// about one timeout, after which the write fails with -1.
ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  while (true) {
    const ssize_t n = sendSome(fd_, ptr, size);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
    if (!waitFor(POLLOUT)) return -1;
  }
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  addressOf(fd_, true, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  addressOf(fd_, false, ip, port);
}

// --- ScreenFront ---

ScreenFront::ScreenFront(FrontLimits limits, Gate gate, Serve serve, Opened opened)
    : limits_(limits),
      gate_(std::move(gate)),
      serve_(std::move(serve)),
      opened_(std::move(opened)),
      wakeup_(std::make_shared<FrontWakeup>()) {}

// The poll thread uses this object's members, so it has to be joined before they go; after an
// earlier stop this returns at once.
ScreenFront::~ScreenFront() { stop(); }

// Returns the port in use, or -1 on failure. With port 0 the system picks a free one, which
// getsockname reads back.
int ScreenFront::start(int port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener_ < 0 || wakeup_->fd() < 0) return -1;
  const int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only, never another interface
  socklen_t length = sizeof(address);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_, SOMAXCONN) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    closeSocket(listener_);
    listener_ = -1;
    return -1;
  }
  // The pool must exist before the thread starts, because the first turn may already hand it a
  // request.
  workers_ = std::make_unique<httplib::ThreadPool>(limits_.workers);
  thread_ = std::thread([this] { run(); });
  return ntohs(address.sin_port);
}

void ScreenFront::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    // A worker waiting on its peer wakes at once and gives the connection up.
    for (int fd : busy_) ::shutdown(fd, SHUT_RDWR);
  }
  wakeup_->wake();
  // The poll thread is the one that queues work and uses the listener, so it ends before the pool
  // and the listener do.
  if (thread_.joinable()) thread_.join();
  if (workers_) workers_->shutdown();
  closeSocket(listener_);
  listener_ = -1;
}

void ScreenFront::run() {
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    pollOnce();
  }
  closeEverything();
}

// One turn: wait for an event or the nearest deadline, then serve each kind of connection. Results
// are found by position in `fds`, so they are copied into lists of descriptors before heads_,
// streams_ or draining_ change.
void ScreenFront::pollOnce() {
  const auto now = Clock::now();
  std::vector<pollfd> fds;
  fds.push_back({wakeup_->fd(), POLLIN, 0});
  const bool accepting = now >= acceptPausedUntil_;
  // The slot stays while accepting is paused, since poll skips a negative descriptor and the
  // positions after it must not shift.
  fds.push_back({accepting ? listener_ : -1, POLLIN, 0});
  auto next = accepting ? now + kKeepAlive : acceptPausedUntil_;
  for (const auto& head : heads_) {
    fds.push_back({head.fd, POLLIN, 0});
    next = std::min(next, head.deadline);
  }
  for (const auto& stream : streams_) {
    // Writability is asked for only with output waiting; an idle stream is nearly always writable
    // and would make poll return at once, again and again.
    fds.push_back({stream.fd, static_cast<short>(POLLIN | (stream.out.empty() ? 0 : POLLOUT)), 0});
    next = std::min(next, stream.lastWrite + kKeepAlive);
  }
  for (const auto& drain : draining_) {
    fds.push_back({drain.fd, POLLIN, 0});
    next = std::min(next, drain.deadline);
  }
  // Rounded up, because 0.4 ms cut to 0 would spin until the deadline. A deadline already past
  // gives a negative number, which poll would take as no limit, so it is raised to 0 below.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
  if (::poll(fds.data(), fds.size(), static_cast<int>(std::max<std::int64_t>(wait, 0))) < 0 &&
      errno != EINTR) {
    return;
  }
  auto readyIn = [&](std::size_t from, std::size_t count) {
    std::vector<int> ready;
    for (std::size_t i = from; i < from + count; ++i) {
      if (fds[i].revents != 0) ready.push_back(fds[i].fd);
    }
    return ready;
  };
  // With two heads and one stream, the heads are at 2 and 3, the stream at 4, and the draining
  // ones start at 5.
  const std::size_t headsAt = 2, streamsAt = headsAt + heads_.size(),
                    drainingAt = streamsAt + streams_.size();
  const auto readyHeads = readyIn(headsAt, heads_.size());
  std::vector<int> readableStreams;
  for (std::size_t i = streamsAt; i < drainingAt; ++i) {
    // Any event but writability counts, so a hang-up or error is noticed as well as incoming
    // bytes.
    if (fds[i].revents & ~POLLOUT) readableStreams.push_back(fds[i].fd);
  }
  const auto readyDraining = readyIn(drainingAt, draining_.size());
  std::erase_if(draining_, [&](Draining& drain) {
    if (!contains(readyDraining, drain.fd) || !readToEnd(drain.fd, drain.allowance)) return false;
    closeSocket(drain.fd);
    return true;
  });
  readHeads(readyHeads);
  // Drained before returned_ and the event queues are looked at: whatever is added after that look
  // wakes the next poll. The other way round, a wake could be swallowed and its work left waiting.
  if (fds[0].revents != 0) wakeup_->drain();
  std::vector<std::pair<int, std::string>> returned;
  {
    std::lock_guard lock(mutex_);
    // Swapped out so the lock is free again before resume, which can reach hand and lock the same
    // mutex.
    returned.swap(returned_);
  }
  for (auto& [fd, leftover] : returned) resume(fd, std::move(leftover));
  writeStreams(readableStreams);
  // Accepting comes after the last use of the ready lists, so a descriptor number closed in this
  // turn and given out again is not taken for a ready one.
  if (accepting && fds[1].revents != 0) acceptAll();
  expire();
}

void ScreenFront::acceptAll() {
  while (true) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // ECONNABORTED concerns just the one client that left before it was accepted; others may
      // still be waiting.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The connection not accepted keeps the listener readable, so without the pause each poll
        // would return at once.
        acceptPausedUntil_ = Clock::now() + kAcceptPause;
      }
      return;
    }
    // Without this, a small event message could be held back until the peer acknowledges earlier
    // data.
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    // The deadline is set once and arriving bytes do not move it, so a client sending one byte at
    // a time still runs out of time.
    heads_.push_back({.fd = fd, .deadline = Clock::now() + limits_.headDeadline});
  }
}

// judge and readBody return true once the connection has been closed, refused, handed over or made
// a stream; on false it still needs bytes and is kept for the next turn.
void ScreenFront::readHeads(const std::vector<int>& ready) {
  std::vector<Connection> waiting;
  waiting.reserve(heads_.size());
  for (auto& connection : heads_) {
    if (!contains(ready, connection.fd)) {
      waiting.push_back(std::move(connection));
      continue;
    }
    // The gate has already passed this head, so new bytes are body and must not be judged again.
    if (connection.requestEnd) {
      if (!readBody(connection)) waiting.push_back(std::move(connection));
      continue;
    }
    char chunk[4096];
    const ssize_t n = receiveSome(connection.fd, chunk, sizeof(chunk));
    if (n == 0 || n == -1) {
      closeSocket(connection.fd);
      continue;
    }
    if (n > 0) connection.buffer.append(chunk, static_cast<std::size_t>(n));
    if (!judge(connection)) waiting.push_back(std::move(connection));
  }
  heads_ = std::move(waiting);
}

// Reads up to one turn's budget, so a 1 MiB body takes at least four turns. requestEnd counts from
// the start of the buffer, head included.
bool ScreenFront::readBody(Connection& connection) {
  std::string& buffer = connection.buffer;
  std::size_t budget = kBodyReadBytes;
  while (buffer.size() < *connection.requestEnd && budget > 0) {
    // Not asking for more than the request leaves the bytes of a following one in the socket.
    const std::size_t want = std::min(budget, *connection.requestEnd - buffer.size());
    const std::size_t at = buffer.size();
    buffer.resize(at + want);
    const ssize_t n = receiveSome(connection.fd, buffer.data() + at, want);
    // Cut back to what really came, since the buffer's size is the count of bytes received.
    buffer.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n == -2) return false;
    if (n <= 0) {
      closeSocket(connection.fd);
      return true;
    }
    budget -= static_cast<std::size_t>(n);
  }
  // The budget ran out first. Bytes still in the socket make the next poll report it again.
  if (buffer.size() < *connection.requestEnd) return false;
  hand(std::move(connection));
  return true;
}

// Looks for the blank line that ends the head, going on from `scanned`, so bytes seen in an
// earlier call are not searched twice.
bool ScreenFront::judge(Connection& connection) {
  std::string& buffer = connection.buffer;
  for (; connection.scanned < buffer.size(); ++connection.scanned) {
    const std::size_t i = connection.scanned;
    if (buffer[i] != '\n') continue;
    // parseHead splits at CRLF only, so a lone LF would otherwise end up inside a header value.
    if (i == 0 || buffer[i - 1] != '\r') {
      refuse(connection.fd, 400, "Lines of a request end with CRLF.\n");
      return true;
    }
    // The extra one is for the blank line. With a limit of 3, a request line, two headers and the
    // blank line make 4 and pass; a fifth line breaks off to the 431 below.
    if (++connection.lines > limits_.maximumHeadLines + 1) break;
    // "GET / HTTP/1.1" and two CRLFs end with an LF at 17, and the LF before it is at 15, so the
    // line between is blank. The head is then the first 17 - 3 = 14 characters.
    const bool blank = i == 1 || (i >= 2 && buffer[i - 2] == '\n');
    if (!blank) continue;
    // Only the head is measured here; body bytes that came along in the same read do not count.
    if (i + 1 > limits_.maximumHeadBytes) break;
    // The whole head (without the CRLF of its last line and the blank line): the gate decides
    // what becomes of the connection.
    auto head = parseHead(std::string_view(buffer).substr(0, i >= 3 ? i - 3 : 0));
    if (!head) {
      refuse(connection.fd, 400, head.error() + "\n");
      return true;
    }
    // The gate runs on the poll thread, so while it decides, the other connections wait.
    FrontVerdict verdict = gate_(*head);
    switch (verdict.route) {
      case FrontVerdict::Route::refuse:
        refuse(connection.fd, verdict.status, verdict.text);
        return true;
      case FrontVerdict::Route::serve: {
        // The body is read here, under its own deadline; only a whole request takes a worker.
        if (head->count("transfer-encoding") > 0) {
          // A chunked body does not say beforehand where it ends, and requestEnd needs that.
          refuse(connection.fd, 411, "A request body states its length.\n");
          return true;
        }
        // A head whose last LF is at 99 takes 100 bytes; with a Content-Length of 20 the request
        // ends at 120. Without the header it ends with the head.
        const std::size_t end = i + 1 + head->contentLength.value_or(0);
        // The hold stays with the connection until the worker has answered, or goes with it when
        // the body does not come.
        connection.hold = std::move(verdict.hold);
        if (buffer.size() >= end) {
          hand(std::move(connection));
          return true;
        }
        connection.requestEnd = end;
        buffer.reserve(end);  // the gate let this length through: no doubling on the way to it
        connection.deadline = Clock::now() + limits_.bodyDeadline;
        return readBody(connection);
      }
      case FrontVerdict::Route::stream: {
        // The response head is simply the stream's first output. It states no length, so the body
        // lasts until the connection closes.
        Stream stream{.fd = connection.fd,
                      .events = std::make_shared<EventStream>(wakeup_),
                      .out =
                          "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                          "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
                          "Referrer-Policy: no-referrer\r\nX-Accel-Buffering: no\r\n"
                          "Connection: close\r\n\r\n",
                      .lastWrite = Clock::now()};
        // Messages pushed from inside this call are only queued, so they follow the response head
        // already in `out`.
        opened_(stream.events);
        streams_.push_back(std::move(stream));
        return true;
      }
    }
  }
  // Too long or too many lines: said so, and the rest is not read.
  if (buffer.size() > limits_.maximumHeadBytes || connection.lines > limits_.maximumHeadLines + 1) {
    // A flood of head bytes is not read on for long: the rest meets a closed connection.
    refuse(connection.fd, 431, "The request head is too large.\n", kHeadFloodDrainBytes);
    return true;
  }
  // Everything so far is scanned and within the limits, but the blank line has not come yet.
  return false;
}

void ScreenFront::refuse(int fd, int status, const std::string& text, std::size_t drainBytes) {
  const std::string response =
      "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) +
      "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
      std::to_string(text.size()) +
      "\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: no-referrer\r\n\r\n" +
      text;
  // A fresh connection's send buffer takes this small answer whole.
  sendSome(fd, response.data(), response.size());
  ::shutdown(fd, SHUT_WR);
  // The descriptor now belongs to draining_, and callers must neither use nor close it. It is
  // closed when the client finishes, drainBytes are used up, or kDrainTime has passed.
  draining_.push_back({fd, Clock::now() + kDrainTime, drainBytes});
}

void ScreenFront::hand(Connection connection) {
  const int fd = connection.fd;
  {
    std::lock_guard lock(mutex_);
    // Entered before the work is queued, so that stop also reaches a connection still waiting for
    // a worker, and the worker's erase cannot come first.
    busy_.insert(fd);
  }
  workers_->enqueue([this, fd, buffer = std::move(connection.buffer),
                     hold = std::move(connection.hold)]() mutable {
    bool keep = false;
    std::string leftover;
    {
      ConnectionStream stream(fd, std::move(buffer), limits_.bodyTimeout);
      try {
        keep = serve_(stream);
      } catch (...) {
        // Part of an answer may already be out, so the connection cannot carry another request.
        keep = false;
      }
      if (keep) leftover = stream.leftover();
    }
    hold.reset();  // answered, and the request's buffers are gone
    {
      std::lock_guard lock(mutex_);
      // Taken out and closed under one lock; otherwise stop could shut down a number that already
      // belongs to another socket.
      busy_.erase(fd);
      // Once stopping_ is set the poll thread may have emptied returned_ for the last time, so the
      // worker closes the connection itself.
      if (!keep || stopping_) {
        closeSocket(fd);
        return;
      }
      returned_.emplace_back(fd, std::move(leftover));
    }
    wakeup_->wake();
  });
}

// Starts a kept connection as a new head with a new deadline. Judging at once is needed because
// poll reports only bytes still in the socket, not those in the leftover.
void ScreenFront::resume(int fd, std::string leftover) {
  Connection connection{
      .fd = fd, .buffer = std::move(leftover), .deadline = Clock::now() + limits_.headDeadline};
  // The next request may already be here whole.
  if (!judge(connection)) heads_.push_back(std::move(connection));
}

// Goes through all streams each turn, not just the readable ones, since a pushed message comes
// with a wakeup and no event on the stream's socket.
void ScreenFront::writeStreams(const std::vector<int>& readable) {
  const auto now = Clock::now();
  std::erase_if(streams_, [&](Stream& stream) {
    bool open = true;
    // A page sends nothing on its event stream; whatever comes is read only to see the end.
    if (contains(readable, stream.fd)) open = !readToEnd(stream.fd);
    // When the peer reads slowly, `out` fills to this mark and further messages stay in the queue,
    // where push's limit ends the stream.
    while (open && stream.out.size() < kStreamBatchBytes) {
      auto message = stream.events->take();
      if (!message) break;
      // The empty line ends the event. A message must hold no line break, as the text after one
      // would be read as another field.
      stream.out += "data: " + *message + "\n\n";
    }
    if (open && stream.out.empty() && stream.events->closed()) open = false;
    if (open && stream.out.empty() && now - stream.lastWrite >= kKeepAlive) {
      stream.out = ": keep-alive\n\n";
    }
    if (open && !stream.out.empty()) {
      const ssize_t n = sendSome(stream.fd, stream.out.data(), stream.out.size());
      if (n > 0) {
        // After a partial send the rest stays at the front and goes out first next time.
        stream.out.erase(0, static_cast<std::size_t>(n));
        stream.lastWrite = now;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        open = false;
      }
    }
    if (open) return false;
    // Whoever pushes may still hold the EventStream; closing it makes later pushes do nothing.
    stream.events->close();
    closeSocket(stream.fd);
    return true;
  });
}

// Runs at the end of a turn, so bytes that arrived in time are read before the deadline is
// applied.
void ScreenFront::expire() {
  const auto now = Clock::now();
  std::erase_if(heads_, [&](const Connection& connection) {
    if (connection.deadline > now) return false;
    // A head that never ended gets no answer; a body that did not come in time is told why.
    if (connection.requestEnd)
      refuse(connection.fd, 408, "The request body did not arrive in time.\n");
    else
      closeSocket(connection.fd);
    return true;
  });
  std::erase_if(draining_, [&](const Draining& drain) {
    if (drain.deadline > now) return false;
    closeSocket(drain.fd);
    return true;
  });
}

// Runs on the poll thread after its last turn. Connections in busy_ are left out, as their workers
// close them on seeing stopping_.
void ScreenFront::closeEverything() {
  for (const auto& connection : heads_) closeSocket(connection.fd);
  heads_.clear();
  for (const auto& stream : streams_) {
    stream.events->close();
    closeSocket(stream.fd);
  }
  streams_.clear();
  for (const auto& drain : draining_) closeSocket(drain.fd);
  draining_.clear();
  // Workers test stopping_ under this lock before adding, so nothing joins returned_ after this.
  std::lock_guard lock(mutex_);
  for (const auto& [fd, leftover] : returned_) closeSocket(fd);
  returned_.clear();
}

}  // namespace ondrel::platform::screen::internal
