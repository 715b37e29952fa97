#include "screen/ScreenServer.h"

#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Heap.h"
#include "platform/Logger.h"
#include "platform/async/Runtime.h"
#include "platform/async/Task.h"
#include "screen/ScreenPageAssets.h"
#include "screen/ScreenScene.h"
#include "screen/internal/ScreenFront.h"
#include "screen/internal/ScreenServerAssets.h"
#include "ui/Observable.h"
#include "ui/TimelineFrames.h"

namespace ondrel::platform::screen {

namespace {

constexpr std::size_t kMaximumInputBytes = 64 * 1024;
constexpr std::size_t kMaximumDropBytes = 64 * 1024 * 1024;
// The bytes of all the drops being read and saved at once, at most: each is held whole while it
// is read, parsed and written (about three times its length at the peak), and sixteen senders of
// the largest drop once held over a gigabyte. A drop past it is refused with 503 until others end.
constexpr std::size_t kMaximumDropBytesAtOnce = 2 * kMaximumDropBytes;

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

// A dropped file's name, reduced to one plain path component.
std::string safeFileName(const std::string& name) {
  std::string base = name;
  if (auto slash = base.find_last_of("/\\"); slash != std::string::npos)
    base = base.substr(slash + 1);
  std::string clean;
  for (char c : base) {
    const auto u = static_cast<unsigned char>(c);
    clean += (u < 0x20 || c == ':') ? '_' : c;
  }
  while (!clean.empty() && (clean.front() == '.' || clean.front() == ' '))
    clean.erase(clean.begin());
  if (clean.size() > 200) clean = clean.substr(clean.size() - 200);
  return clean.empty() ? "Dropped File" : clean;
}

// Names for the files of one drop in a fresh folder, in the order they came: each file's safe
// name, or the first "N name" (N from 2) that no earlier file of the drop took. One pass: the
// next number to try for each name is kept, so a thousand files of one name try a thousand names.
std::vector<std::string> dropFileNames(const httplib::MultipartFormDataMap& files) {
  std::vector<std::string> names;
  names.reserve(files.size());
  std::unordered_set<std::string> taken;
  std::unordered_map<std::string, int> nextNumber;
  for (const auto& [field, file] : files) {
    const std::string base = safeFileName(file.filename);
    std::string name = base;
    if (taken.contains(name)) {
      int& n = nextNumber.try_emplace(base, 2).first->second;
      do name = std::to_string(n++) + " " + base;
      while (taken.contains(name));
    }
    taken.insert(name);
    names.push_back(std::move(name));
  }
  return names;
}

// A dropped file written new into the drop's own fresh folder: never over a file or through a
// link, and not flushed to disk (a drop's copy is read at once, and a thousand files of one drop
// each flushed took seconds).
bool writeDroppedFile(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = true;
  while (written && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ::close(fd) == 0 && written;
}

// The bytes the drops being read and saved hold, shared by the front (which takes a share for each
// drop whose head it lets through) and the workers (whose answered drops give theirs back).
struct DropBytes {
  std::atomic<std::size_t> held{0};
};

// One drop's share, given back when its request has been answered or its connection has ended;
// the last one out hands the freed memory back.
class DropShare {
 public:
  DropShare(std::shared_ptr<DropBytes> bytes, std::size_t size)
      : bytes_(std::move(bytes)), size_(size) {}
  ~DropShare() {
    // The pages of a drop's large buffers, which the heap would otherwise keep once freed.
    if (bytes_->held.fetch_sub(size_) == size_) platform::releaseFreeHeap();
  }
  DropShare(const DropShare&) = delete;
  DropShare& operator=(const DropShare&) = delete;

 private:
  std::shared_ptr<DropBytes> bytes_;
  std::size_t size_;
};

}  // namespace

// cpp-httplib's routing and request processing, for one request the front hands over.
class Routes final : public httplib::Server {
 public:
  // The library writes a body given in pieces (a font file read as it goes out) only while it
  // believes its own listening socket open, and these routes never listen: a descriptor of
  // /dev/null, owned here, stands for it.
  Routes() : standIn_(::open("/dev/null", O_RDONLY | O_CLOEXEC)) { svr_sock_ = standIn_; }
  ~Routes() override {
    svr_sock_ = INVALID_SOCKET;
    if (standIn_ >= 0) ::close(standIn_);
  }
  Routes(const Routes&) = delete;
  Routes& operator=(const Routes&) = delete;

