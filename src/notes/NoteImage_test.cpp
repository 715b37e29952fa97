/*
 * Checks the mapping from image subtype to file extension: letter case is ignored, and a subtype
 * must match whole, so "png/../.." gets the neutral "img".
 */
#include "notes/NoteImage.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

TEST(NoteImageTest, FileExtensionFollowsTheLowerCasedSubtype) {
  const std::pair<const char*, const char*> cases[] = {
      {"png", "png"},
      {"PNG", "png"},
      {"jpeg", "jpg"},
      {"JPG", "jpg"},
      {"svg+xml", "svg"},
      {"SVG+XML", "svg"},
      {"heic", "heic"},
      {"", "img"},
      // Subtypes from a crafted note never become a path.
      {"../../x", "img"},
      {"png/../..", "img"},
      {"x-unknown", "img"},
  };
  // The subtype is streamed so that a failure shows which row broke.
  for (const auto& [subtype, extension] : cases) {
    EXPECT_EQ(imageFileExtension(subtype), extension) << subtype;
  }
}

}  // namespace
}  // namespace ondrel
