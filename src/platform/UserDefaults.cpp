/*
 * Keeps typed settings in memory over a JSON file, with registered defaults as a fallback for keys
 * that were never stored. Construction reads the file; after that lookups are answered from
 * memory, and a change updates the map, schedules a background write and announces the key. mutex_
 * guards the maps, the observers and the generation counters, while writeMutex_ lets one writer at
 * a time reach the disk. A writer takes writeMutex_ first and mutex_ inside it, so nothing may
 * start a write while holding mutex_. A change is saved once writtenGeneration_ has caught up with
 * generation_.
 */
#include "platform/UserDefaults.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Logger.h"
#include "platform/NotificationCenter.h"
#include "platform/async/Runtime.h"

namespace ondrel::platform {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

const Logger& userDefaultsLog() {
  static const Logger instance("UserDefaults");
  return instance;
}

// Every value carries its type so that Int, Double and Bool never blur into each other and Data
// stays bytes: {"type": "int", "value": 3}.
Json encode(const DefaultsValue& value) {
  // Each level is tagged again by recursion: an array holding the integer 3 becomes {"type":
  // "array", "value": [{"type": "int", "value": 3}]}.
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return {{"type", "bool"}, {"value", v}};
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return {{"type", "int"}, {"value", v}};
        } else if constexpr (std::is_same_v<T, double>) {
          // JSON has no NaN or infinity.
          if (std::isnan(v)) return {{"type", "double"}, {"value", "nan"}};
          // NaN has been handled above, so the sign test has only the two infinities to tell
          // apart.
          if (std::isinf(v)) return {{"type", "double"}, {"value", v > 0 ? "inf" : "-inf"}};
          return {{"type", "double"}, {"value", v}};
        } else if constexpr (std::is_same_v<T, std::string>) {
          return {{"type", "string"}, {"value", v}};
        } else if constexpr (std::is_same_v<T, Bytes>) {
          return {{"type", "data"}, {"value", base64Encode(std::span<const std::uint8_t>(v))}};
        } else if constexpr (std::is_same_v<T, DefaultsArray>) {
          // Starts as an explicit array because a default Json is null: an empty array would be
          // written as null, which decode rejects. The dictionary branch starts from an explicit
          // object for the same reason.
          Json items = Json::array();
          for (const DefaultsValue& item : v) items.push_back(encode(item));
          return {{"type", "array"}, {"value", std::move(items)}};
        } else {
          Json entries = Json::object();
          for (const auto& [key, item] : v) entries[key] = encode(item);
          return {{"type", "dictionary"}, {"value", std::move(entries)}};
        }
      },
      value.value);
}

[[noreturn]] void malformed(const std::string& what) { throw std::runtime_error(what); }

// The inverse of encode. It throws on any mismatch, and a failure in a nested item passes up
// through the recursion, so load drops the whole top-level entry rather than keeping part of an
// array or dictionary.
DefaultsValue decode(const Json& json) {
  // The contains checks must come before the lookups below, since operator[] on a const Json
  // requires the key to exist. The size check also rejects objects with extra keys.
  if (!json.is_object() || json.size() != 2 || !json.contains("type") || !json.contains("value") ||
      !json["type"].is_string()) {
    malformed("value is not a tagged object");
  }
  const std::string type = json["type"].get<std::string>();
  const Json& value = json["value"];
  if (type == "bool") {
    if (!value.is_boolean()) malformed("bool expected");
    return value.get<bool>();
  }
  if (type == "int") {
    // The parser stores non-negative integers as unsigned and negative ones as signed, so -3 is
    // taken here and 3 by the next branch. There, anything above 9223372036854775807 is refused
    // instead of wrapping to a negative number.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    malformed("int expected");
  }
  if (type == "double") {
    // A number without a fraction is accepted too, so a value of 3 under the double tag reads as
    // 3.0.
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
      const std::string text = value.get<std::string>();
      if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
      if (text == "inf") return std::numeric_limits<double>::infinity();
      if (text == "-inf") return -std::numeric_limits<double>::infinity();
    }
    malformed("double expected");
  }
  if (type == "string") {
    if (!value.is_string()) malformed("string expected");
    return value.get<std::string>();
  }
  if (type == "data") {
    if (!value.is_string()) malformed("data expected");
    auto bytes = base64Decode(value.get<std::string>());
    if (!bytes) malformed("data is not Base64");
    return Bytes(std::move(*bytes));
  }
  if (type == "array") {
    if (!value.is_array()) malformed("array expected");
    DefaultsArray items;
    items.reserve(value.size());
    for (const Json& item : value) items.push_back(decode(item));
    return items;
  }
  if (type == "dictionary") {
    if (!value.is_object()) malformed("dictionary expected");
    DefaultsDictionary entries;
    for (const auto& [key, item] : value.items()) entries.emplace(key, decode(item));
    return entries;
  }
  malformed("unknown type");
}

