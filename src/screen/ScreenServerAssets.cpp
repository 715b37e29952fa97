#include "screen/internal/ScreenServerAssets.h"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <system_error>

#include "platform/Files.h"
#include "screen/ScreenSymbols.h"
#include "ui/FontFaces.h"

namespace ondrel::platform::screen::internal {

namespace {

// Symbols and fonts never change while the program runs, and the token is in their URL: the
// page may keep them for the run instead of fetching a font file at every load.
void allowCaching(httplib::Response& response) {
  response.headers.erase("Cache-Control");
  response.set_header("Cache-Control", "private, max-age=86400");
}

std::string_view extension(std::string_view file) { return file.ends_with(".ttc") ? "ttc" : "ttf"; }

}  // namespace

void serveSymbols(httplib::Server& http, std::filesystem::path iconFolder) {
  http.Get(R"(/symbols/([a-z0-9.]{1,80})\.svg)",
           [folder = std::move(iconFolder)](const httplib::Request& request,
                                            httplib::Response& response) {
             auto file = symbolDrawingFile(std::string(request.matches[1]));
             if (!file) {
               response.status = 404;
               return;
             }
             auto svg = Files::readAll(folder / std::string(*file));
             if (!svg) {
               response.status = 404;
               return;
             }
             allowCaching(response);
             response.set_content(*svg, "image/svg+xml");
           });
}

void serveFonts(httplib::Server& http, std::string token) {
  http.Get("/fonts.css", [token](const httplib::Request&, httplib::Response& response) {
    std::string css;
    for (std::size_t i = 0; i < ui::kFontFaces.size(); ++i) {
      const auto& face = ui::kFontFaces[i];
      css += "@font-face { font-family: \"" + std::string(face.cssFamily) + "\"; src: url(/fonts/" +
             std::to_string(i) + "." + std::string(extension(face.file)) + "?token=" + token +
             "); font-weight: " + (face.bold ? "700" : "400") +
             "; font-style: " + (face.italic ? "italic" : "normal") + "; font-display: block;" +
             (face.family == ui::FontFaceFamily::text || face.family == ui::FontFaceFamily::mono
                  ? " unicode-range: " + std::string(ui::kLatinFaceRange) + ";"
                  : std::string()) +
             " }\n";
    }
    response.set_content(css, "text/css; charset=utf-8");
  });
  http.Get(R"(/fonts/([0-9]{1,2})\.(ttf|ttc))", [](const httplib::Request& request,
                                                   httplib::Response& response) {
    std::size_t index = std::stoul(std::string(request.matches[1]));
    if (index >= ui::kFontFaces.size() ||
        extension(ui::kFontFaces[index].file) != request.matches[2].str()) {
      response.status = 404;
      return;
    }
    // Sent in pieces read as they go out: the CJK collections are 20 MB each, and a file read
    // whole (then copied into the answer) left the program twice its size larger for the rest of
    // the run, the allocator keeping what was freed.
    const std::filesystem::path path(ui::kFontFaces[index].file);
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (error || !*file) {
      response.status = 404;
      return;
    }
    allowCaching(response);
    response.set_content_provider(
        static_cast<std::size_t>(size),
        request.matches[2].str() == "ttc" ? "font/collection" : "font/ttf",
        [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          std::array<char, 64 * 1024> piece;
          file->clear();
          file->seekg(static_cast<std::streamoff>(offset));
          file->read(piece.data(), static_cast<std::streamsize>(std::min(length, piece.size())));
          const std::streamsize read = file->gcount();
          return read > 0 && sink.write(piece.data(), static_cast<std::size_t>(read));
        });
  });
}

}  // namespace ondrel::platform::screen::internal