  // True when the connection may carry another request.
  bool serve(httplib::Stream& stream) {
    bool closed = false;
    // Answers go uncompressed: the library would compress every text answer anew at its slowest
    // setting (most of a second of CPU for KaTeX's script at each load of the page), and a page
    // on loopback gains nothing by it. It decides by the request's Accept-Encoding alone.
    const bool answered = process_request(stream, false, closed, [](httplib::Request& request) {
      request.headers.erase("Accept-Encoding");
    });
    return answered && !closed;
  }

 private:
  int standIn_;
};

namespace {

// What the clock's thread knows of the pending read: a read whose quiet a later change started
// again is armed anew there, so that the main thread is not woken only to find it early.
struct ReadHint {
  std::atomic<std::uint64_t> generation{0};  // of the newest read armed
  std::atomic<MonotonicTime::rep> due{0};    // when the pending read falls due, as last seen
  std::atomic<bool> stopped{false};
};

// Arms the read `job` (of `generation`) at `due` on `clock`; at `due` it goes to the main executor,
// unless the read fell due later meanwhile (armed again) or a newer one replaced it (dropped).
TimerId armRead(const std::shared_ptr<Clock>& clock, std::shared_ptr<ReadHint> hint,
                std::uint64_t generation, MonotonicTime due, std::shared_ptr<MainExecutor> main,
                Job job) {
  return clock->schedule(
      due, [clock, hint, generation, main = std::move(main), job = std::move(job)]() mutable {
        if (hint->stopped.load() || hint->generation.load() != generation) return;
        const MonotonicTime later{MonotonicTime::duration(hint->due.load())};
        if (clock->now() < later) {
          armRead(clock, hint, generation, later, std::move(main), std::move(job));
          return;
        }
        main->post(std::move(job));
      });
}

}  // namespace

struct ScreenServer::State {
  ScreenServerOptions options;
  Routes http;
  std::unique_ptr<internal::ScreenFront> front;
  int port = 0;
  std::string token;
  std::atomic<bool> stopped{false};
  // The main executor this server reads the scene on, and its observer there.
  std::shared_ptr<MainExecutor> main;
  std::uint64_t jobObserver = 0;
  // Main executor only.
  ScreenScene scene;
  bool publishedInThisJob = false;
  bool publishDue = false;  // a read of the scene is posted or waits for its timer
  TimerId publishTimer = 0;
  MonotonicTime publishTimerDue{};
  std::uint64_t publishGeneration = 0;
  std::shared_ptr<ReadHint> readHint = std::make_shared<ReadHint>();
  bool checkingPublish = false;  // the job running is the pending read's own check
  // The pending read is for a timeline's next frame alone (no job has run since the last read).
  bool awaitingFrame = false;
  bool drivesFrames = false;  // attached as the display of the views' timelines (a page is open)
  MonotonicTime lastPublish{};
  MonotonicTime lastChangeAt{};  // of the last job in which a view's state changed
  // The gaps between the last few jobs that changed a view's state (the burst's rhythm), and the
  // quiet after the last change that ends its burst.
  static constexpr std::size_t kRhythmGaps = 8;
  std::array<std::chrono::steady_clock::duration, kRhythmGaps> changeGaps{};
  std::size_t changeCount = 0;
  std::chrono::steady_clock::duration quietAfterChange{};
  std::uint64_t seenAnnouncements = 0;
  std::vector<std::shared_ptr<internal::EventStream>> clients;
  std::mutex clientsMutex;  // the list; read by `stop` too
  // Taken on the front's thread only, given back on any.
  std::shared_ptr<DropBytes> dropBytes = std::make_shared<DropBytes>();

  std::string allowedHost(std::string_view name) const {
    return std::string(name) + ":" + std::to_string(port);
  }

  std::size_t publish() {
    publishedInThisJob = true;
    lastPublish = Runtime::clock().now();
    std::string message = scene.update();
    if (message.empty()) return 0;
    std::lock_guard lock(clientsMutex);
    std::erase_if(clients, [](const auto& client) { return client->closed(); });
    for (const auto& client : clients) client->push(message);
    return message.size();
  }