// Equal in what the file would hold: doubles by bit pattern, so NaN equals itself and 0.0 differs
// from -0.0.
bool identical(const DefaultsValue& a, const DefaultsValue& b) {
  // Differing alternatives are never identical, so int 1 and double 1.0 differ. This check also
  // makes each std::get on b below valid once get_if on a has succeeded.
  if (a.value.index() != b.value.index()) return false;
  if (auto* x = std::get_if<double>(&a.value)) {
    return std::bit_cast<std::uint64_t>(*x) ==
           std::bit_cast<std::uint64_t>(std::get<double>(b.value));
  }
  if (auto* x = std::get_if<DefaultsArray>(&a.value)) {
    const auto& y = std::get<DefaultsArray>(b.value);
    if (x->size() != y.size()) return false;
    // Items are compared by recursion and not with ==, so the bitwise rule for doubles also holds
    // inside arrays and dictionaries.
    for (std::size_t i = 0; i < x->size(); ++i) {
      if (!identical((*x)[i], y[i])) return false;
    }
    return true;
  }
  if (auto* x = std::get_if<DefaultsDictionary>(&a.value)) {
    const auto& y = std::get<DefaultsDictionary>(b.value);
    if (x->size() != y.size()) return false;
    // The two dictionaries are walked in step, which relies on equal key sets iterating in the
    // same order. The size check above keeps j from running past the end.
    for (auto i = x->begin(), j = y.begin(); i != x->end(); ++i, ++j) {
      if (i->first != j->first || !identical(i->second, j->second)) return false;
    }
    return true;
  }
  return a == b;
}

// The result is 16 characters for a four-digit year, well inside the buffer. It resolves to one
// second, so two files set aside within the same second get the same base name and need the
// numbered suffixes.
std::string utcTimestamp(WallTime time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &parts);
  return buffer;
}

// Moves `from` to `to` without replacing anything already at `to`.
// Keeps an unreadable file for the user under a timestamped name; answers where it went.
std::optional<fs::path> moveAside(const fs::path& file) {
  const std::string base = file.string() + ".corrupt-" + utcTimestamp(Runtime::clock().wallNow());
  // The first try uses the bare name, the next ones add -2, -3 and so on up to -100. Only a name
  // already taken leads to another try; any other error ends the search at once.
  for (int attempt = 1; attempt <= 100; ++attempt) {
    fs::path target =
        attempt == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(attempt));
    if (Files::renameWithoutReplacing(file, target)) return target;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// Keeps a copy of a file whose every entry could not be read, under the same timestamped names.
std::optional<fs::path> copyAside(const fs::path& file) {
  const std::string base = file.string() + ".corrupt-" + utcTimestamp(Runtime::clock().wallNow());
  for (int attempt = 1; attempt <= 100; ++attempt) {
    fs::path target =
        attempt == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(attempt));
    std::error_code error;
    // With copy_options::none an existing target is reported as an error and not overwritten,
    // which is what moves the loop on to the next name.
    if (fs::copy_file(file, target, fs::copy_options::none, error)) return target;
    if (error != std::errc::file_exists) return std::nullopt;
  }
  return std::nullopt;
}

// Gives make_shared a public constructor to call; it adds no state or behavior of its own.
struct ConstructibleDefaults final : UserDefaults {
  explicit ConstructibleDefaults(std::optional<fs::path> file) : UserDefaults(std::move(file)) {}
};

}  // namespace

