/*
 * Chooses the short text that names an attachment's kind, and looks up application icons. The
 * label comes from a chain of tests in which the first match wins: SVG, a table of known
 * extensions, the image kind, any other extension, and last the content type. Icons come from the
 * shared workspace by bundle identifier, with an empty result when no application is found. The
 * Notes icon falls back to a file on disk, and its small form is built from the full one; both are
 * worked out on first use and keep that answer, even an empty one, for the life of the process.
 */
#include "assistant/chrome/AttachmentLabels.h"
#include "aiviews/SVGFileCheck.h"

#include <filesystem>

#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/desktop/SimulatedApplication.h"
#include "platform/desktop/UniformType.h"

namespace ondrel {

namespace {

// The text after the last "." of the last path component; empty when there is none.
std::string pathExtension(std::string_view name) {
  std::string last = std::filesystem::path(std::string(name)).filename().string();
  auto dot = last.rfind('.');
  // A dot in first place starts a hidden name, not an extension: ".profile" gives nothing, while
  // "archive.tar.gz" gives "gz". A trailing dot gives an empty string as well.
  if (dot == std::string::npos || dot == 0) return {};
  return last.substr(dot + 1);
}

std::optional<platform::UniformType> knownType(const std::optional<std::string>& identifier) {
  if (!identifier) return std::nullopt;
  return platform::UniformType::withIdentifier(*identifier);
}

constexpr const char* kAppleNotesIconFile =
    "/System/Applications/Notes.app/Contents/Resources/AppIcon.icns";

}  // namespace

std::string attachmentKindLabel(ChatMessage::Attachment::Kind kind, std::string_view fileName,
                                const std::optional<std::string>& contentType) {
  using platform::localized;
  // Has to come before the kind is looked at, or logo.svg sent as an image would be labelled a
  // photo.
  if (isSVGFile(fileName, contentType)) return localized("SVG image");
  std::string extension = platform::lowercasedASCII(pathExtension(fileName));
  static const std::pair<const char*, const char*> table[] = {
      {"doc", "Word document"},
      {"docx", "Word document"},
      {"pdf", "PDF"},
      {"xls", "Excel spreadsheet"},
      {"xlsx", "Excel spreadsheet"},
      {"ppt", "PowerPoint presentation"},
      {"pptx", "PowerPoint presentation"},
      {"md", "Markdown"},
      {"markdown", "Markdown"},
      {"txt", "Text file"},
      {"csv", "CSV"},
      {"json", "JSON"},
  };
  for (const auto& [key, label] : table) {
    if (extension == key) return localized(label);
  }
  // Placed after the table so that an image named scan.pdf is still a PDF, and before the next
  // rule so that IMG_1.HEIC is a photo and not a ".heic file".
  if (kind == ChatMessage::Attachment::Kind::image) return localized("Photo");
  // Returns before the type lookup below, so that lookup matters only for names without an
  // extension, such as README.
  if (!extension.empty()) return platform::localizedFormat(".%@ file", {extension});
  auto type = knownType(contentType);
  if (type && type->conformsTo("com.adobe.pdf")) return localized("PDF");
  if (type && type->conformsTo(platform::UniformType::kText)) return localized("Text file");
  return localized("File");
}

std::optional<platform::ApplicationIcon> applicationIcon(
    const std::optional<std::string>& bundleIdentifier) {
  if (!bundleIdentifier) return std::nullopt;
  if (platform::isBlank(*bundleIdentifier)) return std::nullopt;
  auto& workspace = platform::Workspace::shared();
  auto application = workspace.application(*bundleIdentifier);
  if (!application) return std::nullopt;
  return workspace.icon(application->bundlePath());
}

const std::optional<SizedApplicationIcon>& appleNotesAppIcon() {
  static const std::optional<SizedApplicationIcon> icon =
      []() -> std::optional<SizedApplicationIcon> {
    auto found = applicationIcon(std::string("com.apple.Notes"));
    if (!found) {
      // Notes not found by the workspace: its icon file where the system installs it.
      auto image = platform::Workspace::imageWithContentsOfFile(kAppleNotesIconFile);
      if (!image) return std::nullopt;
      found = platform::ApplicationIcon{"Notes", std::move(*image)};
    }
    // The full icon's size is its image's own width and height.
    return SizedApplicationIcon{
        *found,
        {static_cast<double>(found->image.width), static_cast<double>(found->image.height)}};
  }();
  return icon;
}

const std::optional<SizedApplicationIcon>& appleNotesSmallAppIcon() {
  static const std::optional<SizedApplicationIcon> icon =
      []() -> std::optional<SizedApplicationIcon> {
    const auto& full = appleNotesAppIcon();
    if (!full) return std::nullopt;
    // Keeps the same image and changes only the size that goes with it.
    return SizedApplicationIcon{full->icon, {13, 13}};
  }();
  return icon;
}

}  // namespace ondrel
