#pragma once
// The screen server's front door: one thread that owns the loopback listener, every connection
// while its request head arrives, and every open event stream. Only src/screen includes it.
//
// A request head must arrive whole within `headDeadline` of the connection's start (or of the
// previous response on a kept-alive connection), with CRLF line ends; otherwise the connection is
// closed. A head over `maximumHeadBytes` or `maximumHeadLines` is answered with 431. A whole head
// goes to the gate (on the front's thread, so it must be quick and never block): a refusal is
// answered by the front itself, so a request the gate refuses costs nothing beyond its head.
// The front also reads the body of a request to serve (its stated Content-Length, whole within
// `bodyDeadline` of the head's end, else 408), so a client that sends slowly holds no worker;
// then the request goes, read whole, to one of a few worker threads, which answer it through
// `serve`. A body without a stated length (Transfer-Encoding) is refused with 411. An event
// stream stays on the front's thread and takes no worker. The front never touches the desktop.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ondrel::platform::screen::internal {

struct FrontLimits {
  std::chrono::milliseconds headDeadline{3000};
  std::size_t maximumHeadBytes = 16 * 1024;
  std::size_t maximumHeadLines = 64;  // the request line included
  // How long a request to serve has, from the end of its head, to send its body whole.
  std::chrono::milliseconds bodyDeadline{10000};
  // A worker's wait for more of a body, or for the peer to take more of a response.
  std::chrono::seconds bodyTimeout{5};
  std::size_t workers = 8;
};

// A request head read whole by the front. Header names are lower-cased.
struct RequestHead {
  std::string method;
  std::string target;  // as sent: path and query
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::uint64_t> contentLength;  // stated once, a number (else refused with 400)

  std::string_view path() const;
  // The first value of query parameter `name`, undecoded; nullopt when absent.
  std::optional<std::string_view> query(std::string_view name) const;
  std::size_t count(std::string_view name) const;
  std::string_view value(std::string_view name) const;  // the first; empty when absent
};

struct FrontVerdict {
  enum class Route { refuse, serve, stream };
  Route route = Route::refuse;
  int status = 400;  // refuse only
  std::string text;  // refuse only: the plain-text body
  // serve only: kept with the request until it has been answered or its connection has ended,
  // whichever comes first (a share of something the gate hands out, given back on release).
  std::shared_ptr<void> hold;
};

// The way from any thread back to the front's poll.
class FrontWakeup {
 public:
  FrontWakeup();
  ~FrontWakeup();
  FrontWakeup(const FrontWakeup&) = delete;
  FrontWakeup& operator=(const FrontWakeup&) = delete;
  void wake();
  void drain();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// One page's event stream. `push` and `close` from any thread; the front writes the frames.
class EventStream {
 public:
  explicit EventStream(std::shared_ptr<FrontWakeup> wakeup) : wakeup_(std::move(wakeup)) {}
  // A page that stopped reading is let go rather than buffered without end; its event source
  // reconnects and starts again from the whole scene.
  void push(std::string message);
  void close();
  bool closed() const;
  // The front's side: the next message, nullopt when none is waiting.
  std::optional<std::string> take();

  static constexpr std::size_t kMaximumQueued = 1000;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> queue_;
  bool closed_ = false;
  std::shared_ptr<FrontWakeup> wakeup_;
};

// A served connection as cpp-httplib's request processing reads and writes it: first the bytes
// the front already read, then the socket, each wait bounded by the body time-out.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, std::string buffered, std::chrono::seconds timeout)
      : fd_(fd), buffered_(std::move(buffered)), timeout_(timeout) {}
  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }
  // What was read but not used: the start of the next request on a kept-alive connection.
  std::string leftover() { return buffered_.substr(offset_); }

 private:
  bool waitFor(short events) const;
  int fd_;
  std::string buffered_;
  std::size_t offset_ = 0;
  std::chrono::seconds timeout_;
};

class ScreenFront {
 public:
  using Gate = std::function<FrontVerdict(const RequestHead&)>;
  // Worker thread: answers one request; true when the connection may carry another.
  using Serve = std::function<bool(ConnectionStream&)>;
  // Front thread: a new event stream whose response head is on its way.
  using Opened = std::function<void(std::shared_ptr<EventStream>)>;

  ScreenFront(FrontLimits limits, Gate gate, Serve serve, Opened opened);
  ~ScreenFront();
  ScreenFront(const ScreenFront&) = delete;
  ScreenFront& operator=(const ScreenFront&) = delete;

  // Binds 127.0.0.1:`port` (0: any free port) and starts the thread; the port, or -1.
  int start(int port);
  // Closes the listener and every connection, ends the streams and joins the threads.
  void stop();

  struct Connection {
    int fd = -1;
    std::string buffer;  // read, not yet used
    std::chrono::steady_clock::time_point deadline;
    std::size_t scanned = 0;  // bytes of `buffer` already looked at for line ends
    std::size_t lines = 0;
    // Head judged and to be served: the buffer's size once the body is whole.
    std::optional<std::size_t> requestEnd;
    std::shared_ptr<void> hold;  // the gate's, for the request being read
  };
  struct Stream {
    int fd = -1;
    std::shared_ptr<EventStream> events;
    std::string out;
    std::chrono::steady_clock::time_point lastWrite;
  };
  struct Draining {
    int fd = -1;
    std::chrono::steady_clock::time_point deadline;
    std::size_t allowance = SIZE_MAX;  // bytes still to be read and thrown away
  };

 private:
  void run();
  void pollOnce();
  void acceptAll();
  void readHeads(const std::vector<int>& ready);
  // Reads more of a body; true when the connection has left `heads_` (handed on or closed).
  bool readBody(Connection& connection);
  // Decides on a connection whose buffer may hold a whole head; false when it must wait.
  bool judge(Connection& connection);
  void refuse(int fd, int status, const std::string& text, std::size_t drainBytes = SIZE_MAX);
  void hand(Connection connection);
  void resume(int fd, std::string leftover);
  void writeStreams(const std::vector<int>& readable);
  void expire();
  void closeEverything();

  FrontLimits limits_;
  Gate gate_;
  Serve serve_;
  Opened opened_;
  std::shared_ptr<FrontWakeup> wakeup_;
  int listener_ = -1;
  std::thread thread_;
  std::unique_ptr<httplib::ThreadPool> workers_;
  std::chrono::steady_clock::time_point acceptPausedUntil_;
  // The front's thread only.
  std::vector<Connection> heads_;
  std::vector<Stream> streams_;
  std::vector<Draining> draining_;
  // Shared with the workers.
  std::mutex mutex_;
  bool stopping_ = false;
  std::set<int> busy_;  // connections a worker holds
  std::vector<std::pair<int, std::string>> returned_;
};

}  // namespace ondrel::platform::screen::internal
