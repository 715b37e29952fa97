#pragma once
// For the panel state's tests: the standard user defaults (read for the custom instructions) are
// made once per process, under a home of the tests' own, removed when the process exits.
#include <filesystem>

#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel::testing {

inline const std::filesystem::path& assistantStateTestHome() {
  static const TemporaryDirectory home{"assistant-state-home-"};
  return home.path();
}

struct AssistantStateTestHome {
  ScopedEnvironment variable{"ONDREL_HOME", assistantStateTestHome().string()};
};

}  // namespace ondrel::testing