  // Main executor only: while a page is open, it is what shows the views' timelines.
  bool hasPage() {
    bool page = false;
    {
      std::lock_guard lock(clientsMutex);
      std::erase_if(clients, [](const auto& client) { return client->closed(); });
      page = !clients.empty();
    }
    if (page != drivesFrames && !stopped.load()) {
      drivesFrames = page;
      page ? ui::TimelineFrames::attachDisplay() : ui::TimelineFrames::detachDisplay();
    }
    return page;
  }

  // After a job of the main executor: what the page shows may have changed, so the scene is read
  // again soon: at most once an `options.tick` while jobs keep coming, and as soon as the burst of
  // changes has ended (the last change of a burst, such as the end of a fast stream, is drawn
  // without waiting out the tick, while the frames of an animation that goes on, which change no
  // state, do not hold it back). Nothing is read while no page is open, nor after a job that read
  // the scene itself at its end.
  void ranJob(const std::weak_ptr<State>& weak) {
    bool changed = false;
    if (const auto announced = ui::ObservedProperty::announcementsOnThisThread();
        announced != seenAnnouncements) {
      seenAnnouncements = announced;
      noteChange(Runtime::clock().now());
      changed = true;
    }
    if (std::exchange(publishedInThisJob, false)) {
      // A running timeline changes the scene without jobs of its own (the read makes its frame,
      // see `ui::TimelineFrames`): its next frame is read at the next tick, or once it is due.
      if (!stopped.load() && !publishDue && ui::TimelineFrames::nextFrame() && hasPage()) {
        publishDue = true;
        awaitingFrame = true;
        schedulePublish(weak);
      }
      return;
    }
    if (std::exchange(checkingPublish, false) || stopped.load()) return;
    if (publishDue) {
      // A read waiting for the tick is brought forward to the end of this change's quiet; one
      // waiting for a timeline's later frame to the tick (a job may change what no state
      // announces).
      const bool framed = std::exchange(awaitingFrame, false);
      if ((changed || framed) && publishTimer != 0 && publishDueAt() < publishTimerDue) {
        Runtime::clock().cancelTimer(publishTimer);
        publishTimer = 0;
        schedulePublish(weak);
      } else if (changed || framed) {
        noteDue();  // later: the timer is armed again on the clock's thread
      }
      return;
    }
    if (!hasPage()) return;
    publishDue = true;
    schedulePublish(weak);
  }

  // A burst has ended once no view's state has changed for twice the longest of its last gaps
  // between changes, within a quarter of `options.settle` and `options.settle`: a stream at a
  // 5 ms pace is read about 10 ms after its last delta (a fixed 40 ms quiet, broken by one more
  // change as the answer is finished, left its end to the tick), while the changes of a slower
  // one (30 ms apart) are still read once a tick and not each.
  void noteChange(MonotonicTime now) {
    if (changeCount > 0) changeGaps[(changeCount - 1) % kRhythmGaps] = now - lastChangeAt;
    ++changeCount;
    lastChangeAt = now;
    const std::size_t gaps = std::min(changeCount - 1, kRhythmGaps);
    const std::chrono::steady_clock::duration settle = options.settle;
    if (gaps == 0) {
      quietAfterChange = settle;
      return;
    }
    const auto longest = *std::max_element(changeGaps.begin(), changeGaps.begin() + gaps);
    quietAfterChange =
        std::clamp<std::chrono::steady_clock::duration>(2 * longest, settle / 4, settle);
  }

  // The time the pending read falls due: the tick after the last read, or the end of the quiet
  // after a state change the last read did not see, whichever comes first.
  MonotonicTime publishDueAt() const {
    const MonotonicTime tickDue = lastPublish + options.tick;
    if (lastChangeAt <= lastPublish) {
      if (!awaitingFrame) return tickDue;
      const auto frame = ui::TimelineFrames::nextFrame();
      return frame ? std::max(tickDue, *frame) : tickDue;
    }
    return std::min(tickDue, lastChangeAt + quietAfterChange);
  }

  void noteDue() {
    readHint->due.store(publishDueAt().time_since_epoch().count(), std::memory_order_relaxed);
  }

