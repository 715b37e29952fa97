// Throughput of the server-sent-events reader on a large streamed answer.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ai/core/wire/SSEParser.h"

namespace {

// Whole events are added until the target is passed; the 256 spare bytes hold the last event and a
// keep-alive, so the string never reallocates.
std::string generatedStream(std::size_t targetBytes) {
  std::string out;
  out.reserve(targetBytes + 256);
  std::size_t i = 0;
  while (out.size() < targetBytes) {
    out += "event: response.output_text.delta\n";
    out += "data: {\"type\":\"response.output_text.delta\",\"item_id\":\"msg_";
    out += std::to_string(i++);
    out += "\",\"delta\":\"Some streamed words of an answer, caf\xC3\xA9 included.\"}\n\n";
    // A line starting with a colon is a comment in server-sent events, so it adds parsing work but
    // no event.
    if (i % 50 == 0) out += ": keep-alive\n\n";
  }
  return out;
}

void BM_SSEParse(benchmark::State& state) {
  const std::string stream = generatedStream(8 * 1024 * 1024);
  const auto readSize = static_cast<std::size_t>(state.range(0));
  std::vector<ondrel::SSEEvent> events;
  for (auto _ : state) {
    // A new parser for each pass, so no state carries over from the previous one.
    ondrel::SSEParser parser;
    std::size_t count = 0;
    for (std::size_t offset = 0; offset < stream.size(); offset += readSize) {
      // Reads are cut at fixed sizes, so a piece may end inside a line; substr shortens the last.
      parser.consume(std::string_view(stream).substr(offset, readSize), events);
      count += events.size();
      events.clear();
    }
    parser.endOfInput(events);
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_SSEParse)->Arg(1024)->Arg(16 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace
