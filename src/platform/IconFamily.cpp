/*
 * Reads and writes icns containers and extracts a PNG image from them. A container is an 8-byte
 * header, magic plus total length, followed by entries with a 4-byte type and a length; lengths
 * are big-endian and include their own 8 header bytes. `image` builds on `read` and leaves the PNG
 * work to `ImageCodec`. Both report bad input as an `IconFamilyError`.
 */
#include "platform/IconFamily.h"

#include <cstdint>

namespace ondrel::platform {

namespace {

using IconFamilyFailure = std::unexpected<IconFamilyError>;

IconFamilyFailure failure(IconFamilyErrorCode code, std::string message) {
  return IconFamilyFailure(IconFamilyError{code, std::move(message)});
}

constexpr std::string_view kIconFamilyMagic = "icns";
constexpr std::size_t kHeader = 8;
constexpr std::string_view kPNGSignature = "\x89PNG\r\n\x1a\n";

// The caller has to make sure that four bytes exist at `at`. The unsigned cast prevents sign
// extension: 0x89 would otherwise set all the higher bits.
std::uint32_t bigEndian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

void appendBigEndian(std::string& out, std::uint32_t value) {
  // `shift` is signed so that the loop can end at -8.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

}  // namespace

std::optional<std::string> IconFamily::pngEntryType(int pixelSide) {
  switch (pixelSide) {
    case 16:
      return "icp4";
    case 32:
      return "icp5";
    case 64:
      return "icp6";
    case 128:
      return "ic07";
    case 256:
      return "ic08";
    case 512:
      return "ic09";
    case 1024:
      return "ic10";
    default:
      return std::nullopt;
  }
}

std::expected<std::vector<IconFamilyEntry>, IconFamilyError> IconFamily::read(
    std::string_view bytes) {
  if (bytes.size() < kHeader || bytes.substr(0, 4) != kIconFamilyMagic) {
    return failure(IconFamilyErrorCode::notIconFamily, "not an icon family");
  }
  const std::uint32_t total = bigEndian(bytes, 4);
  // Bytes after the stated length are ignored.
  if (total < kHeader || total > bytes.size()) {
    return failure(IconFamilyErrorCode::truncated, "the file is shorter than its stated length");
  }
  std::vector<IconFamilyEntry> entries;
  std::size_t at = kHeader;
  while (at < total) {
    if (total - at < kHeader) return failure(IconFamilyErrorCode::truncated, "a cut entry header");
    const std::uint32_t length = bigEndian(bytes, at + 4);
    // The lower bound also guarantees progress: a length of 0 would leave `at` in place forever.
    if (length < kHeader || length > total - at) {
      return failure(IconFamilyErrorCode::truncated, "an entry runs past the end");
    }
    entries.push_back({std::string(bytes.substr(at, 4)),
                       std::string(bytes.substr(at + kHeader, length - kHeader))});
    at += length;
  }
  return entries;
}

std::string IconFamily::write(const std::vector<IconFamilyEntry>& entries) {
  std::string body;
  for (const auto& entry : entries) {
    // A type of another size would shift the fields after it, so the entry is left out.
    if (entry.type.size() != 4) continue;
    body += entry.type;
    appendBigEndian(body, static_cast<std::uint32_t>(entry.data.size() + kHeader));
    body += entry.data;
  }
  std::string out(kIconFamilyMagic);
  appendBigEndian(out, static_cast<std::uint32_t>(body.size() + kHeader));
  return out + body;
}

std::expected<Image, IconFamilyError> IconFamily::image(std::string_view bytes, int pixelSide) {
  auto entries = read(bytes);
  if (!entries) return std::unexpected(entries.error());
  const IconFamilyEntry* best = nullptr;
  int bestSide = 0;
  bool brokenPNG = false;
  for (const auto& entry : *entries) {
    if (!entry.data.starts_with(kPNGSignature)) continue;
    auto properties = ImageCodec::properties(entry.data);
    if (!properties) {
      // Remembered only for the error; another entry may still serve.
      brokenPNG = true;
      continue;
    }
    const int side = properties->width;
    // Prefers the smallest side that reaches `pixelSide`, else the largest below it. For 128 with
    // entries 64, 512, 256: 64 is taken first, 512 replaces it, then 256 wins.
    const bool better = !best || (side >= pixelSide ? bestSide < pixelSide || side < bestSide
                                                    : bestSide < pixelSide && side > bestSide);
    if (better) {
      best = &entry;
      bestSide = side;
    }
  }
  if (!best && brokenPNG) return failure(IconFamilyErrorCode::badImage, "no PNG entry decodes");
  if (!best) return failure(IconFamilyErrorCode::noImage, "no PNG entry");
  auto decoded = ImageCodec::decode(best->data);
  if (!decoded) return failure(IconFamilyErrorCode::badImage, decoded.error().message);
  return *decoded;
}

}  // namespace ondrel::platform
