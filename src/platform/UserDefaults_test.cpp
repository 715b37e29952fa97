/*
 * Exercises UserDefaults through in-memory stores and through stores kept in JSON files inside a
 * temporary folder made for each test. The fixture supplies the executor environment, points
 * ONDREL_HOME at that folder and collects log records. Change callbacks and background writes wait
 * for env_.runUntilIdle(), while flush() brings the file up to date before it returns. Persistence
 * is checked by opening another store on the same path and comparing what it loads.
 */
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <thread>

#include "platform/Files.h"
#include "platform/Logger.h"
#include "platform/NotificationCenter.h"
#include "platform/async/TestEnvironment.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel::platform {
namespace {

namespace fs = std::filesystem;

// The temporary stream is destroyed at the end of the statement, so the file is complete and
// closed before a store opens it. Binary mode keeps the bytes as given for the later comparison.
void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Directory iteration has no defined order, so the names are sorted before a test compares them.
// Subfolders are listed but not entered.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class UserDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto folder = Files::makePrivateTemporaryDirectory("defaults-test-");
    ASSERT_TRUE(folder.has_value()) << folder.error().message;
    dir_ = *folder;
    // The override is an optional because its value, the folder, is known only once SetUp has made
    // it.
    home_.emplace("ONDREL_HOME", dir_.string());
    // The sink captures the fixture, so TearDown has to take it out before logs_ and logMutex_ are
    // destroyed. The lock is needed because records may arrive from several threads.
    Logger::setSink([this](const LogRecord& record) {
      std::lock_guard lock(logMutex_);
      logs_.push_back(record);
    });
  }
  void TearDown() override {
    // Pending callbacks and writes run first, while the sink, the home override and the folder
    // they may use still exist.
    env_.runUntilIdle();
    Logger::setSink(nullptr);
    home_.reset();
    // With an error code, a failed removal does not throw out of TearDown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Returns a copy made under the lock, filtered by category so that errors logged elsewhere do
  // not disturb the counts that tests compare.
  std::vector<LogRecord> errorLogs() {
    std::lock_guard lock(logMutex_);
    std::vector<LogRecord> errors;
    for (const auto& record : logs_) {
      if (record.level == LogLevel::error && record.category == "UserDefaults")
        errors.push_back(record);
    }
    return errors;
  }

  TestEnvironment env_;
  fs::path dir_;
  std::optional<testing::ScopedEnvironment> home_;
  std::mutex logMutex_;
  std::vector<LogRecord> logs_;
};

// Each value is read through every typed getter, and only the getter of its own type may answer.
// The double 1.0 has index 2, so doubleValue finds it while intValue reports it absent, although
// it equals 1.
TEST_F(UserDefaultsTest, TypedReadOfAValueOfAnotherTypeIsAbsent) {
  struct Case {
    const char* name;
    DefaultsValue value;
  };
  const Case cases[] = {
      {"bool", true},
      {"int", 1},
      {"double", 1.0},
      {"string", "1"},
      {"data", Bytes{1}},
      {"array", DefaultsArray{"1"}},
      {"dictionary", DefaultsDictionary{{"1", 1}}},
  };
  auto store = UserDefaults::inMemory();
  for (const Case& c : cases) store->set(c.name, c.value);
  for (const Case& c : cases) {
    const std::string key = c.name;
    // The numbers compared below are positions in DefaultsValue's variant, from bool at 0 to
    // dictionary at 6. Reordering the alternatives there means renumbering here.
    const std::size_t type = c.value.value.index();
    EXPECT_EQ(store->boolValue(key).has_value(), type == 0) << key;
    EXPECT_EQ(store->intValue(key).has_value(), type == 1) << key;
    EXPECT_EQ(store->doubleValue(key).has_value(), type == 2) << key;
    EXPECT_EQ(store->stringValue(key).has_value(), type == 3) << key;
    EXPECT_EQ(store->dataValue(key).has_value(), type == 4) << key;
    EXPECT_EQ(store->arrayValue(key).has_value(), type == 5) << key;
    EXPECT_EQ(store->dictionaryValue(key).has_value(), type == 6) << key;
    EXPECT_EQ(store->object(key), c.value) << key;
  }
  EXPECT_EQ(store->boolValue("missing"), std::nullopt);
  EXPECT_EQ(store->intValue("int"), 1);
  EXPECT_EQ(store->stringArray("array"), (std::vector<std::string>{"1"}));
}

TEST_F(UserDefaultsTest, StringArrayIsAbsentWhenAnyElementIsNotAString) {
  auto store = UserDefaults::inMemory();
  // One Int makes the whole string array absent instead of shortening it to "a" and "c". The empty
  // array has no offending element, so it reads as present and empty, which differs from absent.
  store->set("mixed", DefaultsArray{"a", 2, "c"});
  store->set("empty", DefaultsArray{});
  EXPECT_EQ(store->stringArray("mixed"), std::nullopt);
  EXPECT_EQ(store->arrayValue("mixed")->size(), 3u);
  EXPECT_EQ(store->stringArray("empty"), std::vector<std::string>{});
}

