// The main of every test executable. Each test process gets a home folder of its own unless its
// parent named one: the application's stores (the usage statistics above all) are process-wide
// singletons reading and writing under the home, and test processes running side by side in one
// shared home overwrote each other's files, so a test could count another process's records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/Files.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  std::filesystem::path ownHome;
  if (const char* named = std::getenv("ONDREL_HOME"); !named || !*named) {
    auto made = ondrel::platform::Files::makePrivateTemporaryDirectory("home");
    if (!made) {
      std::fprintf(stderr, "Cannot create the test process's home: %s\n",
                   made.error().message.c_str());
      return 2;
    }
    ownHome = *made;
    ::setenv("ONDREL_HOME", ownHome.c_str(), 1);
  }
  int result = RUN_ALL_TESTS();
  if (!ownHome.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(ownHome, ignored);
  }
  return result;
}
