/*
 * Turns pasteboard contents and dropped item providers into paths of local files. File references
 * are tried first and yield the original path, while bare image data and promised files are
 * written into the importer's folder under a prefixed unique name. Pasting runs synchronously
 * through fileURLs, and dropping runs as a coroutine that asks the providers one after another.
 * Both share one Folder object, which is created lazily and kept alive by shared pointers. The
 * name prefixes and the folder together let isImportedTemporaryFile later tell the importer's own
 * files from the user's.
 */
#include "chat/AttachmentImporter.h"

#include <array>
#include <mutex>
#include <system_error>

#include "platform/Crypto.h"
#include "platform/Logger.h"
#include "platform/Utf8.h"
#include "platform/async/Continuation.h"
#include "platform/desktop/UniformType.h"

namespace ondrel {

// The importer's folder. An own one is made exclusively on first use and removed, when empty, once
// the importer and every drop still writing into it are gone; a given one is only used.
class AttachmentImporter::Folder {
 public:
  // The path stays empty until make() succeeds, and an empty path is what marks the folder as not
  // yet created.
  Folder() : own_(true) {}
  explicit Folder(std::filesystem::path given) : path_(std::move(given)), own_(false) {}
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  // Takes no lock, because the last shared owner is gone by now and nobody else can reach path_.
  ~Folder() {
    if (!own_ || path_.empty()) return;
    // Removes only an empty folder: imported files that attachments point to stay.
    std::error_code notEmpty;
    // Removing a directory that still has entries fails, and the error_code overload reports that
    // without throwing, which a destructor must not do.
    std::filesystem::remove(path_, notEmpty);
  }

  // The folder if it exists already; none before the first import.
  std::optional<std::filesystem::path> existing() const {
    // Guards against a make() that is setting the path at the same moment. The caller gets a copy,
    // which stays valid after the lock is released.
    std::lock_guard lock(mutex_);
    if (path_.empty()) return std::nullopt;
    return path_;
  }

  std::optional<std::filesystem::path> make();

