#include "screen/ScreenServer.h"

#include "screen/ScreenTestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "ai/core/AIUsageStore.h"
#include "chat/ChatSessionStore.h"
#include "platform/ImageCodec.h"
#include "platform/Utf8.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AXValue.h"
#include "platform/desktop/Window.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "screen/ScreenImages.h"
#include "screen/ScreenPageAssets.h"
#include "screen/ScreenScene.h"
#include "testing/DesktopEnvironment.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "ui/DropItem.h"
#include "ui/HostingView.h"
#include "ui/Node.h"
#include "ui/View.h"

namespace ondrel::platform::screen {
namespace {

constexpr const char* kServerToken = "0123456789abcdef0123456789abcdef";

TEST(ScreenServerTest, EveryRequestNeedsTheTokenAndTheLoopbackHostAndInputComesOnlyFromThePage) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto server = ScreenServer::start({.token = kServerToken});
  ASSERT_TRUE(server) << server.error();
  const int port = (*server)->port();
  const std::string p = std::to_string(port);
  EXPECT_EQ((*server)->url(), "http://127.0.0.1:" + p + "/?token=" + kServerToken);
  const std::string t = std::string("token=") + kServerToken;

  struct Case {
    const char* method;
    std::string path;
    std::string host;
    std::string origin;
    int status;
  };
  const Case cases[] = {
      {"GET", "/?" + t, "127.0.0.1:" + p, "", 200},
      {"GET", "/?" + t, "localhost:" + p, "", 200},
      {"GET", "/screen.js?" + t, "127.0.0.1:" + p, "", 200},
      {"GET", "/?token=", "127.0.0.1:" + p, "", 403},
      {"GET", "/?token=0123456789abcdef0123456789abcdee", "127.0.0.1:" + p, "", 403},
      {"GET", "/screen.js", "127.0.0.1:" + p, "", 403},
      {"GET", "/events", "127.0.0.1:" + p, "", 403},
      // A name that resolves to loopback through someone else's DNS, or another port.
      {"GET", "/?" + t, "attacker.example:" + p, "", 421},
      {"GET", "/?" + t, "127.0.0.1:1", "", 421},
      {"GET", "/?" + t, "127.0.0.1", "", 421},
      {"POST", "/input?" + t, "127.0.0.1:" + p, "http://attacker.example", 403},
      {"POST", "/input?" + t, "127.0.0.1:" + p, "http://127.0.0.1:1", 403},
      {"POST", "/drop?" + t, "127.0.0.1:" + p, "http://attacker.example", 403},
      // Only KaTeX's own font names, never a path.
      {"GET", "/katex/fonts/..%2F..%2Fkatex.min.js?" + t, "127.0.0.1:" + p, "", 404},
  };
  httplib::Client client("127.0.0.1", port);
  for (const auto& c : cases) {
    httplib::Headers headers{{"Host", c.host}};
    if (!c.origin.empty()) headers.emplace("Origin", c.origin);
    auto response = std::string(c.method) == "GET"
                        ? client.Get(c.path, headers)
                        : client.Post(c.path, headers, "{}", "application/json");
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(response->status, c.status) << c.method << " " << c.path << " Host " << c.host;
    // No cross-origin access is granted to anyone.
    EXPECT_FALSE(response->has_header("Access-Control-Allow-Origin"));
  }
  auto page = client.Get("/?" + t);
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find(std::string("/screen.js?token=") + kServerToken), std::string::npos);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"),
            std::string::npos);
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
  // The address without its token (a reload of the screen's tab) holds no token and nothing of
  // the screen: only what asks the tab for the token it kept.
  for (const std::string path : {"/", "/resume.js"}) {
    auto open = client.Get(path);
    ASSERT_TRUE(open) << path;
    EXPECT_EQ(open->status, 200) << path;
    EXPECT_EQ(open->body.find(kServerToken), std::string::npos) << path;
    EXPECT_EQ(open->body.find("/screen.js"), std::string::npos) << path;
  }
}

