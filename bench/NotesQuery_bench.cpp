// The notes query tool over generated libraries of 10,000 and 100,000 notes (the argument), one
// call each through the query service as the program builds it: a word nearly every note holds
// (candidates, then count), two words, a query no note matches and two letters no note holds. The
// store does not change between calls, as while a model asks several questions in a row. Then
// what a person meets around those calls: the first call of a session (the program started, and
// the person took a moment to ask), the first call after a note was edited in Notes (the edit
// made a moment before, and at once before the call), and, for scale, SQLite's own full-text
// count of the same word over the same folded texts.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>

#include "NotesLibraryBenchSupport.h"
#include "notes/NotesDatabaseAccess.h"
#include "notes/NotesQueryService.h"
#include "notes/NotesQuickOpenStore.h"
#include "platform/async/TestEnvironment.h"

namespace {

using namespace ondrel;

void librarySizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->UseRealTime()->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
}

struct Service {
  std::shared_ptr<NotesQuickOpenService> index;
  std::shared_ptr<NotesQueryService> query;
};

Service makeService(int notes) {
  const auto grant = bench::store(notes).grant;
  auto source = [grant] { return std::optional(grant); };
#if __has_include("notes/NotesStoreWatch.h")
  auto index = NotesQuickOpenService::create(NotesQuickOpenService::defaultReadDatabase(source),
                                             source, std::make_shared<NotesStoreWatch>());
#else
  auto index =
      NotesQuickOpenService::create(NotesQuickOpenService::defaultReadDatabase(source), source);
#endif
  return {index, std::make_shared<NotesQueryService>(index)};
}

// What the program does at start, and the moment before a call: the library read and ready (a
// build without one does nothing here).
void startAndWait(platform::TestEnvironment& env, const Service& service) {
#if __has_include("notes/NotesQueryLibrary.h")
  service.index->prepareQueryLibrary();
  env.wait(service.index->refreshQueryLibrary(), std::chrono::seconds(300));
#else
  (void)env;
  (void)service;
#endif
}

