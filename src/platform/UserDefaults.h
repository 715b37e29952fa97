#pragma once
// User defaults: typed settings values by key, with a registration domain and change notifications.
//
// Values are Bool, Int (64-bit), Double, String, Data (bytes), arrays of values and string-keyed
// dictionaries of values. A typed read of a value of another type reads as absent (an Int is never
// read as a Bool or a Double, and the reverse). Reads fall back to the registration domain.
// Every write or removal that changes the stored value posts "UserDefaults.didChange" on
// `NotificationCenter::defaultCenter()` (userInfo "key": std::string; object: the store as
// std::shared_ptr<UserDefaults>) and calls the store's change observers on the main executor.
// Safe from any thread.
//
// `UserDefaults::standard()` is persisted as one JSON file (an object of key → tagged value) in
// ~/Library/Preferences/com.ondrel.Ondrel.json, written atomically after each change. A file that
// cannot be parsed is renamed aside with a timestamp, the store starts empty and an error is
// logged; nothing is overwritten silently. `UserDefaults::inMemory()` makes a store for tests.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ondrel::platform {

struct DefaultsValue;
using DefaultsArray = std::vector<DefaultsValue>;
using DefaultsDictionary = std::map<std::string, DefaultsValue>;
using Bytes = std::vector<std::uint8_t>;

struct DefaultsValue {
  std::variant<bool, std::int64_t, double, std::string, Bytes, DefaultsArray, DefaultsDictionary>
      value;
  DefaultsValue() : value(false) {}
  DefaultsValue(bool v) : value(v) {}
  DefaultsValue(int v) : value(std::int64_t{v}) {}
  DefaultsValue(std::int64_t v) : value(v) {}
  DefaultsValue(double v) : value(v) {}
  DefaultsValue(const char* v) : value(std::string(v)) {}
  DefaultsValue(std::string v) : value(std::move(v)) {}
  DefaultsValue(Bytes v) : value(std::move(v)) {}
  DefaultsValue(DefaultsArray v) : value(std::move(v)) {}
  DefaultsValue(DefaultsDictionary v) : value(std::move(v)) {}
  // Out of line: copying, moving, destroying and comparing the variant is a great deal of
  // template code, which every source that reads a setting would otherwise compile again.
  DefaultsValue(const DefaultsValue& other);
  DefaultsValue(DefaultsValue&& other) noexcept;
  DefaultsValue& operator=(const DefaultsValue& other);
  DefaultsValue& operator=(DefaultsValue&& other) noexcept;
  ~DefaultsValue();
  bool operator==(const DefaultsValue& other) const;
};

class UserDefaults : public std::enable_shared_from_this<UserDefaults> {
 public:
  static constexpr const char* kDidChangeNotification = "UserDefaults.didChange";

  // The application's persisted store (created on first use).
  static std::shared_ptr<UserDefaults> standard();
  // A store persisted at `file` (loads it now).
  static std::shared_ptr<UserDefaults> persisted(std::filesystem::path file);
  static std::shared_ptr<UserDefaults> inMemory();

  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  std::optional<DefaultsValue> object(const std::string& key) const;
  std::optional<bool> boolValue(const std::string& key) const;
  std::optional<std::int64_t> intValue(const std::string& key) const;
  std::optional<double> doubleValue(const std::string& key) const;
  std::optional<std::string> stringValue(const std::string& key) const;
  std::optional<Bytes> dataValue(const std::string& key) const;
  std::optional<DefaultsArray> arrayValue(const std::string& key) const;
  std::optional<std::vector<std::string>> stringArray(
      const std::string& key) const;  // all strings, else absent
  std::optional<DefaultsDictionary> dictionaryValue(const std::string& key) const;
  bool hasStoredValue(const std::string& key) const;  // ignores the registration domain

  void set(const std::string& key, DefaultsValue value);
  void remove(const std::string& key);
  // Values read when a key has no stored value; never persisted.
  void registerDefaults(const DefaultsDictionary& defaults);
  DefaultsDictionary storedValues() const;

  using ChangeObserver = std::function<void(const std::string& key)>;
  // Called on the main executor after a change; returns an id for `removeChangeObserver`.
  std::uint64_t addChangeObserver(ChangeObserver observer);
  void removeChangeObserver(std::uint64_t id);

  // Blocks until pending writes reached the file (tests, termination).
  void flush();

 protected:
  explicit UserDefaults(std::optional<std::filesystem::path> file);

 private:
  void load();
  void persistLocked();
  void didChange(const std::string& key);
  // Writes the newest stored values if the file is behind them; one writer at a time.
  void writeSnapshot();

  const std::optional<std::filesystem::path> file_;
  mutable std::mutex mutex_;
  DefaultsDictionary stored_;
  DefaultsDictionary registered_;
  std::map<std::uint64_t, ChangeObserver> observers_;
  std::uint64_t nextObserverId_ = 1;
  // Changes are counted so that a background write (or `flush`) knows whether the file is behind.
  std::mutex writeMutex_;
  std::uint64_t generation_ = 0;
  std::uint64_t writtenGeneration_ = 0;
  bool writeScheduled_ = false;
};

}  // namespace ondrel::platform
