#pragma once
// The reading rules every settings helper applies to the user defaults:
//  - a Boolean or integer counts only when stored with that type; anything else reads as the
//  default;
//  - a string key reads as a string, absent giving the default;
//  - a string-array key reads as an array of strings (any other element makes it absent);
//  - a dictionary counts only when every value has the expected type, otherwise it is absent.
// The helpers hold no state; the store itself is safe from any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/UserDefaults.h"

namespace ondrel::settings {

bool readBool(const platform::UserDefaults& defaults, const std::string& key, bool fallback);
std::int64_t readInt(const platform::UserDefaults& defaults, const std::string& key,
                     std::int64_t fallback);
std::string readString(const platform::UserDefaults& defaults, const std::string& key,
                       const std::string& fallback = {});
std::optional<std::string> readOptionalString(const platform::UserDefaults& defaults,
                                              const std::string& key);
std::optional<std::vector<std::string>> readStringArray(const platform::UserDefaults& defaults,
                                                        const std::string& key);

std::optional<std::map<std::string, std::string>> readStringDictionary(
    const platform::UserDefaults& defaults, const std::string& key);
std::optional<std::map<std::string, bool>> readBoolDictionary(
    const platform::UserDefaults& defaults, const std::string& key);

void writeStringArray(platform::UserDefaults& defaults, const std::string& key,
                      const std::vector<std::string>& values);
void writeStringDictionary(platform::UserDefaults& defaults, const std::string& key,
                           const std::map<std::string, std::string>& values);

}  // namespace ondrel::settings
