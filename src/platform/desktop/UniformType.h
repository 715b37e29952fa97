#pragma once
// The type identifiers that pasted and dropped content declares ("public.png", "public.file-url"…),
// with their conformance and preferred file-name extension. A small built-in database of the types
// pasted, dropped and copied content meets; an identifier it does not list names no known type.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel::platform {

class UniformType {
 public:
  static inline constexpr std::string_view kData = "public.data";
  static inline constexpr std::string_view kText = "public.text";
  static inline constexpr std::string_view kPlainText = "public.plain-text";
  static inline constexpr std::string_view kUTF8PlainText = "public.utf8-plain-text";
  static inline constexpr std::string_view kRTF = "public.rtf";
  static inline constexpr std::string_view kHTML = "public.html";
  static inline constexpr std::string_view kURL = "public.url";
  static inline constexpr std::string_view kFileURL = "public.file-url";
  static inline constexpr std::string_view kImage = "public.image";
  static inline constexpr std::string_view kPNG = "public.png";
  static inline constexpr std::string_view kJPEG = "public.jpeg";
  static inline constexpr std::string_view kGIF = "com.compuserve.gif";
  static inline constexpr std::string_view kTIFF = "public.tiff";
  static inline constexpr std::string_view kHEIC = "public.heic";
  static inline constexpr std::string_view kWebP = "org.webmproject.webp";
  static inline constexpr std::string_view kSVG = "public.svg-image";

  // True when `type` is `supertype` or conforms to it; an unknown type conforms only to itself.
  static bool conforms(std::string_view type, std::string_view supertype);

  // None when the identifier names no known type.
  static std::optional<UniformType> withIdentifier(std::string_view identifier);
  // The type a file name extension (any letter case, no dot) declares; none for an unknown one.
  static std::optional<UniformType> withFilenameExtension(std::string_view extension);

  const std::string& identifier() const { return identifier_; }
  // True for the type itself and every type it conforms to, directly or through others.
  bool conformsTo(std::string_view identifier) const;
  std::optional<std::string> preferredFilenameExtension() const;

  bool operator==(const UniformType&) const = default;

 private:
  explicit UniformType(std::string identifier) : identifier_(std::move(identifier)) {}
  std::string identifier_;
};

}  // namespace ondrel::platform
