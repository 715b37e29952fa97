// Markdown from untrusted answers: parsing and rendering must never crash, must stay bounded on
// deep nesting, and parsing a growing text piece by piece must give what a whole parse gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ui/markdown/MarkdownView.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ondrel::ui::markdown;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (size > 0 && (data[0] & 1)) {
    // Random bytes rarely spell Markdown: map them onto its punctuation and a few letters.
    static const char alphabet[] = "#*_`~$\\[]()!<>|-+:.1 \n\n\tax^";
    for (auto& c : text) c = alphabet[static_cast<unsigned char>(c) % (sizeof(alphabet) - 1)];
  }
  if (size > 1 && data[0] == 'D') {
    // Deep nesting: the second byte repeated many times around a word.
    text = std::string(20000, static_cast<char>(data[1])) + "x" + text;
  }
  Document whole = parse(text);
  ondrel::ui::Node view = render(whole, Configuration{});
  (void)view;
  // A few growing prefixes, cut where the last byte says, then the whole text.
  IncrementalParser parser;
  std::size_t cut = size == 0 ? 0 : data[size - 1] % 7;
  for (std::size_t k = 1; k <= 3; ++k) parser.parse(text.substr(0, text.size() * k / 4 + cut));
  if (*parser.parse(text) != whole) std::abort();
  return 0;
}