 private:
  // Mutable so that the const existing() can lock it.
  mutable std::mutex mutex_;
  std::filesystem::path path_;
  const bool own_;
};

using platform::ItemProvider;
using platform::PasteboardBytes;
using platform::PasteboardContents;
using platform::PasteboardDataSource;
using platform::PasteboardItem;
using platform::PropertyListArray;
using platform::UniformType;

namespace {

using std::filesystem::path;

// Pairs a pasteboard type with the file extension its data is saved under.
struct PasteboardImageType {
  std::string_view type;
  std::string_view extension;
};

// Priority order: the first type with data wins.
constexpr std::array<PasteboardImageType, 7> kPasteboardImageTypes{{
    {UniformType::kSVG, "svg"},
    {UniformType::kJPEG, "jpg"},
    {UniformType::kHEIC, "heic"},
    {UniformType::kWebP, "webp"},
    {UniformType::kGIF, "gif"},
    {UniformType::kPNG, "png"},
    {UniformType::kTIFF, "tiff"},
}};

// Types asked for as raw data in a drop, in this order. Others, such as HEIC or WebP, are left to
// the promised-file step of resolveFileURL.
constexpr std::array<std::string_view, 5> kDragImageTypes{UniformType::kPNG, UniformType::kJPEG,
                                                          UniformType::kGIF, UniformType::kTIFF,
                                                          UniformType::kSVG};

// A function-local static is built on first use, and the language makes that initialization
// thread-safe.
const platform::Logger& attachmentImporterLog() {
  static const platform::Logger instance("AttachmentImporter");
  return instance;
}

}  // namespace

// Holds the lock across the check and the creation, so two imports that start together end up with
// one folder. A failure leaves path_ empty, and the next import tries again.
std::optional<std::filesystem::path> AttachmentImporter::Folder::make() {
  std::lock_guard lock(mutex_);
  if (!path_.empty()) return path_;
  auto made = platform::Files::makePrivateTemporaryDirectory("attachments-");
  if (!made) {
    attachmentImporterLog().error(
        "Failed to create the folder for imported files",
        {platform::Logger::pub("errno=" + std::to_string(made.error().posixError))});
    return std::nullopt;
  }
  path_ = std::move(*made);
  return path_;
}

namespace {

// Value of one hex digit in either case, so 'F' gives 15, or -1 for any other character, which
// filePath uses to refuse a malformed escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using Folder = AttachmentImporter::Folder;

// Creates the folder if needed and saves the bytes under the paste prefix and a fresh UUID. Mode
// 0600 lets only the owning user read or write the file. Failures are logged and come back as
// nullopt, so callers need not tell them apart from missing data.
std::optional<path> writeTemporaryFile(Folder& into, const PasteboardBytes& bytes,
                                       std::string_view extension) {
  auto folder = into.make();
  if (!folder) return std::nullopt;
  path file = *folder / (std::string(AttachmentImporter::kPastePrefix) + platform::uuidV4String() +
                         "." + std::string(extension));
  auto written = platform::Files::atomicReplace(
      file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0600);
  if (!written) {
    attachmentImporterLog().error(
        "Failed to write an imported image",
        {platform::Logger::pub("errno=" + std::to_string(written.error().posixError))});
    return std::nullopt;
  }
  return file;
}

std::optional<path> copyPromisedFile(Folder& into, const path& source) {
  auto folder = into.make();
  if (!folder) return std::nullopt;
  std::string name = std::string(AttachmentImporter::kDropPrefix) + platform::uuidV4String();
  std::string original = source.filename().string();
  // The original name goes last, so the user still recognizes the file and it keeps its extension:
  // "report.pdf" becomes the drop prefix, a UUID and "-report.pdf".
  if (!original.empty()) name += "-" + original;
  path target = *folder / name;
  std::error_code error;
  // With copy_options::none an existing target is an error, so an earlier import is never
  // overwritten.
  if (!std::filesystem::copy_file(source, target, std::filesystem::copy_options::none, error)) {
    attachmentImporterLog().error(
        "Failed to copy a dropped file",
        {platform::Logger::pub("errno=" + std::to_string(error.value()))});
    return std::nullopt;
  }
  return target;
}

// Bridges the provider's callback to a coroutine. The handler resumes with a value on failure too,
// since otherwise the awaiting drop would stay suspended. A URL that does not name a local file
// counts as nothing loaded.
platform::Task<std::optional<path>> loadFileURL(std::shared_ptr<const ItemProvider> provider) {
  co_return co_await platform::withContinuation<std::optional<path>>(
      [provider](platform::Continuation<std::optional<path>> continuation) {
        provider->loadURL([continuation](std::optional<std::string> url, auto) {
          continuation.resume(url ? AttachmentImporter::filePath(*url) : std::nullopt);
        });
      });
}

platform::Task<std::optional<path>> loadImageData(std::shared_ptr<const ItemProvider> provider,
                                                  std::string type,
                                                  std::shared_ptr<Folder> folder) {
  // The type's preferred extension names the file. An unknown type, or one without an extension,
  // falls back to "image".
  std::string extension =
      UniformType::withIdentifier(type)
          .and_then([](const UniformType& t) { return t.preferredFilenameExtension(); })
          .value_or("image");
  // The handler holds its own shared pointer to the folder, so an own folder is not removed while
  // a load is pending, even if the importer is destroyed first.
  co_return co_await platform::withContinuation<std::optional<path>>(
      [provider, type, folder,
       extension](platform::Continuation<std::optional<path>> continuation) {
        provider->loadDataRepresentation(
            type, [continuation, folder, extension](std::optional<PasteboardBytes> bytes, auto) {
              continuation.resume(bytes ? writeTemporaryFile(*folder, *bytes, extension)
                                        : std::nullopt);
            });
      });
}

platform::Task<std::optional<path>> loadPromisedFile(std::shared_ptr<const ItemProvider> provider,
                                                     std::string type,
                                                     std::shared_ptr<Folder> folder) {
  co_return co_await platform::withContinuation<std::optional<path>>(
      [provider, type, folder](platform::Continuation<std::optional<path>> continuation) {
        provider->loadFileRepresentation(
            type, [continuation, folder](std::optional<path> file, auto) {
              // The provided file exists only during this handler: copy it now.
              continuation.resume(file ? copyPromisedFile(*folder, *file) : std::nullopt);
            });
      });
}

// Finds one file for a provider in three steps, from the most direct to the most general: a file
// URL, known image data, then a file representation of another registered type. A step that fails
// to load falls through to the next, and the first success ends the search.
platform::Task<std::optional<path>> resolveFileURL(std::shared_ptr<const ItemProvider> provider,
                                                   std::shared_ptr<Folder> folder) {
  if (provider->hasItemConformingTo(UniformType::kFileURL)) {
    if (auto file = co_await loadFileURL(provider)) co_return file;
  }
  for (std::string_view type : kDragImageTypes) {
    if (!provider->hasItemConformingTo(type)) continue;
    if (auto file = co_await loadImageData(provider, std::string(type), folder)) co_return file;
  }
  for (const auto& identifier : provider->registeredTypeIdentifiers()) {
    auto type = UniformType::withIdentifier(identifier);
    // Dragged text and links are not attachments, so they are not turned into files. File URLs
    // conform to the URL type as well and were already tried above.
    if (!type || type->conformsTo(UniformType::kPlainText) || type->conformsTo(UniformType::kURL))
      continue;
    if (auto file = co_await loadPromisedFile(provider, identifier, folder)) co_return file;
  }
  co_return std::nullopt;
}

// Parameters are taken by value because the coroutine outlives the call and must own them while
// suspended. A provider that yields nothing is left out, so the result can be shorter than the
// input.
platform::Task<std::vector<path>> resolveAll(
    std::vector<std::shared_ptr<const ItemProvider>> providers, std::shared_ptr<Folder> folder) {
  std::vector<path> files;
  // One at a time, so the result keeps the providers' order.
  for (const auto& provider : providers) {
    if (auto file = co_await resolveFileURL(provider, folder)) files.push_back(std::move(*file));
  }
  co_return files;
}

}  // namespace

std::expected<std::shared_ptr<AttachmentImporter>, platform::FileError>
AttachmentImporter::create() {
  // Checks the root up front so that a broken temporary location is reported to the caller here.
  // The folder itself is not made until the first import.
  if (auto root = platform::Files::privateTemporaryRoot(); !root)
    return std::unexpected(root.error());
  return std::shared_ptr<AttachmentImporter>(new AttachmentImporter(OwnFolder{}));
}

AttachmentImporter::AttachmentImporter(OwnFolder) : folder_(std::make_shared<Folder>()) {}

// A folder passed in belongs to the caller and is not removed at the end.
AttachmentImporter::AttachmentImporter(path temporaryDirectory)
    : folder_(std::make_shared<Folder>(std::move(temporaryDirectory))) {}

AttachmentImporter::~AttachmentImporter() = default;

// Asking for the directory creates it if need be. An empty path means that creation failed.
path AttachmentImporter::temporaryDirectory() const { return folder_->make().value_or(path()); }

std::optional<path> AttachmentImporter::filePath(std::string_view url) {
  constexpr std::string_view kScheme = "file://";
  if (url.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return std::nullopt;
  }
  std::string_view rest = url.substr(kScheme.size());
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  std::string_view encoded = rest.substr(slash);
  // Cut before decoding, so an escaped %3F or %23 remains part of the file name. Without either
  // character, find_first_of gives npos and the whole string is kept.
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  std::string decoded;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      // Both digits must lie inside the string: in "/a%4" the percent sign is at 2, and 2 + 2
      // reaches the size of 4, so the URL is refused.
      if (i + 2 >= encoded.size()) return std::nullopt;
      int high = hexValue(encoded[i + 1]);
      int low = hexValue(encoded[i + 2]);
      // A NUL byte cannot be part of a path.
      if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
      // Escapes are decoded byte by byte, so a multi-byte character such as %C3%BC comes together
      // from two rounds.
      decoded += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      decoded += encoded[i];
    }
  }
  return path(decoded);
}