TEST_F(UserDefaultsTest, ReadsFallBackToRegisteredDefaultsWhichAreNeverStored) {
  auto store = UserDefaults::inMemory();
  store->registerDefaults({{"showMenuBarIcon", true}, {"fontSize", 14}});
  EXPECT_EQ(store->boolValue("showMenuBarIcon"), true);
  EXPECT_FALSE(store->hasStoredValue("showMenuBarIcon"));

  store->set("showMenuBarIcon", false);
  EXPECT_EQ(store->boolValue("showMenuBarIcon"), false);
  EXPECT_TRUE(store->hasStoredValue("showMenuBarIcon"));

  // Removal takes away only the stored false, so the registered true shows through again.
  store->remove("showMenuBarIcon");
  EXPECT_EQ(store->boolValue("showMenuBarIcon"), true);
  EXPECT_EQ(store->storedValues(), DefaultsDictionary{});

  // A later registration replaces the earlier value of the same key: 14 becomes 16.
  store->registerDefaults({{"fontSize", 16}});
  EXPECT_EQ(store->intValue("fontSize"), 16);
}

TEST_F(UserDefaultsTest, ChangesNotifyOnMainOnlyWhenTheStoredValueChanges) {
  auto store = UserDefaults::inMemory();
  std::vector<std::string> observed;
  std::vector<std::string> posted;
  store->addChangeObserver([&](const std::string& key) {
    EXPECT_TRUE(env_.mainExecutor().isCurrent());
    observed.push_back(key);
  });
  auto token = NotificationCenter::defaultCenter()->addObserver(
      UserDefaults::kDidChangeNotification, [&](const Notification& n) {
        // The notification centre is shared, so posts from other stores are filtered out by
        // sender. The casts name the exact types posted; std::any_cast throws on any other type.
        auto sender = std::any_cast<std::shared_ptr<UserDefaults>>(n.object);
        if (sender == store) posted.push_back(std::any_cast<std::string>(n.userInfo.at("key")));
      });

  store->set("a", 1);
  store->set("a", 1);    // equal: silent
  store->set("a", 1.0);  // same number, other type: a change
  store->set("b", DefaultsArray{"x", DefaultsDictionary{{"k", Bytes{1, 2}}}});
  store->set("b", DefaultsArray{"x", DefaultsDictionary{{"k", Bytes{1, 2}}}});
  store->remove("a");
  store->remove("a");          // nothing stored: silent
  store->remove("never-set");  // silent
  // Nothing is delivered inside set or remove; callbacks wait until the main executor runs.
  EXPECT_TRUE(observed.empty());
  env_.runUntilIdle();
  // Eight calls give four changes: "a" becomes 1, "a" becomes 1.0, "b" gets its array, "a" is
  // removed. Repeated changes of one key are delivered separately and in order.
  const std::vector<std::string> expected{"a", "a", "b", "a"};
  EXPECT_EQ(observed, expected);
  EXPECT_EQ(posted, expected);
}

// The change is already pending when the observer goes, so delivery must check who is registered
// when it runs, not when set was called.
TEST_F(UserDefaultsTest, RemovedChangeObserverIsNotCalledForAPendingChange) {
  auto store = UserDefaults::inMemory();
  int calls = 0;
  const auto id = store->addChangeObserver([&](const std::string&) { ++calls; });
  store->set("a", 1);
  store->removeChangeObserver(id);
  env_.runUntilIdle();
  EXPECT_EQ(calls, 0);
}

