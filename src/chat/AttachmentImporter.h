#pragma once
// Turns pasted and dropped content into files that can become chat attachments: file URLs are
// passed through; image data and promised files are first written into the importer's private
// temporary folder (0700, created exclusively) under names that mark them as imported
// ("ondrel-paste-…", "ondrel-drop-…"), so their owner can recognise and delete exactly those.
// The folder is made when the first file is written (every assistant panel has an importer, and
// most never import anything) and removed when the importer goes if nothing is left in it; files
// still there stay, since a chat's attachments may point to them.
// Nothing is thrown: a source that cannot be read yields no file.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Files.h"
#include "platform/async/Task.h"
#include "platform/desktop/ItemProvider.h"
#include "platform/desktop/Pasteboard.h"

namespace ondrel {

class AttachmentImporter {
 public:
  static inline constexpr std::string_view kFilenamesPboardType = "NSFilenamesPboardType";
  static inline constexpr std::string_view kPastePrefix = "ondrel-paste-";
  static inline constexpr std::string_view kDropPrefix = "ondrel-drop-";

  class Folder;

  // An importer with a folder of its own in the private temporary root, made on first use; fails
  // when that root is unusable (a planted link, the wrong owner or mode).
  static std::expected<std::shared_ptr<AttachmentImporter>, platform::FileError> create();
  // An importer writing into the given folder, which it neither makes nor removes.
  explicit AttachmentImporter(std::filesystem::path temporaryDirectory);
  ~AttachmentImporter();
  AttachmentImporter(const AttachmentImporter&) = delete;
  AttachmentImporter& operator=(const AttachmentImporter&) = delete;

  // The folder of imported files, made now if it was not yet; empty when it cannot be made.
  std::filesystem::path temporaryDirectory() const;

  // The files on a pasteboard, as `Pasteboard::contents()` gives them (may write image files); none
  // when nothing is importable.
  std::optional<std::vector<std::filesystem::path>> fileURLs(
      const platform::PasteboardContents& pasteboard) const;
  // Whether the pasteboard or one of its items declares a file-list or image type. Reads no data.
  static bool hasImportableAttachment(const platform::PasteboardContents& pasteboard);
  // The files of dropped items, in item order, leaving out items that yield none. Start on main.
  platform::Task<std::vector<std::filesystem::path>> resolveDroppedFileURLs(
      std::vector<std::shared_ptr<const platform::ItemProvider>> providers) const;

  // True only for a file directly in the temporary folder whose name marks it as imported.
  bool isImportedTemporaryFile(const std::filesystem::path& file) const;
  bool isImportedTemporaryFileURL(std::string_view url) const;

  // A "file:" URL text to its path; none for other URLs and text that is not a URL.
  static std::optional<std::filesystem::path> filePath(std::string_view url);
  static std::optional<std::filesystem::path> fileURL(
      const std::optional<platform::PasteboardBytes>& pasteboardData);
  static bool containsImportableType(const std::vector<std::string>& types);

 private:
  std::vector<std::filesystem::path> fileURLsFromTypes(
      const platform::PasteboardContents& pasteboard) const;
  std::optional<std::filesystem::path> temporaryImageFile(
      const platform::PasteboardDataSource& source) const;

  struct OwnFolder {};
  explicit AttachmentImporter(OwnFolder);

  // Shared with drops still being read, which write into it after the importer may have gone.
  std::shared_ptr<Folder> folder_;
};

}  // namespace ondrel
