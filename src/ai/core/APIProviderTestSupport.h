#pragma once
// Test support for the API providers: the application's credential store over an in-memory
// keychain, in-memory user defaults, a usage store in a temporary folder, the manual-clock test
// environment, a notes query service that counts its queries, and readers of a consumed stream.
// Used only by the tests of the provider libraries.
#include <memory>
#include <string>
#include <vector>

#include "ai/core/AIStreamEvent.h"
#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/AIStreamTestSupport.h"
#include "ai/core/AIUsageStore.h"
#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/core/wire/JSONValue.h"
#include "notes/NotesQueryService.h"
#include "platform/InMemoryKeychain.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel::testing {

struct APIProviderTestFixture {
  APIProviderTestFixture() {
    configureAppCredentialStore({"com.ondrel.Ondrel.Test", false, keychainBackend});
  }

  std::shared_ptr<CredentialStoring> store() const {
    return AIStreamProviderFactory::makeCredentialStore();
  }
  void storeKey(std::string_view account, const std::string& key) const {
    if (!store()->setString(key, account)) throw std::runtime_error("key not stored");
  }

  AIStreamRequest request(std::string model, std::string text = "Hello") const {
    AIStreamRequest r;
    r.input.request = std::move(text);
    r.model = std::move(model);
    r.reasoningEffort = "none";
    r.transportRetryPolicy = AITransportRetryPolicy::disabled();
    return r;
  }

  ConsumedStream run(AIStreamProvider& provider, AIStreamRequest request) {
    return env.wait(consumeStream(provider.stream(std::move(request))));
  }

  // The provider as the application gets it: from the factory, recording usage here.
  std::shared_ptr<AIStreamProvider> factoryProvider(AIProvider provider) {
    return AIStreamProviderFactory::makeProvider(provider, defaults, notesQuery, true, usage);
  }
  std::vector<AIUsageBucket> usageBuckets() { return env.wait(usage->snapshot()).buckets; }

  // A notes service that answers every count query with 3.
  void offerNotes() {
    notesQuery = std::make_shared<NotesQueryService>(
        [queries = queries](NotesQuery query) -> platform::Task<NotesQueryResult> {
          queries->push_back(std::move(query));
          co_return NotesQueryResult::count(3);
        });
  }

  platform::TestEnvironment env;
  TemporaryDirectory dir;
  std::shared_ptr<platform::InMemoryKeychain> keychainBackend =
      std::make_shared<platform::InMemoryKeychain>();
  std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  std::shared_ptr<AIUsageStore> usage = AIUsageStore::make(
      dir.path() / "ai-usage.json", "UTC", platform::WallTime(std::chrono::seconds(1767225600)));
  std::shared_ptr<std::vector<NotesQuery>> queries = std::make_shared<std::vector<NotesQuery>>();
  std::shared_ptr<NotesQueryService> notesQuery;
};

// The answer text of a stream: deltas appended, a whole message replacing them.
inline std::string answerText(const std::vector<AIStreamEvent>& events) {
  std::string text;
  for (const auto& event : events) {
    if (const auto* delta = std::get_if<AIStreamEvent::AssistantMessageDelta>(&event.payload))
      text += delta->text;
    if (const auto* whole = std::get_if<AIStreamEvent::AssistantMessage>(&event.payload))
      text = whole->text;
  }
  return text;
}

inline std::string reasoningText(const std::vector<AIStreamEvent>& events) {
  std::string text;
  for (const auto& event : events) {
    if (const auto* delta = std::get_if<AIStreamEvent::ReasoningSummaryDelta>(&event.payload))
      text += delta->text;
    if (const auto* whole = std::get_if<AIStreamEvent::ReasoningSummary>(&event.payload))
      text += whole->text;
  }
  return text;
}

template <typename Event>
inline int countOf(const std::vector<AIStreamEvent>& events) {
  int n = 0;
  for (const auto& event : events) n += std::holds_alternative<Event>(event.payload) ? 1 : 0;
  return n;
}

inline bool completed(const ConsumedStream& consumed) {
  return !consumed.failure && !consumed.events.empty() &&
         std::holds_alternative<AIStreamEvent::Completed>(consumed.events.back().payload);
}

inline std::string failureText(const ConsumedStream& consumed) {
  if (!consumed.failure) return {};
  try {
    std::rethrow_exception(consumed.failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "non-standard error";
  }
}

inline JSONValue::Object bodyOf(const std::string& text) {
  auto object = parseJSONObject(text);
  if (!object) throw std::runtime_error("request body is not a JSON object");
  return *object;
}

}  // namespace ondrel::testing
