// Attachments that cannot travel inline as images go to the xAI files endpoint before the first
// request of a turn; the request then names them by file id.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>

#include "ai/core/transport/AITransport.h"
#include "ai/core/wire/JSONValue.h"
#include "ai/providers/xai/XAIResponsesAIService.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/TextTrimming.h"
#include "platform/Utf8.h"

namespace ondrel {

namespace {

using Service = XAIResponsesAIService;

bool isHTTPBaseURL(std::string_view url) {
  return (url.starts_with("https://") || url.starts_with("http://")) &&
         url.find_first_of(" \t\r\n") == std::string_view::npos && url.find("://") + 3 < url.size();
}

// A path that ends in a separator has an empty filename, and the form part still needs a name.
std::string uploadName(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  return name.empty() ? "attachment" : name;
}

// Control characters become "_"; backslashes and quotes are escaped for the quoted header value.
std::string headerFileName(std::string_view name) {
  std::string cleaned;
  // The unsigned type matters: with a signed char, the bytes of non-ASCII UTF-8 letters would be
  // negative, fall below 0x20 and turn into "_".
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) {
      cleaned += '_';
    } else if (c == '\\') {
      cleaned += "\\\\";
    } else if (c == '"') {
      cleaned += "\\\"";
    } else {
      cleaned += static_cast<char>(c);
    }
  }
  return cleaned;
}

}  // namespace

bool Service::needsUpload(const FilePath& path) {
  return !ChatGPTResponsesAIService::isImageAttachmentURL(path);
}

// Looks up by the exact path string that `uploadAttachments` used as its key, so another spelling
// of the same file is a miss.
std::optional<std::string> Service::uploadedFileID(const FilePath& path,
                                                   const UploadedFileIDs& uploadedFileIDs) {
  auto found = uploadedFileIDs.find(path.string());
  if (found == uploadedFileIDs.end()) return std::nullopt;
  return found->second;
}

// Writes one whole part, from its delimiter line to its closing line break, so calls can simply
// follow one another. Name and value go in unescaped; the calls below pass only fixed text.
void Service::appendFormField(std::string_view name, std::string_view value,
                              std::string_view boundary, std::string& body) {
  body += "--";
  body += boundary;
  body += "\r\nContent-Disposition: form-data; name=\"";
  body += name;
  body += "\"\r\n\r\n";
  body += value;
  body += "\r\n";
}

// Blocks on file reading, so `uploadAttachments` runs it in the background. A bad URL or an
// oversized file throws the service's own error, an unreadable file a filesystem_error.
platform::HttpRequest Service::makeUploadRequest(const FilePath& path,
                                                 const std::string& accessToken,
                                                 const std::string& apiBaseURL) {
  std::string base = apiBaseURL;
  while (base.ends_with("/")) base.pop_back();
  if (!isHTTPBaseURL(base))
    throw XAIResponsesAIServiceError(XAIResponsesAIServiceError::Code::invalidURL);
  std::string name = uploadName(path);
  // The size is checked before reading, and the bytes read again after: a file that grows
  // meanwhile is refused instead of sent cut or oversized.
  auto size = std::filesystem::file_size(path);
  // A file of exactly the limit is allowed. A missing file does not get this far, since the
  // throwing form of file_size is used above.
  if (size > static_cast<std::uintmax_t>(kMaxUploadBytes))
    throw XAIResponsesAIServiceError::attachmentTooLarge(name);
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::filesystem::filesystem_error("The attachment cannot be read", path,
                                            std::make_error_code(std::errc::permission_denied));
  }
  std::string bytes;
  // One byte more than the limit: if the read fills the buffer, the file is known to be too large
  // without reading the rest.
  bytes.resize(static_cast<std::size_t>(kMaxUploadBytes) + 1);
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Only `bad` is tested, because a file shorter than the buffer normally ends the read with the
  // eof and fail bits set.
  if (file.bad()) {
    throw std::filesystem::filesystem_error("The attachment cannot be read", path,
                                            std::make_error_code(std::errc::io_error));
  }
  // Cuts the buffer to what was really read, so its zero filling is not sent as file content.
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  if (bytes.size() > static_cast<std::size_t>(kMaxUploadBytes))
    throw XAIResponsesAIServiceError::attachmentTooLarge(name);

  // The file's bytes are not searched for the boundary; a fresh random UUID makes a clash
  // practically impossible.
  std::string uuid = platform::uuidV4String();
  std::ranges::transform(uuid, uuid.begin(), [](unsigned char c) { return std::toupper(c); });
  std::string boundary = "Ondrel-XAI-" + uuid;
  std::string body;
  body.reserve(bytes.size() + 512);
  appendFormField("expires_after", "86400", boundary, body);
  appendFormField("purpose", "assistants", boundary, body);
  // Written out by hand because this part also needs a file name and a content type, which
  // `appendFormField` does not write.
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + headerFileName(name) +
          "\"\r\n";
  body += "Content-Type: application/octet-stream\r\n\r\n";
  body += bytes;
  // The leading line break belongs to the delimiter, not to the file, and the two dashes after the
  // boundary end the form.
  body += "\r\n--" + boundary + "--\r\n";

  platform::HttpRequest request{.url = base + std::string(kFilesPath), .method = "POST"};
  request.headers.set("Authorization", "Bearer " + platform::trimmed(accessToken));
  request.headers.set("Content-Type", "multipart/form-data; boundary=" + boundary);
  request.body = std::move(body);
  request.idleTimeoutSeconds = 60;
  return request;
}