// The page's own files and KaTeX's come as they are even to a browser that accepts compressed
// answers: compressing them anew for every load cost most of a second of CPU.
TEST(ScreenServerTest, ThePageFilesComeUncompressedAndWhole) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory katex("katex");
  const std::string script = "/* KaTeX */\n" + std::string(200'000, 'k');
  std::ofstream(katex.path() / "katex.min.js") << script;
  std::ofstream(katex.path() / "katex.min.css")
      << "@font-face { src: url(fonts/KaTeX_Main-Regular.woff2) }";
  auto server = ScreenServer::start({.token = kServerToken, .katexFolder = katex.path()});
  ASSERT_TRUE(server) << server.error();
  httplib::Client client("127.0.0.1", (*server)->port());
  client.set_decompress(false);
  const httplib::Headers accepts{{"Accept-Encoding", "gzip, deflate, br"}};
  const std::string query = std::string("?token=") + kServerToken;
  struct Case {
    std::string path;
    std::string body;  // empty: only the start is known
    std::string start;
  };
  const Case cases[] = {
      {"/screen.js", std::string(assets::kScreenJs), ""},
      {"/screen.css", std::string(assets::kScreenCss), ""},
      {"/materials.js", std::string(assets::kMaterialsJs), ""},
      {"/katex/katex.min.js", script, ""},
      {"/katex/katex.min.css",
       std::string("@font-face { src: url(fonts/KaTeX_Main-Regular.woff2?token=") + kServerToken +
           ") }",
       ""},
      {"/", "", "<!"},
      {"/fonts.css", "", "@font-face"},
      {"/symbols/magnifyingglass.svg", "", "<"},
  };
  for (const auto& c : cases) {
    auto response = client.Get(c.path + query, accepts);
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(response->status, 200) << c.path;
    EXPECT_FALSE(response->has_header("Content-Encoding")) << c.path;
    if (!c.body.empty()) EXPECT_EQ(response->body, c.body) << c.path;
    if (!c.start.empty()) EXPECT_TRUE(response->body.starts_with(c.start)) << c.path;
  }
}

