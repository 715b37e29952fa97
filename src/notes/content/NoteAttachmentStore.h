#pragma once
// The images of the note an assistant request carries, as files: each distinct image is written
// once into a private folder ("Ondrel-NoteAttachments-<UUID>" in the user's private temporary
// root unless another folder is given), reused while it stays attached, deleted when it goes
// away; the folder goes with the store. The folder is made by the store itself, mode 0700, and
// never one that already existed; files are 0600 and named "image-<n>.<extension>" with the
// extension taken from a fixed table, so a note cannot choose a file's path. Main executor only.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "notes/NoteImage.h"

namespace ondrel {

class NoteAttachmentStore {
 public:
  explicit NoteAttachmentStore(std::optional<std::filesystem::path> rootDirectory = std::nullopt);
  ~NoteAttachmentStore();
  NoteAttachmentStore(const NoteAttachmentStore&) = delete;
  NoteAttachmentStore& operator=(const NoteAttachmentStore&) = delete;

  // One file per image that is on disk after the call, in the images' order; an image whose file
  // cannot be written has none (the result is then shorter).
  std::vector<std::filesystem::path> materialize(const std::vector<NoteImage>& images);
  // Deletes every recorded file; the folder and the numbering stay.
  void reset();

  const std::filesystem::path& rootDirectory() const { return root_; }
  // "<subtype lower-cased>|<SHA-256 of the bytes, lower-case hexadecimal>".
  static std::string attachmentKey(const NoteImage& image);

 private:
  bool ensureRootDirectory();

  std::filesystem::path root_;
  std::map<std::string, std::filesystem::path> entries_;
  std::size_t nextSequence_ = 0;
  bool rootCreated_ = false;
};

}  // namespace ondrel