  void schedulePublish(const std::weak_ptr<State>& weak) {
    // Only the newest check counts: one brought forward leaves its predecessor nothing to do.
    const std::uint64_t generation = ++publishGeneration;
    readHint->generation.store(generation);
    noteDue();
    auto job = [weak, generation] {
      auto state = weak.lock();
      if (!state || state->stopped.load() || generation != state->publishGeneration) return;
      state->publishTimer = 0;
      if (Runtime::clock().now() < state->publishDueAt()) {
        // What changed since the clock's thread last looked put it off (this check is no job of
        // the desktop's).
        state->checkingPublish = true;
        state->schedulePublish(weak);
        return;
      }
      state->publishDue = false;
      state->awaitingFrame = false;
      state->publish();
    };
    const MonotonicTime due = publishDueAt();
    if (Runtime::clock().now() >= due) {
      main->post(std::move(job));
      return;
    }
    publishTimerDue = due;
    publishTimer = armRead(Runtime::clockPtr(), readHint, generation, due, main, std::move(job));
  }

  // Runs `job` on the main executor and waits for it, unless the server stops meanwhile.
  template <typename T>
  std::optional<T> onMain(std::function<T()> job) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    postToMain([promise, job = std::move(job)] { promise->set_value(job()); });
    while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      if (stopped.load()) return std::nullopt;
    }
    return future.get();
  }
};

ScreenServer::ScreenServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

ScreenServer::~ScreenServer() { stop(); }

int ScreenServer::port() const { return state_->port; }
const std::string& ScreenServer::token() const { return state_->token; }
std::string ScreenServer::url() const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + "/?token=" + state_->token;
}

std::size_t ScreenServer::publish() { return state_->publish(); }

std::size_t ScreenServer::captures() const { return state_->scene.captureCount(); }

std::expected<std::size_t, std::string> ScreenServer::input(const std::string& message) {
  auto applied = state_->scene.apply(message);
  if (!applied) return std::unexpected(applied.error());
  return state_->publish();
}

void ScreenServer::stop() {
  auto& state = *state_;
  if (state.stopped.exchange(true)) return;
  if (state.main) state.main->removeJobObserver(state.jobObserver);
  state.readHint->stopped = true;
  if (state.publishTimer != 0) Runtime::clock().cancelTimer(state.publishTimer);
  if (std::exchange(state.drivesFrames, false)) ui::TimelineFrames::detachDisplay();
  {
    std::lock_guard lock(state.clientsMutex);
    for (const auto& client : state.clients) client->close();
    state.clients.clear();
  }
  if (state.front) state.front->stop();
}