// The store is created at the first call, which reads the file on the calling thread, and the
// static pointer then keeps it alive until the process exits.
std::shared_ptr<UserDefaults> UserDefaults::standard() {
  static const std::shared_ptr<UserDefaults> store =
      persisted(Files::homeDirectory() / "Library" / "Preferences" / "com.ondrel.Ondrel.json");
  return store;
}

std::shared_ptr<UserDefaults> UserDefaults::persisted(fs::path file) {
  return std::make_shared<ConstructibleDefaults>(std::move(file));
}

// Without a file nothing is loaded, and persistLocked and writeSnapshot return at once. Changes
// are still announced as for a persisted store.
std::shared_ptr<UserDefaults> UserDefaults::inMemory() {
  return std::make_shared<ConstructibleDefaults>(std::nullopt);
}

DefaultsValue::DefaultsValue(const DefaultsValue& other) = default;
DefaultsValue::DefaultsValue(DefaultsValue&& other) noexcept = default;
DefaultsValue& DefaultsValue::operator=(const DefaultsValue& other) = default;
DefaultsValue& DefaultsValue::operator=(DefaultsValue&& other) noexcept = default;
DefaultsValue::~DefaultsValue() = default;
// Plain equality, unlike identical above: here NaN differs from itself and 0.0 equals -0.0.
bool DefaultsValue::operator==(const DefaultsValue& other) const { return value == other.value; }

// load runs before make_shared has set up the weak self reference, so nothing it calls may use
// shared_from_this. That rules out persistLocked and didChange here.
UserDefaults::UserDefaults(std::optional<fs::path> file) : file_(std::move(file)) {
  if (file_) load();
}

void UserDefaults::load() {
  // A save cut short by a crash leaves its temporary file; the preferences file itself is whole.
  Files::removeLeftoverTemporaryFiles(*file_);
  auto content = Files::readAll(*file_);
  if (!content) {
    // No file simply means nothing has been saved yet: the store starts empty and there is nothing
    // to set aside.
    if (content.error().code == FileErrorCode::notFound) return;
    // The next write would replace a file we could not read; keep it aside like a corrupt one.
    userDefaultsLog().error("Cannot read the preferences file; settings start empty",
                            {Logger::pub(content.error().message), Logger::priv(file_->string())});
  } else {
    try {
      const Json json = Json::parse(*content);
      if (!json.is_object()) malformed("top level is not an object");
      // Entries are collected in a local map and assigned to stored_ after the loop, so an
      // exception that ends the parse leaves stored_ empty and not half filled.
      DefaultsDictionary values;
      bool dropped = false;
      for (const auto& [key, item] : json.items()) {
        // One entry that cannot be read costs that entry alone, never the other settings.
        try {
          values.emplace(key, decode(item));
        } catch (const std::exception& error) {
          dropped = true;
          userDefaultsLog().error(
              "A preferences entry cannot be read; it is dropped",
              {Logger::pub(error.what()), Logger::priv(key), Logger::priv(file_->string())});
        }
      }
      stored_ = std::move(values);
      // The file as it was is kept beside it, once: the file is then written at once without the
      // dropped entries, so the next start finds nothing to copy (a copy at every start until a
      // setting changed made one per start). Without a copy the file stays as it is.
      if (dropped) {
        if (auto copy = copyAside(*file_)) {
          userDefaultsLog().notice("Kept a copy of the preferences file with unreadable entries",
                                   {Logger::priv(copy->string())});
          // writeSnapshot returns early unless generation_ is ahead of writtenGeneration_, so the
          // dropped entries have to be counted as a change before the direct call.
          ++generation_;
          writeSnapshot();
        }
      }
      return;
    } catch (const Json::parse_error& error) {
      // The parser's message quotes the file's text, so only the position is public.
      userDefaultsLog().error("The preferences file is not valid JSON; settings start empty",
                              {Logger::pub(static_cast<long long>(error.byte)),
                               Logger::priv(error.what()), Logger::priv(file_->string())});
    } catch (const std::exception& error) {
      userDefaultsLog().error("The preferences file is corrupt; settings start empty",
                              {Logger::pub(error.what()), Logger::priv(file_->string())});
    }
  }
  // Reached only when the file could not be read or its content as a whole was unusable; a load
  // that kept its entries has returned above.
  if (auto aside = moveAside(*file_)) {
    userDefaultsLog().notice("Moved the unreadable preferences file aside",
                             {Logger::priv(aside->string())});
  } else {
    userDefaultsLog().error("Could not move the unreadable preferences file aside",
                            {Logger::pub(static_cast<long long>(errno))});
  }
}

