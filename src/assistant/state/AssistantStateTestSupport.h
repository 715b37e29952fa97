#pragma once
// For the panel state's tests: the standard user defaults (read for the custom instructions) are
// made once per process, under a home of the tests' own.
#include <filesystem>

#include "platform/Files.h"
#include "testing/ScopedEnvironment.h"

namespace ondrel::testing {

inline const std::filesystem::path& assistantStateTestHome() {
  static const std::filesystem::path home =
      platform::Files::makePrivateTemporaryDirectory("assistant-state-home-").value();
  return home;
}

struct AssistantStateTestHome {
  ScopedEnvironment variable{"ONDREL_HOME", assistantStateTestHome().string()};
};

}  // namespace ondrel::testing
