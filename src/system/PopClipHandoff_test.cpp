// Hand-off requests from URLs, the once-per-run queue, and the checked read of the hand-off file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "system/PopClipHandoff.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

// Written in upper case, so it equals the id that `parseUUID` gives for either spelling.
constexpr const char* kUUID = "0F8E4C2A-1B3D-4E5F-8A9B-0C1D2E3F4A5B";

TEST(ExternalURLRequestTest, OnlyTheSkillsURLWithAUUIDMakesARequest) {
  const std::optional<std::string> normal = "com.ondrel.Ondrel";
  const std::optional<std::string> dev = "com.ondrel.Ondrel.Dev";
  const std::string lower = "0f8e4c2a-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
  // Each row pairs a URL with the bundle identifier of the receiving app, as the same URL can be
  // right for one build and wrong for another. The row with two "handoff" items shows that a valid
  // second one does not make up for a bad first one.
  struct Case {
    std::string url;
    std::optional<std::string> bundle;
    bool accepted;
  } cases[] = {
      {std::string("ondrel://skills?handoff=") + kUUID, normal, true},
      {"ondrel://skills?handoff=" + lower, normal, true},
      {std::string("ondrel://skills?handoff=") + kUUID, std::nullopt, true},
      {std::string("ondrel://skills?other=1&handoff=") + kUUID, normal, true},
      {std::string("ondrel-dev://skills?handoff=") + kUUID, normal, false},
      {std::string("ondrel-dev://skills?handoff=") + kUUID, dev, true},
      {std::string("ondrel://skills?handoff=") + kUUID, dev, false},
      {std::string("Ondrel://skills?handoff=") + kUUID, normal, false},
      {std::string("ondrel://skills/?handoff=") + kUUID, normal, false},
      {std::string("ondrel://notes?handoff=") + kUUID, normal, false},
      {std::string("ondrel://skills?handoff=nope&handoff=") + kUUID, normal, false},
      {"ondrel://skills?handoff=../../etc/passwd", normal, false},
      {"ondrel://skills", normal, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto request = OndrelExternalURLRequest::fromURL(c.url, c.bundle);
    EXPECT_EQ(request.has_value(), c.accepted);
    if (request) EXPECT_EQ(request->popClipSkills.id, kUUID);  // canonical upper case
  }
  // Without a bundle identifier the store's default one is used.
  EXPECT_EQ(popClipHandoffNotificationName(std::nullopt), "com.ondrel.Ondrel.popclipHandoff");
}

TEST(ExternalHandoffQueueTest, EachHandoffIsQueuedOncePerRun) {
  ExternalHandoffQueue queue;
  const OndrelExternalURLRequest a{{kUUID}};
  const OndrelExternalURLRequest b{{"11111111-2222-3333-4444-555555555555"}};
  queue.enqueue(a);
  queue.enqueue(b);
  // Dropped while the first `a` is still waiting, so `b` comes directly after `a` below.
  queue.enqueue(a);
  EXPECT_EQ(queue.popFirst(), a);
  queue.enqueue(a);  // also after it was handled
  EXPECT_EQ(queue.popFirst(), b);
  EXPECT_EQ(queue.popFirst(), std::nullopt);
}

// Points the caches folder into a temporary home, so no real hand-off file is touched. Members are
// built in order and destroyed in reverse: `home` must come before `env`, which uses its path.
struct PopClipHandoffStoreTest : ::testing::Test {
  testing::TemporaryDirectory home;
  testing::ScopedEnvironment env{"ONDREL_HOME", home.path().string()};
  PopClipHandoffStore store{"com.ondrel.Ondrel"};
  PopClipHandoffRequest request{kUUID};
  // Dereferences without a check, which holds because `request` has a valid UUID.
  std::filesystem::path file() { return *store.handoffFileURL(request); }
  // Sets the folder to 0700 explicitly, because the mode a new folder gets depends on the umask
  // and `readText` refuses one that group or others can write to. Calling it again also undoes a
  // looser mode.
  void write(const std::string& bytes) {
    std::filesystem::create_directories(store.handoffDirectory());
    ::chmod(store.handoffDirectory().c_str(), 0700);
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the test reads it.
    std::ofstream(file(), std::ios::binary) << bytes;
  }
  // An unexpected success is recorded here and also gives an empty code, which matches none of the
  // expected errors.
  std::error_code failure() {
    auto text = store.readText(request);
    EXPECT_FALSE(text.has_value());
    return text ? std::error_code{} : text.error();
  }
};

TEST_F(PopClipHandoffStoreTest, ReadsTheTextOnceAsItStands) {
  EXPECT_EQ(file(), home.path() / "Library/Caches/com.ondrel.Ondrel/popclip-handoff" /
                        (std::string(kUUID) + ".txt"));
  write("\n\n  selected text\n\n");
  EXPECT_EQ(store.readText(request), "\n\n  selected text\n\n");
  EXPECT_FALSE(std::filesystem::exists(file()));
  // The first read deleted the file, so the second finds none.
  EXPECT_EQ(failure(), PopClipHandoffError::missingFile);
}

TEST_F(PopClipHandoffStoreTest, BadFilesFailWithTheirReasonAndAreDeleted) {
  // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it. The last row is one byte
  // over the limit and is refused by its size, before any reading.
  struct Case {
    std::string bytes;
    PopClipHandoffError error;
  } cases[] = {
      {"", PopClipHandoffError::emptySelection},
      {" \n\t\r\n ", PopClipHandoffError::emptySelection},
      {"ok \xC3\x28", PopClipHandoffError::invalidText},
      {std::string(PopClipHandoffStore::kMaximumBytes + 1, 'x'),
       PopClipHandoffError::selectionTooLarge},
  };
  for (const auto& c : cases) {
    write(c.bytes);
    EXPECT_EQ(failure(), c.error);
    EXPECT_FALSE(std::filesystem::exists(file()));
  }
  // Exactly at the limit the read ends one byte short of the buffer's size, and the text is
  // accepted.
  write(std::string(PopClipHandoffStore::kMaximumBytes, 'x'));
  EXPECT_EQ(store.readText(request)->size(), PopClipHandoffStore::kMaximumBytes);
}

TEST_F(PopClipHandoffStoreTest, LinksFoldersAndSharedFoldersAreRefused) {
  // A link to another file of the user's is not followed; only the link goes.
  const auto secret = home.path() / "secret.txt";
  std::ofstream(secret) << "private";
  // Creates the folder; the file itself is removed again to free its name for the link.
  write("x");
  std::filesystem::remove(file());
  std::filesystem::create_symlink(secret, file());
  // The open fails with ELOOP, and the `unlink` that follows removes the link, not its target.
  EXPECT_EQ(failure(), PopClipHandoffError::invalidPath);
  EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(file())));
  EXPECT_TRUE(std::filesystem::exists(secret));

  // A folder under the file's name is reported and left with its content.
  std::filesystem::create_directory(file());
  std::ofstream(file() / "keep.txt") << "keep";
  // The folder opens but is no regular file, and `unlink` cannot remove a directory.
  EXPECT_EQ(failure(), PopClipHandoffError::invalidPath);
  EXPECT_TRUE(std::filesystem::exists(file() / "keep.txt"));
  // Frees the name, so that `write` below can create a regular file there.
  std::filesystem::remove_all(file());

  // A hand-off folder that others may write into is not trusted.
  write("selected");
  ::chmod(store.handoffDirectory().c_str(), 0777);
  // The file itself is good; only the folder's write bits for group and others cause the refusal.
  EXPECT_EQ(failure(), PopClipHandoffError::invalidPath);
}

}  // namespace
}  // namespace ondrel