void runQuery(benchmark::State& state, NotesQuery query) {
  const int notes = static_cast<int>(state.range(0));
  bench::store(notes);
  platform::TestEnvironment env;
  auto service = makeService(notes).query;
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

void BM_NotesQueryTwoWords(benchmark::State& state) {
  runQuery(state, {.text = "quarterly roadmap", .mode = NotesQuery::Mode::candidates, .limit = 10});
}
BENCHMARK(BM_NotesQueryTwoWords)->Apply(librarySizes);

void BM_NotesQueryTwoLettersNoMatch(benchmark::State& state) {
  runQuery(state, {.text = "qx", .mode = NotesQuery::Mode::candidates, .limit = 10});
}
BENCHMARK(BM_NotesQueryTwoLettersNoMatch)->Apply(librarySizes);

const NotesQuery kRoadmap{.text = "roadmap", .mode = NotesQuery::Mode::candidates, .limit = 10};

// A new program each round, started as it starts, the first call timed.
void BM_NotesQueryFirstCallOfSession(benchmark::State& state) {
  const int notes = static_cast<int>(state.range(0));
  bench::store(notes);
  for (auto _ : state) {
    state.PauseTiming();
    {
      platform::TestEnvironment env;
      auto service = makeService(notes);
      startAndWait(env, service);
      state.ResumeTiming();
      benchmark::DoNotOptimize(env.wait(service.query->query(kRoadmap), std::chrono::seconds(300)));
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_NotesQueryFirstCallOfSession)->Apply(librarySizes)->Iterations(3);

// Saves a note as Notes saves an edit: a new body and summary, a later modification date, and
// both rows' versions moved.
class NoteEditor {
 public:
  explicit NoteEditor(int notes) {
    const auto file = bench::store(notes).folder / "NoteStore.sqlite";
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) std::abort();
  }
  ~NoteEditor() { sqlite3_close(db_); }
  void edit(int round) {
    const std::string text = "Edited roadmap " + std::to_string(round) + "\nweekly plan review";
    testing::NoteBody body{text, {}};
    body.runs.push_back({static_cast<std::int64_t>(text.size())});
    const auto encoded = testing::NoteStoreBuilder::encodeNoteBody(body);
    run("UPDATE zicnotedata SET zdata = ?1, z_opt = z_opt + 1 WHERE z_pk = (SELECT znotedata FROM "
        "ziccloudsyncingobject WHERE ztitle1 IS NOT NULL AND znotedata IS NOT NULL ORDER BY z_pk "
        "LIMIT 1 OFFSET ?2)",
        encoded, round);
    run("UPDATE ziccloudsyncingobject SET zsnippet = 'weekly plan review', z_opt = z_opt + 1, "
        "zmodificationdate1 = 800000000 + ?2 WHERE z_pk = (SELECT z_pk FROM ziccloudsyncingobject "
        "WHERE ztitle1 IS NOT "
        "NULL AND znotedata IS NOT NULL ORDER BY z_pk LIMIT 1 OFFSET ?2)",
        encoded, round);
  }

 private:
  // The body as ?1 (when the statement has it) and the round as ?2.
  void run(const char* sql, const testing::Bytes& blob, int round) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
    sqlite3_bind_blob(statement, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(statement, 2, round);
    if (sqlite3_step(statement) != SQLITE_DONE) std::abort();
    sqlite3_finalize(statement);
  }
  sqlite3* db_ = nullptr;
};

// One program, a note edited before each round. With `caughtUp`, the program has had the moment
// between the edit and the call (its library follows the store); without, the call comes at once.
void runAfterEdit(benchmark::State& state, bool caughtUp) {
  const int notes = static_cast<int>(state.range(0));
  bench::store(notes);
  NoteEditor editor(notes);
  platform::TestEnvironment env;
  auto service = makeService(notes);
  startAndWait(env, service);
  env.wait(service.query->query(kRoadmap), std::chrono::seconds(300));
  static int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    editor.edit(round++);
    if (caughtUp) startAndWait(env, service);
    state.ResumeTiming();
    benchmark::DoNotOptimize(env.wait(service.query->query(kRoadmap), std::chrono::seconds(300)));
  }
}

void BM_NotesQueryFirstCallAfterEdit(benchmark::State& state) { runAfterEdit(state, true); }
BENCHMARK(BM_NotesQueryFirstCallAfterEdit)->Apply(librarySizes)->Iterations(10);

void BM_NotesQueryCallAtOnceAfterEdit(benchmark::State& state) { runAfterEdit(state, false); }
BENCHMARK(BM_NotesQueryCallAtOnceAfterEdit)->Apply(librarySizes)->Iterations(10);

// SQLite's trigram full-text index over the same folded titles and texts, counting the notes that
// hold "roadmap": the scale the tool's count is compared with.
void BM_NotesQueryCountSQLiteFullTextReference(benchmark::State& state) {
  const int notes = static_cast<int>(state.range(0));
  const auto grant = bench::store(notes).grant;
  auto read = NotesDatabaseAccess::withDatabase(grant, [](sqlite3* db) {
    return NotesQuickOpenStore::readNotes(db, {}, true, std::nullopt);
  });
  sqlite3* db = nullptr;
  sqlite3_open_v2("", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  sqlite3_exec(db,
               "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; CREATE VIRTUAL TABLE t USING "
               "fts5(title, body, tokenize = 'trigram case_sensitive 1', content = ''); BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(rowid, title, body) VALUES (?1, ?2, ?3)", -1, &insert,
                     nullptr);
  std::int64_t row = 0;
  for (const auto& note : *read) {
    if (note.isPasswordProtected) continue;
    const auto& keys = *note.searchKeys;
    sqlite3_reset(insert);
    sqlite3_bind_int64(insert, 1, ++row);
    sqlite3_bind_text(insert, 2, keys.foldedDisplayTitle.data(),
                      static_cast<int>(keys.foldedDisplayTitle.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, keys.foldedPreviewText.data(),
                      static_cast<int>(keys.foldedPreviewText.size()), SQLITE_STATIC);
    sqlite3_step(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  std::int64_t count = 0;
  for (auto _ : state) {
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE t MATCH '\"roadmap\"'", -1, &query,
                       nullptr);
    sqlite3_step(query);
    count = sqlite3_column_int64(query, 0);
    sqlite3_finalize(query);
  }
  state.counters["notes"] = static_cast<double>(count);
  sqlite3_close(db);
}
BENCHMARK(BM_NotesQueryCountSQLiteFullTextReference)->Apply(librarySizes);

}  // namespace