TEST(ScreenServerTest, ThePageGetsTheWholeSceneThenTheChangeItsKeyMade) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory folder("screen");
  auto notes = launchFrontmostNotes(folder.path(), env);
  // The caret at the end of the last line, so the typing changes the editor and not the title.
  notes->setSelection({notes->editorText().size(), 0});
  env.runUntilIdle();
  auto started = ScreenServer::start({.token = kServerToken});
  ASSERT_TRUE(started) << started.error();
  auto& server = **started;
  const std::string query = std::string("?token=") + kServerToken;

  std::mutex mutex;
  std::vector<std::string> frames;
  std::string pending;
  std::thread reader([&, port = server.port()] {
    httplib::Client client("127.0.0.1", port);
    client.Get("/events" + query, [&](const char* data, std::size_t length) {
      std::lock_guard lock(mutex);
      pending.append(data, length);
      for (auto end = pending.find("\n\n"); end != std::string::npos; end = pending.find("\n\n")) {
        frames.push_back(pending.substr(0, end));
        pending.erase(0, end + 2);
      }
      return true;
    });
  });
  auto frameWith = [&](const std::string& text) {
    std::lock_guard lock(mutex);
    for (const auto& frame : frames) {
      if (frame.find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(
      env.runUntil([&] { return frameWith("data: {\"reset\":true"); }, std::chrono::seconds(60)));
  EXPECT_TRUE(frameWith("\"role\":\"textbox\""));

  auto posted = std::async(std::launch::async, [port = server.port(), query] {
    httplib::Client client("127.0.0.1", port);
    auto response = client.Post("/input" + query, R"({"t":"key","code":"KeyQ","key":"Q","m":1})",
                                "application/json");
    return response ? response->status : -1;
  });
  EXPECT_TRUE(env.runUntil(
      [&] { return posted.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      std::chrono::seconds(60)));
  EXPECT_EQ(posted.get(), 204);
  EXPECT_EQ(notes->editorText().back(), u'Q');
  // The change arrives as an update of the editor alone, not a new whole scene.
  EXPECT_TRUE(env.runUntil([&] { return frameWith("notesQ\""); }, std::chrono::seconds(60)));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(frames.back().find("\"reset\""), std::string::npos);
    EXPECT_EQ(frames.back().find("noterow"), std::string::npos);
  }

  auto bad = std::async(std::launch::async, [port = server.port(), query] {
    httplib::Client client("127.0.0.1", port);
    auto response = client.Post("/input" + query, R"({"t":"teleport"})", "application/json");
    return response ? std::make_pair(response->status, response->body)
                    : std::make_pair(-1, std::string());
  });
  EXPECT_TRUE(env.runUntil(
      [&] { return bad.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      std::chrono::seconds(60)));
  EXPECT_EQ(bad.get(), std::make_pair(400, std::string("Unknown input type\n")));

  server.stop();  // ends the event stream
  reader.join();
}

TEST(ScreenServerTest, FilesDroppedOnThePageArriveAsFileURLsInsideTheDropFolder) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory folder("screen-drops");
  std::vector<ui::DropItem> dropped;
  auto host = std::make_shared<ui::HostingView>(std::make_shared<DropTarget>(&dropped));
  auto window = std::make_shared<Window>(Rect{100, 300, 300, 200}, StyleMask::kTitled);
  window->setContentView(host);
  window->makeKeyAndOrderFront();
  env.runUntilIdle();
  auto started = ScreenServer::start({.token = kServerToken, .dropFolder = folder.path()});
  ASSERT_TRUE(started) << started.error();
  // The window's content on the page: 900 - (300 + 200) from the top, plus the title bar.
  const Rect content = toAXCoordinates(window->contentRect(), Rect(0, 0, 1440, 900));
  const std::string path = "/drop?token=" + std::string(kServerToken) +
                           "&x=" + std::to_string(content.midX()) +
                           "&y=" + std::to_string(content.midY());
  auto posted = std::async(std::launch::async, [port = (*started)->port(), path] {
    httplib::Client client("127.0.0.1", port);
    // A name that tries to leave the folder keeps only its last component.
    httplib::MultipartFormDataItems items{
        {"file0", "chapter one", "../../outside.txt", "text/plain"}};
    auto response = client.Post(path, items);
    return response ? response->body : std::string();
  });
  EXPECT_TRUE(env.runUntil(
      [&] { return posted.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      std::chrono::seconds(60)));
  EXPECT_EQ(posted.get(), R"({"taken":true})");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].kind, ui::DropItem::Kind::fileURL);
  const std::filesystem::path file = dropped[0].path;
  EXPECT_EQ(file.filename(), "outside.txt");
  EXPECT_EQ(file.parent_path().parent_path(), folder.path());
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "chapter one");

  // Dropped where nothing takes files: nothing of it stays in the drop folder.
  auto missed = std::async(std::launch::async, [port = (*started)->port()] {
    httplib::Client client("127.0.0.1", port);
    httplib::MultipartFormDataItems items{{"file0", "chapter two", "two.txt", "text/plain"}};
    auto response = client.Post("/drop?token=" + std::string(kServerToken) + "&x=2&y=2", items);
    return response ? response->body : std::string();
  });
  EXPECT_TRUE(env.runUntil(
      [&] { return missed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      std::chrono::seconds(60)));
  EXPECT_EQ(missed.get(), R"({"taken":false})");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1)
      << "only the taken drop's folder is left";
}

