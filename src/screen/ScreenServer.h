#pragma once
// The display of the simulated desktop: a local web page that draws the screen (`ScreenScene`)
// and sends the person's mouse and keyboard back into it.
//
// HTTP on 127.0.0.1 only. Every request must carry the per-run random token (`?token=…`), and its
// Host header must name the loopback address with this port ("127.0.0.1:PORT" or
// "localhost:PORT"), so another site cannot reach the server through a rebound name; the server
// sends no cross-origin headers and refuses input whose Origin is another site. The page's files
// are built into the program; KaTeX, the symbols and the fonts come from the system's installation.
//
//   GET  /?token=…          the page
//   GET  /events?token=…    server-sent events: the whole scene, then only what changed
//   GET  /image/KEY.png?token=…  an image of the scene, by its content key (ScreenImages)
//   GET  /symbols/…, /fonts.css, /fonts/…  system symbols and fonts (ScreenServerAssets.h)
//   POST /input?token=…     one input message (JSON), applied on the main executor
//                           (a long typed text in bounded pieces, one job each)
//   POST /drop?token=…&x=…&y=…  files (multipart form), dropped at that point as file URLs
//
// The scene is read on the main executor after every input, and soon after any other job of the
// main executor (the only place windows, views and applications change): at most once a `tick`,
// or sooner once a burst of changes to views' state has ended (no change for twice its longest
// recent gap between changes, at most `settle`); only changes are pushed. While no page
// is open the scene is not read at all, so an idle desktop costs nothing. The HTTP server's threads
// never touch the desktop.
//
// One thread reads every request head (whole within `headDeadline`, else the connection is
// closed; 16 KiB and 64 lines at most, else 431) and answers from the head alone a request with
// two Hosts (400), another Host (421), no token (403) or a declared body larger than its route
// takes (413); it reads the bodies of the requests that pass (whole within `bodyDeadline`, else
// 408) and writes every event stream, so neither an open page nor a slow sender takes a request
// thread. The requests read whole are answered by a few worker threads (cpp-httplib's request
// processing).
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace ondrel::platform::screen {

struct ScreenServerOptions {
  int port = 0;  // 0: any free port
  // Empty: a random token for this run.
  std::string token;
  // The shortest time between two reads of the scene after changes other than input.
  std::chrono::milliseconds tick{100};
  // The longest a burst's quiet must last for the scene to be read before the tick (a fast
  // burst's is shorter: twice its rhythm, down to a quarter of this).
  std::chrono::milliseconds settle{40};
  // Where dropped files are saved (a private folder is made inside).
  std::filesystem::path dropFolder;
  // The KaTeX installation (katex.min.js, katex.min.css, fonts/).
  std::filesystem::path katexFolder = "/usr/share/javascript/katex";
  // The icon theme the system symbols are drawn from (ScreenSymbols.h).
  std::filesystem::path iconFolder = "/usr/share/icons/Adwaita/scalable";
  // How long a connection has to send a request head whole (from its start, or from the answer
  // before on a kept-alive connection) before it is closed.
  std::chrono::milliseconds headDeadline{3000};
  // How long a request has, from the end of its head, to send its body whole (else 408).
  std::chrono::milliseconds bodyDeadline{10000};
};

class ScreenServer {
 public:
  // Starts listening and watching the main executor's jobs (call on the main executor's thread).
  static std::expected<std::unique_ptr<ScreenServer>, std::string> start(
      ScreenServerOptions options);
  ~ScreenServer();
  ScreenServer(const ScreenServer&) = delete;
  ScreenServer& operator=(const ScreenServer&) = delete;

  int port() const;
  const std::string& token() const;
  // "http://127.0.0.1:PORT/?token=…"
  std::string url() const;
  // Stops watching, ends the event streams and closes the listener. Main executor.
  void stop();

  // Reads the scene now and pushes what changed (main executor); the size of the update in
  // bytes, 0 when nothing changed.
  std::size_t publish();
  // How many times the scene has been read (main executor).
  std::size_t captures() const;
  // Applies one input message as `/input` does, then publishes (main executor).
  std::expected<std::size_t, std::string> input(const std::string& message);

  struct State;

 private:
  explicit ScreenServer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace ondrel::platform::screen
