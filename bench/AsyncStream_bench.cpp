// Events per second through an AsyncStream consumed by a task on the main executor.
#include <benchmark/benchmark.h>

#include <thread>

#include "platform/async/AsyncStream.h"
#include "platform/async/TestEnvironment.h"

namespace {

using namespace ondrel::platform;

Task<long> consume(AsyncStream<int> stream) {
  long sum = 0;
  while (auto value = co_await stream.next()) sum += *value;
  co_return sum;
}

// The producer runs on another thread, as a provider's network task does.
void BM_StreamFromBackgroundToMain(benchmark::State& state) {
  const int events = static_cast<int>(state.range(0));
  TestEnvironment env;
  for (auto _ : state) {
    auto [stream, continuation] = makeStream<int>();
    auto consumer = consume(std::move(stream));
    std::thread producer([c = std::move(continuation), events] {
      for (int i = 0; i < events; ++i) c.yield(i);
      c.finish();
    });
    benchmark::DoNotOptimize(env.wait(consumer, std::chrono::seconds(60)));
    producer.join();
  }
  state.SetItemsProcessed(state.iterations() * events);
}
BENCHMARK(BM_StreamFromBackgroundToMain)->Arg(100000)->Unit(benchmark::kMillisecond);

// Producer and consumer both on the main executor: the cost of the stream itself.
void BM_StreamOnMain(benchmark::State& state) {
  const int events = static_cast<int>(state.range(0));
  TestEnvironment env;
  for (auto _ : state) {
    auto [stream, continuation] = makeStream<int>();
    auto consumer = consume(std::move(stream));
    env.runUntilIdle();
    for (int i = 0; i < events; ++i) {
      continuation.yield(i);
      env.mainExecutor().runPending();
    }
    continuation.finish();
    benchmark::DoNotOptimize(env.wait(consumer));
  }
  state.SetItemsProcessed(state.iterations() * events);
}
BENCHMARK(BM_StreamOnMain)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
