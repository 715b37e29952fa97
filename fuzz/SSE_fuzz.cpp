// Server-sent events from untrusted bytes: feeding them in any split must never crash and must
// give the same events as one whole read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "ai/core/wire/SSEParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ondrel::SSEParser whole;
  std::vector<ondrel::SSEEvent> expected;
  whole.consume(bytes, expected);
  whole.endOfInput(expected);

  // The first byte chooses where the reads are split.
  std::size_t step = size == 0 ? 1 : (data[0] % 7) + 1;
  ondrel::SSEParser pieces;
  std::vector<ondrel::SSEEvent> events;
  for (std::size_t offset = 0; offset < size; offset += step) {
    pieces.consume(bytes.substr(offset, step), events);
  }
  pieces.endOfInput(events);
  if (events != expected) std::abort();
  return 0;
}
