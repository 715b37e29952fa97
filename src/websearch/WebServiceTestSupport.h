#pragma once
// For the tests of the outside web services: a credential store in memory, and the typed error
// (or the decoding error) of a call that is expected to fail.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/core/transport/ProviderServiceError.h"
#include "platform/InMemoryKeychain.h"
#include "platform/async/TestEnvironment.h"

namespace ondrel::testing {

inline std::shared_ptr<KeychainCredentialStore> inMemoryCredentialStore() {
  return std::make_shared<KeychainCredentialStore>("com.ondrel.Ondrel.Test", true,
                                                   std::make_shared<platform::InMemoryKeychain>(),
                                                   std::make_shared<std::recursive_mutex>());
}

template <typename Error, typename T>
Error expectedFailure(platform::TestEnvironment& env, platform::Task<T> task) {
  try {
    env.wait(std::move(task), std::chrono::seconds(30));
  } catch (const Error& error) {
    return error;
  }
  ADD_FAILURE() << "expected the call to fail with the service's error";
  return Error(typename Error::Kind{});
}

// The decoding error a call fails with, as its text and its detail; empty when the call does not
// fail with one.
template <typename T>
std::pair<std::string, std::string> decodingFailure(platform::TestEnvironment& env,
                                                    platform::Task<T> task) {
  try {
    env.wait(std::move(task), std::chrono::seconds(30));
  } catch (const ProviderReplyDecodingError& error) {
    return {error.what(), error.detail()};
  } catch (...) {
  }
  ADD_FAILURE() << "expected the call to fail with the decoding error";
  return {};
}

}  // namespace ondrel::testing