// Reads pasteboard bytes as the text of a URL, ignoring white space around it. Missing data and
// text that is not a file URL both give nullopt.
std::optional<path> AttachmentImporter::fileURL(const std::optional<PasteboardBytes>& data) {
  if (!data) return std::nullopt;
  std::string text(data->begin(), data->end());
  std::size_t start = 0;
  std::size_t end = text.size();
  auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (start < end && isSpace(text[start])) ++start;
  while (end > start && isSpace(text[end - 1])) --end;
  // Only a view into text, which must outlive it; filePath copies what it keeps.
  std::string_view trimmed(text.data() + start, end - start);
  // Not UTF-8 (overlong forms, surrogates and values above U+10FFFF included): no URL.
  if (!platform::isValidUTF8(trimmed)) return std::nullopt;
  return filePath(trimmed);
}

// Fallback for pasteboards whose readURLs gave no files. The items' own file URLs come first, then
// the pasteboard-level one, then the list of file names, and each source is consulted only when
// the ones before it gave nothing.
std::vector<path> AttachmentImporter::fileURLsFromTypes(
    const PasteboardContents& pasteboard) const {
  std::vector<path> files;
  for (const auto& item : pasteboard.items) {
    if (auto file = fileURL(item.data(UniformType::kFileURL))) files.push_back(std::move(*file));
  }
  if (!files.empty()) return files;
  if (auto file = fileURL(pasteboard.data(UniformType::kFileURL))) return {std::move(*file)};
  if (auto list = pasteboard.propertyList(kFilenamesPboardType)) {
    if (const auto* array = std::get_if<PropertyListArray>(&*list)) {
      bool allStrings = std::all_of(array->begin(), array->end(), [](const auto& element) {
        return std::holds_alternative<std::string>(element);
      });
      // The list is taken as a whole or not at all: one element that is not a string discards it.
      if (allStrings) {
        for (const auto& element : *array) {
          const auto& text = std::get<std::string>(element);
          // Neither an empty string nor one with a NUL byte can name a file, so just that entry is
          // skipped.
          if (text.empty() || text.find('\0') != std::string::npos) continue;
          // Relative names are resolved against the process's current directory, then "." and ".."
          // are folded without touching the disk: "/a/./b/../c" becomes "/a/c".
          files.push_back(std::filesystem::absolute(path(text)).lexically_normal());
        }
      }
    }
  }
  return files;
}

