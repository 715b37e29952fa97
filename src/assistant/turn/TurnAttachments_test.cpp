/*
 * Runs deletion, path resolution and the check before sending against real files in temporary
 * directories. `write` creates a file and `pending` describes it as an attachment, marked
 * temporary unless told otherwise. Paths that must be refused are passed as plain strings, with no
 * file created for them.
 */
#include "assistant/turn/TurnAttachments.h"

#include <gtest/gtest.h>

#include <fstream>

#include "chat/AttachmentImporter.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

// The stream is a temporary object, so the file is flushed and closed when the statement ends,
// before the tested code looks at it.
void write(const std::filesystem::path& file) { std::ofstream(file) << "data"; }

PendingChatAttachment pending(const std::filesystem::path& file, bool temporary = true) {
  return {
      "id",     ChatMessage::Attachment::Kind::file, file.filename().string(), {}, file.string(), 4,
      temporary};
}

// Each file that must survive breaks one condition: `nested` lies in a subfolder, `submission` has
// a different name prefix, and `notTemporary` is named like a paste but lacks the flag.
TEST(TurnAttachmentsTest, OnlyFilesTheImporterWroteAreDeleted) {
  testing::TemporaryDirectory folder;
  AttachmentImporter importer(folder.path());
  std::filesystem::create_directories(folder.path() / "sub");
  std::filesystem::path pasted = folder.path() / "ondrel-paste-1.png";
  std::filesystem::path dropped = folder.path() / "ondrel-drop-2.pdf";
  std::filesystem::path nested = folder.path() / "sub" / "ondrel-paste-3.png";
  std::filesystem::path submission = folder.path() / "ondrel-submission-4.png";
  std::filesystem::path notTemporary = folder.path() / "ondrel-paste-5.png";
  for (const auto& file : {pasted, dropped, nested, submission, notTemporary}) write(file);

  removeTemporaryAttachmentFiles({pending(pasted), pending(dropped), pending(nested),
                                  pending(submission), pending(notTemporary, false)},
                                 importer);
  EXPECT_FALSE(std::filesystem::exists(pasted));
  EXPECT_FALSE(std::filesystem::exists(dropped));
  EXPECT_TRUE(std::filesystem::exists(nested));
  EXPECT_TRUE(std::filesystem::exists(submission));
  EXPECT_TRUE(std::filesystem::exists(notTemporary));
}

TEST(TurnAttachmentsTest, StoredPathsOutsideTheImageFolderAreNeverUsed) {
  testing::TemporaryDirectory root;
  std::filesystem::create_directories(root.path() / "S");
  write(root.path() / "S" / "a.pdf");
  auto inside = resolvedStoredFiles(root.path(), {"S/a.pdf"});
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->at(0), (root.path() / "S" / "a.pdf").string());
  // The valid path beside the bad one shows that the whole list is refused, not just the entry.
  EXPECT_EQ(resolvedStoredFiles(root.path(), {"S/a.pdf", "../secret"}), std::nullopt);
  // An absolute path must not replace the root when the two are joined.
  EXPECT_EQ(resolvedStoredFiles(root.path(), {"/etc/passwd"}), std::nullopt);

  ChatMessage earlier{ChatMessage::Role::user, "q"};
  earlier.attachments = {
      {"1", ChatMessage::Attachment::Kind::file, "a", {}, "S/a.pdf", 4},
      {"2", ChatMessage::Attachment::Kind::file, "b", {}, "../../etc/passwd", 4}};
  // Here the outside path is dropped and the valid one kept, unlike in `resolvedStoredFiles`. The
  // provider matters, since others get no earlier uploads.
  EXPECT_EQ(historyAttachmentURLs({earlier}, AIProvider::gemini, root.path()),
            (std::vector<std::string>{(root.path() / "S" / "a.pdf").string()}));
}

TEST(TurnAttachmentsTest, ModelsWithoutImageInputGetNoFilesAndMissingFilesFailTheCheck) {
  testing::TemporaryDirectory folder;
  std::filesystem::path file = folder.path() / "report.pdf";
  write(file);
  // The file exists, so the empty result can come only from the model.
  EXPECT_TRUE(attachmentURLs({pending(file)}, "deepseek:deepseek-chat").empty());
  EXPECT_EQ(attachmentURLs({pending(file)}, "openai:gpt-6-sol"),
            (std::vector<std::string>{file.string()}));

  // This provider has no case of its own in `validateAttachments`, so both calls reach the plain
  // open check.
  EXPECT_NO_THROW(validateAttachments({file.string()}, AIProvider::googleAPI, "google:gemini"));
  try {
    validateAttachments({(folder.path() / "gone.pdf").string()}, AIProvider::googleAPI,
                        "google:gemini");
    ADD_FAILURE() << "expected a file error";
  } catch (const TurnAttachmentFileError& error) {
    // Expects the bare file name, although the path passed in includes the temporary folder.
    EXPECT_EQ(error.message(), "The file \u201cgone.pdf\u201d couldn\u2019t be opened.");
  }
}

}  // namespace
}  // namespace ondrel
