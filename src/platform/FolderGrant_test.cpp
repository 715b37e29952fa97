/*
 * Checks that a folder's bookmark data resolves back to that folder, that access to it is counted
 * up and down again, and that foreign bytes and a relative path are refused.
 */
#include "platform/FolderGrant.h"

#include <gtest/gtest.h>

#include "platform/Files.h"

namespace ondrel::platform {
namespace {

TEST(FolderGrantTest, GrantResolvesToThePickedFolderAndAccessIsBalanced) {
  auto dir = Files::makePrivateTemporaryDirectory("grant");
  ASSERT_TRUE(dir);
  const auto data = FolderGrant::createBookmarkData(*dir);
  ASSERT_TRUE(data);
  const auto resolved = FolderGrant::resolveBookmarkData(*data);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->url, dir->lexically_normal());
  // The count is compared with its value beforehand rather than with zero, so access already open
  // in the process does not disturb the check.
  const int before = FolderGrant::activeAccessCount();
  EXPECT_TRUE(FolderGrant::startAccessing(resolved->url));
  EXPECT_EQ(FolderGrant::activeAccessCount(), before + 1);
  FolderGrant::stopAccessing(resolved->url);
  EXPECT_EQ(FolderGrant::activeAccessCount(), before);
  EXPECT_FALSE(FolderGrant::startAccessing(*dir / "missing"));
  // The data outlives the folder: the same bytes that resolved above must now give noSuchFile, not
  // corruptData.
  std::filesystem::remove_all(*dir);
  EXPECT_EQ(FolderGrant::resolveBookmarkData(*data).error().code(),
            FolderGrantError::Code::noSuchFile);
}

TEST(FolderGrantTest, ForeignDataIsCorrupt) {
  const std::vector<std::uint8_t> junk = {'b', 'o', 'o', 'k'};
  EXPECT_EQ(FolderGrant::resolveBookmarkData(junk).error().code(),
            FolderGrantError::Code::corruptData);
  EXPECT_FALSE(FolderGrant::createBookmarkData("relative/path"));
}

}  // namespace
}  // namespace ondrel::platform
