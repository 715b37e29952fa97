// Hostile Markdown: texts whose lines the parser joins into one paragraph of far more emphasis and
// link delimiters than its inline parser takes in linear time, each at 256 KiB, 1 MiB and 4 MiB.
// Shapes: lines starting `|` (no delimiter row makes them a table), lines starting `> |`, a
// paragraph line followed by lines starting `2.` (which cannot interrupt it), and lines mixing
// emphasis and links. "Parse" is the text parsed; "Show" is it parsed, built into views and laid
// out at a panel's width in a hosting view, as a finished answer is shown. "bytes_per_second"
// should not fall with the size. "Stream" is 256 KiB of it parsed after every delta of 1 KiB.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/async/TestEnvironment.h"
#include "ui/HostingView.h"
#include "ui/View.h"
#include "ui/markdown/MarkdownDocument.h"
#include "ui/markdown/MarkdownView.h"

namespace {

using namespace ondrel;
using namespace ondrel::ui;

const std::string kUnit = "**ipsum** [link](https://example.com) ";

std::string linesOf(std::string_view head, std::string_view line, std::size_t length) {
  std::string text(head);
  text.reserve(length + line.size());
  while (text.size() < length) text += line;
  return text;
}

// Lines of about 300 characters, as the probe that found the stall sent them.
std::string hostileShape(int shape, std::size_t length) {
  std::string units;
  while (units.size() < 300) units += kUnit;
  switch (shape) {
    case 0:
      return linesOf("", "|" + units + "\n", length);
    case 1:
      return linesOf("", "> |" + units + "\n", length);
    case 2:
      return linesOf("Paragraph\n", "2. " + units + "\n", length);
    default:
      return linesOf("", "*a [b](c) _d_ " + units + "\n", length);
  }
}

const char* const kShapeNames[] = {"pipeLines", "quotedPipeLines", "paragraphThenNumbered",
                                   "emphasisAndLinks"};

void BM_ParseHostileShape(benchmark::State& state) {
  const std::string text =
      hostileShape(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(markdown::parse(text));
  state.SetLabel(kShapeNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ShowHostileShape(benchmark::State& state) {
  platform::TestEnvironment env;
  const std::string text =
      hostileShape(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    auto document = std::make_shared<const markdown::Document>(markdown::parse(text));
    auto host = std::make_shared<HostingView>(std::make_shared<FunctionView>(
        [document](ViewContext&) { return markdown::MarkdownText(document); }));
    host->setFrameSize({600, 800});
    benchmark::DoNotOptimize(host->tree());
  }
  state.SetLabel(kShapeNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The shape streamed in deltas of 1 KiB, each text so far parsed as a streamed answer is: the
// whole cost of parsing along the stream. Argument: the shape; 256 KiB of it.
void BM_StreamHostileShape(benchmark::State& state) {
  const std::string text = hostileShape(static_cast<int>(state.range(0)), 256 << 10);
  for (auto _ : state) {
    markdown::IncrementalParser parser;
    for (std::size_t n = 1024; n < text.size() + 1024; n += 1024)
      benchmark::DoNotOptimize(parser.parse(text.substr(0, n)));
  }
  state.SetLabel(kShapeNames[state.range(0)]);
}
BENCHMARK(BM_StreamHostileShape)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void shapesAndSizes(benchmark::internal::Benchmark* b) {
  for (int shape = 0; shape < 4; ++shape)
    for (std::int64_t size : {256 << 10, 1 << 20, 4 << 20}) b->Args({shape, size});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ParseHostileShape)->Apply(shapesAndSizes);
BENCHMARK(BM_ShowHostileShape)->Apply(shapesAndSizes);

}  // namespace
