#pragma once
// The note body the note benchmarks share: about 1 MB of HTML holding 20 embedded images (about
// 30 KiB each) and formatted text, tables and lists between them.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Crypto.h"

namespace ondrel::bench {

inline std::string noteHTML() {
  std::string html = "<div><h1>Quarterly plan</h1></div>";
  const std::vector<std::uint8_t> image(30 * 1024, 0xA7);
  const std::string payload = ondrel::platform::base64Encode(image);
  int paragraph = 0;
  for (int i = 0; i < 20; ++i) {
    html += "<div><img src=\"data:image/png;base64," + payload + "\"><br></div>";
    while (html.size() < static_cast<std::size_t>(i + 1) * 52'000) {
      const std::string n = std::to_string(paragraph++);
      html +=
          "<div>Paragraph " + n +
          " with <b>bold</b>, <i>italic</i> and a "
          "<a href=\"https://example.com/" +
          n +
          "\">link</a> &amp; an entity&nbsp;here.</div>"
          "<ul><li>first item</li><li>second item</li></ul>"
          "<table><tr><td>Q1</td><td>&lt;10</td></tr><tr><td>Q2</td><td>12<br>13</td></tr></table>";
    }
  }
  return html;
}

}  // namespace ondrel::bench