namespace {

using State = ScreenServer::State;

constexpr const char* kWrongHost = "This server answers only at 127.0.0.1 on its own port.\n";

// The two answers that need no token, holding nothing of the screen: the page's address without
// its token (a reload of the tab, after the page took the token out of its address) and the
// script that asks the tab for its token.
bool isOpenRoute(std::string_view method, std::string_view path, bool hasToken) {
  return method == "GET" && ((path == "/" && !hasToken) || path == "/resume.js");
}
constexpr const char* kWrongToken = "The screen's token is missing or wrong.\n";

// Every request, on the front's thread as soon as its head is whole: one Host, the loopback
// address with our port, the token, and a body no larger than its route takes. A request that
// fails is answered from its head alone; the event streams stay with the front.
internal::FrontVerdict judgeHead(const State& s, const internal::RequestHead& head) {
  using Route = internal::FrontVerdict::Route;
  const std::size_t hosts = head.count("host");
  if (hosts > 1 || (hosts == 0 && head.version == "HTTP/1.1")) {
    return {Route::refuse, 400, "A request names exactly one Host.\n"};
  }
  const std::string_view host = head.value("host");
  if (host != s.allowedHost("127.0.0.1") && host != s.allowedHost("localhost")) {
    return {Route::refuse, 421, kWrongHost};
  }
  if (!isOpenRoute(head.method, head.path(), head.query("token").has_value()) &&
      !constantTimeEqual(head.query("token").value_or(""), s.token)) {
    return {Route::refuse, 403, kWrongToken};
  }
  const bool drop = head.method == "POST" && head.path() == "/drop";
  const std::uint64_t length = head.contentLength.value_or(0);
  if (length > (drop ? kMaximumDropBytes : kMaximumInputBytes)) {
    return {Route::refuse, 413, "The request is too large.\n"};
  }
  if (head.method == "GET" && head.path() == "/events") return {Route::stream};
  if (!drop) return {Route::serve};
  // Only this thread adds to what drops hold, so nothing can come between the look and the add.
  if (s.dropBytes->held.load() + length > kMaximumDropBytesAtOnce) {
    return {Route::refuse, 503, "Other dropped files are still being saved. Drop these again.\n"};
  }
  s.dropBytes->held += length;
  return {Route::serve, 0, {}, std::make_shared<DropShare>(s.dropBytes, length)};
}

// Every request again, as cpp-httplib read it: the loopback Host with our port, then the token.
void checkEveryRequest(httplib::Server& http, State* s) {
  http.set_pre_routing_handler([s](const httplib::Request& request, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Referrer-Policy", "no-referrer");
    const std::string host = request.get_header_value("Host");
    if (host != s->allowedHost("127.0.0.1") && host != s->allowedHost("localhost")) {
      response.status = 421;
      response.set_content(kWrongHost, "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!isOpenRoute(request.method, request.path, request.has_param("token")) &&
        !constantTimeEqual(request.get_param_value("token"), s->token)) {
      response.status = 403;
      response.set_content(kWrongToken, "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Input only from the page itself: a browser names the sending site in Origin.
    if (request.method == "POST" && request.has_header("Origin")) {
      const std::string origin = request.get_header_value("Origin");
      if (origin != "http://" + s->allowedHost("127.0.0.1") &&
          origin != "http://" + s->allowedHost("localhost")) {
        response.status = 403;
        response.set_content("Input is accepted only from the screen's own page.\n", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

// The page, with this run's token, and its own script and style sheet.
void servePage(httplib::Server& http, State* s) {
  http.Get("/resume.js", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(assets::kResumeJs), "text/javascript; charset=utf-8");
  });
  http.Get("/", [s](const httplib::Request& request, httplib::Response& response) {
    if (!request.has_param("token")) {
      response.set_header("Content-Security-Policy",
                          "default-src 'none'; script-src 'self'; frame-ancestors 'none'; "
                          "base-uri 'none'; form-action 'none'");
      response.set_content(std::string(assets::kResumeHtml), "text/html; charset=utf-8");
      return;
    }
    std::string page(assets::kIndexHtml);
    for (std::size_t at = page.find("{{TOKEN}}"); at != std::string::npos;
         at = page.find("{{TOKEN}}")) {
      page.replace(at, 9, s->token);  // hexadecimal: nothing to escape
    }
    response.set_header(
        "Content-Security-Policy",
        "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
        "font-src 'self'; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
        "form-action 'none'");
    response.set_content(page, "text/html; charset=utf-8");
  });
  http.Get("/screen.js", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(assets::kScreenJs), "text/javascript; charset=utf-8");
  });
  http.Get("/screen.css", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(assets::kScreenCss), "text/css; charset=utf-8");
  });
  http.Get("/materials.js", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(assets::kMaterialsJs), "text/javascript; charset=utf-8");
  });
}

// KaTeX from the system's installation: its script, its style sheet and its fonts.
void serveKaTeX(httplib::Server& http, State* s) {
  http.Get("/katex/katex.min.js", [s](const httplib::Request&, httplib::Response& response) {
    auto text = Files::readAll(s->options.katexFolder / "katex.min.js");
    if (!text) {
      response.status = 404;
      return;
    }
    response.set_content(*text, "text/javascript; charset=utf-8");
  });
  http.Get("/katex/katex.min.css", [s](const httplib::Request&, httplib::Response& response) {
    auto text = Files::readAll(s->options.katexFolder / "katex.min.css");
    if (!text) {
      response.status = 404;
      return;
    }
    // The fonts are fetched relative to the style sheet; they need the token as well.
    static const std::regex fontURL(R"(url\((fonts/KaTeX_[A-Za-z0-9_-]+\.(woff2|woff|ttf))\))");
    response.set_content(std::regex_replace(*text, fontURL, "url($1?token=" + s->token + ")"),
                         "text/css; charset=utf-8");
  });
  http.Get(R"(/katex/fonts/(KaTeX_[A-Za-z0-9_-]+\.(woff2|woff|ttf)))",
           [s](const httplib::Request& request, httplib::Response& response) {
             auto data =
                 Files::readAll(s->options.katexFolder / "fonts" / std::string(request.matches[1]));
             if (!data) {
               response.status = 404;
               return;
             }
             const std::string type = request.matches[2];
             response.set_content(*data, type == "ttf" ? "font/ttf" : "font/" + type);
           });
}

// Images of the scene by their content key; the key is all the route takes, so nothing else
// can be named through it.
void serveImages(httplib::Server& http, const std::shared_ptr<ScreenImages>& sceneImages) {
  http.Get(R"(/image/([0-9a-f]{16}-[0-9]{1,6}x[0-9]{1,6})\.png)",
           [images = sceneImages](const httplib::Request& request, httplib::Response& response) {
             auto png = images->png(std::string(request.matches[1]));
             if (!png) {
               response.status = 404;
               return;
             }
             response.set_content(std::move(*png), "image/png");
           });
}

// Input messages (one, or the page's burst of them), applied on the main executor.
void acceptInput(httplib::Server& http, const std::weak_ptr<State>& weak) {
  http.Post("/input", [weak](const httplib::Request& request, httplib::Response& response) {
    auto state = weak.lock();
    if (!state) {
      response.status = 503;
      return;
    }
    if (request.body.size() > kMaximumInputBytes) {
      response.status = 413;
      response.set_content("The input is too large.\n", "text/plain");
      return;
    }
    // Each message is its own job of the main executor, as each event is a turn of the
    // platform's run loop: what a key started (a filter, a search) runs before the next key is
    // taken, and a stop is answered between two pieces of a long typed text. The scene is read
    // after the last message, or sooner once a tick has passed since the last reading: a burst
    // is drawn once, not once per key.
    auto messages = ScreenScene::messages(request.body);
    auto copyAsked = std::make_shared<std::atomic<bool>>(false);
    for (std::size_t i = 0; i < messages.size(); ++i) {
      const bool last = i + 1 == messages.size();
      auto result = state->onMain<std::expected<void, std::string>>(
          [weak, message = std::move(messages[i]), last,
           copyAsked]() -> std::expected<void, std::string> {
            auto state = weak.lock();
            if (!state || state->stopped.load()) return std::unexpected("The screen is closing");
            auto applied = state->scene.apply(message);
            if (state->scene.awaitsCopiedText()) copyAsked->store(true);
            if (last || !applied ||
                Runtime::clock().now() >= state->lastPublish + state->options.tick)
              state->publish();
            return applied;
          });
      if (!result) {
        response.status = 503;
        return;
      }
      if (!*result) {
        response.status = 400;
        response.set_content(result->error() + "\n", "text/plain; charset=utf-8");
        return;
      }
    }
    // A copy's text is read once the jobs the key started have run (an application writes its
    // copy in a job of its own), and goes back to the page for the person's clipboard.
    if (!copyAsked->load()) {
      response.status = 204;
      return;
    }
    auto copied = state->onMain<std::optional<std::string>>([weak]() -> std::optional<std::string> {
      auto state = weak.lock();
      if (!state || state->stopped.load()) return std::nullopt;
      return state->scene.takeCopiedText();
    });
    if (copied && *copied) {
      response.set_content(nlohmann::json{{"copied", **copied}}.dump(), "application/json");
      return;
    }
    response.status = 204;
  });
}

// The dropped files saved in `folder` (made here, empty) under safe names, a number before a name
// already taken; nullopt when one could not be saved.
std::optional<std::vector<std::filesystem::path>> saveDroppedFiles(
    const httplib::Request& request, const std::filesystem::path& folder) {
  if (!Files::createDirectories(folder)) return std::nullopt;
  std::vector<std::filesystem::path> paths;
  const std::vector<std::string> names = dropFileNames(request.files);
  std::size_t i = 0;
  for (const auto& [field, file] : request.files) {
    auto path = folder / names[i++];
    if (!writeDroppedFile(path, file.content)) return std::nullopt;
    paths.push_back(std::move(path));
  }
  return paths;
}

// Files dropped at a point of the page, saved and then handed to the scene on the main executor.
void acceptDrops(httplib::Server& http, const std::weak_ptr<State>& weak) {
  http.Post("/drop", [weak](const httplib::Request& request, httplib::Response& response) {
    auto state = weak.lock();
    if (!state) {
      response.status = 503;
      return;
    }
    double x = 0, y = 0;
    try {
      x = std::stod(request.get_param_value("x"));
      y = std::stod(request.get_param_value("y"));
    } catch (const std::exception&) {
      response.status = 400;
      response.set_content("A drop needs x and y.\n", "text/plain");
      return;
    }
    if (!request.is_multipart_form_data() || request.files.empty()) {
      response.status = 400;
      response.set_content("A drop needs files.\n", "text/plain");
      return;
    }
    auto root = state->options.dropFolder.empty() ? Files::cachesDirectory() / "Screen Drops"
                                                  : state->options.dropFolder;
    const auto folder = root / uuidV4String();
    auto saved = saveDroppedFiles(request, folder);
    if (!saved) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
      response.status = 500;
      response.set_content("The dropped files could not be saved.\n", "text/plain");
      return;
    }
    auto taken = state->onMain<bool>([weak, x, y, paths = std::move(*saved)] {
      auto state = weak.lock();
      if (!state || state->stopped.load()) return false;
      const bool result = state->scene.dropFiles({x, y}, paths);
      state->publish();
      return result;
    });
    // Files that nothing took would stay in the caches for good.
    if (!taken.value_or(false)) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
    response.set_content(taken.value_or(false) ? R"({"taken":true})" : R"({"taken":false})",
                         "application/json");
  });
}

// A page's new event stream (on the front's thread): the whole scene first, then what changed.
void openEvents(const std::weak_ptr<State>& weak, std::shared_ptr<internal::EventStream> client) {
  // Brings the others up to date first, so the new page starts from the same scene.
  postToMain([weak, client = std::move(client)] {
    auto state = weak.lock();
    if (!state || state->stopped.load()) {
      client->close();
      return;
    }
    state->publish();
    client->push(state->scene.fullScene());
    {
      std::lock_guard lock(state->clientsMutex);
      state->clients.push_back(client);
    }
    state->hasPage();  // the page now shows the views' timelines
  });
}

}  // namespace