TEST_F(UserDefaultsTest, PersistedStoreRoundTripsEveryTypeExactly) {
  // The "prefs" folder does not exist yet, so saving has to create it.
  const fs::path file = dir_ / "prefs" / "store.json";
  // The values are picked to expose lossy encoding: 1 beside 1.0 shows a lost type, and the 64-bit
  // limits would not all survive a detour through double.
  const DefaultsDictionary values{
      {"true", true},
      {"false", false},
      {"one", 1},
      {"oneDouble", 1.0},
      {"max", std::numeric_limits<std::int64_t>::max()},
      {"min", std::numeric_limits<std::int64_t>::min()},
      {"tenth", 0.1},
      {"negativeZero", -0.0},
      {"huge", 1.7976931348623157e308},
      {"infinity", std::numeric_limits<double>::infinity()},
      {"text", "Grüße \"quoted\" \n\t ✓"},
      {"emptyText", ""},
      {"data", Bytes{0, 255, 10, 13, 34}},
      {"emptyData", Bytes{}},
      {"nested", DefaultsArray{1, DefaultsArray{true, "x"},
                               DefaultsDictionary{{"d", 2.5}, {"e", DefaultsDictionary{}}}}},
      {"dictionary", DefaultsDictionary{{"inner", DefaultsArray{Bytes{7}, -3}}}},
  };
  {
    auto store = UserDefaults::persisted(file);
    for (const auto& [key, value] : values) store->set(key, value);
    // NaN never equals itself, so it is kept out of `values`, checked with isnan and erased before
    // the dictionaries are compared.
    store->set("nan", std::numeric_limits<double>::quiet_NaN());
    store->flush();
  }
  auto reloaded = UserDefaults::persisted(file);
  DefaultsDictionary stored = reloaded->storedValues();
  ASSERT_TRUE(std::isnan(reloaded->doubleValue("nan").value()));
  stored.erase("nan");
  EXPECT_EQ(stored, values);
  // -0.0 == 0.0 holds, so the comparison above cannot notice a lost sign.
  EXPECT_TRUE(std::signbit(reloaded->doubleValue("negativeZero").value()));
  EXPECT_EQ(reloaded->boolValue("one"), std::nullopt);
  EXPECT_EQ(reloaded->intValue("oneDouble"), std::nullopt);
  EXPECT_TRUE(errorLogs().empty());
}

TEST_F(UserDefaultsTest, ChangesReachTheFileWithoutAnExplicitFlush) {
  const fs::path file = dir_ / "store.json";
  auto store = UserDefaults::persisted(file);
  store->set("k", "v");
  env_.runUntilIdle();
  EXPECT_EQ(UserDefaults::persisted(file)->stringValue("k"), "v");
  store->remove("k");
  env_.runUntilIdle();
  EXPECT_EQ(UserDefaults::persisted(file)->storedValues(), DefaultsDictionary{});
  // A leftover temporary file from either save would show up here as a second name.
  EXPECT_EQ(namesIn(dir_), (std::vector<std::string>{"store.json"}));
}

TEST_F(UserDefaultsTest, CorruptFileIsMovedAsideAndTheStoreStartsEmpty) {
  // The second text is valid JSON but not an object, and the third is an empty file; both count as
  // corrupt.
  const char* corrupt[] = {
      "{not json",
      "[1, 2]",
      "",
  };
  for (const char* content : corrupt) {
    // Each case gets its own folder because the clock stands still and the copies would otherwise
    // compete for one name.
    const fs::path folder = dir_ / std::to_string(std::hash<std::string>{}(content));
    fs::create_directory(folder);
    const fs::path file = folder / "com.ondrel.Ondrel.json";
    writeFile(file, content);
    const std::size_t errorsBefore = errorLogs().size();

    auto store = UserDefaults::persisted(file);
    EXPECT_EQ(store->storedValues(), DefaultsDictionary{}) << content;
    EXPECT_GT(errorLogs().size(), errorsBefore) << content;
    // ManualClock starts at 2026-01-01T00:00:00Z.
    const fs::path aside = folder / "com.ondrel.Ondrel.json.corrupt-20260101T000000Z";
    EXPECT_EQ(Files::readAll(aside).value_or("<missing>"), content);

    store->set("fresh", 1);
    store->flush();
    EXPECT_EQ(UserDefaults::persisted(file)->intValue("fresh"), 1) << content;
    EXPECT_EQ(Files::readAll(aside).value_or("<missing>"), content);
  }
}

TEST_F(UserDefaultsTest, AnEntryThatCannotBeReadIsDroppedAloneAndTheRestKept) {
  // Four ways to fail: a value of the wrong kind, undecodable data, an unknown type and an entry
  // that is no tagged object.
  const char* unreadable[] = {
      R"({"type": "int", "value": "seven"})",
      R"({"type": "data", "value": "!!"})",
      R"({"type": "colour", "value": 1})",
      "5",
  };
  for (const char* entry : unreadable) {
    SCOPED_TRACE(entry);
    const fs::path folder = dir_ / std::to_string(std::hash<std::string>{}(entry));
    fs::create_directory(folder);
    const fs::path file = folder / "com.ondrel.Ondrel.json";
    // Good entries stand on both sides of the bad one, so reading must carry on past it.
    const std::string content =
        std::string(R"({"kept": {"type": "string", "value": "yes"}, "a": )") + entry +
        R"(, "count": {"type": "int", "value": 3}})";
    writeFile(file, content);
    const std::size_t errorsBefore = errorLogs().size();

    auto store = UserDefaults::persisted(file);
    EXPECT_EQ(store->storedValues(),
              (DefaultsDictionary{{"kept", std::string("yes")}, {"count", std::int64_t{3}}}));
    EXPECT_EQ(errorLogs().size(), errorsBefore + 1);
    // The file as it was stays beside the store, which writes the rest back at once: the next
    // start reads them and copies nothing more.
    const fs::path copy = folder / "com.ondrel.Ondrel.json.corrupt-20260101T000000Z";
    EXPECT_EQ(Files::readAll(copy).value_or("<missing>"), content);
    EXPECT_EQ(UserDefaults::persisted(file)->storedValues(), store->storedValues());
    EXPECT_EQ(namesIn(folder).size(), 2u) << "one copy, however many starts";
    EXPECT_EQ(errorLogs().size(), errorsBefore + 1);
    store->set("fresh", 1);
    store->flush();
    auto reread = UserDefaults::persisted(file);
    EXPECT_EQ(reread->stringValue("kept"), "yes");
    EXPECT_EQ(reread->intValue("fresh"), 1);
  }
}

