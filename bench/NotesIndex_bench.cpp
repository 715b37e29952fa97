// The notes index over generated stores of 1,000, 10,000 and 100,000 notes (the argument): reading
// the snapshot, and one quick-open search keystroke against the cached snapshot with decoded
// bodies. "notesPerSecond" shows whether the cost stays linear in the library's size.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <random>
#include <system_error>

#include "NotesLibraryBenchSupport.h"
#include "notes/NotesQuickOpenService.h"
#include "notes/NotesSearchRanking.h"
#include "platform/Files.h"
#include "platform/async/TestEnvironment.h"
#include "testing/NoteStoreBuilder.h"

namespace {

using namespace ondrel;
using bench::store;
using testing::NoteStoreBuilder;

// 1,000, 10,000 and 100,000 notes; the keystroke waits for other threads, so real time counts.
void librarySizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->UseRealTime()->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
}

// The benchmark's store, made on first use.
int storeFor(const benchmark::State& state) {
  const int notes = static_cast<int>(state.range(0));
  store(notes);
  return notes;
}

void countNotes(benchmark::State& state) {
  state.counters["notesPerSecond"] = benchmark::Counter(
      static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}

std::shared_ptr<NotesQuickOpenService> makeService(int notes) {
  const auto grant = store(notes).grant;
  return NotesQuickOpenService::create(
      NotesQuickOpenService::defaultReadDatabase([grant] { return std::optional(grant); }),
      [grant] { return std::optional(grant); });
}

void BM_NotesIndexSnapshot(benchmark::State& state) {
  const int notes = storeFor(state);
  platform::TestEnvironment env;
  auto service = makeService(notes);
  for (auto _ : state) {
    auto snapshot = env.wait(service->loadSnapshot(true), std::chrono::seconds(60));
    benchmark::DoNotOptimize(snapshot);
  }
  countNotes(state);
}
BENCHMARK(BM_NotesIndexSnapshot)->Apply(librarySizes);

void BM_NotesIndexSnapshotDecodingAllBodies(benchmark::State& state) {
  const int notes = storeFor(state);
  platform::TestEnvironment env;
  for (auto _ : state) {
    auto service = makeService(notes);  // empty text cache: every body is decoded
    auto snapshot =
        env.wait(service->snapshotForSearch(true, true, std::nullopt), std::chrono::seconds(60));
    benchmark::DoNotOptimize(snapshot);
    // The running program keeps its one index; freeing this one is no part of the read.
    state.PauseTiming();
    snapshot.reset();
    service.reset();
    state.ResumeTiming();
  }
  countNotes(state);
}
BENCHMARK(BM_NotesIndexSnapshotDecodingAllBodies)->Apply(librarySizes);

void BM_NotesSearchKeystroke(benchmark::State& state) {
  const int notes = storeFor(state);
  platform::TestEnvironment env;
  auto service = makeService(notes);
  env.wait(service->snapshotForSearch(false, true, std::nullopt), std::chrono::seconds(60));
  const std::vector<std::string> keystrokes = {"r", "ro", "roa", "road", "roadm", "roadmap q"};
  std::size_t i = 0;
  for (auto _ : state) {
    auto results = env.wait(
        service->search(keystrokes[i++ % keystrokes.size()], 50, false, false, std::nullopt));
    benchmark::DoNotOptimize(results);
  }
  countNotes(state);
}
BENCHMARK(BM_NotesSearchKeystroke)->Apply(librarySizes);

}  // namespace

namespace {

void BM_NotesRankingOnly(benchmark::State& state) {
  const int notes = storeFor(state);
  platform::TestEnvironment env;
  auto service = makeService(notes);
  const auto snapshot =
      env.wait(service->snapshotForSearch(false, true, std::nullopt), std::chrono::seconds(60));
  const std::vector<std::string> keystrokes = {"r", "ro", "roa", "road", "roadm", "roadmap q"};
  std::size_t i = 0;
  for (auto _ : state) {
    auto results = rankedResults(keystrokes[i++ % keystrokes.size()], snapshot->notes,
                                 snapshot->folders, 50, false);
    benchmark::DoNotOptimize(results);
  }
  countNotes(state);
}
BENCHMARK(BM_NotesRankingOnly)->Apply(librarySizes);

}  // namespace
