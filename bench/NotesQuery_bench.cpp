// The notes query tool over generated libraries of 10,000 and 100,000 notes (the argument), one
// call each through the query service as the program builds it: a word nearly every note holds
// (candidates, then count), and a query no note matches. The store does not change between calls,
// as while a model asks several questions in a row.
#include <benchmark/benchmark.h>

#include "NotesLibraryBenchSupport.h"
#include "notes/NotesQueryService.h"
#include "platform/async/TestEnvironment.h"

namespace {

using namespace ondrel;

void librarySizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->UseRealTime()->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
}

std::shared_ptr<NotesQueryService> makeService(int notes) {
  const auto grant = bench::store(notes).grant;
  auto source = [grant] { return std::optional(grant); };
#if __has_include("notes/NotesStoreWatch.h")
  auto index = NotesQuickOpenService::create(NotesQuickOpenService::defaultReadDatabase(source),
                                             source, std::make_shared<NotesStoreWatch>());
#else
  auto index =
      NotesQuickOpenService::create(NotesQuickOpenService::defaultReadDatabase(source), source);
#endif
  return std::make_shared<NotesQueryService>(index);
}

void runQuery(benchmark::State& state, NotesQuery query) {
  const int notes = static_cast<int>(state.range(0));
  bench::store(notes);
  platform::TestEnvironment env;
  auto service = makeService(notes);
  // The first call reads the library (and builds what the search keeps); later calls are timed.
  env.wait(service->query(query), std::chrono::seconds(300));
  for (auto _ : state) {
    auto result = env.wait(service->query(query), std::chrono::seconds(300));
    benchmark::DoNotOptimize(result);
  }
}

void BM_NotesQueryCandidates(benchmark::State& state) {
  runQuery(state, {.text = "roadmap", .mode = NotesQuery::Mode::candidates, .limit = 10});
}
BENCHMARK(BM_NotesQueryCandidates)->Apply(librarySizes);

void BM_NotesQueryCount(benchmark::State& state) {
  runQuery(state, {.text = "roadmap", .mode = NotesQuery::Mode::count});
}
BENCHMARK(BM_NotesQueryCount)->Apply(librarySizes);

void BM_NotesQueryNoMatch(benchmark::State& state) {
  runQuery(state, {.text = "zebra crossing", .mode = NotesQuery::Mode::candidates, .limit = 10});
}
BENCHMARK(BM_NotesQueryNoMatch)->Apply(librarySizes);

}  // namespace
