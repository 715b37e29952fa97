// A backlinks generation from a generated store of 10,000 or 100,000 notes (the argument) with
// twice as many links (every note links to two others: one by a note-link attachment its body
// embeds, one by a link in its text): the first build, which decodes every body, and a rebuild of
// the unchanged store, which reuses every body's facts unread. Reports the time per build and the
// peak heap a build holds (C++ allocations plus SQLite's own high-water mark), the CPU time of all
// threads per build, and a checksum of the results, so that paired runs of two builds show the same
// generation. Then a rebuild as the program asks for one (every minute and at every forced
// lookup), through the store's watch, of a store that did not change. Last, the main thread's share
// of a rebuild committed through the index: the swap of the cached generation and whatever freeing
// of the replaced one stays on the main thread.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>

#include <map>
#include <memory>
#include <random>

#include "HeapCounting.h"
#include "notes/NotesDatabaseAccess.h"
#include "notes/backlinks/BacklinksIndex.h"
#include "notes/backlinks/BacklinksQuery.h"
#include "platform/FolderGrant.h"
#include "platform/async/TestEnvironment.h"
#include "testing/NoteStoreBuilder.h"
#include "testing/TemporaryDirectory.h"

namespace {

using namespace ondrel;
using testing::NoteStoreBuilder;

struct Store {
  testing::TemporaryDirectory directory;
  std::filesystem::path file;
};

std::string identifier(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", i);
  return text;
}

const Store& store(int notes) {
  static std::map<int, std::unique_ptr<Store>> made;
  auto& entry = made[notes];
  if (entry) return *entry;
  entry = [notes] {
    auto s = std::make_unique<Store>();
    s->file = s->directory.path() / "NoteStore.sqlite";
    NoteStoreBuilder builder;
    const auto account = builder.addAccount({"iCloud", "_owner"});
    const auto folder = builder.addFolder({"Notes", account});
    std::mt19937 rng(7);
    std::vector<std::int64_t> keys;
    for (int i = 0; i < notes; ++i) {
      const std::string attachment = "LINK-" + std::to_string(i);
      const std::string toAttached = identifier(static_cast<int>(rng() % notes));
      const std::string toLinked = identifier(static_cast<int>(rng() % notes));
      std::string text = "Note " + std::to_string(i) + "\n";
      for (int w = 0; w < 120; ++w) text += (w % 9 == 0) ? "plan " : "meeting notes ";
      const auto prefix = static_cast<std::int64_t>(text.size());
      text += "\xEF\xBF\xBC see also";
      platform::notes::NoteBody body{text, {}};
      body.runs.push_back({prefix, {}, false, {}, false, {}, {}});
      platform::notes::NoteBodyRun object;
      object.length = 1;
      object.attachmentIdentifier = attachment;
      body.runs.push_back(object);
      platform::notes::NoteBodyRun linked;
      linked.length = 9;
      linked.link = "applenotes:note/" + toLinked + "?ownerIdentifier=_owner";
      body.runs.push_back(linked);
      const auto key = builder.addNote({"Note " + std::to_string(i),
                                        folder,
                                        account,
                                        identifier(i),
                                        true,
                                        {},
                                        NoteStoreBuilder::encodeNoteBody(body)});
      builder.addAttachment({key,
                             attachment,
                             std::string(BacklinksQuery::kLinkTypeUTI),
                             {},
                             {},
                             0,
                             "applenotes:note/" + toAttached + "?ownerIdentifier=_owner"});
    }
    builder.write(s->file);
    return s;
  }();
  return *entry;
}

const BacklinksQuery::BodyDecoder& decoder() {
  static const BacklinksQuery::BodyDecoder d = [](NotesByteView bytes) {
    return NotesDatabaseAccess::backlinksBodyMetadata(bytes);
  };
  return d;
}

// On the connection the application's build reads through (read-only, owned by one thread, so
// without SQLite's per-call locking).
BacklinksQuery::BuildOutput build(int notes, const BacklinksGeneration* previous) {
  NotesDatabaseAccess::useDatabaseURL(store(notes).file);
  auto output = NotesDatabaseAccess::withDatabase(
      std::nullopt, [&](sqlite3* db) { return BacklinksQuery::build(db, previous, decoder()); });
  NotesDatabaseAccess::useDatabaseURL(std::nullopt);
  return std::move(*output);
}

// A digest of every result (targets, sources in their order, counts, coverage), so that paired
// runs of two builds show that both give the same generation.
double resultsChecksum(const BacklinksGeneration& generation) {
  std::uint32_t hash = 2166136261u;
  const auto mix = [&](std::string_view text) {
    for (const unsigned char c : text) hash = (hash ^ c) * 16777619u;
    hash = (hash ^ 0xFFu) * 16777619u;
  };
  const auto mixNumber = [&](std::int64_t value) { mix(std::to_string(value)); };
  const auto mixNote = [&](const BacklinkNoteMetadata& note) {
    mix(note.title);
    mix(note.folderPath);
    mix(note.deeplinkIdentifier);
  };
  for (const auto& [key, result] : generation.resultsByPrimaryKey) {
    mixNumber(key);
    mixNote(result.target);
    mixNumber(static_cast<std::int64_t>(result.coverage.value.index()));
    mixNumber(result.coverage.unverifiedSourceCount());
    for (const auto& source : result.sources) {
      mixNumber(source.sourceRowID);
      mix(source.sourceOwnerIdentifier.value_or("-"));
      mixNote(*source.source);
      mixNumber(source.occurrenceCount);
      mixNumber(source.isStale ? 1 : 0);
    }
  }
  // Six digits, all of which the console shows.
  return static_cast<double>(hash % 999983u);
}

void measure(benchmark::State& state, const BacklinksGeneration* previous) {
  std::size_t peak = 0;
  std::int64_t sources = 0;
  double checksum = 0;
  double cpuSeconds = 0;
  for (auto _ : state) {
    const std::size_t before = ondrel::bench::liveBytes.load();
    ondrel::bench::peakBytes = before;
    sqlite3_memory_highwater(1);
    timespec start{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    const auto output = build(static_cast<int>(state.range(0)), previous);
    timespec end{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
    cpuSeconds += static_cast<double>(end.tv_sec - start.tv_sec) +
                  static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
    peak = std::max(peak, ondrel::bench::peakBytes.load() - before +
                              static_cast<std::size_t>(sqlite3_memory_highwater(1)));
    sources = 0;
    for (const auto& [_, result] : output.generation.resultsByPrimaryKey)
      sources += static_cast<std::int64_t>(result.sources.size());
    benchmark::DoNotOptimize(output);
    state.PauseTiming();
    checksum = resultsChecksum(output.generation);
    state.ResumeTiming();
  }
  state.counters["peakHeapMB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  state.counters["sources"] = static_cast<double>(sources);
  state.counters["checksum"] = checksum;
  // The CPU time of every thread of the process during a build: the work done, however many cores
  // did it and however busy the machine is.
  state.counters["cpuMsAllThreads"] =
      benchmark::Counter(cpuSeconds * 1e3, benchmark::Counter::kAvgIterations);
}

void librarySizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
}

void BM_BacklinksGeneration(benchmark::State& state) {
  store(static_cast<int>(state.range(0)));
  measure(state, nullptr);
}
BENCHMARK(BM_BacklinksGeneration)->Apply(librarySizes);

void BM_BacklinksRebuildReusingEveryBody(benchmark::State& state) {
  const int notes = static_cast<int>(state.range(0));
  const auto first = build(notes, nullptr).generation;
  measure(state, &first);
}
BENCHMARK(BM_BacklinksRebuildReusingEveryBody)->Apply(librarySizes);

// The program's rebuild: through the grant and the watch it shares with the notes index (a build
// from before the watch reads the store again).
void BM_BacklinksRebuildOfUnchangedStore(benchmark::State& state) {
  using namespace std::chrono_literals;
  const int notes = static_cast<int>(state.range(0));
  const auto grant = *platform::FolderGrant::createBookmarkData(store(notes).directory.path());
  platform::TestEnvironment env;
#if __has_include("notes/NotesQueryLibrary.h")
  auto watch = std::make_shared<NotesStoreWatch>();
  const auto load = [&](std::shared_ptr<const BacklinksGeneration> previous) {
    return BacklinksQuery::loadGeneration(grant, std::move(previous), watch);
  };
#else
  const auto load = [&](std::shared_ptr<const BacklinksGeneration> previous) {
    return BacklinksQuery::loadGeneration(grant, std::move(previous));
  };
#endif
  std::shared_ptr<const BacklinksGeneration> previous = env.wait(load(nullptr), 300s);
  for (auto _ : state) {
    auto rebuilt = env.wait(load(previous), 300s);
    if (rebuilt) previous = std::move(rebuilt);  // none: the previous one still holds
  }
}
BENCHMARK(BM_BacklinksRebuildOfUnchangedStore)->Apply(librarySizes);

double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

// The loader hands over a ready copy of a generation, so that the time measured is the index's own
// on the main thread (the test thread drives the main executor): committing the rebuild, answering
// one lookup and letting go of the generation it replaces.
void BM_BacklinksIndexRebuildOnMain(benchmark::State& state) {
  using namespace std::chrono_literals;
  const auto made = build(static_cast<int>(state.range(0)), nullptr).generation;
  platform::TestEnvironment env;
  auto next = std::make_shared<std::unique_ptr<BacklinksGeneration>>();
  *next = std::make_unique<BacklinksGeneration>(made);
  auto index = BacklinksIndex::create(
      60s,
      [next](BacklinksIndex::Generation) -> platform::Task<std::unique_ptr<BacklinksGeneration>> {
        co_return std::move(*next);
      });
  env.wait(index->warmUp());
  const std::string note = "x-coredata://" + made.storeIdentifier + "/ICNote/p" +
                           std::to_string(made.resultsByPrimaryKey.begin()->first);
  double mainCpuMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    *next = std::make_unique<BacklinksGeneration>(made);
    env.runUntilIdle();  // the previous round's freeing, wherever it runs, is over
    state.ResumeTiming();
    const double start = threadCpuMs();
    benchmark::DoNotOptimize(env.wait(index->backlinks(note, true)));
    mainCpuMs += threadCpuMs() - start;
  }
  state.counters["mainThreadCpuMs"] =
      benchmark::Counter(mainCpuMs, benchmark::Counter::kAvgIterations);
}
// A fixed count: the untimed copy made for each round costs far more than the timed part.
BENCHMARK(BM_BacklinksIndexRebuildOnMain)->Apply(librarySizes)->Iterations(8);

}  // namespace
