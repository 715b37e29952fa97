// Shared fixture support of the notes tests: a private home folder for the whole test binary,
// so the default store location never touches the real home.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/Files.h"

namespace ondrel {
namespace {

const bool kHomeInstalled = [] {
  auto home = platform::Files::makePrivateTemporaryDirectory("notes-home");
  if (home) ::setenv("ONDREL_HOME", home->c_str(), 1);
  return home.has_value();
}();

TEST(NotesTestSupportTest, PrivateHomeIsInstalled) { EXPECT_TRUE(kHomeInstalled); }

}  // namespace
}  // namespace ondrel
