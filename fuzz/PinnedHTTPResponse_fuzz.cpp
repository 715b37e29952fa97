// Responses of the pinned client from untrusted bytes, received in any split: the head scan, the
// head parser and the chunked decoder either give a response or the typed error, never a crash,
// and the incremental scan agrees with parsing the whole response.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/HttpError.h"
#include "web/PinnedPublicHTTPClient.h"

using ondrel::PinnedPublicHTTPClient;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t step = size == 0 ? 1 : (data[0] % 13) + 1;
  PinnedPublicHTTPClient::ResponseHeadAccumulator accumulator;
  std::string received;
  bool immediate = false;
  try {
    for (std::size_t offset = 0; offset < size && !immediate; offset += step) {
      received.append(bytes.substr(offset, step));
      immediate = accumulator.consume(received).has_value();
    }
  } catch (const ondrel::platform::HttpError& error) {
    if (error.code != ondrel::platform::URLErrorCode::badServerResponse) std::abort();
    return 0;
  }
  for (bool truncated : {false, true}) {
    try {
      auto response = PinnedPublicHTTPClient::parseResponse(bytes, truncated);
      // A final head found by the whole parse was also found by the incremental scan.
      if (response.statusCode != 101 && !accumulator.reachedFinalResponse) std::abort();
      if (response.body.size() > size) std::abort();
    } catch (const ondrel::platform::HttpError& error) {
      if (error.code != ondrel::platform::URLErrorCode::badServerResponse) std::abort();
    }
  }
  return 0;
}
