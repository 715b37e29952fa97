/*
 * Keeps a folder of image files in step with the list of images last handed in. materialize makes
 * the folder on demand, turns each image into a content key, takes the path recorded under that
 * key by the previous call or writes a new file, and then deletes the recorded files whose keys
 * did not come back. The map from key to path is the state that links one call to the next. reset
 * empties that map, and the destructor removes the folder.
 */
#include "notes/content/NoteAttachmentStore.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Logger.h"

namespace ondrel {

using platform::Logger;
namespace fs = std::filesystem;

namespace {

const Logger& noteAttachmentStoreLog() {
  static const Logger instance("NoteAttachmentStore");
  return instance;
}

// The UUID gives each store with no folder of its own a fresh name, which matters because
// ensureRootDirectory refuses a folder that already exists. Without a private temporary root the
// system's temporary directory is used.
fs::path defaultRoot() {
  const std::string name = "Ondrel-NoteAttachments-" + platform::uuidV4String();
  auto privateRoot = platform::Files::privateTemporaryRoot();
  return (privateRoot ? *privateRoot : fs::temp_directory_path()) / name;
}

}  // namespace

NoteAttachmentStore::NoteAttachmentStore(std::optional<fs::path> rootDirectory)
    : root_(rootDirectory ? *rootDirectory : defaultRoot()) {}

NoteAttachmentStore::~NoteAttachmentStore() {
  // Only a folder this store made is removed with everything in it.
  if (!rootCreated_) return;
  // The error_code overload is used so that a failed removal does not throw out of the destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

// The subtype is part of the key because the file's extension depends on it: equal bytes sent as
// "png" and as "jpeg" get two files, while "PNG" and "png" share one key.
std::string NoteAttachmentStore::attachmentKey(const NoteImage& image) {
  std::string subtype = image.mimeSubtype;
  for (auto& c : subtype) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return subtype + "|" + platform::hexString(platform::sha256(image.data));
}

bool NoteAttachmentStore::ensureRootDirectory() {
  if (rootCreated_) return true;
  std::error_code error;
  // The error is not looked at here: if the parents are missing, the mkdir below fails and reports
  // it.
  if (root_.has_parent_path()) fs::create_directories(root_.parent_path(), error);
  // Made exclusively: a folder that is already there (someone else's, or a link) is never
  // written into.
  if (::mkdir(root_.c_str(), 0700) != 0) {
    noteAttachmentStoreLog().error(
        "Failed to write attachment:",
        {Logger::pub(std::strerror(errno)), Logger::pub(root_.string())});
    return false;
  }
  // Set after a successful mkdir and at no other place, since this flag is what permits the
  // destructor to delete the whole folder.
  rootCreated_ = true;
  return true;
}

std::vector<fs::path> NoteAttachmentStore::materialize(const std::vector<NoteImage>& images) {
  const bool rootReady = ensureRootDirectory();
  std::size_t totalBytes = 0;
  for (const auto& image : images) totalBytes += image.data.size();
  noteAttachmentStoreLog().info(
      "Materializing note attachments",
      {Logger::pub("images=" + std::to_string(images.size())),
       Logger::pub("bytes=" + std::to_string(totalBytes)), Logger::pub("root=" + root_.string())});
  std::map<std::string, fs::path> newEntries;
  std::vector<fs::path> result;
  for (const auto& image : images) {
    const std::string key = attachmentKey(image);
    fs::path url;
    if (auto found = entries_.find(key); found != entries_.end()) {
      url = found->second;
      noteAttachmentStoreLog().debug("Reusing note attachment",
                                     {Logger::pub("bytes=" + std::to_string(image.data.size())),
                                      Logger::pub("path=" + url.string())});
    } else {
      // The number goes up even if the write then fails, so a file name is not handed out twice by
      // one store: if image-2 cannot be written, the next new image becomes image-3.
      nextSequence_ += 1;
      url = root_ / ("image-" + std::to_string(nextSequence_) + "." +
                     imageFileExtension(image.mimeSubtype));
      if (!rootReady) {
        noteAttachmentStoreLog().error("Failed to write attachment:",
                                       {Logger::pub("the folder could not be created")});
        continue;
      }
      auto written = platform::Files::atomicReplace(
          url,
          std::string_view(reinterpret_cast<const char*>(image.data.data()), image.data.size()),
          0600);
      if (!written) {
        noteAttachmentStoreLog().error("Failed to write attachment:",
                                       {Logger::pub(written.error().message)});
        continue;
      }
      noteAttachmentStoreLog().info("Wrote note attachment",
                                    {Logger::pub("bytes=" + std::to_string(image.data.size())),
                                     Logger::pub("path=" + url.string())});
    }
    newEntries[key] = url;
    result.push_back(url);
  }
  // Runs after the loop above, when newEntries holds each key still in use, so a reused file is
  // not deleted.
  for (const auto& [key, url] : entries_) {
    if (newEntries.contains(key)) continue;
    noteAttachmentStoreLog().debug("Removing stale note attachment",
                                   {Logger::pub("path=" + url.string())});
    std::error_code ignored;
    fs::remove(url, ignored);
  }
  entries_ = std::move(newEntries);
  return result;
}

// rootCreated_ stays set, so the next materialize writes into the same folder instead of calling
// mkdir on it again, which would fail.
void NoteAttachmentStore::reset() {
  for (const auto& [key, url] : entries_) {
    noteAttachmentStoreLog().debug("Removing note attachment on reset",
                                   {Logger::pub("path=" + url.string())});
    std::error_code ignored;
    fs::remove(url, ignored);
  }
  entries_.clear();
}

}  // namespace ondrel
