// Shared fixture support of the notes tests: a private home folder for the whole test binary,
// so the default store location never touches the real home.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <stdexcept>

#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

// Removed with everything in it when the test binary exits.
std::optional<testing::TemporaryDirectory> makeNotesTestHome() {
  try {
    testing::TemporaryDirectory home{"notes-home"};
    ::setenv("ONDREL_HOME", home.path().c_str(), 1);
    return home;
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

const std::optional<testing::TemporaryDirectory> kNotesTestHome = makeNotesTestHome();
const bool kHomeInstalled = kNotesTestHome.has_value();

TEST(NotesTestSupportTest, PrivateHomeIsInstalled) { EXPECT_TRUE(kHomeInstalled); }

}  // namespace
}  // namespace ondrel
