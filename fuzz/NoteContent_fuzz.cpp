// The note content parser on arbitrary HTML, with and without the Markdown cleanup: never fails,
// and every pass stays one walk, so even hostile bodies finish quickly.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "notes/content/NoteContentParser.h"
#include "platform/Logger.h"

// Runs each input through the note parser in two forms. The raw bytes are parsed without and with
// cleanup and also go to the Markdown cleaner directly. Then every byte selects a fixed fragment,
// and the joined fragments are parsed with cleanup on. Only the image count of the raw parses is
// checked; anything else has to show itself as a crash, a sanitizer report or a timeout.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A static initializer runs once per process, so the log level is set on the first input and not
  // again for each of the many that follow.
  static const bool quiet = [] {
    ondrel::platform::Logger::setMinimumLevel(ondrel::platform::LogLevel::error);
    return true;
  }();
  (void)quiet;
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  for (const bool cleanup : {false, true}) {
    const auto result = ondrel::NoteContentParser::parse(html, cleanup);
    // Trapping ends the process, which makes the fuzzer report an exceeded image limit like a
    // crash and keep the input that caused it.
    if (result.images.size() > ondrel::NoteContentParser::kMaximumImageCount) __builtin_trap();
  }
  (void)ondrel::NoteContentParser::cleanMarkdown(html);

  // The same bytes read as a sequence of note HTML pieces, so that nested and unclosed tables,
  // fences, lists and data URLs come up far more often than in raw bytes.
  static constexpr std::string_view kPieces[] = {"<table>",
                                                 "</table>",
                                                 "<tr>",
                                                 "</tr>",
                                                 "<td>",
                                                 "</td>",
                                                 "<th>",
                                                 "<br>",
                                                 "<pre>",
                                                 "</pre>",
                                                 "<code>",
                                                 "</code>",
                                                 "<ul>",
                                                 "<ol>",
                                                 "<li>",
                                                 "</li>",
                                                 "</ul>",
                                                 "<h1>",
                                                 "</h1>",
                                                 "<b>",
                                                 "**",
                                                 "```",
                                                 "~~~",
                                                 "# ",
                                                 "&lt;",
                                                 "&gt;",
                                                 "&amp;",
                                                 "&#x41;",
                                                 "&#55296;",
                                                 "\n",
                                                 "|",
                                                 "<img src=\"data:image/png;base64,",
                                                 "<img src='",
                                                 "QUJD",
                                                 "\"",
                                                 "'",
                                                 ">",
                                                 "<",
                                                 "<input type=checkbox checked>",
                                                 "\xC2\xA0",
                                                 "\xEF\xBF\xBC",
                                                 " ",
                                                 "text",
                                                 "<div>",
                                                 "</div>"};
  std::string pieces;
  // The modulo makes every byte value a valid index into the 45 fragments: 0 and 45 both give
  // "<table>". Bytes 0, 2, 4, 42 spell an unclosed table cell holding "text", and 31, 33, 34, 36 a
  // complete image tag with a data URL. The longest fragment has 32 characters, so the built text
  // stays within 32 times the input size.
  for (std::size_t i = 0; i < size; ++i) pieces += kPieces[data[i] % std::size(kPieces)];
  (void)ondrel::NoteContentParser::parse(pieces, true);
  return 0;
}
