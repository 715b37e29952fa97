// The notes index over a generated 10,000-note store: reading the snapshot, and one quick-open
// search keystroke against the cached snapshot with decoded bodies.
#include <benchmark/benchmark.h>

#include <random>

#include "notes/NotesQuickOpenService.h"
#include "notes/NotesSearchRanking.h"
#include "platform/Files.h"
#include "platform/async/TestEnvironment.h"
#include "testing/NoteStoreBuilder.h"

namespace {

using namespace ondrel;
using testing::NoteStoreBuilder;

constexpr int kNotes = 10000;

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

const Store& store() {
  static const Store instance = [] {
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
    for (int n = 0; n < kNotes; ++n) {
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
  return instance;
}

std::shared_ptr<NotesQuickOpenService> makeService() {
  const auto grant = store().grant;
  return NotesQuickOpenService::create(
      NotesQuickOpenService::defaultReadDatabase([grant] { return std::optional(grant); }),
      [grant] { return std::optional(grant); });
}

void BM_NotesIndexSnapshot(benchmark::State& state) {
  store();
  platform::TestEnvironment env;
  auto service = makeService();
  for (auto _ : state) {
    auto snapshot = env.wait(service->loadSnapshot(true), std::chrono::seconds(60));
    benchmark::DoNotOptimize(snapshot);
  }
  state.counters["notes"] = kNotes;
}
BENCHMARK(BM_NotesIndexSnapshot)->Unit(benchmark::kMillisecond);

void BM_NotesIndexSnapshotDecodingAllBodies(benchmark::State& state) {
  store();
  platform::TestEnvironment env;
  for (auto _ : state) {
    auto service = makeService();  // empty text cache: every body is decoded
    auto snapshot =
        env.wait(service->snapshotForSearch(true, true, std::nullopt), std::chrono::seconds(60));
    benchmark::DoNotOptimize(snapshot);
  }
}
BENCHMARK(BM_NotesIndexSnapshotDecodingAllBodies)->Unit(benchmark::kMillisecond);

void BM_NotesSearchKeystroke(benchmark::State& state) {
  store();
  platform::TestEnvironment env;
  auto service = makeService();
  env.wait(service->snapshotForSearch(false, true, std::nullopt), std::chrono::seconds(60));
  const std::vector<std::string> keystrokes = {"r", "ro", "roa", "road", "roadm", "roadmap q"};
  std::size_t i = 0;
  for (auto _ : state) {
    auto results = env.wait(
        service->search(keystrokes[i++ % keystrokes.size()], 50, false, false, std::nullopt));
    benchmark::DoNotOptimize(results);
  }
}
BENCHMARK(BM_NotesSearchKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

void BM_NotesRankingOnly(benchmark::State& state) {
  store();
  platform::TestEnvironment env;
  auto service = makeService();
  const auto snapshot =
      env.wait(service->snapshotForSearch(false, true, std::nullopt), std::chrono::seconds(60));
  const std::vector<std::string> keystrokes = {"r", "ro", "roa", "road", "roadm", "roadmap q"};
  std::size_t i = 0;
  for (auto _ : state) {
    auto results = rankedResults(keystrokes[i++ % keystrokes.size()], snapshot->notes,
                                 snapshot->folders, 50, false);
    benchmark::DoNotOptimize(results);
  }
}
BENCHMARK(BM_NotesRankingOnly)->Unit(benchmark::kMillisecond);

}  // namespace
