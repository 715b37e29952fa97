// The address policy judging 1,000,000 resolved addresses (IPv4 and IPv6 text, as the resolver
// writes them).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "web/PublicAddressPolicy.h"

namespace {

std::vector<std::string> generatedAddresses(std::size_t count) {
  std::vector<std::string> addresses;
  addresses.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The product is cut to its low 32 bits; as the multiplier is odd, different indexes below
    // 2^32 keep different values.
    unsigned v = static_cast<unsigned>(i * 2654435761u);
    if (i % 4 == 3) {
      char text[64];
      std::snprintf(text, sizeof text, "2001:%x:%x::%x", (v >> 16) & 0xffff, v & 0xffff,
                    static_cast<unsigned>(i & 0xffff));
      addresses.emplace_back(text);
    } else {
      addresses.push_back(std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." +
                          std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255));
    }
  }
  return addresses;
}

void BM_JudgeMillionAddresses(benchmark::State& state) {
  const auto addresses = generatedAddresses(1000000);
  for (auto _ : state) {
    std::size_t publicCount = 0;
    for (const auto& address : addresses) publicCount += ondrel::isPublicAddress(address) ? 1 : 0;
    // Keeps the count in use, so the compiler cannot drop the judging loop.
    benchmark::DoNotOptimize(publicCount);
  }
}
BENCHMARK(BM_JudgeMillionAddresses)->Unit(benchmark::kMillisecond);

}  // namespace