// A stored value wins over a registered one, whatever their types. The result is a copy made under
// the lock, so the caller can use it while other threads change the store.
std::optional<DefaultsValue> UserDefaults::object(const std::string& key) const {
  std::lock_guard lock(mutex_);
  if (auto it = stored_.find(key); it != stored_.end()) return it->second;
  if (auto it = registered_.find(key); it != registered_.end()) return it->second;
  return std::nullopt;
}

namespace {
// Answers only when the held type is exactly T, without converting: an int 3 read through
// doubleValue gives nullopt. Since object has already chosen the value, a stored value of another
// type also hides a registered default of the right type.
template <typename T>
std::optional<T> typed(const std::optional<DefaultsValue>& value) {
  if (!value) return std::nullopt;
  if (const T* v = std::get_if<T>(&value->value)) return *v;
  return std::nullopt;
}
}  // namespace

std::optional<bool> UserDefaults::boolValue(const std::string& key) const {
  return typed<bool>(object(key));
}
std::optional<std::int64_t> UserDefaults::intValue(const std::string& key) const {
  return typed<std::int64_t>(object(key));
}
std::optional<double> UserDefaults::doubleValue(const std::string& key) const {
  return typed<double>(object(key));
}
std::optional<std::string> UserDefaults::stringValue(const std::string& key) const {
  return typed<std::string>(object(key));
}
std::optional<Bytes> UserDefaults::dataValue(const std::string& key) const {
  return typed<Bytes>(object(key));
}
std::optional<DefaultsArray> UserDefaults::arrayValue(const std::string& key) const {
  return typed<DefaultsArray>(object(key));
}
std::optional<DefaultsDictionary> UserDefaults::dictionaryValue(const std::string& key) const {
  return typed<DefaultsDictionary>(object(key));
}

// All or nothing: one item that is not a string makes the whole answer nullopt, while an empty
// array gives an empty vector.
std::optional<std::vector<std::string>> UserDefaults::stringArray(const std::string& key) const {
  auto array = arrayValue(key);
  if (!array) return std::nullopt;
  std::vector<std::string> strings;
  strings.reserve(array->size());
  for (const DefaultsValue& item : *array) {
    const std::string* text = std::get_if<std::string>(&item.value);
    if (!text) return std::nullopt;
    strings.push_back(*text);
  }
  return strings;
}

// Looks at stored_ alone, so a key that has only a registered default answers false even though
// object finds a value for it.
bool UserDefaults::hasStoredValue(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return stored_.contains(key);
}

void UserDefaults::set(const std::string& key, DefaultsValue value) {
  std::lock_guard lock(mutex_);
  auto it = stored_.find(key);
  if (it != stored_.end()) {
    // Setting what is already stored neither writes the file nor notifies anyone.
    if (identical(it->second, value)) return;
    it->second = std::move(value);
  } else {
    // A value equal to the registered default is stored all the same, so it stays in force if that
    // default is registered differently later.
    stored_.emplace(key, std::move(value));
  }
  // This only schedules the save, so set can return before the file has changed; flush writes on
  // the calling thread.
  persistLocked();
  didChange(key);
}

void UserDefaults::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  // Removing a key that is not stored does nothing. After a real removal, a registered default for
  // the key becomes visible again.
  if (stored_.erase(key) == 0) return;
  persistLocked();
  didChange(key);
}

void UserDefaults::registerDefaults(const DefaultsDictionary& defaults) {
  std::lock_guard lock(mutex_);
  // A later registration replaces an earlier one for the same key. Registered values are never
  // written to the file, and registering them announces no change.
  for (const auto& [key, value] : defaults) registered_.insert_or_assign(key, value);
}

DefaultsDictionary UserDefaults::storedValues() const {
  std::lock_guard lock(mutex_);
  return stored_;
}

std::uint64_t UserDefaults::addChangeObserver(ChangeObserver observer) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = nextObserverId_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