// A thousand files of one name, and one already named as the second of them would be: each
// keeps its content under its own name, numbered in the order they came.
TEST(ScreenServerTest, FilesOfOneNameAreNumberedInTheOrderTheyCame) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory folder("screen-drops");
  std::vector<ui::DropItem> dropped;
  auto host = std::make_shared<ui::HostingView>(std::make_shared<DropTarget>(&dropped));
  auto window = std::make_shared<Window>(Rect{100, 300, 300, 200}, StyleMask::kTitled);
  window->setContentView(host);
  window->makeKeyAndOrderFront();
  env.runUntilIdle();
  auto started = ScreenServer::start({.token = kServerToken, .dropFolder = folder.path()});
  ASSERT_TRUE(started) << started.error();
  const Rect content = toAXCoordinates(window->contentRect(), Rect(0, 0, 1440, 900));
  const std::string path = "/drop?token=" + std::string(kServerToken) +
                           "&x=" + std::to_string(content.midX()) +
                           "&y=" + std::to_string(content.midY());
  httplib::MultipartFormDataItems items{{"file", "first", "a.txt", "text/plain"},
                                        {"file", "named so", "2 a.txt", "text/plain"}};
  for (int i = 2; i <= 1000; ++i)
    items.push_back({"file", std::to_string(i), "dir/a.txt", "text/plain"});
  auto posted = std::async(std::launch::async, [port = (*started)->port(), path, &items] {
    httplib::Client client("127.0.0.1", port);
    auto response = client.Post(path, items);
    return response ? response->body : std::string();
  });
  EXPECT_TRUE(env.runUntil(
      [&] { return posted.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      std::chrono::seconds(60)));
  EXPECT_EQ(posted.get(), R"({"taken":true})");
  ASSERT_EQ(dropped.size(), 1001u);
  auto read = [](const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto file = [&](std::size_t i) { return std::filesystem::path(dropped[i].path); };
  EXPECT_EQ(file(0).filename(), "a.txt");
  EXPECT_EQ(read(file(1)), "named so");
  EXPECT_EQ(file(1).filename(), "2 a.txt");
  for (int i = 2; i <= 1000; ++i) {
    const auto file = std::filesystem::path(dropped[static_cast<std::size_t>(i)].path);
    EXPECT_EQ(file.filename(), std::to_string(i + 1) + " a.txt");
    EXPECT_EQ(read(file), std::to_string(i)) << file;
  }
}

TEST(ScreenServerTest, ALongTypedTextIsSplitIntoBoundedPiecesThatKeepEveryCharacter) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  struct Case {
    std::string message;
    std::vector<std::size_t> units;  // of each piece's text; empty: the message is its only piece
  };
  const auto text = [](const std::string& typed) {
    return json{{"t", "text"}, {"text", typed}}.dump();
  };
  const Case cases[] = {
      {text(std::string(256, 'a')), {}},
      {text(std::string(600, 'a')), {256, 256, 88}},
      // The pair that would straddle the bound moves whole into the next piece.
      {text(std::string(255, 'a') + emoji + "b"), {255, 3}},
      {text(std::string(254, 'a') + emoji + "b"), {256, 1}},
      {key("KeyQ"), {}},
      {R"({"t":"text","text":7})", {}},
      {"not json", {}},
  };
  for (const auto& c : cases) {
    const auto pieces = ScreenScene::pieces(c.message);
    if (c.units.empty()) {
      EXPECT_EQ(pieces, std::vector<std::string>{c.message});
      continue;
    }
    std::vector<std::size_t> units;
    std::string whole;
    for (const auto& piece : pieces) {
      const auto typed = json::parse(piece).at("text").get<std::string>();
      units.push_back(utf16FromUTF8(typed).size());
      whole += typed;
    }
    EXPECT_EQ(units, c.units) << c.message.substr(0, 40);
    EXPECT_EQ(whole, json::parse(c.message)["text"].get<std::string>());
  }
}

