#pragma once
// The system's network proxy settings: one dictionary with the HTTP, HTTPS and SOCKS entries
// (enable flag, proxy host, port), read afresh by whoever needs them. On this system the settings
// are held by the process (set by the desktop's network settings or by tests); none are set at
// start.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace ondrel::platform {

class SystemProxySettings {
 public:
  using Value = std::variant<std::int64_t, std::string>;
  using Dictionary = std::map<std::string, Value>;

  // Keys of the dictionary.
  static constexpr const char* kHTTPEnable = "HTTPEnable";
  static constexpr const char* kHTTPProxy = "HTTPProxy";
  static constexpr const char* kHTTPPort = "HTTPPort";
  static constexpr const char* kHTTPSEnable = "HTTPSEnable";
  static constexpr const char* kHTTPSProxy = "HTTPSProxy";
  static constexpr const char* kHTTPSPort = "HTTPSPort";
  static constexpr const char* kSOCKSEnable = "SOCKSEnable";
  static constexpr const char* kSOCKSProxy = "SOCKSProxy";
  static constexpr const char* kSOCKSPort = "SOCKSPort";

  // A copy of the current settings; nullopt when there are none.
  static std::optional<Dictionary> current();
  static void set(std::optional<Dictionary> settings);
};

}  // namespace ondrel::platform
