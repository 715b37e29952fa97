/*
 * Wraps the typed getters and setters of the defaults store for the settings code. Single values
 * go through the getter's optional: an empty one, from an absent key or a wrong type, is replaced
 * by the caller's fallback or passed on. Dictionaries are checked entry by entry, and writers
 * convert plain containers to the store's own types before setting them.
 */
#include "preferences/SettingsValues.h"

namespace ondrel::settings {

// There is no conversion between types: a stored number 0 is not false but gives the fallback.
bool readBool(const platform::UserDefaults& defaults, const std::string& key, bool fallback) {
  return defaults.boolValue(key).value_or(fallback);
}

std::int64_t readInt(const platform::UserDefaults& defaults, const std::string& key,
                     std::int64_t fallback) {
  return defaults.intValue(key).value_or(fallback);
}

std::string readString(const platform::UserDefaults& defaults, const std::string& key,
                       const std::string& fallback) {
  return defaults.stringValue(key).value_or(fallback);
}

std::optional<std::string> readOptionalString(const platform::UserDefaults& defaults,
                                              const std::string& key) {
  return defaults.stringValue(key);
}

std::optional<std::vector<std::string>> readStringArray(const platform::UserDefaults& defaults,
                                                        const std::string& key) {
  return defaults.stringArray(key);
}

std::optional<std::map<std::string, std::string>> readStringDictionary(
    const platform::UserDefaults& defaults, const std::string& key) {
  auto dictionary = defaults.dictionaryValue(key);
  if (!dictionary) return std::nullopt;
  std::map<std::string, std::string> result;
  for (const auto& [entryKey, value] : *dictionary) {
    const auto* text = std::get_if<std::string>(&value.value);
    // One entry of another type rejects the whole dictionary, so callers never get a partial map.
    // An empty dictionary is still a result, distinct from none.
    if (!text) return std::nullopt;
    result.emplace(entryKey, *text);
  }
  return result;
}

std::optional<std::map<std::string, bool>> readBoolDictionary(
    const platform::UserDefaults& defaults, const std::string& key) {
  auto dictionary = defaults.dictionaryValue(key);
  if (!dictionary) return std::nullopt;
  std::map<std::string, bool> result;
  for (const auto& [entryKey, value] : *dictionary) {
    const auto* flag = std::get_if<bool>(&value.value);
    // Same all-or-nothing rule as for strings: an entry holding the text "true" makes the result
    // none.
    if (!flag) return std::nullopt;
    result.emplace(entryKey, *flag);
  }
  return result;
}

void writeStringArray(platform::UserDefaults& defaults, const std::string& key,
                      const std::vector<std::string>& values) {
  // The range constructor turns each string into a store value, keeping order and duplicates.
  platform::DefaultsArray array(values.begin(), values.end());
  defaults.set(key, std::move(array));
}

void writeStringDictionary(platform::UserDefaults& defaults, const std::string& key,
                           const std::map<std::string, std::string>& values) {
  platform::DefaultsDictionary dictionary;
  // The entries are copied, so the caller's map stays unchanged; only the local dictionary is
  // moved into the store.
  for (const auto& [entryKey, value] : values) dictionary.emplace(entryKey, value);
  defaults.set(key, std::move(dictionary));
}

}  // namespace ondrel::settings
