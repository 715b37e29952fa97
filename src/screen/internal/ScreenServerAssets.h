#pragma once
// The screen server's routes for what the page draws with besides its own files: the system
// symbols (ScreenSymbols) and the font files (ui::kFontFaces) with the style sheet that declares
// them. Every route only names entries of those tables, never a path, and answers 404 for a
// name without an entry or a file that cannot be read. The token check happens before routing.
//
//   GET /symbols/NAME.svg?token=…   the symbol's SVG
//   GET /fonts.css?token=…          @font-face rules for every face, with this run's token
//   GET /fonts/N.ttf?token=…        (or .ttc) the font file of face N
#include <filesystem>
#include <string>

namespace httplib {
class Server;
}

namespace ondrel::platform::screen::internal {

void serveSymbols(httplib::Server& http, std::filesystem::path iconFolder);
void serveFonts(httplib::Server& http, std::string token);

}  // namespace ondrel::platform::screen::internal