TEST_F(UserDefaultsTest, ATemporaryFileLeftByAnInterruptedSaveIsRemovedAtStart) {
  const fs::path file = dir_ / "store.json";
  auto store = UserDefaults::persisted(file);
  store->set("k", "saved");
  store->flush();
  // The next save dies half-written, as under kill -9.
  Files::setAtomicReplaceInterruptionForTesting([](Files::AtomicReplaceStep step) {
    // Returning false stops the replacement at that step, leaving the temporary file behind and
    // the real file untouched.
    return step != Files::AtomicReplaceStep::partlyWritten;
  });
  store->set("k", "lost");
  store->flush();
  // The hook is static, so it is cleared before anything else saves or an assertion can end the
  // test.
  Files::setAtomicReplaceInterruptionForTesting(nullptr);
  ASSERT_EQ(namesIn(dir_).size(), 2u) << "the interrupted save left its temporary file";

  EXPECT_EQ(UserDefaults::persisted(file)->stringValue("k"), "saved");
  EXPECT_EQ(namesIn(dir_), (std::vector<std::string>{"store.json"}));
}

TEST_F(UserDefaultsTest, SecondCorruptFileInTheSameSecondDoesNotReplaceTheFirstCopy) {
  const fs::path file = dir_ / "com.ondrel.Ondrel.json";
  writeFile(file, "first{");
  UserDefaults::persisted(file);
  writeFile(file, "second{");
  UserDefaults::persisted(file);
  EXPECT_EQ(Files::readAll(dir_ / "com.ondrel.Ondrel.json.corrupt-20260101T000000Z").value(),
            "first{");
  EXPECT_EQ(Files::readAll(dir_ / "com.ondrel.Ondrel.json.corrupt-20260101T000000Z-2").value(),
            "second{");
  // The second corrupt file was moved too, and a store with nothing in it writes no new one.
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(UserDefaultsTest, StandardStoreLivesInPreferencesUnderTheHome) {
  // The standard store is made once per process, so its home must outlive a single test run; it
  // goes when the process exits.
  static const testing::TemporaryDirectory standardFolder{"defaults-standard-"};
  const fs::path& home = standardFolder.path();
  // Hides the fixture's home, and must precede standard(), which settles its location on first
  // use.
  testing::ScopedEnvironment standardHome("ONDREL_HOME", home.string());
  auto store = UserDefaults::standard();
  EXPECT_EQ(store, UserDefaults::standard());
  // Going through true makes the final false a real change even if the store already held false.
  store->set("showMenuBarIcon", true);
  store->set("showMenuBarIcon", false);
  store->flush();
  const fs::path file = home / "Library/Preferences/com.ondrel.Ondrel.json";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(UserDefaults::persisted(file)->boolValue("showMenuBarIcon"), false);
}

TEST_F(UserDefaultsTest, WritersOnSeveralThreadsLoseNoValue) {
  const fs::path file = dir_ / "store.json";
  auto store = UserDefaults::persisted(file);
  // A plain int is enough: observers run on the main executor, and the count is read after it has
  // drained.
  int changes = 0;
  store->addChangeObserver([&](const std::string&) { ++changes; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The store and t are captured by value, since t changes while the threads run.
    threads.emplace_back([store, t] {
      for (int i = 0; i < 100; ++i) {
        const std::string key = "t" + std::to_string(t) + "." + std::to_string(i % 10);
        store->set(key, i);
        store->set("shared", DefaultsArray{t, i});
        (void)store->intValue(key);
        (void)store->storedValues();
        if (i % 25 == 0) store->flush();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  store->flush();
  env_.runUntilIdle();
  // Each of 4 threads uses 10 keys (i % 10), and "shared" makes 41. The last write to "t2.9" is i
  // = 99. The first write of each key alone gives 41 changes, hence more than 40.
  EXPECT_EQ(store->storedValues().size(), 41u);
  EXPECT_EQ(store->intValue("t2.9"), 99);
  EXPECT_GT(changes, 40);
  EXPECT_EQ(UserDefaults::persisted(file)->storedValues(), store->storedValues());
}

}  // namespace
}  // namespace ondrel::platform
