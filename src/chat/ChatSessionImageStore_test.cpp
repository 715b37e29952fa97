/*
 * Runs the image store against real files in a temporary folder and checks both the records it
 * returns and what is left on disk. The fixture places the store's root one level below that
 * folder, so a test can also put files outside the root and see how they are treated. Synchronous
 * calls are made directly, while task-returning ones are driven to completion by a test
 * environment. One test makes a write fail through a hook in the file layer, which the fixture
 * clears after each test.
 */
#include "chat/ChatSessionImageStore.h"

#include <gtest/gtest.h>

#include "platform/Files.h"
#include "platform/async/TestEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using platform::Files;

// The expected paths below contain both identifiers exactly as spelled here, including the upper
// case of the message's.
constexpr std::string_view kSession = "11111111-2222-4333-8444-555555555555";
constexpr std::string_view kMessage = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";

NoteImage image(std::string subtype, std::string bytes) {
  return NoteImage{std::move(subtype), std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

// The order of the members matters: `store_` is initialised from `folder_.path()`, so `folder_`
// has to be declared first.
class ChatSessionImageStoreTest : public ::testing::Test {
 protected:
  // The hook of the failed-save test captures a local counter by reference, so it must not outlive
  // that test; this runs even when an ASSERT ends the body early.
  void TearDown() override { Files::setAtomicReplaceInterruptionForTesting(nullptr); }
  testing::TemporaryDirectory folder_{"chat-images"};
  ChatSessionImageStore store_{folder_.path() / "chat-images"};
  fs::path sessionFolder() const { return store_.rootDirectory() / kSession; }
};

TEST_F(ChatSessionImageStoreTest, SessionImagesReplaceTheOldOnesAsAWhole) {
  auto records = store_.saveSessionImages({image("PNG", "one"), image("jpeg", "twotwo")}, kSession);
  ASSERT_EQ(records.size(), 2u);
  // The record keeps the subtype as given, "PNG", while the file extension is lower-cased; "jpeg"
  // likewise becomes ".jpg". Loading can therefore return the original subtype only from the
  // record.
  EXPECT_EQ(records[0],
            (ChatSessionImage{"PNG", std::string(kSession) + "/note-images/image-1.png", 3}));
  EXPECT_EQ(records[1].relativePath, std::string(kSession) + "/note-images/image-2.jpg");
  EXPECT_EQ(store_.loadSessionImages(records),
            (std::vector{image("PNG", "one"), image("jpeg", "twotwo")}));

  auto fewer = store_.saveSessionImages({image("png", "new")}, kSession);
  ASSERT_EQ(fewer.size(), 1u);
  EXPECT_FALSE(fs::exists(sessionFolder() / "note-images" / "image-2.jpg"));
  // The single entry is "note-images" itself, so no working folder is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(sessionFolder()), fs::directory_iterator()), 1);

  EXPECT_TRUE(store_.saveSessionImages({}, kSession).empty());
  EXPECT_FALSE(fs::exists(sessionFolder() / "note-images"));
}

TEST_F(ChatSessionImageStoreTest, AFailedSaveKeepsThePreviousImages) {
  auto records = store_.saveSessionImages({image("png", "old")}, kSession);
  ASSERT_EQ(records.size(), 1u);
  int writes = 0;
  // Returning false interrupts the write. Only `created` steps are counted: the first gives 1 < 2
  // and goes on, the second gives 2 < 2 and stops, so "a" is written and "b" fails.
  Files::setAtomicReplaceInterruptionForTesting([&](Files::AtomicReplaceStep step) {
    return step != Files::AtomicReplaceStep::created || ++writes < 2;
  });
  EXPECT_TRUE(store_.saveSessionImages({image("png", "a"), image("png", "b")}, kSession).empty());
  Files::setAtomicReplaceInterruptionForTesting(nullptr);
  // The old record and the new "a" would share the name image-1.png, so reading "old" shows that
  // the partial set did not replace it.
  EXPECT_EQ(store_.loadSessionImages(records), std::vector{image("png", "old")});
  EXPECT_EQ(std::distance(fs::directory_iterator(sessionFolder()), fs::directory_iterator()), 1);
}

TEST_F(ChatSessionImageStoreTest, StoredPathsOutsideTheRootAreNeverRead) {
  ASSERT_TRUE(Files::atomicReplace(folder_.path() / "secret.txt", "secret"));
  ASSERT_TRUE(Files::createDirectories(store_.rootDirectory()));
  ASSERT_TRUE(Files::atomicReplace(store_.rootDirectory() / "ok.png", "ok"));
  // Three records are skipped without failing the whole load: one climbs out of the root, one is
  // absolute and one names no file. The secret file does exist, so its absence from the result
  // comes from the path check.
  std::vector<ChatSessionImage> records{{"png", "../secret.txt", 6},
                                        {"png", (folder_.path() / "secret.txt").string(), 6},
                                        {"png", "missing.png", 1},
                                        {"png", "ok.png", 2}};
  EXPECT_EQ(store_.loadSessionImages(records), std::vector{image("png", "ok")});
  EXPECT_TRUE(store_.saveSessionImages({image("png", "x")}, "../escape").empty());
}

TEST_F(ChatSessionImageStoreTest, MessageFilesAsyncAndTheirDeletion) {
  platform::TestEnvironment env;
  EXPECT_TRUE(
      env.wait(store_.saveMessageNoteImages({}, std::string(kSession), std::string(kMessage)))
          .empty());
  EXPECT_FALSE(fs::exists(sessionFolder()));
  auto records = env.wait(store_.saveMessageNoteImages(
      {image("svg+xml", "<svg/>")}, std::string(kSession), std::string(kMessage)));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].relativePath, std::string(kSession) + "/messages/" + std::string(kMessage) +
                                         "/note-images/image-1.svg");
  EXPECT_EQ(env.wait(store_.loadMessageImages(records)), std::vector{image("svg+xml", "<svg/>")});

  // The subtype is trimmed, lower-cased and mapped from "jpg" to "jpeg", and here the extension is
  // ".jpeg", unlike the ".jpg" of note images. The bytes are not checked against it.
  auto generated = store_.saveGeneratedImage("gif", "JPG ", kSession, kMessage, 3);
  ASSERT_TRUE(generated);
  EXPECT_EQ(generated->mimeSubtype, "jpeg");
  EXPECT_TRUE(generated->relativePath.ends_with("/generated-3.jpeg"));
  EXPECT_EQ(store_.totalByteCount(), 6 + 3);

  env.wait(store_.deleteMessageArtifacts(std::string(kSession), std::string(kMessage)));
  // Deleting a second time must be harmless when the message's folder is already gone.
  env.wait(store_.deleteMessageArtifacts(std::string(kSession), std::string(kMessage)));
  EXPECT_EQ(store_.totalByteCount(), 0);
  store_.deleteAllImages();
  EXPECT_FALSE(fs::exists(store_.rootDirectory()));
  EXPECT_EQ(store_.totalByteCount(), 0);
}