// Saves the image of one source, an item or the whole pasteboard. The first type with data
// decides: if writing it fails, the result is nullopt and no later type is tried.
std::optional<path> AttachmentImporter::temporaryImageFile(
    const PasteboardDataSource& source) const {
  for (const auto& row : kPasteboardImageTypes) {
    if (auto bytes = source.data(row.type))
      return writeTemporaryFile(*folder_, *bytes, row.extension);
  }
  return std::nullopt;
}

// Tries file references before image data, so a copied file that also carries a picture is
// attached as itself and not as a saved image. The result is either a non-empty list or nullopt,
// never an empty list.
std::optional<std::vector<path>> AttachmentImporter::fileURLs(
    const PasteboardContents& pasteboard) const {
  std::vector<path> files;
  for (const auto& url : pasteboard.readURLs()) {
    if (auto file = filePath(url)) files.push_back(std::move(*file));
  }
  if (!files.empty()) return files;
  files = fileURLsFromTypes(pasteboard);
  if (!files.empty()) return files;
  // Each item adds at most one image, even if it offers the same picture in several formats.
  for (const auto& item : pasteboard.items) {
    if (auto file = temporaryImageFile(item)) files.push_back(std::move(*file));
  }
  if (!files.empty()) return files;
  if (auto file = temporaryImageFile(pasteboard)) return std::vector<path>{std::move(*file)};
  return std::nullopt;
}

// Looks at type names without reading data or writing files, which makes it cheap enough for a
// yes-or-no question. A true answer is no promise that fileURLs will produce a file, since the
// data may turn out unusable.
bool AttachmentImporter::containsImportableType(const std::vector<std::string>& types) {
  auto has = [&](std::string_view type) {
    return std::find(types.begin(), types.end(), type) != types.end();
  };
  if (has(UniformType::kFileURL) || has(kFilenamesPboardType)) return true;
  return std::any_of(kPasteboardImageTypes.begin(), kPasteboardImageTypes.end(),
                     [&](const auto& row) { return has(row.type); });
}

// Types may be listed on the pasteboard or on its items, and fileURLs reads both, so both are
// checked.
bool AttachmentImporter::hasImportableAttachment(const PasteboardContents& pasteboard) {
  if (containsImportableType(pasteboard.types())) return true;
  return std::any_of(
      pasteboard.items.begin(), pasteboard.items.end(),
      [](const PasteboardItem& item) { return containsImportableType(item.types()); });
}

// Passes the shared folder and not the importer itself, so the returned task can still finish
// after the importer is gone.
platform::Task<std::vector<path>> AttachmentImporter::resolveDroppedFileURLs(
    std::vector<std::shared_ptr<const ItemProvider>> providers) const {
  return resolveAll(std::move(providers), folder_);
}

// True for a file directly inside the importer's folder whose name has one of the import prefixes.
// The test is purely lexical: with the folder "/tmp/x", "/tmp/x/../y/f" normalizes to "/tmp/y/f"
// and is refused, as is anything in a subfolder.
bool AttachmentImporter::isImportedTemporaryFile(const path& file) const {
  if (file.empty() || !file.is_absolute()) return false;
  path normalized = file.lexically_normal();
  path parent = normalized.parent_path();
  // Nothing was imported before the folder exists.
  auto existing = folder_->existing();
  if (!existing) return false;
  path folder = existing->lexically_normal();
  // "/tmp/x/" and "/tmp/x" name the same folder.
  if (!folder.has_filename()) folder = folder.parent_path();
  if (parent.string() != folder.string()) return false;
  std::string name = normalized.filename().string();
  // A given folder may hold other files too, so the location alone does not prove that a file was
  // imported.
  return name.starts_with(kPastePrefix) || name.starts_with(kDropPrefix);
}

bool AttachmentImporter::isImportedTemporaryFileURL(std::string_view url) const {
  auto file = filePath(url);
  return file && isImportedTemporaryFile(*file);
}

}  // namespace ondrel