// A request of the page carries one message or a burst of them; a long typed text among them
// goes in its pieces.
TEST(ScreenServerTest, ABurstIsTakenMessageByMessageAndALongTextInItPieceByPiece) {
  const std::string longText = json{{"t", "text"}, {"text", std::string(600, 'a')}}.dump();
  struct Case {
    std::string body;
    std::size_t messages;
  };
  const Case cases[] = {
      {key("KeyQ"), 1},
      {"[" + key("KeyQ") + "," + key("KeyW") + "]", 2},
      {"[" + key("KeyQ") + "," + longText + "," + key("KeyW") + "]", 5},
      {"[]", 0},
      {"not json", 1},
  };
  for (const auto& c : cases) {
    const auto messages = ScreenScene::messages(c.body);
    EXPECT_EQ(messages.size(), c.messages) << c.body.substr(0, 60);
    if (c.messages > 0 && c.body.starts_with("[{")) EXPECT_EQ(messages.front(), key("KeyQ"));
  }
}

// The server types a long text one piece per job of the main executor: a job posted meanwhile (a
// stop signal's, the next drawing) runs between two pieces, and a stop there ends the typing.
TEST(ScreenServerTest, ALongTypedTextLeavesTheMainExecutorFreeBetweenItsPieces) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory folder("screen-typing");
  auto notes = launchFrontmostNotes(folder.path(), env);
  notes->setSelection({notes->editorText().size(), 0});
  env.runUntilIdle();
  auto started = ScreenServer::start({.token = kServerToken});
  ASSERT_TRUE(started) << started.error();
  auto& server = **started;
  const auto typeText = [&](const std::string& typed) {
    return std::async(std::launch::async, [port = server.port(), typed] {
      httplib::Client client("127.0.0.1", port);
      auto response = client.Post("/input?token=" + std::string(kServerToken),
                                  json{{"t", "text"}, {"text", typed}}.dump(), "application/json");
      return response ? response->status : -1;
    });
  };
  const auto answered = [](auto& posted) {
    return posted.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  // The x's typed so far (the new note's own text has some too).
  const auto before = std::ranges::count(notes->editorText(), u'x');
  const auto typedXs = [&] { return std::ranges::count(notes->editorText(), u'x') - before; };

  // Whole and in order, a character outside the basic plane at a piece's bound included.
  std::string mixed;
  for (int i = 0; i < 300; ++i) mixed += static_cast<char>('0' + i % 10);
  mixed.insert(255, "\xF0\x9F\x98\x80");
  auto first = typeText(mixed);
  ASSERT_TRUE(env.runUntil([&] { return answered(first); }, std::chrono::seconds(60)));
  EXPECT_EQ(first.get(), 204);
  EXPECT_TRUE(notes->editorText().ends_with(utf16FromUTF8(mixed)));

  // The stop is a job that waits in the queue beside the pieces: it looks again after each job
  // until the first piece has landed, so it runs right after one piece, before the next is posted
  // (the server posts a piece only once the previous one has run).
  std::optional<std::ptrdiff_t> typedBeforeStop;
  std::function<void()> stopAfterAPiece = [&] {
    if (typedXs() == 0) {
      std::this_thread::yield();
      env.mainExecutor().post(stopAfterAPiece);
      return;
    }
    typedBeforeStop = typedXs();
    server.stop();
  };
  env.mainExecutor().post(stopAfterAPiece);
  auto second = typeText(std::string(10 * ScreenScene::kTextPieceUnits, 'x'));
  ASSERT_TRUE(env.runUntil([&] { return answered(second); }, std::chrono::seconds(60)));
  ASSERT_TRUE(typedBeforeStop);
  EXPECT_EQ(*typedBeforeStop % ScreenScene::kTextPieceUnits, 0);
  EXPECT_LT(*typedBeforeStop, 10 * ScreenScene::kTextPieceUnits);
  env.runUntilIdle();
  EXPECT_EQ(typedXs(), *typedBeforeStop);
}

// A search field whose every change posts work to the main executor, as quick open's search
// does.
class SearchField final : public ui::View {
 public:
  SearchField(ui::Observable<std::string>* text, std::function<void()> work)
      : text_(text), work_(std::move(work)) {}
  ui::Node body(ui::ViewContext&) const override {
    auto* text = text_;
    auto work = work_;
    return ui::TextField("Search", ui::Binding<std::string>([text] { return text->get(); },
                                                            [text, work](std::string value) {
                                                              text->set(std::move(value));
                                                              work();
                                                            }))
        .focused(ui::Binding<bool>::constant(true));
  }

