#pragma once
// Test support for the sign-in tests (header only, so it never enters the library): a browser
// that only records what it was asked to open, and an access token carrying an account claim.
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/providers/openai/BrowserLauncher.h"
#include "platform/Crypto.h"
#include "platform/HttpClient.h"
#include "platform/async/TestEnvironment.h"

namespace ondrel::testing {

// The account claim key the tests configure the sign-in with.
inline constexpr std::string_view kTestAccountClaim = "https://api.example.test/auth";

class RecordingBrowser : public BrowserLauncher {
 public:
  bool open(const std::string& url) override {
    std::lock_guard guard(mutex);
    urls.push_back(url);
    return true;
  }
  std::vector<std::string> opened() {
    std::lock_guard guard(mutex);
    return urls;
  }
  std::mutex mutex;
  std::vector<std::string> urls;
};

// An unsigned token whose payload names `accountID` under the test claim.
inline std::string jwtFor(const std::string& accountID) {
  std::string json = R"({")" + std::string(kTestAccountClaim) + R"(":{"chatgpt_account_id":")" +
                     accountID + R"("}})";
  return "h." +
         platform::base64UrlEncode(
             std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size())) +
         ".s";
}

// Plays the browser for a ChatGPT sign-in whose page `openedURL` was opened: calls its loopback
// callback with a code and the page's state.
inline void completeBrowserSignIn(platform::TestEnvironment& env, const std::string& openedURL) {
  const auto value = [&](const std::string& name) {
    auto start = openedURL.find(name + "=") + name.size() + 1;
    return openedURL.substr(start, openedURL.find('&', start) - start);
  };
  auto port = value("redirect_uri").substr(std::string("http://localhost:").size());
  port = port.substr(0, port.find('/'));
  env.wait(
      platform::HttpClient::make()->data(
          {.url = "http://127.0.0.1:" + port + "/auth/callback?code=c&state=" + value("state")}),
      std::chrono::seconds(10));
}

}  // namespace ondrel::testing