// A callback that didChange has already copied on another thread can still run once after this
// returns, because it is called without the lock.
void UserDefaults::removeChangeObserver(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  observers_.erase(id);
}

void UserDefaults::flush() { writeSnapshot(); }

// Called with `mutex_` held.
void UserDefaults::persistLocked() {
  if (!file_) return;
  ++generation_;
  // The job already scheduled will pick this change up. Three quick calls to set before it runs
  // raise generation_ by 3 but cost one write.
  if (writeScheduled_) return;
  writeScheduled_ = true;
  // The job holds a strong reference, so a store released by its last user lives until its pending
  // changes have been handled.
  Runtime::background()->post([self = shared_from_this()] {
    for (;;) {
      self->writeSnapshot();
      std::lock_guard lock(self->mutex_);
      // The check and the clearing of the flag share one lock. A change made during the write has
      // raised generation_, so the loop goes round again; a later one finds the flag cleared and
      // posts a new job.
      if (self->writtenGeneration_ >= self->generation_) {
        self->writeScheduled_ = false;
        return;
      }
    }
  });
}

void UserDefaults::writeSnapshot() {
  if (!file_) return;
  // Held from the snapshot to the end of the write, so a slower writer with an older snapshot
  // cannot replace a newer file.
  std::lock_guard writing(writeMutex_);
  DefaultsDictionary snapshot;
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    // A caller that waited for another writer often finds its changes already saved and has
    // nothing left to do.
    if (writtenGeneration_ >= generation_) return;
    // The map is copied so that encoding and disk work run without mutex_, and readers and setters
    // do not wait for the disk.
    snapshot = stored_;
    generation = generation_;
  }
  Json json = Json::object();
  for (const auto& [key, value] : snapshot) json[key] = encode(value);
  // A default std::expected<void, ...> holds success, so a path without a parent goes straight to
  // the write, while a failed directory creation skips it and is logged below.
  std::expected<void, FileError> written;
  if (file_->has_parent_path()) written = Files::createDirectories(file_->parent_path(), 0700);
  // Invalid UTF-8 in a string cannot be written as JSON; it becomes U+FFFD rather than losing the
  // whole file.
  const std::string text = json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  if (written) written = Files::atomicReplace(*file_, text, 0600);
  if (!written) {
    userDefaultsLog().error("Cannot save the preferences file",
                            {Logger::pub(written.error().message), Logger::priv(file_->string())});
  }
  // If writing generation 5 fails, 5 still counts as written and the background loop ends. The
  // change that makes generation 6 then writes the full map, which includes what 5 could not save.
  std::lock_guard lock(mutex_);
  // A failed write is not retried until the next change; flush must not spin on a full disk.
  writtenGeneration_ = std::max(writtenGeneration_, generation);
}

// Called with `mutex_` held, so notifications leave in the order the changes were made.
void UserDefaults::didChange(const std::string& key) {
  Notification notification{
      kDidChangeNotification, {{"key", std::any(key)}}, std::any(shared_from_this())};
  NotificationCenter::defaultCenter()->post(std::move(notification));
  // With no observers at the time of the change, no job is posted, so one added afterwards does
  // not hear of it.
  if (observers_.empty()) return;
  // The weak reference keeps a queued notification from extending the store's life; if the store
  // is gone by then, the observers are not called.
  Runtime::main()->post([weak = weak_from_this(), key] {
    auto self = weak.lock();
    if (!self) return;
    // Only the ids are collected first, because a callback may add or remove observers and so
    // invalidate an iterator into the map. Observers added during the loop are not called for this
    // change.
    std::vector<std::uint64_t> ids;
    {
      std::lock_guard lock(self->mutex_);
      for (const auto& [id, observer] : self->observers_) ids.push_back(id);
    }
    for (std::uint64_t id : ids) {
      ChangeObserver observer;
      {
        std::lock_guard lock(self->mutex_);
        auto it = self->observers_.find(id);
        if (it == self->observers_.end()) continue;  // removed by an earlier observer
        observer = it->second;
      }
      // Called without mutex_, so an observer may read or change settings or remove itself; the
      // local copy stays valid even when its map entry is erased.
      observer(key);
    }
  });
}

}  // namespace ondrel::platform