 private:
  ui::Observable<std::string>* text_;
  std::function<void()> work_;
};

// The page sends what was typed while its last request was on its way as one array. Each key is
// a turn of the main executor, so the work a key started runs before the next key is taken (a
// filter is current when Return comes); the scene is read once, after the burst.
TEST(ScreenServerTest, ABurstOfKeysTakesAKeyAJobAndIsDrawnOnceAfterIt) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto started = ScreenServer::start({.token = kServerToken});
  ASSERT_TRUE(started) << started.error();
  auto& server = **started;
  ui::Observable<std::string> text{""};
  std::vector<std::string> seenByWork;
  auto host = std::make_shared<ui::HostingView>(std::make_shared<SearchField>(
      &text, [&] { env.mainExecutor().post([&] { seenByWork.push_back(text.get()); }); }));
  auto panel = std::make_shared<Panel>(Rect{100, 100, 300, 60}, StyleMask::kTitled);
  panel->setContentView(host);
  panel->makeKeyAndOrderFront();
  env.runUntilIdle();
  server.publish();
  const std::size_t readsBefore = server.captures();

  json burst = json::array();
  for (const char* letter : {"r", "o", "a", "d"}) {
    const std::string code = std::string("Key") + static_cast<char>(std::toupper(letter[0]));
    for (const char* type : {"key", "keyup"})
      burst.push_back({{"t", type}, {"code", code}, {"key", letter}, {"m", 0}});
  }
  auto posted = std::async(std::launch::async, [port = server.port(), body = burst.dump()] {
    httplib::Client client("127.0.0.1", port);
    auto response =
        client.Post("/input?token=" + std::string(kServerToken), body, "application/json");
    return response ? response->status : -1;
  });
  ASSERT_TRUE(env.runUntil(
      [&] { return posted.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      std::chrono::seconds(60)));
  EXPECT_EQ(posted.get(), 204);
  env.runUntilIdle();
  EXPECT_EQ(text.get(), "road");
  EXPECT_EQ(seenByWork, (std::vector<std::string>{"r", "ro", "roa", "road"}));
  EXPECT_EQ(server.captures(), readsBefore + 1);
  server.stop();
}

// Every writer that puts files under the home makes them the user's alone: the usage statistics,
// the chat history, the simulated Notes library on its first start and the screen's dropped files.
TEST(ScreenServerTest, WhatTheProgramWritesUnderItsHomeIsPrivate) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory home("private-home");
  testing::ScopedEnvironment homeVariable("ONDREL_HOME", home.path().string());
  const mode_t previousMask = ::umask(022);
  struct MaskRestore {
    mode_t mask;
    ~MaskRestore() { ::umask(mask); }
  } maskRestore{previousMask};

  auto usage = AIUsageStore::make(std::nullopt, "UTC", Runtime::clock().wallNow());
  env.wait(
      usage->record(AIProvider::codex, "m", AIPerformanceKind::chat, "low",
                    {AIReportedUsage{std::nullopt, 1, std::nullopt, std::nullopt, std::nullopt, 2}},
                    std::chrono::milliseconds(1), Runtime::clock().wallNow()));
  {
    ChatSessionStore chats;
    chats.upsert(
        ChatSession{.id = "A0A0A0A0-0000-4000-8000-000000000001",
                    .messages = {ChatMessage{.role = ChatMessage::Role::user,
                                             .text = "Hello",
                                             .id = "B0B0B0B0-0000-4000-8000-000000000001"}},
                    .model = "m"});
    ChatSessionStore::drainIOQueue();
  }
  auto notes = notes::SimulatedNotes::create({});
  Workspace::shared().launch(notes);
  auto server = ScreenServer::start({.token = kServerToken});
  ASSERT_TRUE(server) << server.error();
  auto posted = std::async(std::launch::async, [port = (*server)->port()] {
    httplib::Client client("127.0.0.1", port);
    httplib::MultipartFormDataItems items{{"file0", "dropped", "a.txt", "text/plain"}};
    auto response = client.Post("/drop?token=" + std::string(kServerToken) + "&x=1&y=1", items);
    return response ? response->status : -1;
  });
  EXPECT_TRUE(env.runUntil(
      [&] { return posted.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      std::chrono::seconds(60)));
  EXPECT_EQ(posted.get(), 200);

  std::set<std::string> seen;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    struct stat info {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    const auto relative = std::filesystem::relative(entry.path(), home.path()).string();
    EXPECT_EQ(info.st_mode & 07777, S_ISDIR(info.st_mode) ? 0700u : 0600u)
        << relative << " is " << std::oct << (info.st_mode & 07777);
    seen.insert(entry.path().filename());
  }
  for (const char* name : {kAIUsageFileName.data(), "chat-sessions.json", "NoteStore.sqlite",
                           "NoteStore.sqlite-wal"}) {
    EXPECT_TRUE(seen.contains(name)) << name;
  }
  // Dropped where nothing takes files, the drop is not kept at all.
  EXPECT_FALSE(seen.contains("a.txt"));
  (*server)->stop();
}

