/*
 * Decides whether an attachment is an SVG by up to three tests in turn; one match is enough, and a
 * given type that is not SVG rules nothing out.
 */
#include "aiviews/SVGFileCheck.h"

#include <filesystem>

#include "platform/TextTrimming.h"
#include "platform/desktop/UniformType.h"

namespace ondrel {
namespace {

std::string extensionOf(std::string_view name) {
  std::string extension = std::filesystem::path(std::string(name)).extension().string();
  // The path's extension comes with its dot: "logo.svg" gives ".svg", stored as "svg".
  if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
  return extension;
}

}  // namespace

bool isSVGFile(std::string_view name, const std::optional<std::string>& contentType) {
  std::string extension = extensionOf(name);
  if (platform::lowercasedASCII(extension) == "svg") return true;
  if (contentType && platform::UniformType::conforms(*contentType, kSVGContentType)) return true;
  if (extension.empty()) return false;
  auto derived = platform::UniformType::withFilenameExtension(extension);
  return derived && derived->conformsTo(kSVGContentType);
}

}  // namespace ondrel
