// Attached files and earlier images as Responses content parts, within the body's byte budget,
// and generated images found in events.
#include <algorithm>
#include <fstream>
#include <map>

#include "ai/providers/openai/ChatGPTResponsesAIService.h"
#include "platform/Crypto.h"
#include "platform/ImageCodec.h"
#include "platform/TextTrimming.h"

namespace ondrel {

namespace {
using Service = ChatGPTResponsesAIService;
// The two data URL limits count the characters of the whole URL, prefix included, not the bytes of
// the file.
constexpr std::int64_t kMaxImageDataURLLength = 4'194'304;
constexpr std::int64_t kMaxFileDataURLLength = 16'777'216;
// Chosen to fit the image limit once encoded: 3,144,704 bytes become 4,192,940 base64 characters,
// and the 23 characters of the JPEG prefix make 4,192,963, just under 4,194,304. Raise it only
// together with that limit.
constexpr std::int64_t kMaxRecompressedJPEGLength = 3'144'704;
constexpr int kFirstRecompressionEdge = 1'600;
constexpr int kSmallestRecompressionEdge = 512;
constexpr int kMaxJPEGEncodes = 10;

struct EncodedImage {
  std::string bytes;
  std::string format;
};

// Lowers the quality first and the size only when that is not enough; the thumbnail is made again
// from the source for each new size, so at most one thumbnail and one JPEG are held at a time.
std::optional<EncodedImage> recompressImageAsJPEG(std::string_view source, std::int64_t maxBytes,
                                                  int maxPixelSize) {
  int edge = maxPixelSize;
  double quality = 0.82;
  std::optional<platform::Image> thumbnail;
  for (int encodes = 0; encodes < kMaxJPEGEncodes; ++encodes) {
    if (!thumbnail) {
      auto made = platform::ImageCodec::thumbnail(source, edge);
      // A source that cannot be decoded ends the work at once; only a JPEG that is too big leads
      // to another round.
      if (!made) return std::nullopt;
      thumbnail = std::move(*made);
    }
    auto jpeg = platform::ImageCodec::encodeJPEG(*thumbnail, quality);
    if (!jpeg) return std::nullopt;
    if (static_cast<std::int64_t>(jpeg->size()) <= maxBytes)
      return EncodedImage{std::move(*jpeg), "jpeg"};
    // Starting from edge 1600, the qualities tried are about 0.82, 0.66, 0.50 and 0.34. Then the
    // edge falls to 1152 with 0.74, 0.58 and 0.42, and to 829 with the same three, which uses up
    // the ten encodes.
    if (quality > 0.46) {
      quality -= 0.16;
    } else {
      edge = std::max(kSmallestRecompressionEdge, static_cast<int>(edge * 0.72));
      quality = 0.74;
      // Dropping the thumbnail makes the next round build one at the new edge; while only the
      // quality changes it is reused.
      thumbnail.reset();
    }
  }
  return std::nullopt;
}

// Gives the extension in lower case without its dot, the form the media type table is keyed by:
// "IMG_0001.HEIC" gives "heic", and a name without an extension gives an empty string.
std::string extensionOf(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return platform::lowercasedASCII(extension);
}

// The media types of the file kinds people attach; the platform has no type registry here.
const std::map<std::string, std::string, std::less<>>& mediaTypes() {
  static const std::map<std::string, std::string, std::less<>> kTypes{
      {"pdf", "application/pdf"},
      {"txt", "text/plain"},
      {"md", "text/markdown"},
      {"csv", "text/csv"},
      {"json", "application/json"},
      {"html", "text/html"},
      {"htm", "text/html"},
      {"xml", "application/xml"},
      {"rtf", "text/rtf"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"heic", "image/heic"},
      {"heif", "image/heif"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"bmp", "image/bmp"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"}};
  return kTypes;
}

std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    throw std::filesystem::filesystem_error("cannot read attachment", path,
                                            std::make_error_code(std::errc::io_error));
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad())
    throw std::filesystem::filesystem_error("cannot read attachment", path,
                                            std::make_error_code(std::errc::io_error));
  return bytes;
}

std::string fileName(const std::filesystem::path& path) {
  // A path that ends in a separator has no file name, so a fixed one is used.
  std::string name = path.filename().string();
  return name.empty() ? "attachment" : name;
}

bool isSVGFile(const std::filesystem::path& path) { return extensionOf(path) == "svg"; }

// Empty text is refused as well, so a blank result never counts as an image.
bool isStrictBase64(const std::string& text) {
  return !text.empty() && platform::base64Decode(text).has_value();
}
}  // namespace

// Goes by the name alone and never opens the file. For an unknown extension the caller picks the
// fallback; attachmentContentPart uses "application/octet-stream".
std::optional<std::string> Service::attachmentContentType(const FilePath& path) {
  auto found = mediaTypes().find(extensionOf(path));
  if (found == mediaTypes().end()) return std::nullopt;
  return found->second;
}

bool Service::isImageAttachmentURL(const FilePath& path) {
  if (path.empty()) return false;
  // SVG must be ruled out before the table lookup, where its "image/svg+xml" entry would match. It
  // is then sent as a file.
  if (isSVGFile(path)) return false;
  // This also lets through HEIC, TIFF and BMP, which cannot be sent as they are; imageContentPart
  // turns them into JPEG.
  if (auto type = attachmentContentType(path); type && type->starts_with("image/")) return true;
  std::string extension = extensionOf(path);
  return extension == "png" || extension == "jpg" || extension == "jpeg" || extension == "gif" ||
         extension == "webp";
}

// Reduces a subtype or extension to one of the four formats that may be sent unchanged, so " JPG"
// gives "jpeg". No value for anything else, such as "heic", is what makes imageContentPart
// re-encode.
std::optional<std::string> Service::normalizedImageFormat(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string format = platform::lowercasedASCII(platform::trimmed(*text));
  if (format == "jpg" || format == "jpeg") return "jpeg";
  if (format == "png" || format == "gif" || format == "webp") return format;
  return std::nullopt;
}

std::optional<std::string> Service::imageFormat(const FilePath& path) {
  return normalizedImageFormat(extensionOf(path));
}

// Works out the length without encoding. Base64 writes four characters for each started group of
// three bytes, so 4 bytes of PNG take 22 for the prefix plus 8, which is 30.
std::int64_t Service::dataURLLength(std::int64_t byteCount, std::string_view format) {
  std::string prefix = "data:image/" + std::string(format) + ";base64,";
  return static_cast<std::int64_t>(prefix.size()) + 4 * ((byteCount + 2) / 3);
}

// Returns nothing for a path that is not an image, an image that is too large or cannot be
// re-encoded, and one that exceeds the remaining budget. Other read failures throw. The budget is
// charged only when a part is returned.
std::optional<ChatGPTResponsesContent> Service::imageContentPart(
    const FilePath& path, const std::optional<std::string>& mimeSubtype, Budget& budget) {
  if (!isImageAttachmentURL(path)) return std::nullopt;
  // Its size first: an image file too large to decode is refused without being read.
  auto read = platform::ImageCodec::readFile(path);
  if (!read && read.error().code == platform::ImageCodecErrorCode::tooLarge) return std::nullopt;
  if (!read)
    throw std::filesystem::filesystem_error("cannot read attachment", path,
                                            std::make_error_code(std::errc::io_error));
  std::string bytes = std::move(*read);
  // The subtype given by the caller wins over the extension. If neither names a sendable format,
  // the image is re-encoded whatever its size.
  auto format = normalizedImageFormat(mimeSubtype);
  if (!format) format = imageFormat(path);
  if (!format ||
      dataURLLength(static_cast<std::int64_t>(bytes.size()), *format) > kMaxImageDataURLLength) {
    auto recompressed =
        recompressImageAsJPEG(bytes, kMaxRecompressedJPEGLength, kFirstRecompressionEdge);
    if (!recompressed) return std::nullopt;
    bytes = std::move(recompressed->bytes);
    format = std::move(recompressed->format);
  }
  std::string url = "data:image/" + *format + ";base64," + platform::base64Encode(bytes);
  auto length = static_cast<std::int64_t>(url.size());
  // The budget is compared with the finished URL. An image that does not fit is dropped, not
  // shrunk further, and the budget stays as it was for the next one.
  if (length > kMaxImageDataURLLength || length > budget) return std::nullopt;
  budget -= length;
  ChatGPTResponsesContent part{"input_image"};
  part.imageURL = std::move(url);
  part.detail = "auto";
  return part;
}

std::optional<ChatGPTResponsesContent> Service::attachmentContentPart(const FilePath& path,
                                                                      Budget& budget) {
  return attachmentContentPart(path, nullptr, budget);
}

// Tries three ways in order: an image part, an uploaded file named by its ID, and a file carried
// inside the body as a data URL.
std::optional<ChatGPTResponsesContent> Service::attachmentContentPart(
    const FilePath& path, const std::function<std::optional<std::string>(const FilePath&)>& upload,
    Budget& budget) {
  if (auto part = imageContentPart(path, std::nullopt, budget)) return part;
  // An image that was refused above stops here, so it is not sent as a plain file instead.
  if (isImageAttachmentURL(path) || path.empty()) return std::nullopt;
  if (upload) {
    // An uploaded file leaves the budget alone, since only its ID goes into the body. A missing or
    // empty ID falls through to the inline form.
    if (auto id = upload(path); id && !id->empty()) {
      ChatGPTResponsesContent part{"input_file"};
      part.fileID = *id;
      return part;
    }
  }
  std::string prefix =
      "data:" + attachmentContentType(path).value_or("application/octet-stream") + ";base64,";
  std::error_code error;
  // The size comes from the file system, so a file over the limit is refused before it is read.
  // Ten bytes of PDF count as 28 for the prefix plus 16, which is 44.
  auto size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  std::int64_t length =
      static_cast<std::int64_t>(prefix.size()) + 4 * ((static_cast<std::int64_t>(size) + 2) / 3);
  if (length > kMaxFileDataURLLength || length > budget) return std::nullopt;
  budget -= length;
  ChatGPTResponsesContent part{"input_file"};
  part.filename = fileName(path);
  part.fileData = prefix + platform::base64Encode(readWholeFile(path));
  return part;
}

// Keeps the order of the message's images and skips those without a path or refused by
// imageContentPart. Since a refusal costs no budget, a smaller image after a refused one can still
// fit.
std::vector<ChatGPTResponsesContent> Service::imageAttachmentContentParts(
    const ChatMessage& message, const ImageLocator& resolve, Budget& budget) {
  std::vector<ChatGPTResponsesContent> parts;
  if (!resolve) return parts;
  for (const auto& image : message.imageAttachments) {
    auto path = resolve(image);
    if (!path) continue;
    if (auto part = imageContentPart(*path, image.mimeSubtype, budget)) parts.push_back(*part);
  }
  return parts;
}

// A trial run that builds the parts and throws them away. All paths draw on one budget, so files
// that fit singly can fail together, and the error names the first that is refused. An image that
// cannot be decoded is reported this way too. Without an upload function, plain files are measured
// in their inline form.
void Service::validateAttachmentSizes(const std::vector<std::string>& paths) {
  Budget budget = kBodyByteBudget;
  for (const auto& path : paths) {
    if (!attachmentContentPart(path, budget))
      throw ChatGPTResponsesAIServiceError::attachmentTooLarge(fileName(path));
  }
}

// Walks the JSON and collects decoded images. The path grows with each step and serves as the key
// of an object without an ID: the first output of a response has "root.response.output.0".
std::vector<Service::GeneratedImage> Service::generatedImages(const JSONValue& value,
                                                              const std::string& path) {
  std::vector<GeneratedImage> images;
  if (const auto* array = value.asArray()) {
    for (std::size_t i = 0; i < array->size(); ++i) {
      auto more = generatedImages((*array)[i], path + "." + std::to_string(i));
      images.insert(images.end(), more.begin(), more.end());
    }
    return images;
  }
  const auto* object = value.asObject();
  if (!object) return images;
  const auto* id = object->find("id");
  std::string keyBase = id && id->isString() ? *id->asString() : path;
  const auto* type = object->find("type");
  bool isImageCall = type && type->isString() && *type->asString() == "image_generation_call";
  // A result is enough without the type, but it has to be a string of valid base64 to count.
  if (isImageCall || object->contains("result")) {
    const auto* result = object->find("result");
    if (result && result->isString() && isStrictBase64(*result->asString())) {
      auto bytes = platform::base64Decode(*result->asString());
      // The text length is part of the key, so a result of another length under the same ID counts
      // as a new image.
      images.push_back({keyBase + ":result:" + std::to_string(result->asString()->size()),
                        std::string(bytes->begin(), bytes->end()), "png"});
    }
  }
  // Only these members are followed, so images nested under other names are not found.
  for (auto key : {"item", "output_item", "response", "output", "items"}) {
    if (const auto* member = object->find(key)) {
      auto more = generatedImages(*member, path + "." + key);
      images.insert(images.end(), more.begin(), more.end());
    }
  }
  return images;
}

void Service::emitGeneratedImages(std::string_view eventData,
                                  const AIEventContinuation& continuation, bool& didEmitOutput,
                                  std::set<std::string>& emittedImageKeys) {
  auto value = parseJSON(eventData);
  if (!value || !value->isObject()) return;
  for (auto& image : generatedImages(*value, "root")) {
    // The caller keeps the key set between events. An image with an ID that comes again, first as
    // an item and later inside the whole response, is therefore yielded once.
    if (!emittedImageKeys.insert(image.key).second) continue;
    didEmitOutput = true;
    continuation.yield({AIStreamEvent::GeneratedImage{std::move(image.data), "png"}});
  }
}

}  // namespace ondrel
