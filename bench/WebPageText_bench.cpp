// Text extraction from a large page (a 2 MB article with navigation, scripts and markup).
#include <benchmark/benchmark.h>

#include <string>

#include "web/HTMLContent.h"

namespace {

// Generates an HTML article of at least the wanted size and times the extraction of its text. The
// page is built once outside the timed loop, and throughput is reported from its real length.
std::string generatedPage(std::size_t targetBytes) {
  std::string page =
      "<!doctype html><html><head><title>A long article</title><style>p{margin:0}</style>"
      "<script>var a = '<p>not text</p>';</script></head><body><nav><a href=/>Home</a></nav>";
  std::size_t i = 0;
  // Size is checked before a whole section is added, so the page ends somewhat above the target,
  // and the footer comes on top.
  while (page.size() < targetBytes) {
    page += "<div class=\"section\"><h2>Section " + std::to_string(i) + "</h2><p>Some words of ";
    page += "the article, with <a href=\"/link\">a link</a>, <b>bold</b> text &amp; entities, ";
    page += "caf\xC3\xA9 included.</p><ul><li>One item</li><li>Another item</li></ul></div>\n";
    // The increment comes first, so a script and a comment follow sections 19, 39 and so on.
    if (++i % 20 == 0) page += "<script>console.log('x')</script><!-- comment -->";
  }
  return page + "<footer>Footer</footer></body></html>";
}

void BM_StrippedPageText(benchmark::State& state) {
  const std::string page = generatedPage(2 * 1024 * 1024);
  for (auto _ : state) {
    auto text = ondrel::strippedHTMLText(page, ondrel::pageTextElementNames());
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_StrippedPageText)->Unit(benchmark::kMillisecond);

}  // namespace
