// Quick open over generated stores of 1,000, 10,000 and 100,000 notes (the argument): one
// keystroke (without its debounce) until the results are in the panel state, with the main
// thread's share of it (and the same for keystrokes that no note holds), and the preview of a
// 5 MB note body.
#include <benchmark/benchmark.h>

#include <ctime>
#include <map>
#include <random>

#include "navigation/QuickOpenPanelController.h"
#include "navigation/QuickOpenPreview.h"
#include "navigation/QuickOpenSessionService.h"
#include "platform/Files.h"
#include "platform/FolderGrant.h"
#include "platform/async/TestEnvironment.h"
#include "testing/DesktopEnvironment.h"
#include "testing/NoteStoreBuilder.h"
#include "testing/TemporaryDirectory.h"

namespace {

using namespace ondrel;
using testing::NoteStoreBuilder;

// Besides plain words the list holds one with a two-byte UTF-8 letter, so titles, bodies and the
// preview text are not pure ASCII.
const std::vector<std::string>& words() {
  static const std::vector<std::string> list = {
      "meeting", "budget",  "project",  "alpha",   "review",    "caf\xc3\xa9", "travel", "recipe",
      "garden",  "invoice", "draft",    "summary", "quarterly", "roadmap",     "ideas",  "reading",
      "family",  "doctor",  "schedule", "launch",  "design",    "notes",       "weekly", "plan"};
  return list;
}

// Joins `count` random words with spaces, but puts a newline before every twelfth one after the
// first. Calls for 3 or 12 words therefore stay on one line, while the 60 to 119 words of a note
// body span several.
std::string sentence(std::mt19937& rng, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += (i % 12 == 0) ? "\n" : " ";
    text += words()[rng() % words().size()];
  }
  return text;
}

// Keeps the temporary folder alive beside the grant made for it, so the store's files last as long
// as the map entry.
struct GeneratedStore {
  testing::TemporaryDirectory folder{"quick-open-bench"};
  NotesBookmarkData grant;
};

const NotesBookmarkData& storeGrant(int notes) {
  // Made once per size, removed when the run ends (the largest is some 60 MB).
  static std::map<int, GeneratedStore> stores;
  // A std::map does not move its entries when others are added, so the reference returned for one
  // size stays valid after a store of another size is made.
  if (auto found = stores.find(notes); found != stores.end()) return found->second.grant;
  auto& made = stores[notes];
  return made.grant = [notes, &folder = made.folder.path()] {
    // The fixed seed gives the same notes for a size on every run, which keeps timings comparable.
    std::mt19937 rng(7);
    NoteStoreBuilder b;
    const auto account = b.addAccount({"iCloud"});
    std::vector<std::int64_t> folders;
    for (int f = 0; f < 40; ++f)
      folders.push_back(b.addFolder({.title = "Folder " + std::to_string(f), .account = account}));
    for (int n = 0; n < notes; ++n) {
      const auto title = sentence(rng, 3);
      // The title is repeated as the body's first line, so the snippet below starts at
      // title.size() + 1, just past the title and its newline.
      const auto body = title + "\n" + sentence(rng, 60 + static_cast<int>(rng() % 60));
      b.addNote({.title = title,
                 .folder = folders[n % folders.size()],
                 .account = account,
                 .snippet = body.substr(title.size() + 1, 80),
                 .body = NoteStoreBuilder::plainBody(body),
                 .modifiedAt = 700000000.0 + n});
    }
    b.write(folder / "NoteStore.sqlite");
    return *platform::FolderGrant::createBookmarkData(folder);
  }();
}

double threadCPUMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Each keystroke of `keystrokes` in turn.
void typeKeystrokes(benchmark::State& state, const std::vector<std::string>& keystrokes) {
  const int notes = static_cast<int>(state.range(0));
  // A copy, which both lambdas below then capture by value, so neither depends on the map entry.
  const auto grant = storeGrant(notes);
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto index = NotesQuickOpenService::create(
      NotesQuickOpenService::defaultReadDatabase([grant] { return std::optional(grant); }),
      [grant] { return std::optional(grant); });
  // Waited for before the loop, so that making this first snapshot is not charged to the first
  // keystroke.
  env.wait(index->snapshotForSearch(true, true, std::nullopt), std::chrono::seconds(60));
  auto session = QuickOpenSessionService::create(index);
  auto panel = QuickOpenPanelController::create(platform::UserDefaults::inMemory());
  // Runs on across iterations and wraps around the list: with six keystrokes, the seventh
  // iteration sends the first one again.
  std::size_t i = 0;
  double mainThread = 0;
  for (auto _ : state) {
    // Starts at zero for each keystroke, so the wait below lasts until a result list has been
    // applied to the panel, not merely until the search has been started.
    int delivered = 0;
    QuickOpenSessionService::SearchCallbacks callbacks{
        nullptr,
        [&](std::vector<QuickOpenSearchResult> results, bool incomplete,
            std::optional<std::string> message) {
          panel->applyResults(std::move(results), incomplete, std::move(message));
          ++delivered;
        },
        nullptr};
    // Taken around both the call and the wait, so it includes the callbacks that the wait runs on
    // this thread. It reads this thread's CPU clock, so time spent blocked and work on other
    // threads are left out, unlike in the benchmark's own real time.
    const double before = threadCPUMilliseconds();
    session->search(keystrokes[i++ % keystrokes.size()], "bench", 0, false, false, callbacks);
    env.runUntil([&] { return delivered > 0; }, std::chrono::seconds(30));
    mainThread += threadCPUMilliseconds() - before;
    benchmark::DoNotOptimize(panel->state->results.peek().size());
  }
  // Already divided by the iterations, so the counter is a plain mean per keystroke and needs no
  // averaging flag.
  state.counters["main_thread_ms"] =
      benchmark::Counter(mainThread / static_cast<double>(state.iterations()));
  state.counters["notes"] = notes;
}

void BM_QuickOpenKeystrokeToPanelState(benchmark::State& state) {
  // The first five are growing beginnings of "roadmap", a word the generated notes use; the last
  // adds a second term of one letter.
  typeKeystrokes(state, {"r", "ro", "roa", "road", "roadm", "roadmap q"});
}
BENCHMARK(BM_QuickOpenKeystrokeToPanelState)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Misspelt words that no title or text holds: every note's text is searched.
void BM_QuickOpenKeystrokeWithoutHits(benchmark::State& state) {
  // The first two are "roadmap" and "garden" with their last two letters swapped; "rx" occurs
  // inside none of the words the notes are made of.
  typeKeystrokes(state, {"roadmpa", "gardne", "rx"});
}
BENCHMARK(BM_QuickOpenKeystrokeWithoutHits)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The body is built once, before the timing. Lines of twelve words are added until it reaches 5
// MiB, so it ends slightly above that, and about one line in five is followed by a "- " that turns
// the next into a list item.
void BM_QuickOpenPreviewOf5MBBody(benchmark::State& state) {
  std::mt19937 rng(3);
  std::string body;
  while (body.size() < 5 * 1024 * 1024) {
    body += sentence(rng, 12);
    body += (rng() % 5 == 0) ? "\n- " : "\n";
  }
  for (auto _ : state) {
    auto preview = QuickOpenPreview::make("Long note", body, "", false);
    benchmark::DoNotOptimize(preview);
  }
  // Uses the body's real size, which includes the overshoot of the last line.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_QuickOpenPreviewOf5MBBody)->Unit(benchmark::kMillisecond);

}  // namespace
