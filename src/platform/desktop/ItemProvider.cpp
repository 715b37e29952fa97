/*
 * Stores an item's contents as type-tagged representations and hands them out through completion
 * handlers. Each register call appends one representation holding exactly one of a URL, bytes or a
 * file path, and appends its type to a parallel list. The load methods look a representation up on
 * the calling thread, copy what they need, then post a task to the background runtime. That task
 * calls the handler once, with either a value or an error text.
 */
#include "platform/desktop/ItemProvider.h"

#include <algorithm>
#include <system_error>

#include "platform/Files.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/UniformType.h"

namespace ondrel::platform {

namespace {

bool isFileURLText(std::string_view url) { return url.starts_with("file:"); }

}  // namespace

void ItemProvider::registerURL(std::string url) {
  std::string type(isFileURLText(url) ? UniformType::kFileURL : UniformType::kURL);
  types_.push_back(type);
  representations_.push_back({std::move(type), std::move(url), std::nullopt, std::nullopt});
}

void ItemProvider::registerData(std::string type, Bytes bytes) {
  types_.push_back(type);
  representations_.push_back({std::move(type), std::nullopt, std::move(bytes), std::nullopt});
}

void ItemProvider::registerFile(std::string type, std::filesystem::path file) {
  types_.push_back(type);
  representations_.push_back({std::move(type), std::nullopt, std::nullopt, std::move(file)});
}

// Looks for an exact type match across all representations before accepting one whose type
// conforms to the request, so a broader match registered earlier cannot hide an exact one. Within
// each pass registration order decides. The pointer refers into representations_, so a later
// registration can invalidate it.
const ItemProvider::Representation* ItemProvider::find(std::string_view type) const {
  for (const auto& representation : representations_) {
    if (representation.type == type) return &representation;
  }
  for (const auto& representation : representations_) {
    auto known = UniformType::withIdentifier(representation.type);
    if (known && known->conformsTo(type)) return &representation;
  }
  return nullptr;
}

bool ItemProvider::hasItemConformingTo(std::string_view type) const {
  return find(type) != nullptr;
}

void ItemProvider::loadURL(URLHandler handler) const {
  const Representation* found = find(UniformType::kURL);
  // Copied before posting, so the task never touches this provider. A match registered as data or
  // as a file has no URL and ends in the error branch.
  std::optional<std::string> url = found ? found->url : std::nullopt;
  platform::Runtime::background()->post([handler = std::move(handler), url = std::move(url)] {
    if (url)
      handler(url, std::nullopt);
    else
      handler(std::nullopt, "No URL representation.");
  });
}

void ItemProvider::loadDataRepresentation(std::string type, DataHandler handler) const {
  const Representation* found = find(type);
  std::optional<Bytes> bytes;
  if (found && found->bytes) bytes = found->bytes;
  // The file is read here, on the caller's thread. If reading fails, bytes stays empty and the
  // handler gets the error.
  if (found && found->file) {
    if (auto read = platform::Files::readAll(*found->file))
      bytes = Bytes(read->begin(), read->end());
  }
  platform::Runtime::background()->post([handler = std::move(handler), bytes = std::move(bytes)] {
    if (bytes)
      handler(bytes, std::nullopt);
    else
      handler(std::nullopt, "No data representation.");
  });
}

void ItemProvider::loadFileRepresentation(std::string type, FileHandler handler) const {
  const Representation* found = find(type);
  std::optional<Representation> copy;
  // A representation holding only a URL is not copied, so the task below can rely on a file or
  // bytes being present.
  if (found && (found->file || found->bytes)) copy = *found;
  platform::Runtime::background()->post([handler = std::move(handler), copy = std::move(copy)] {
    if (!copy) {
      handler(std::nullopt, "No file representation.");
      return;
    }
    auto folder = platform::Files::makePrivateTemporaryDirectory("item-provider-");
    if (!folder) {
      handler(std::nullopt, folder.error().message);
      return;
    }
    std::filesystem::path handed =
        *folder / (copy->file ? copy->file->filename() : std::filesystem::path("data"));
    std::error_code error;
    if (copy->file) {
      std::filesystem::copy_file(*copy->file, handed, error);
    } else {
      auto written = platform::Files::atomicReplace(
          handed,
          std::string_view(reinterpret_cast<const char*>(copy->bytes->data()), copy->bytes->size()),
          0600);
      if (!written) error = std::make_error_code(std::errc::io_error);
    }
    // The same error code reports a failed copy and a failed write; the folder is removed in both
    // cases.
    if (error)
      handler(std::nullopt, error.message());
    else
      handler(handed, std::nullopt);
    // The handed-over file is valid only while the handler runs.
    std::filesystem::remove_all(*folder, error);
  });
}

}  // namespace ondrel::platform