TEST_F(ChatSessionImageStoreTest, AttachmentsAreCopiedUnderSanitisedNames) {
  for (auto [name, expected] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"a/b:c.txt", "a-b-c.txt"}, {"  ", "file"}, {"///", ""}, {"x\ny.pdf", "x-y.pdf"}})
    EXPECT_EQ(ChatSessionImageStore::sanitizedAttachmentName(name), expected) << name;
  for (auto [subtype, expected] :
       std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"tiff", "png"}, {"", "png"}, {"WebP", "webp"}, {"jpeg", "jpeg"}})
    EXPECT_EQ(ChatSessionImageStore::normalizedGeneratedSubtype(subtype), expected) << subtype;

  const fs::path source = folder_.path() / "report.pdf";
  ASSERT_TRUE(Files::atomicReplace(source, "%PDF"));
  // The stated size of 99 is deliberately wrong: the record must report the 4 bytes of "%PDF".
  PendingChatAttachment pending{
      .id = "P1", .filename = "re/port.pdf", .url = source.string(), .byteCount = 99};
  PendingChatAttachment missing = pending;
  missing.url = (folder_.path() / "gone.pdf").string();
  // The missing source is left out but still uses up number 2, so the copies are numbered 1 and 3.
  // The number also keeps the two copies of the same name apart.
  auto records = store_.saveAttachments({pending, missing, pending}, kSession, kMessage);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].relativePath.ends_with("/attachments/attachment-1-re-port.pdf"));
  EXPECT_TRUE(records[1].relativePath.ends_with("/attachments/attachment-3-re-port.pdf"));
  EXPECT_EQ(records[0].filename, "re/port.pdf");
  EXPECT_EQ(records[0].byteCount, 4);
}

}  // namespace
}  // namespace ondrel
