// The notes index over generated stores of 1,000, 10,000 and 100,000 notes (the argument): reading
// the snapshot, and one quick-open search keystroke against the cached snapshot with decoded
// bodies. "notesPerSecond" shows whether the cost stays linear in the library's size.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <random>
#include <system_error>

#include "notes/NotesQuickOpenService.h"
#include "notes/NotesSearchRanking.h"
#include "platform/Files.h"
#include "platform/async/TestEnvironment.h"
#include "testing/NoteStoreBuilder.h"

namespace {

using namespace ondrel;
using testing::NoteStoreBuilder;

const std::vector<std::string>& words() {
  static const std::vector<std::string> list = {
      "meeting", "budget",  "project",  "alpha",   "review",    "caf\xc3\xa9", "travel", "recipe",
      "garden",  "invoice", "draft",    "summary", "quarterly", "roadmap",     "ideas",  "reading",
      "family",  "doctor",  "schedule", "launch",  "design",    "notes",       "weekly", "plan"};
  return list;
}

std::string sentence(std::mt19937& rng, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += (i % 12 == 0) ? "\n" : " ";
    text += words()[rng() % words().size()];
  }
  return text;
}

struct Store {
  std::filesystem::path folder;
  NotesBookmarkData grant;
};

// The generated stores, removed when the run ends.
struct Stores {
  std::map<int, Store> byNotes;
  ~Stores() {
    for (const auto& [notes, s] : byNotes) {
      std::error_code ignored;
      std::filesystem::remove_all(s.folder, ignored);
    }
  }
};

const Store& store(int notes) {
  static Stores stores;
  if (auto found = stores.byNotes.find(notes); found != stores.byNotes.end()) return found->second;
  return stores.byNotes[notes] = [notes] {
    Store s;
    s.folder = *platform::Files::makePrivateTemporaryDirectory("notes-bench");
    std::mt19937 rng(42);
    NoteStoreBuilder b;
    const auto account = b.addAccount({"iCloud"});
    std::vector<std::int64_t> folders;
    for (int f = 0; f < 40; ++f) {
      const std::optional<std::int64_t> parent =
          f >= 10 ? std::optional<std::int64_t>(folders[f % 10]) : std::nullopt;
      folders.push_back(b.addFolder({.title = "Folder " + std::to_string(f),
                                     .account = parent ? std::nullopt : std::optional(account),
                                     .parent = parent}));
    }
    for (int n = 0; n < notes; ++n) {
      const auto title = sentence(rng, 3);
      const auto body = title + "\n" + sentence(rng, 60 + static_cast<int>(rng() % 60));
      testing::NoteBody encoded{body, {}};
      encoded.runs.push_back({static_cast<std::int64_t>(title.size() + 1), 0});
      encoded.runs.push_back({static_cast<std::int64_t>(body.size() - title.size() - 1)});
      b.addNote({.title = title,
                 .folder = folders[n % folders.size()],
                 .account = account,
                 .snippet = body.substr(title.size() + 1, 80),
                 .body = NoteStoreBuilder::encodeNoteBody(encoded),
                 .modifiedAt = 700000000.0 + n});
    }
    b.write(s.folder / "NoteStore.sqlite");
    s.grant = *platform::FolderGrant::createBookmarkData(s.folder);
    return s;
  }();
}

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
