#include "platform/CredentialMasking.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

#include "platform/TextTrimming.h"

namespace ondrel::platform {

namespace {

constexpr std::size_t kShortestMaskedCredential = 8;

struct RememberedCredentials {
  std::mutex mutex;  // guards values
  std::set<std::string, std::less<>> values;
};

RememberedCredentials& remembered() {
  static auto* credentials = new RememberedCredentials();  // immortal: threads log during exit
  return *credentials;
}

bool isCredentialField(std::string name) {
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name == "authorization" || name == "proxy-authorization" ||
         name.find("api-key") != std::string::npos || name.find("token") != std::string::npos;
}

}  // namespace

void rememberCredential(std::string_view credential) {
  credential = trimmedView(credential);
  if (credential.size() < kShortestMaskedCredential) return;
  auto& credentials = remembered();
  std::lock_guard lock(credentials.mutex);
  if (!credentials.values.contains(credential)) credentials.values.emplace(credential);
}

std::vector<std::string> credentialsIn(const HttpHeaders& headers) {
  std::vector<std::string> credentials;
  for (const auto& [name, value] : headers.fields()) {
    if (!isCredentialField(name)) continue;
    const std::string whole(trimmed(value));
    credentials.push_back(whole);
    if (const auto space = whole.find(' '); space != std::string::npos)
      credentials.emplace_back(trimmed(whole.substr(space + 1)));
  }
  return credentials;
}

std::string credentialMask(std::string_view credential) {
  // Short keys keep nothing: their last four characters would be most of them.
  const std::size_t kept = credential.size() >= 16 ? 4 : 0;
  return "****" + std::string(credential.substr(credential.size() - kept));
}

std::string maskingCredentials(std::string text, std::span<const std::string> extra) {
  if (text.empty()) return text;
  std::vector<std::string> credentials(extra.begin(), extra.end());
  {
    auto& stored = remembered();
    std::lock_guard lock(stored.mutex);
    if (stored.values.empty() && credentials.empty()) return text;
    credentials.insert(credentials.end(), stored.values.begin(), stored.values.end());
  }
  // The longest first, so that a scheme and its token are masked as one.
  std::ranges::sort(credentials, std::ranges::greater{}, &std::string::size);
  for (const auto& credential : credentials) {
    if (credential.size() < kShortestMaskedCredential) continue;
    const std::string mask = credentialMask(credential);
    for (auto at = text.find(credential); at != std::string::npos;
         at = text.find(credential, at + mask.size())) {
      text.replace(at, credential.size(), mask);
    }
  }
  return text;
}

}  // namespace ondrel::platform
