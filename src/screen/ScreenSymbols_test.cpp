#include "screen/ScreenSymbols.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "platform/Files.h"
#include "platform/async/TestEnvironment.h"
#include "screen/ScreenServer.h"
#include "screen/internal/ScreenSceneInternal.h"
#include "testing/DesktopEnvironment.h"
#include "ui/FontFaces.h"
#include "ui/ShapeStyle.h"

namespace ondrel::platform::screen {
namespace {

constexpr const char* kSymbolsToken = "0123456789abcdef0123456789abcdef";
const std::filesystem::path kIconFolder = "/usr/share/icons/Adwaita/scalable";

// The text without its comment lines (comments may quote a call as an example).
std::string withoutCommentLines(std::istream& in) {
  std::string text;
  for (std::string line; std::getline(in, line);) {
    auto first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line.compare(first, 2, "//") == 0) continue;
    text += line;
    text += '\n';
  }
  return text;
}

// Every symbol name written in the program's sources (tests and test support aside), with a
// file that writes it: the string literals inside `SystemImage(…)`, the literals marked
// `ui::symbol("…")`, and the literals assigned to a `systemImage` or `imageSymbolName` field.
std::map<std::string, std::string> symbolNamesInSources() {
  std::map<std::string, std::string> names;
  static const std::regex marked(R"re(\bsymbol\("([^"]*)"\))re");
  static const std::regex field(R"re(\b(?:systemImage|imageSymbolName)\s*=\s*"([^"]*)")re");
  static const std::regex literal(R"re("([^"\\]*)")re");
  const std::filesystem::path root = ONDREL_SOURCE_DIR;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto& path = entry.path();
    const std::string file = path.lexically_relative(root).string();
    if (!entry.is_regular_file() || file.starts_with("testing/") ||
        (path.extension() != ".cpp" && path.extension() != ".h") ||
        path.stem().string().ends_with("_test") || path.stem().string().ends_with("TestSupport")) {
      continue;
    }
    std::ifstream in(path);
    const std::string text = withoutCommentLines(in);
    // The patterns are slow to search: only in files that could hold a name.
    if (text.find("ymbol") == std::string::npos && text.find("ystemImage") == std::string::npos) {
      continue;
    }
    auto add = [&](const std::regex& pattern, const std::string& in) {
      for (std::sregex_iterator it(in.begin(), in.end(), pattern), end; it != end; ++it) {
        names.try_emplace((*it)[1].str(), file);
      }
    };
    add(marked, text);
    add(field, text);
    // The argument of each call, to its closing parenthesis, literals skipped whole.
    for (std::size_t at = text.find("SystemImage("); at != std::string::npos;
         at = text.find("SystemImage(", at + 1)) {
      std::size_t end = at + 12;
      for (int depth = 1; end < text.size() && depth > 0; ++end) {
        if (text[end] == '"') {
          end = text.find('"', end + 1);
          if (end == std::string::npos) break;
        } else if (text[end] == '(') {
          ++depth;
        } else if (text[end] == ')') {
          --depth;
        }
      }
      if (end == std::string::npos) break;
      add(literal, text.substr(at + 12, end - at - 13));
    }
  }
  return names;
}

TEST(ScreenSymbolsTest, EverySymbolNameTheProgramWritesHasADrawing) {
  const auto names = symbolNamesInSources();
  // Each way a name is written is found: straight into SystemImage, a marked table entry, a
  // marked helper argument, a field.
  for (const char* known : {"xmark", "bold", "tablecells", "hand.wave", "stop.fill", "note.text"}) {
    EXPECT_TRUE(names.contains(known)) << known;
  }
  for (const auto& [name, file] : names) {
    EXPECT_TRUE(symbolDrawingFile(name).has_value())
        << "\"" << name << "\" (" << file << ") has no drawing in ScreenSymbols.cpp";
  }
}

// Every colour name the program's sources write (`Color::named("…")`)
// reaches the page as a CSS colour in both appearances: an unknown name draws nothing at all.
TEST(ScreenSymbolsTest, EveryColourNameTheProgramWritesReachesThePage) {
  static const std::regex named(R"re(\bColor::named\("([^"]*)"\))re");
  const std::filesystem::path root = ONDREL_SOURCE_DIR;
  std::map<std::string, std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto& path = entry.path();
    const std::string file = path.lexically_relative(root).string();
    if (!entry.is_regular_file() || file.starts_with("testing/") ||
        (path.extension() != ".cpp" && path.extension() != ".h") ||
        path.stem().string().ends_with("_test")) {
      continue;
    }
    std::ifstream in(path);
    const std::string text = withoutCommentLines(in);
    if (text.find("::named(\"") == std::string::npos) continue;
    for (std::sregex_iterator it(text.begin(), text.end(), named), end; it != end; ++it) {
      names.try_emplace((*it)[1].str(), file);
    }
  }
  EXPECT_TRUE(names.contains("controlBackgroundColor"));
  for (const auto& [name, file] : names) {
    for (bool dark : {false, true}) {
      EXPECT_TRUE(cssColor(ui::Color::named(name), dark).has_value())
          << "\"" << name << "\" (" << file << ") has no colour in ScreenSceneJSON.cpp";
    }
  }
}

// A gradient is drawn along its line between its unit points in the box it fills, each stop in
// its own opacity times the style's, at its location; stops of colours the page must not receive
// are left out.
TEST(ScreenSymbolsTest, GradientsAreDrawnAlongTheirLineWithEachStopsOpacity) {
  using ui::Gradient;
  using ui::UnitPoint;
  struct Case {
    ui::ShapeStyle style;
    Size box;
    bool dark;
    std::optional<std::string> css;
  } cases[] = {
      {Gradient::linear({"clear@0", "white:0.5@0.25", "clear@1"}, UnitPoint::leading(),
                        UnitPoint::trailing())
           .withOpacity(0.5),
       {52, 34},
       false,
       "linear-gradient(90.00deg,transparent 0.00%,rgba(255,255,255,0.250) 25.00%,transparent "
       "100.00%)"},
      {Gradient::linear({"#FF9F0A", "#FF6A00"}, UnitPoint::top(), UnitPoint::bottom()),
       {100, 40},
       false,
       "linear-gradient(180.00deg,#FF9F0A 0.00%,#FF6A00 100.00%)"},
      {Gradient::linear({"black", "clear"}, {0.25, 0.5}, {0.75, 0.5}),
       {100, 10},
       false,
       "linear-gradient(90.00deg,#000000 25.00%,transparent 75.00%)"},
      {Gradient::linear({"red", "blue"}, {0, 0}, {1, 1}),
       {200, 100},
       true,
       "linear-gradient(116.57deg,#ff453a 0.00%,#0a84ff 100.00%)"},
      {Gradient::linear({"nonsense", "url(x)"}, UnitPoint::top(), UnitPoint::bottom()),
       {10, 10},
       false,
       std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cssColor(c.style, c.dark, c.box), c.css) << c.style.stops.front();
}

TEST(ScreenSymbolsTest, EveryDrawingIsASymbolicIconOfTheTheme) {
  std::set<std::string_view> seen;
  for (const auto& drawing : symbolDrawings()) {
    EXPECT_TRUE(seen.insert(drawing.name).second) << drawing.name;
    const auto file = kIconFolder / std::string(drawing.file);
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << drawing.name << ": " << file;
    EXPECT_TRUE(std::string(drawing.file).ends_with("-symbolic.svg")) << drawing.file;
  }
  EXPECT_EQ(symbolDrawingFile("bold"), "actions/format-text-bold-symbolic.svg");
  EXPECT_FALSE(symbolDrawingFile("no.such.symbol"));
}

TEST(ScreenSymbolsTest, TheServerGivesSymbolsAndFontsOnlyByTheirTablesAndOnlyWithTheToken) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto server = ScreenServer::start({.token = kSymbolsToken});
  ASSERT_TRUE(server) << server.error();
  httplib::Client client("127.0.0.1", (*server)->port());
  const std::string t = std::string("?token=") + kSymbolsToken;
  struct Case {
    std::string path;
    int status;
    std::string type;
  };
  const Case cases[] = {
      {"/symbols/bold.svg" + t, 200, "image/svg+xml"},
      {"/symbols/doc.on.doc.svg" + t, 200, "image/svg+xml"},
      {"/symbols/bold.svg", 403, ""},
      {"/symbols/no.such.symbol.svg" + t, 404, ""},
      {"/symbols/..%2F..%2Findex.theme.svg" + t, 404, ""},
      {"/fonts.css" + t, 200, "text/css; charset=utf-8"},
      {"/fonts/0.ttf" + t, 200, "font/ttf"},
      {"/fonts/0.ttf", 403, ""},
      {"/fonts/8.ttc" + t, 200, "font/collection"},
      {"/fonts/8.ttf" + t, 404, ""},
      {"/fonts/99.ttf" + t, 404, ""},
  };
  for (const auto& c : cases) {
    auto response = client.Get(c.path);
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(response->status, c.status) << c.path;
    if (c.status == 200) EXPECT_EQ(response->get_header_value("Content-Type"), c.type) << c.path;
  }
  auto svg = client.Get("/symbols/bold.svg" + t);
  EXPECT_NE(svg->body.find("<svg"), std::string::npos);
  // The style sheet names every face once, each with this run's token.
  auto css = client.Get("/fonts.css" + t)->body;
  for (std::size_t i = 0; i < ui::kFontFaces.size(); ++i) {
    std::string url = "/fonts/" + std::to_string(i) + ".tt";
    EXPECT_NE(css.find(url), std::string::npos) << url;
  }
  EXPECT_NE(css.find("\"Ondrel CJK\""), std::string::npos);
  // The Latin faces leave the pictographs to the emoji face, as the measurement does.
  EXPECT_NE(css.find("unicode-range: U+0-1F2FF, U+1FB00-10FFFF;"), std::string::npos);
  EXPECT_NE(css.find(std::string("?token=") + kSymbolsToken), std::string::npos);
  // A font goes out as its file holds it (sent in pieces as they are read), whole or a range.
  const auto fontFile = [](std::size_t index) {
    return *Files::readAll(std::filesystem::path(ui::kFontFaces[index].file));
  };
  EXPECT_EQ(client.Get("/fonts/0.ttf" + t)->body, fontFile(0));
  auto range = client.Get("/fonts/8.ttc" + t, {{"Range", "bytes=70000-200000"}});
  ASSERT_TRUE(range);
  EXPECT_EQ(range->status, 206);
  EXPECT_EQ(range->body, fontFile(8).substr(70000, 130001));
}

}  // namespace
}  // namespace ondrel::platform::screen