class PictureView final : public ui::View {
 public:
  ui::Node body(ui::ViewContext&) const override {
    using namespace ui;
    return HStack(
        VerticalAlignment::center, 4,
        {ui::Image(pixels(), Size{2, 2}).frame(40, 40),
         ui::Image(pixels(), Size{2, 2}).frame(20, 20), SystemImage("trash").frame(16, 16)});
  }
  static std::vector<std::uint8_t> pixels() {
    return {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 0};
  }
};

TEST(ScreenServerTest, ImagePixelsAreServedAsPNGByTheirContentKeyUnderTheToken) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto host = std::make_shared<ui::HostingView>(std::make_shared<PictureView>());
  auto window = std::make_shared<Window>(Rect{100, 300, 200, 80}, StyleMask::kTitled);
  window->setContentView(host);
  window->makeKeyAndOrderFront();
  env.runUntilIdle();
  auto started = ScreenServer::start({.token = kServerToken});
  ASSERT_TRUE(started) << started.error();
  (*started)->publish();

  // The same pixels twice in the view: one key, one image; the symbol travels by its name.
  const auto key = ScreenImages().add(PictureView::pixels(), 2, 2);
  ASSERT_TRUE(key);
  ScreenScene scene;
  const std::string update = scene.update();
  EXPECT_EQ(scene.images()->size(), 1u);
  std::size_t sources = 0;
  const std::string source = "\"src\":\"/image/" + *key + ".png\"";
  for (std::size_t at = update.find(source); at != std::string::npos;
       at = update.find(source, at + 1)) {
    ++sources;
  }
  EXPECT_EQ(sources, 2u);
  EXPECT_NE(update.find(R"("img":"trash","sym":true)"), std::string::npos) << update;
  httplib::Client client("127.0.0.1", (*started)->port());
  const std::string host127 = "127.0.0.1:" + std::to_string((*started)->port());
  auto png = client.Get("/image/" + *key + ".png?token=" + kServerToken, {{"Host", host127}});
  ASSERT_TRUE(png);
  ASSERT_EQ(png->status, 200);
  EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
  auto decoded = ImageCodec::decode(png->body);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 2);
  EXPECT_EQ(decoded->rgba, PictureView::pixels());

  struct Case {
    std::string path;
    int status;
  };
  const Case cases[] = {
      {"/image/" + *key + ".png", 403},
      {"/image/0000000000000000-2x2.png?token=" + std::string(kServerToken), 404},
      {"/image/..%2F..%2Fetc%2Fpasswd?token=" + std::string(kServerToken), 404},
  };
  for (const auto& c : cases) {
    auto response = client.Get(c.path, {{"Host", host127}});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status) << c.path;
  }
}

}  // namespace
}  // namespace ondrel::platform::screen
