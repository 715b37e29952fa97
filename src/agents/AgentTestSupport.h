#pragma once
// Test support of the agent tests: installations of the real protocol agent (the Node program on
// the public SDK in src/testing/acp-agent), signed with a key made for the run, and a consumer
// that collects a provider stream while the test watches it.
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agents/AntigravityACPInstallation.h"
#include "ai/core/AIStreamProvider.h"
#include "platform/Crypto.h"
#include "testing/TestSigningKey.h"

namespace ondrel::testing {

inline std::filesystem::path testAgentDirectory() { return ONDREL_TEST_AGENT_DIR; }

// The vendor key of this process for the tests: made once, installed as the trusted key.
inline const TestSigningKey& installedTestSigningKey() {
  static const TestSigningKey key;
  static const bool installed = [] {
    AntigravityACPInstaller::setSigningPublicKey(key.publicKey());
    return true;
  }();
  (void)installed;
  return key;
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The command of an installed test agent: starts the SDK agent with the node on PATH.
inline std::string testAgentCommandScript() {
  return "#!/bin/sh\nexec node \"" + (testAgentDirectory() / "sdk-agent.mjs").string() +
         "\" \"$@\"\n";
}

// The vendor's signed manifest of `files` (relative path → bytes): "manifest.json" and its
// detached signature, as the archive's root holds them.
inline std::map<std::string, std::string> signedManifest(
    AntigravityACPInstallation installation, const std::map<std::string, std::string>& files,
    const TestSigningKey& key) {
  installation.files.clear();
  for (const auto& [path, bytes] : files)
    installation.files[path] = platform::hexString(platform::sha256(bytes));
  std::string manifest = installation.manifestJSON();
  return {{AntigravityACPInstaller::kManifestName, manifest},
          {std::string(AntigravityACPInstaller::kManifestName) +
               AntigravityACPInstaller::kSignatureSuffix,
           key.sign(manifest)}};
}

// Puts a signed installation of the test agent with `version` into `folder`.
inline AntigravityACPInstallation installTestAgent(const std::filesystem::path& folder,
                                                   const std::string& version) {
  std::map<std::string, std::string> files{{"bin/agent", testAgentCommandScript()}};
  for (const auto& [path, bytes] : files) writeFile(folder / path, bytes);
  std::filesystem::permissions(folder / "bin/agent", std::filesystem::perms(0755));
  AntigravityACPInstallation installation{version, "bin/agent", {}, folder};
  for (const auto& [path, bytes] : signedManifest(installation, files, installedTestSigningKey()))
    writeFile(folder / path, bytes);
  for (const auto& [path, bytes] : files)
    installation.files[path] = platform::hexString(platform::sha256(bytes));
  return installation;
}

// The error as `E`, when it is one.
template <typename E>
std::optional<E> errorAs(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const E& typed) {
    return typed;
  } catch (...) {
  }
  return std::nullopt;
}

// The error a finished task ended with, as `E`.
template <typename E, typename T>
std::optional<E> failureOf(const platform::Task<T>& task) {
  try {
    task.result();
  } catch (...) {
    return errorAs<E>(std::current_exception());
  }
  return std::nullopt;
}

// Collects a stream's events as they arrive; the test reads them under the lock.
struct WatchedStream {
  std::mutex mutex;
  std::vector<AIStreamEvent> events;
  std::exception_ptr failure;
  bool finished = false;

  std::size_t count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  bool isFinished() {
    std::lock_guard lock(mutex);
    return finished;
  }
  std::string text() {
    std::lock_guard lock(mutex);
    std::string text;
    for (const auto& event : events) {
      if (auto* delta = event.as<AIStreamEvent::AssistantMessageDelta>()) text += delta->text;
    }
    return text;
  }
  template <typename E>
  std::optional<E> failureAs() {
    std::lock_guard lock(mutex);
    return errorAs<E>(failure);
  }
};

inline platform::Task<void> watchStream(AIEventStream stream,
                                        std::shared_ptr<WatchedStream> watched) {
  try {
    while (auto event = co_await stream.next()) {
      std::lock_guard lock(watched->mutex);
      watched->events.push_back(std::move(*event));
    }
  } catch (...) {
    std::lock_guard lock(watched->mutex);
    watched->failure = std::current_exception();
  }
  std::lock_guard lock(watched->mutex);
  watched->finished = true;
}

}  // namespace ondrel::testing