std::expected<std::unique_ptr<ScreenServer>, std::string> ScreenServer::start(
    ScreenServerOptions options) {
  auto state = std::make_shared<State>();
  state->options = options;
  state->token = options.token.empty() ? hexString(secureRandomBytes(16)) : options.token;
  auto& http = state->http;
  http.set_payload_max_length(kMaximumDropBytes);
  // What the front gives a kept-alive connection for its next request, as the answers state it.
  http.set_keep_alive_timeout(std::max<std::int64_t>(
      1, std::chrono::floor<std::chrono::seconds>(options.headDeadline).count()));
  std::weak_ptr<State> weak = state;
  State* s = state.get();
  checkEveryRequest(http, s);
  servePage(http, s);
  serveKaTeX(http, s);
  internal::serveSymbols(http, options.iconFolder);
  internal::serveFonts(http, state->token);
  serveImages(http, state->scene.images());
  acceptInput(http, weak);
  acceptDrops(http, weak);
  state->front = std::make_unique<internal::ScreenFront>(
      internal::FrontLimits{.headDeadline = options.headDeadline,
                            .bodyDeadline = options.bodyDeadline},
      [s](const internal::RequestHead& head) { return judgeHead(*s, head); },
      [s](internal::ConnectionStream& stream) { return s->http.serve(stream); },
      [weak](std::shared_ptr<internal::EventStream> client) { openEvents(weak, client); });
  state->port = state->front->start(options.port);
  if (state->port <= 0) {
    return std::unexpected("Could not listen on 127.0.0.1:" + std::to_string(options.port));
  }
  state->main = Runtime::main();
  state->jobObserver = state->main->addJobObserver([weak] {
    if (auto state = weak.lock()) state->ranJob(weak);
  });
  Logger("Screen").notice("Screen server listening", {Logger::pub(state->port)});
  return std::unique_ptr<ScreenServer>(new ScreenServer(std::move(state)));
}

}  // namespace ondrel::platform::screen