// Uploads one file after another, the new message's attachments before those of the history, and
// returns file ids keyed by path. The first failure throws, so no partial map is returned.
// Arguments are taken by value because the coroutine may still use them after the caller's copies
// are gone.
platform::Task<Service::UploadedFileIDs> Service::uploadAttachments(AIStreamRequest request,
                                                                    std::string accessToken) const {
  std::vector<FilePath> candidates(request.attachments.begin(), request.attachments.end());
  for (const auto& message : request.history) {
    for (const auto& attachment : message.attachments) {
      // A history entry for which `pathInside` gives no path is skipped without an error.
      if (auto path = platform::Files::pathInside(imageRoot_, attachment.relativePath))
        candidates.push_back(*path);
    }
  }
  UploadedFileIDs uploaded;
  for (const auto& path : candidates) {
    // A file attached in several messages is uploaded once, because its path is already in the map
    // the second time.
    if (!needsUpload(path) || uploaded.contains(path.string())) continue;
    auto http = co_await platform::onBackground([path, accessToken, base = apiBaseURL_] {
      return makeUploadRequest(path, accessToken, base);
    });
    auto reply = co_await AITransport::data(std::move(http), urlSession_);
    int status = reply.response.statusCode;
    // Status 0 is not counted as a failure here; such a reply is judged by whether its body holds
    // a file id.
    if (status != 0 && (status < 200 || status > 299)) {
      std::string message;
      std::optional<std::string> found;
      // The error text is the message found in a JSON body, else the raw body if it is valid
      // UTF-8, else a fixed text.
      if (auto object = parseJSONObject(reply.body))
        found = ChatGPTResponsesAIService::responsesErrorMessage(*object);
      if (found) {
        message = *found;
      } else if (platform::isValidUTF8(reply.body)) {
        message = reply.body;
      } else {
        message = "Unknown error";
      }
      throw XAIResponsesAIServiceError::failed(status, std::move(message));
    }
    auto object = parseJSONObject(reply.body);
    const JSONValue* id = object ? object->find("id") : nullptr;
    // A missing or non-string id is an invalid response, while an id that is present but empty is
    // reported separately below. The map therefore holds no empty ids.
    if (!id || !id->asString()) {
      throw XAIResponsesAIServiceError(XAIResponsesAIServiceError::Code::invalidResponse, 0,
                                       "The file upload answer has no file ID.");
    }
    if (id->asString()->empty())
      throw XAIResponsesAIServiceError::responseFailed("File upload returned an empty file ID.");
    uploaded.emplace(path.string(), *id->asString());
  }
  co_return uploaded;
}

}  // namespace ondrel
