/*
 * Turns encoded image bytes into 8-bit RGBA pixels or just their displayed size, and RGBA pixels
 * into JPEG or PNG. The format is picked from the leading bytes; the decoder for it checks the
 * stored size before allocating the pixels and returns an image plus the orientation still to
 * apply. Full decoding then turns that image, while a thumbnail is shrunk first and turned
 * afterwards. Reading the properties goes through the same header steps as decoding but stops
 * before the pixels, so both report the same width and height.
 */
#include "platform/ImageCodec.h"

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/Files.h"
#include "platform/internal/HeifLibrary.h"

// Error handling of the C libraries: libpng is used through its simplified API; TurboJPEG, libheif,
// giflib and libwebp return error codes; libtiff reports through a per-handle callback that only
// records the message. No setjmp frame or exception ever crosses the C code.

namespace ondrel::platform {

namespace {

using Failure = std::unexpected<ImageCodecError>;

// The result converts to std::expected of any value type with this error, so helpers that return
// different things can share it.
Failure failure(ImageCodecErrorCode code, std::string message) {
  return Failure(ImageCodecError{code, std::move(message)});
}

const auto* bytePointer(std::string_view bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

struct Header {
  ImageFormat format;
  int width;  // as stored, before orientation
  int height;
  int orientation;  // EXIF values 1…8; HEIC transforms are applied by the decoder itself
};

// A stored image plus the orientation still to apply.
struct Decoded {
  Image image;
  // Stays 1 for formats whose decoder gives the final picture; JPEG and TIFF pass on the value
  // found in the file.
  int orientation = 1;
};

// Has to run before a pixel buffer is sized from header values. The sign is tested first because
// two negative edges would give a positive product.
std::expected<void, ImageCodecError> checkSize(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0)
    return failure(ImageCodecErrorCode::corrupt, "image has no pixels");
  if (width * height > ImageCodec::kMaxPixelCount)
    return failure(ImageCodecErrorCode::tooLarge, "image has too many pixels");
  return {};
}

// Orientations 5 to 8 exchange rows and columns: a stored 400 x 300 image is shown as 300 x 400.
bool swapsEdges(int orientation) { return orientation >= 5 && orientation <= 8; }

// Goes by content alone, so a wrong file extension has no effect. Nothing is validated beyond the
// signature; damage behind it is left for the decoder to report.
std::optional<ImageFormat> detectFormat(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return ImageFormat::png;
  if (bytes.starts_with("\xFF\xD8\xFF")) return ImageFormat::jpeg;
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return ImageFormat::gif;
  // RIFF holds other kinds of data too. Bytes 4 to 7 are its length, so the kind at offset 8
  // decides.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
    return ImageFormat::webp;
  using namespace std::string_view_literals;
  // Classic and BigTIFF, either byte order.
  if (bytes.starts_with("II*\0"sv) || bytes.starts_with("MM\0*"sv) ||
      bytes.starts_with("II+\0"sv) || bytes.starts_with("MM\0+"sv))
    return ImageFormat::tiff;
  // An ISO media file opens with its "ftyp" box; only then is libheif loaded to read the brands.
  if (bytes.size() < 12 || bytes.substr(4, 4) != "ftyp") return std::nullopt;
  const auto* heif = internal::heifLibrary();
  // Without libheif the file counts as an unknown format, not as a failure of its own.
  if (!heif) return std::nullopt;
  // The cap also keeps the length within the int that libheif takes, however large the file is.
  auto headerLength = static_cast<int>(std::min<std::size_t>(bytes.size(), 4096));
  if (heif->checkFiletype(bytePointer(bytes), headerLength) == heif_filetype_yes_supported) {
    auto brand = heif->mainBrand(bytePointer(bytes), headerLength);
    // AVIF uses the same container and may be supported by libheif, but it has no ImageFormat
    // here, so its two brands end as unknown.
    if (brand != heif_avif && brand != heif_avis) return ImageFormat::heic;
  }
  return std::nullopt;
}

// --- JPEG orientation: tag 0x0112 of IFD0 in the APP1 "Exif" segment.

class TiffReader {
 public:
  // Offsets count from the first byte of the view, as the pointers inside a TIFF block do, so the
  // view must start at the byte-order mark. The bytes are not copied.
  explicit TiffReader(std::string_view tiff) : tiff_(tiff) {}
  // Has to succeed before u16 and u32 are used, since both depend on the byte order it sets.
  bool readByteOrder() {
    if (tiff_.starts_with("II"))
      little_ = true;
    else if (tiff_.starts_with("MM"))
      little_ = false;
    else
      return false;
    return true;
  }
  // The offset is 64 bits wide, so a 32-bit pointer taken from the file plus the entry arithmetic
  // cannot wrap round and slip past the bounds check.
  std::optional<std::uint32_t> u16(std::uint64_t offset) const {
    if (offset + 2 > tiff_.size()) return std::nullopt;
    auto b0 = static_cast<std::uint8_t>(tiff_[offset]),
         b1 = static_cast<std::uint8_t>(tiff_[offset + 1]);
    return little_ ? (b1 << 8 | b0) : (b0 << 8 | b1);
  }
  // Joins two 16-bit halves. The value 8 is stored as 08 00 00 00 in little-endian order, giving a
  // = 8 and b = 0, and as 00 00 00 08 in big-endian order, giving a = 0 and b = 8.
  std::optional<std::uint64_t> u32(std::uint64_t offset) const {
    auto a = u16(offset), b = u16(offset + 2);
    if (!a || !b) return std::nullopt;
    return little_ ? (std::uint64_t{*b} << 16 | *a) : (std::uint64_t{*a} << 16 | *b);
  }

 private:
  std::string_view tiff_;
  bool little_ = true;
};

// Searches the first directory for the first orientation tag. Damage, a wrong value type and a
// value outside 1 to 8 all give nullopt, so the caller has a single case to handle.
std::optional<int> exifOrientation(std::string_view segment) {
  using namespace std::string_view_literals;
  if (!segment.starts_with("Exif\0\0"sv)) return std::nullopt;
  TiffReader tiff(segment.substr(6));
  // 42 is the fixed number behind the byte-order mark of a TIFF block. An empty optional also
  // compares unequal, so a block that is too short fails here as well.
  if (!tiff.readByteOrder() || tiff.u16(2) != 42u) return std::nullopt;
  // The four bytes at offset 4 point to the first directory, which need not follow the header
  // directly.
  auto ifd = tiff.u32(4);
  if (!ifd) return std::nullopt;
  auto count = tiff.u16(*ifd);
  if (!count) return std::nullopt;
  for (std::uint64_t i = 0; i < *count; ++i) {
    // A directory is a 2-byte count and then 12-byte entries: tag at 0, type at 2, value count at
    // 4, value at 8. With the directory at offset 8, the entry for i = 1 starts at 8 + 2 + 12 =
    // 22.
    std::uint64_t entry = *ifd + 2 + 12 * i;
    auto tag = tiff.u16(entry);
    if (!tag) return std::nullopt;
    if (*tag != 0x0112) continue;
    constexpr std::uint32_t kShort = 3;
    if (tiff.u16(entry + 2) != kShort) return std::nullopt;
    // A 16-bit value fills the first two of the four value bytes in either byte order, so it is
    // read directly and not through u32.
    auto value = tiff.u16(entry + 8);
    if (!value || *value < 1 || *value > 8) return std::nullopt;
    return static_cast<int>(*value);
  }
  return std::nullopt;
}

// Steps from marker to marker until the orientation is found or the image data begins. A malformed
// structure gives 1, so bad metadata alone does not make an image fail here; the decoder judges
// the rest.
int jpegOrientation(std::string_view bytes) {
  std::size_t pos = 2;  // after SOI
  while (pos + 4 <= bytes.size()) {
    if (static_cast<std::uint8_t>(bytes[pos]) != 0xFF) return 1;
    auto marker = static_cast<std::uint8_t>(bytes[pos + 1]);
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return 1;  // image data starts: no more metadata
    // These markers stand alone. Taking the next two bytes for a length would send the walk to a
    // wrong position.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    // The length counts its own two bytes but not the marker. A length of 16 means 14 bytes of
    // content from pos + 4, with the next marker at pos + 18. Below 2, the subtraction for the
    // content would wrap.
    std::size_t length =
        static_cast<std::uint8_t>(bytes[pos + 2]) << 8 | static_cast<std::uint8_t>(bytes[pos + 3]);
    if (length < 2 || pos + 2 + length > bytes.size()) return 1;
    if (marker == 0xE1) {
      // APP1 also carries XMP data, so a segment without a usable orientation does not end the
      // search.
      if (auto orientation = exifOrientation(bytes.substr(pos + 4, length - 2)))
        return *orientation;
    }
    pos += 2 + length;
  }
  return 1;
}

// --- JPEG

struct TurboJPEGDestroy {
  // Handles for compressing and for decompressing are released by the same call, so one owner type
  // serves both.
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TurboJPEGHandle = std::unique_ptr<void, TurboJPEGDestroy>;

// For buffers that TurboJPEG allocated itself; they have to go back to its own allocator, not to
// delete or free.
struct TurboJPEGFree {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

// The text belongs to the handle, so it is copied into a string while the handle still exists.
std::string turboJPEGMessage(void* handle) { return tjGetErrorStr2(handle); }

// TurboJPEG delivers the pixels as stored and does not apply the EXIF orientation, so that is read
// from the bytes separately. Width and height here are the stored ones; callers swap them where
// needed.
std::expected<Header, ImageCodecError> jpegHeader(void* handle, std::string_view bytes) {
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle, bytePointer(bytes), bytes.size(), &width, &height, &subsampling,
                          &colorspace) != 0)
    return failure(ImageCodecErrorCode::corrupt, "JPEG header: " + turboJPEGMessage(handle));
  if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK)
    return failure(ImageCodecErrorCode::unsupportedFormat, "CMYK JPEG images are not supported");
  if (auto sized = checkSize(width, height); !sized) return Failure(sized.error());
  return Header{ImageFormat::jpeg, width, height, jpegOrientation(bytes)};
}

// `minLongestEdge` > 0 lets the decoder scale down by a DCT factor as long as the longest edge
// stays at least that long.
std::expected<Decoded, ImageCodecError> decodeJPEG(std::string_view bytes, int minLongestEdge) {
  TurboJPEGHandle handle(tjInitDecompress());
  if (!handle) return failure(ImageCodecErrorCode::corrupt, "JPEG decoder unavailable");
  auto header = jpegHeader(handle.get(), bytes);
  if (!header) return Failure(header.error());
  // Full size is the starting choice and remains if no scaling factor suits.
  int width = header->width, height = header->height;
  if (minLongestEdge > 0) {
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    for (int i = 0; factors && i < count; ++i) {
      const auto& factor = factors[i];
      // TurboJPEG also lists factors that enlarge, such as 2/1.
      if (factor.num > factor.denom) continue;
      int scaledWidth = TJSCALED(header->width, factor);
      int scaledHeight = TJSCALED(header->height, factor);
      // Keeps the candidate with the fewest pixels whose longest edge still reaches the minimum,
      // whatever order the factors come in. For 4000 x 3000 and a minimum of 500, the factor 1/8
      // gives 500 x 375 and fits; for 600 it falls short, and 1/4 gives 1000 x 750.
      if (std::max(scaledWidth, scaledHeight) >= minLongestEdge &&
          std::int64_t{scaledWidth} * scaledHeight < std::int64_t{width} * height) {
        width = scaledWidth;
        height = scaledHeight;
      }
    }
  }
  // Uses exactly the size TJSCALED gave, since tjDecompress2 derives its scaling from the width
  // and height passed in; any other size could leave part of the buffer unfilled. Pitch 0 means
  // rows without padding. The scan limit makes a progressive file with an extreme number of scans
  // fail instead of decoding for a very long time.
  Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  // Warnings count as failures: a truncated file would otherwise decode with a grey remainder.
  if (tjDecompress2(handle.get(), bytePointer(bytes), bytes.size(), image.rgba.data(), width, 0,
                    height, TJPF_RGBA, TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0)
    return failure(ImageCodecErrorCode::corrupt, "JPEG data: " + turboJPEGMessage(handle.get()));
  return Decoded{std::move(image), header->orientation};
}

// --- PNG

struct PNGImage {
  png_image image{};
  // libpng rejects the structure unless the version is set and the other fields start as zero.
  PNGImage() { image.version = PNG_IMAGE_VERSION; }
  // Needed when reading stops after the header, as for properties or a refused size; after a
  // finished read nothing is left to free and the call does nothing.
  ~PNGImage() { png_image_free(&image); }
  // A copy would share libpng's internal state, and both destructors would free it.
  PNGImage(const PNGImage&) = delete;
  PNGImage& operator=(const PNGImage&) = delete;
};

// Reads the header only. libpng keeps a pointer to the bytes for the later pixel read, so they
// must stay in place as long as `png` is in use.
std::expected<void, ImageCodecError> beginPNG(PNGImage& png, std::string_view bytes) {
  if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size()))
    return failure(ImageCodecErrorCode::corrupt, std::string("PNG header: ") + png.image.message);
  return checkSize(png.image.width, png.image.height);
}

std::expected<Decoded, ImageCodecError> decodePNG(std::string_view bytes) {
  PNGImage png;
  if (auto begun = beginPNG(png, bytes); !begun) return Failure(begun.error());
  // Has to be set between the header and the pixels: PNG_IMAGE_SIZE depends on it, and libpng
  // converts palette, grey and 16-bit images to this layout.
  png.image.format = PNG_FORMAT_RGBA;
  Image image{static_cast<int>(png.image.width), static_cast<int>(png.image.height),
              std::vector<std::uint8_t>(PNG_IMAGE_SIZE(png.image))};
  // No background colour is given because the alpha channel is kept; the row stride 0 means packed
  // rows, matching the buffer.
  if (!png_image_finish_read(&png.image, nullptr, image.rgba.data(), 0, nullptr))
    return failure(ImageCodecErrorCode::corrupt, std::string("PNG data: ") + png.image.message);
  return Decoded{std::move(image), 1};
}

// --- HEIC

// Only a file already detected as HEIC gets here, so the library is loaded.
const internal::HeifLibrary& heifFunctions() { return *internal::heifLibrary(); }

struct HeifContextFree {
  void operator()(heif_context* context) const { heifFunctions().contextFree(context); }
};
struct HeifHandleRelease {
  void operator()(heif_image_handle* handle) const { heifFunctions().imageHandleRelease(handle); }
};
struct HeifImageRelease {
  void operator()(heif_image* image) const { heifFunctions().imageRelease(image); }
};

// The subcode is tested first, as the main code of such an error would otherwise lead to one of
// the two results below. The message is copied into the new error.
Failure heifFailure(const heif_error& error) {
  if (error.subcode == heif_suberror_Security_limit_exceeded)
    return failure(ImageCodecErrorCode::tooLarge, std::string("HEIC: ") + error.message);
  bool unsupported =
      error.code == heif_error_Unsupported_filetype || error.code == heif_error_Unsupported_feature;
  return failure(
      unsupported ? ImageCodecErrorCode::unsupportedFormat : ImageCodecErrorCode::corrupt,
      std::string("HEIC: ") + error.message);
}

// The order of the members matters: they are destroyed in reverse, so the handle is released
// before the context it came from.
struct HeifPrimary {
  std::unique_ptr<heif_context, HeifContextFree> context;
  std::unique_ptr<heif_image_handle, HeifHandleRelease> handle;
};

// The bytes must outlive the result: the context reads them in place.
std::expected<HeifPrimary, ImageCodecError> openHeif(std::string_view bytes) {
  const auto& heif = heifFunctions();
  HeifPrimary primary{std::unique_ptr<heif_context, HeifContextFree>(heif.contextAlloc()), {}};
  if (!primary.context) return failure(ImageCodecErrorCode::corrupt, "HEIC decoder unavailable");
  if (auto error = heif.contextReadFromMemoryWithoutCopy(primary.context.get(), bytes.data(),
                                                         bytes.size(), nullptr);
      error.code != heif_error_Ok)
    return heifFailure(error);
  heif_image_handle* handle = nullptr;
  if (auto error = heif.contextGetPrimaryImageHandle(primary.context.get(), &handle);
      error.code != heif_error_Ok)
    return heifFailure(error);
  // Owned before the size check, so that its early return releases the handle.
  primary.handle.reset(handle);
  // The handle's size already has the rotation and mirroring applied.
  if (auto sized = checkSize(heif.imageHandleGetWidth(handle), heif.imageHandleGetHeight(handle));
      !sized)
    return Failure(sized.error());
  return primary;
}

std::expected<Decoded, ImageCodecError> decodeHeif(std::string_view bytes) {
  auto primary = openHeif(bytes);
  if (!primary) return Failure(primary.error());
  const auto& heif = heifFunctions();
  // Decides the layout for the whole function: four bytes a pixel with alpha, three without. The
  // request to libheif, the stride check and the copy loop must agree on it.
  bool hasAlpha = heif.imageHandleHasAlphaChannel(primary->handle.get()) != 0;
  heif_image* decoded = nullptr;
  if (auto error = heif.decodeImage(
          primary->handle.get(), &decoded, heif_colorspace_RGB,
          hasAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
      error.code != heif_error_Ok)
    return heifFailure(error);
  // Takes ownership at once, because several checks below can return early.
  std::unique_ptr<heif_image, HeifImageRelease> owned(decoded);
  int width = heif.imageGetWidth(decoded, heif_channel_interleaved);
  int height = heif.imageGetHeight(decoded, heif_channel_interleaved);
  // A coded image of another size than the file declares is malformed; its size would then not
  // be the one that properties() reports.
  if (width != heif.imageHandleGetWidth(primary->handle.get()) ||
      height != heif.imageHandleGetHeight(primary->handle.get()))
    return failure(ImageCodecErrorCode::corrupt, "HEIC: coded size differs from declared size");
  int stride = 0;
  const std::uint8_t* plane =
      heif.imageGetPlaneReadonly(decoded, heif_channel_interleaved, &stride);
  int channels = hasAlpha ? 4 : 3;
  // Rows may be padded, so a stride above width * channels is normal; a smaller one would make the
  // copy loop read beyond a row.
  if (!plane || stride < width * channels)
    return failure(ImageCodecErrorCode::corrupt, "HEIC: no pixel data");
  Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = plane + std::size_t(y) * stride;
    std::uint8_t* out = image.rgba.data() + std::size_t(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      // The three colour bytes lie alike in both layouts. The fourth source byte exists only with
      // alpha; otherwise the pixel becomes opaque.
      std::memcpy(out + x * 4, row + x * channels, 3);
      out[x * 4 + 3] = hasAlpha ? row[x * 4 + 3] : 255;
    }
  }
  // Orientation 1, because libheif has already applied the transforms stored in the file; turning
  // again would rotate the picture twice.
  return Decoded{std::move(image), 1};
}

// --- GIF: the first frame on a transparent canvas of the logical screen's size

struct GifClose {
  // giflib wants somewhere to put a closing error; a deleter cannot pass it on, so it is dropped.
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifClose>;

// A cursor over bytes owned elsewhere, used by the read callbacks for giflib and libtiff. The
// position belongs to one open file, so two files must not share a reader.
struct MemoryReader {
  std::string_view bytes;
  std::size_t position = 0;
};

// giflib's read callback. Fewer bytes than asked tell giflib that the data has ended. The position
// grows only by the capped count, so the subtraction cannot go below zero; a negative length is
// treated as 0.
int readGifBytes(GifFileType* gif, GifByteType* out, int length) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  auto count = std::min<std::size_t>(std::max(length, 0), reader->bytes.size() - reader->position);
  std::memcpy(out, reader->bytes.data() + reader->position, count);
  reader->position += count;
  return static_cast<int>(count);
}

// GifErrorString gives null for a code it does not know, hence the fallback text.
Failure gifFailure(std::string_view stage, int error) {
  const char* text = GifErrorString(error);
  return failure(ImageCodecErrorCode::corrupt,
                 std::string("GIF ") + std::string(stage) + ": " + (text ? text : "error"));
}

// The reader must outlive the handle.
std::expected<GifHandle, ImageCodecError> openGif(MemoryReader& reader) {
  int error = 0;
  // Opening already reads the signature and the logical screen, so SWidth and SHeight are valid as
  // soon as this succeeds.
  GifHandle gif(DGifOpen(&reader, readGifBytes, &error));
  if (!gif) return gifFailure("header", error);
  if (auto sized = checkSize(gif->SWidth, gif->SHeight); !sized) return Failure(sized.error());
  return gif;
}

// Walks the records one at a time and returns from inside the loop at the first frame, so later
// frames are neither read nor checked, and damage in them does not matter.
std::expected<Decoded, ImageCodecError> decodeGif(std::string_view bytes) {
  MemoryReader reader{bytes};
  auto gif = openGif(reader);
  if (!gif) return Failure(gif.error());
  GifFileType* file = gif->get();
  const int width = file->SWidth, height = file->SHeight;
  // This constant is negative, so it matches no pixel index until a control block names a colour.
  int transparentIndex = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(file, &record) == GIF_ERROR) return gifFailure("data", file->Error);
    // The trailer came before any frame.
    if (record == TERMINATE_RECORD_TYPE)
      return failure(ImageCodecErrorCode::corrupt, "GIF has no image");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* extension = nullptr;
      if (DGifGetExtension(file, &code, &extension) == GIF_ERROR)
        return gifFailure("extension", file->Error);
      // Only the control block before the first frame matters: it names the transparent colour.
      GraphicsControlBlock control{};
      // The first byte is the length of the block and the data follows it; giflib refuses a
      // control block of the wrong length. With several control blocks before the frame, the last
      // valid one counts.
      if (code == GRAPHICS_EXT_FUNC_CODE && extension &&
          DGifExtensionToGCB(extension[0], extension + 1, &control) == GIF_OK)
        transparentIndex = control.TransparentColor;
      // The sub-blocks have to be read up to their end, where the pointer becomes null; otherwise
      // the next record would be looked for in the middle of this data.
      while (extension) {
        if (DGifGetExtensionNext(file, &extension) == GIF_ERROR)
          return gifFailure("extension", file->Error);
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(file) == GIF_ERROR) return gifFailure("frame", file->Error);
    const GifImageDesc& frame = file->Image;
    // A frame's own colour table takes precedence over the one shared by the file.
    const ColorMapObject* colors = frame.ColorMap ? frame.ColorMap : file->SColorMap;
    if (!colors || !colors->Colors || frame.Width <= 0 || frame.Height <= 0)
      return failure(ImageCodecErrorCode::corrupt, "GIF frame has no colours or no pixels");
    // Starts as zeros, which means fully transparent, so pixels outside the frame or in the
    // transparent colour need no write.
    Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    // As wide as the frame, not the screen, because giflib delivers whole frame rows even where
    // part of them is not shown.
    std::vector<GifPixelType> line(frame.Width);
    // Interlaced frames store every 8th row, then the 4th, 2nd and remaining ones.
    constexpr int kPassStart[] = {0, 4, 2, 1}, kPassStep[] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    // For an interlaced frame of 10 rows the passes fill rows 0 and 8, then 4, then 2 and 6, then
    // 1, 3, 5, 7 and 9: each row exactly once. Other frames take a single pass from top to bottom.
    for (int pass = 0; pass < passes; ++pass) {
      const int start = frame.Interlace ? kPassStart[pass] : 0;
      const int step = frame.Interlace ? kPassStep[pass] : 1;
      for (int row = start; row < frame.Height; row += step) {
        // Comes before the visibility test, because the compressed rows can only be read in
        // sequence: a hidden row must be read too, or the next one would receive its pixels.
        if (DGifGetLine(file, line.data(), frame.Width) == GIF_ERROR)
          return gifFailure("data", file->Error);
        const int y = frame.Top + row;
        if (y < 0 || y >= height) continue;  // parts of a frame beyond the screen are not shown
        for (int column = 0; column < frame.Width; ++column) {
          const int x = frame.Left + column;
          const int index = line[column];
          // An index beyond the colour table leaves the pixel transparent and keeps the lookup
          // below inside the table.
          if (x < 0 || x >= width || index == transparentIndex || index >= colors->ColorCount)
            continue;
          std::uint8_t* out = &image.rgba[(std::size_t(y) * width + x) * 4];
          out[0] = colors->Colors[index].Red;
          out[1] = colors->Colors[index].Green;
          out[2] = colors->Colors[index].Blue;
          out[3] = 255;
        }
      }
    }
    return Decoded{std::move(image), 1};
  }
}

// --- WebP: still images, and the first frame of an animation

std::expected<WebPBitstreamFeatures, ImageCodecError> webpFeatures(std::string_view bytes) {
  WebPBitstreamFeatures features{};
  // Looks at the header only, so damaged pixel data passes here and is found on decoding. Input
  // that ends too early falls under the default case.
  switch (WebPGetFeatures(bytePointer(bytes), bytes.size(), &features)) {
    case VP8_STATUS_OK:
      break;
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return failure(ImageCodecErrorCode::unsupportedFormat, "WebP feature not supported");
    default:
      return failure(ImageCodecErrorCode::corrupt, "WebP header is malformed");
  }
  if (auto sized = checkSize(features.width, features.height); !sized)
    return Failure(sized.error());
  return features;
}

struct WebPAnimDecoderFree {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

std::expected<Decoded, ImageCodecError> decodeWebP(std::string_view bytes) {
  auto features = webpFeatures(bytes);
  if (!features) return Failure(features.error());
  const int width = features->width, height = features->height;
  Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  // The simple decoder writes straight into the result but does not take animated files; those go
  // through the animation decoder below.
  if (!features->has_animation) {
    if (!WebPDecodeRGBAInto(bytePointer(bytes), bytes.size(), image.rgba.data(), image.rgba.size(),
                            width * 4))
      return failure(ImageCodecErrorCode::corrupt, "WebP data is malformed");
    return Decoded{std::move(image), 1};
  }
  WebPAnimDecoderOptions options;
  // Fails if the library does not match the headers this was compiled with. It fills in the
  // defaults, so the fields are set afterwards.
  if (!WebPAnimDecoderOptionsInit(&options))
    return failure(ImageCodecErrorCode::corrupt, "WebP decoder unavailable");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  // Only points to the bytes, which must therefore outlive the decoder.
  WebPData data{bytePointer(bytes), bytes.size()};
  std::unique_ptr<WebPAnimDecoder, WebPAnimDecoderFree> decoder(
      WebPAnimDecoderNew(&data, &options));
  WebPAnimInfo info{};
  if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info))
    return failure(ImageCodecErrorCode::corrupt, "WebP animation is malformed");
  // The copy below takes image.rgba.size() bytes from a frame of the canvas size, so both sizes
  // have to agree.
  if (int(info.canvas_width) != width || int(info.canvas_height) != height)
    return failure(ImageCodecErrorCode::corrupt, "WebP canvas differs from its header");
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  // The frame is the whole canvas, not just the part that the animation frame covers. It belongs
  // to the decoder, which is destroyed on return, hence the copy.
  if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) || !frame)
    return failure(ImageCodecErrorCode::corrupt, "WebP animation has no readable frame");
  std::memcpy(image.rgba.data(), frame, image.rgba.size());
  return Decoded{std::move(image), 1};
}

// --- TIFF: the first image of the file, through libtiff's RGBA reader

struct TiffSource {
  MemoryReader reader;
  // Holds only the latest message from recordTiffError, and stays empty if libtiff reported none.
  std::string lastError;
};

// A seek may have left the position past the end. That is tested first, since the subtraction
// below would wrap to a huge count.
tsize_t tiffRead(thandle_t handle, tdata_t out, tsize_t length) {
  auto& reader = static_cast<TiffSource*>(handle)->reader;
  if (length < 0 || reader.position > reader.bytes.size()) return 0;
  auto count = std::min<std::size_t>(length, reader.bytes.size() - reader.position);
  std::memcpy(out, reader.bytes.data() + reader.position, count);
  reader.position += count;
  return static_cast<tsize_t>(count);
}
tsize_t tiffWrite(thandle_t, tdata_t, tsize_t) { return 0; }
// The offset is unsigned, so a backward move arrives as a very large number and the sum wraps to
// the right place: from position 100, a move of -20 gives 80.
toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
  auto& reader = static_cast<TiffSource*>(handle)->reader;
  std::uint64_t base = whence == SEEK_CUR   ? reader.position
                       : whence == SEEK_END ? reader.bytes.size()
                                            : 0;
  // Offsets past the end are allowed, as for a file; reads there give nothing.
  reader.position = static_cast<std::size_t>(std::min<std::uint64_t>(base + offset, SIZE_MAX));
  return reader.position;
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t handle) { return static_cast<TiffSource*>(handle)->reader.bytes.size(); }
// Returning 0 says that mapping is not available, so libtiff falls back to the read and seek
// callbacks.
int tiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiffUnmap(thandle_t, tdata_t, toff_t) {}

// `source` is the pointer registered in openTiff. Text beyond 255 characters is cut off. The
// non-zero result marks the message as handled, which keeps libtiff from passing it to the global
// handler as well.
int recordTiffError(TIFF*, void* source, const char* module, const char* format, va_list args) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  static_cast<TiffSource*>(source)->lastError = std::string(module ? module : "TIFF") + ": " + text;
  return 1;
}
// Non-zero for the same reason: the warning ends here and is not printed.
int ignoreTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffClose {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffClose>;

struct TiffOptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// Destroyed in reverse order, so libtiff closes the file while the source it points to still
// exists. The bytes are not owned and must outlive the whole structure.
struct OpenTiff {
  std::unique_ptr<TiffSource> source;  // stable address: libtiff keeps a pointer to it
  TiffHandle tiff;
  int width;  // as stored, before orientation
  int height;
  int orientation;
};

std::expected<OpenTiff, ImageCodecError> openTiff(std::string_view bytes) {
  OpenTiff open{std::make_unique<TiffSource>(TiffSource{MemoryReader{bytes}, {}}), nullptr, 0, 0,
                1};
  // Needed only until the file is open, as libtiff takes over the settings; the handlers and the
  // memory limit have to be set before that call.
  std::unique_ptr<TIFFOpenOptions, TiffOptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return failure(ImageCodecErrorCode::corrupt, "TIFF decoder unavailable");
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), recordTiffError, open.source.get());
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignoreTiffWarning, nullptr);
  // A header may claim strips or tiles of any size; no buffer may exceed a full decoded image.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), ImageCodec::kMaxPixelCount * 4);
  // "m": no memory mapping; the reader serves every byte.
  open.tiff.reset(TIFFClientOpenExt("image", "rm", open.source.get(), tiffRead, tiffWrite, tiffSeek,
                                    tiffClose, tiffSize, tiffMap, tiffUnmap, options.get()));
  if (!open.tiff)
    return failure(ImageCodecErrorCode::corrupt, "TIFF header: " + open.source->lastError);
  // The zeros remain if a tag is missing, so the size check then reports an image without pixels.
  std::uint32_t width = 0, height = 0;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetField(open.tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(open.tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  // The defaulted variant supplies top-left for files without the tag. A stored value outside 1 to
  // 8 is replaced by 1 below.
  TIFFGetFieldDefaulted(open.tiff.get(), TIFFTAG_ORIENTATION, &orientation);
  if (auto sized = checkSize(width, height); !sized) return Failure(sized.error());
  open.width = static_cast<int>(width);
  open.height = static_cast<int>(height);
  open.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
  return open;
}

std::expected<Decoded, ImageCodecError> decodeTiff(std::string_view bytes) {
  auto open = openTiff(bytes);
  if (!open) return Failure(open.error());
  TIFF* tiff = open->tiff.get();
  // libtiff expects room for 1024 characters here.
  char message[1024] = "";
  // Asks whether the RGBA reader can handle this kind of image at all, which separates an
  // unsupported layout from damaged data.
  if (!TIFFRGBAImageOK(tiff, message))
    return failure(ImageCodecErrorCode::unsupportedFormat, std::string("TIFF: ") + message);
  // libtiff flips but never transposes, so it reads the stored rows as they are and the shared
  // orientation step turns them, as for JPEG.
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  const int width = open->width, height = open->height;
  // One packed 32-bit value per pixel, as libtiff's reader demands; the loop below splits it into
  // bytes.
  std::vector<std::uint32_t> raster(std::size_t(width) * height);
  // The final 1 makes libtiff stop at the first error, so a damaged strip fails the image instead
  // of leaving a gap in it.
  if (!TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 1))
    return failure(ImageCodecErrorCode::corrupt, "TIFF data: " + open->source->lastError);
  Image image{width, height, std::vector<std::uint8_t>(raster.size() * 4)};
  for (std::size_t i = 0; i < raster.size(); ++i) {
    const std::uint32_t pixel = raster[i];
    // The TIFFGet macros take the channels out by shifting, so the result does not depend on the
    // byte order of the machine.
    const unsigned alpha = TIFFGetA(pixel);
    std::uint8_t* out = &image.rgba[i * 4];
    // Dividing by alpha restores the plain colour: alpha 128 and a stored 64 give (64 * 255 + 64)
    // / 128 = 128. The cap catches a channel larger than its alpha, and alpha 0 is handled apart
    // to avoid a division by zero.
    const unsigned channels[] = {TIFFGetR(pixel), TIFFGetG(pixel), TIFFGetB(pixel)};
    // The reader premultiplies by alpha.
    for (int c = 0; c < 3; ++c)
      out[c] = static_cast<std::uint8_t>(
          alpha == 0 ? 0 : std::min(255u, (channels[c] * 255 + alpha / 2) / alpha));
    out[3] = static_cast<std::uint8_t>(alpha);
  }
  return Decoded{std::move(image), open->orientation};
}

// --- pixels

std::expected<Decoded, ImageCodecError> decodeStored(std::string_view bytes, int minLongestEdge) {
  // `minLongestEdge` is only a hint, used for JPEG; the other formats come back at full size, so a
  // caller that wants a small image must still scale it. Zero asks for full size.
  auto format = detectFormat(bytes);
  if (!format)
    return failure(ImageCodecErrorCode::unsupportedFormat,
                   "not a PNG, JPEG, HEIC, GIF, WebP or TIFF image");
  switch (*format) {
    case ImageFormat::png:
      return decodePNG(bytes);
    case ImageFormat::jpeg:
      return decodeJPEG(bytes, minLongestEdge);
    case ImageFormat::heic:
      return decodeHeif(bytes);
    case ImageFormat::gif:
      return decodeGif(bytes);
    case ImageFormat::webp:
      return decodeWebP(bytes);
    case ImageFormat::tiff:
      return decodeTiff(bytes);
  }
  return failure(ImageCodecErrorCode::unsupportedFormat, "unknown image format");
}

// Runs over the pixels of the result and works out for each which stored pixel belongs there, so
// no position is left unfilled. Orientation 1 and values out of range return the image unchanged.
Image oriented(Image source, int orientation) {
  if (orientation <= 1 || orientation > 8) return source;
  const int w = source.width, h = source.height;
  Image result{swapsEdges(orientation) ? h : w, swapsEdges(orientation) ? w : h,
               std::vector<std::uint8_t>(source.rgba.size())};
  for (int dy = 0; dy < result.height; ++dy) {
    for (int dx = 0; dx < result.width; ++dx) {
      // Shown columns and rows are dx and dy, stored ones sx and sy. Cases 2 and 4 mirror, 3 is a
      // half turn, 5 and 7 reflect across a diagonal, 6 and 8 are quarter turns.
      int sx = dx, sy = dy;
      switch (orientation) {
        case 2:
          sx = w - 1 - dx;
          break;
        case 3:
          sx = w - 1 - dx;
          sy = h - 1 - dy;
          break;
        case 4:
          sy = h - 1 - dy;
          break;
        case 5:
          sx = dy;
          sy = dx;
          break;
        case 6:
          // A quarter turn clockwise. With a stored 400 x 300 image the top left pixel of the
          // result comes from column 0, row 299: the stored bottom left.
          sx = dy;
          sy = h - 1 - dx;
          break;
        case 7:
          sx = w - 1 - dy;
          sy = h - 1 - dx;
          break;
        case 8:
          // A quarter turn the other way: the top left of the result comes from column 399, row 0
          // of the same image.
          sx = w - 1 - dy;
          sy = dx;
          break;
      }
      std::memcpy(&result.rgba[(std::size_t(dy) * result.width + dx) * 4],
                  &source.rgba[(std::size_t(sy) * w + sx) * 4], 4);
    }
  }
  return result;
}

// Area average, weighted by alpha so that transparent pixels do not darken their neighbours.
Image scaledDown(Image source, int maxPixelSize) {
  const int w = source.width, h = source.height;
  // Never enlarges: an image that already fits is returned as it is.
  if (std::max(w, h) <= maxPixelSize) return source;
  // Scales the shorter edge in proportion, rounded to the nearest pixel. From 4000 x 3000 to 100,
  // it gives (3000 * 100 + 2000) / 4000 = 75. A 1000 x 2 strip would round to 0, so 1 is the
  // minimum.
  auto shorter = [&](int edge, int longest) {
    return std::max(1,
                    static_cast<int>((std::int64_t{edge} * maxPixelSize + longest / 2) / longest));
  };
  const int dw = w >= h ? maxPixelSize : shorter(w, h);
  const int dh = w >= h ? shorter(h, w) : maxPixelSize;
  Image result{dw, dh, std::vector<std::uint8_t>(std::size_t(dw) * dh * 4)};
  for (int y = 0; y < dh; ++y) {
    // Each result row covers a block of source rows, and neighbouring blocks meet without gap or
    // overlap: 10 rows reduced to 4 use rows 0-1, 2-4, 5-6 and 7-9. Columns work the same way. At
    // least one row and column per block keep `count` above 0 for the division below.
    const int y0 = static_cast<int>(std::int64_t{y} * h / dh);
    const int y1 = std::max(y0 + 1, static_cast<int>(std::int64_t{y + 1} * h / dh));
    for (int x = 0; x < dw; ++x) {
      const int x0 = static_cast<int>(std::int64_t{x} * w / dw);
      const int x1 = std::max(x0 + 1, static_cast<int>(std::int64_t{x + 1} * w / dw));
      std::uint64_t r = 0, g = 0, b = 0, a = 0, count = 0;
      for (int sy = y0; sy < y1; ++sy) {
        const std::uint8_t* p = &source.rgba[(std::size_t(sy) * w + x0) * 4];
        for (int sx = x0; sx < x1; ++sx, p += 4) {
          // An opaque red pixel next to a fully transparent black one gives r = 255 * 255 and a =
          // 255, so red stays 255; a plain average would darken it to 128. Only the alpha is
          // halved, to 128.
          r += std::uint64_t{p[0]} * p[3];
          g += std::uint64_t{p[1]} * p[3];
          b += std::uint64_t{p[2]} * p[3];
          a += p[3];
          ++count;
        }
      }
      std::uint8_t* out = &result.rgba[(std::size_t(y) * dw + x) * 4];
      // With no visible pixel in the block there is no colour to average and nothing to divide by;
      // the result keeps its zeros.
      if (a > 0) {
        out[0] = static_cast<std::uint8_t>((r + a / 2) / a);
        out[1] = static_cast<std::uint8_t>((g + a / 2) / a);
        out[2] = static_cast<std::uint8_t>((b + a / 2) / a);
      }
      out[3] = static_cast<std::uint8_t>((a + count / 2) / count);
    }
  }
  return result;
}

}  // namespace

std::expected<std::string, ImageCodecError> ImageCodec::readFile(
    const std::filesystem::path& path) {
  auto file = Files::open(path);
  if (!file) return failure(ImageCodecErrorCode::unreadable, file.error().message);
  // Tested before reading, so an oversized file is never loaded into memory.
  if (file->size() > static_cast<std::uint64_t>(kMaxFileBytes))
    return failure(ImageCodecErrorCode::tooLarge, "image file is larger than 64 MiB");
  auto bytes = file->read(0, file->size());
  if (!bytes) return failure(ImageCodecErrorCode::unreadable, bytes.error().message);
  // The string sits inside the expected, so without the move it would be copied.
  return std::move(*bytes);
}

// Gives the size as displayed and decodes no pixels, so a file whose header is intact can succeed
// here and still fail in decode.
std::expected<ImageProperties, ImageCodecError> ImageCodec::properties(std::string_view bytes) {
  auto format = detectFormat(bytes);
  if (!format)
    return failure(ImageCodecErrorCode::unsupportedFormat,
                   "not a PNG, JPEG, HEIC, GIF, WebP or TIFF image");
  switch (*format) {
    case ImageFormat::png: {
      PNGImage png;
      if (auto begun = beginPNG(png, bytes); !begun) return Failure(begun.error());
      return ImageProperties{ImageFormat::png, static_cast<int>(png.image.width),
                             static_cast<int>(png.image.height)};
    }
    case ImageFormat::jpeg: {
      TurboJPEGHandle handle(tjInitDecompress());
      if (!handle) return failure(ImageCodecErrorCode::corrupt, "JPEG decoder unavailable");
      auto header = jpegHeader(handle.get(), bytes);
      if (!header) return Failure(header.error());
      // Must follow the same rule as `oriented`, or the reported size would not match the decoded
      // image.
      bool swap = swapsEdges(header->orientation);
      return ImageProperties{ImageFormat::jpeg, swap ? header->height : header->width,
                             swap ? header->width : header->height};
    }
    case ImageFormat::heic: {
      auto primary = openHeif(bytes);
      if (!primary) return Failure(primary.error());
      return ImageProperties{ImageFormat::heic,
                             heifFunctions().imageHandleGetWidth(primary->handle.get()),
                             heifFunctions().imageHandleGetHeight(primary->handle.get())};
    }
    case ImageFormat::gif: {
      MemoryReader reader{bytes};
      auto gif = openGif(reader);
      if (!gif) return Failure(gif.error());
      // The size of the logical screen, not of the first frame, because decodeGif uses the screen
      // as its canvas.
      return ImageProperties{ImageFormat::gif, (*gif)->SWidth, (*gif)->SHeight};
    }
    case ImageFormat::webp: {
      auto features = webpFeatures(bytes);
      if (!features) return Failure(features.error());
      return ImageProperties{ImageFormat::webp, features->width, features->height};
    }
    case ImageFormat::tiff: {
      auto open = openTiff(bytes);
      if (!open) return Failure(open.error());
      bool swap = swapsEdges(open->orientation);
      return ImageProperties{ImageFormat::tiff, swap ? open->height : open->width,
                             swap ? open->width : open->height};
    }
  }
  return failure(ImageCodecErrorCode::unsupportedFormat, "unknown image format");
}

std::expected<Image, ImageCodecError> ImageCodec::decode(std::string_view bytes) {
  auto decoded = decodeStored(bytes, 0);
  if (!decoded) return Failure(decoded.error());
  return oriented(std::move(decoded->image), decoded->orientation);
}

std::expected<Image, ImageCodecError> ImageCodec::thumbnail(std::string_view bytes,
                                                            int maxPixelSize) {
  if (maxPixelSize < 1)
    return failure(ImageCodecErrorCode::invalidArgument, "thumbnail size must be positive");
  // The target size doubles as the JPEG decoder's lower bound, so its coarse reduction does not go
  // below the target and scaledDown does the exact rest.
  auto decoded = decodeStored(bytes, maxPixelSize);
  if (!decoded) return Failure(decoded.error());
  // Shrinking first means fewer pixels to turn, and the limit still holds, because turning does
  // not change the length of the longest edge.
  return oriented(scaledDown(std::move(decoded->image), maxPixelSize), decoded->orientation);
}

std::expected<std::string, ImageCodecError> ImageCodec::encodeJPEG(const Image& image,
                                                                   double quality) {
  // JPEG headers store each edge in 16 bits.
  constexpr int kMaxJPEGEdge = 65'535;
  if (image.width < 1 || image.height < 1 || image.width > kMaxJPEGEdge ||
      image.height > kMaxJPEGEdge ||
      image.rgba.size() != std::size_t(image.width) * image.height * 4)
    return failure(ImageCodecErrorCode::invalidArgument, "image size does not match its pixels");
  // NaN would pass both comparisons, since each is false for it, so it needs the separate test.
  if (!std::isfinite(quality) || quality < 0 || quality > 1)
    return failure(ImageCodecErrorCode::invalidArgument, "JPEG quality must be from 0 to 1");
  std::vector<std::uint8_t> rgb(std::size_t(image.width) * image.height * 3);
  for (std::size_t i = 0, o = 0; i < image.rgba.size(); i += 4, o += 3) {
    // JPEG has no alpha channel, so the pixels are laid over white. Black with alpha 128 becomes
    // (0 * 128 + 255 * 127 + 127) / 255 = 127; fully transparent pixels become white whatever
    // colour they hold.
    unsigned alpha = image.rgba[i + 3];
    for (int c = 0; c < 3; ++c)
      rgb[o + c] =
          static_cast<std::uint8_t>((image.rgba[i + c] * alpha + 255 * (255 - alpha) + 127) / 255);
  }
  TurboJPEGHandle handle(tjInitCompress());
  if (!handle) return failure(ImageCodecErrorCode::encodingFailed, "JPEG encoder unavailable");
  // TurboJPEG's scale starts at 1, so quality 0 is raised to it; 0.85 becomes 85.
  int level = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
  // A null pointer lets TurboJPEG allocate the output at whatever size it needs.
  unsigned char* output = nullptr;
  unsigned long outputSize = 0;
  int status = tjCompress2(handle.get(), rgb.data(), image.width, 0, image.height, TJPF_RGB,
                           &output, &outputSize, TJSAMP_420, level, 0);
  // Owned before the status is looked at, so a buffer left by a failed call is released too.
  std::unique_ptr<unsigned char, TurboJPEGFree> owned(output);
  if (status != 0 || !output)
    return failure(ImageCodecErrorCode::encodingFailed, "JPEG: " + turboJPEGMessage(handle.get()));
  return std::string(reinterpret_cast<const char*>(output), outputSize);
}

// The pixel count has to match the stated size, because libpng gets only a pointer and would read
// width * height * 4 bytes from it.
std::expected<std::string, ImageCodecError> ImageCodec::encodePNG(const Image& image) {
  if (image.width < 1 || image.height < 1 ||
      image.rgba.size() != std::size_t(image.width) * image.height * 4)
    return failure(ImageCodecErrorCode::invalidArgument, "image size does not match its pixels");
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size it needs, but it has to compress the image to
  // find out; the second call compresses again, this time into the string.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr) ||
      size == 0) {
    // There is no owner object here, so each way out of the function after the first write has to
    // free the state itself.
    png_image_free(&png);
    return failure(ImageCodecErrorCode::encodingFailed, "PNG: cannot size the output");
  }
  std::string output(size, '\0');
  if (!png_image_write_to_memory(&png, output.data(), &size, 0, image.rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    return failure(ImageCodecErrorCode::encodingFailed, "PNG: encoding failed");
  }
  png_image_free(&png);
  // The second call sets `size` to the bytes actually written, and the string is cut to that.
  output.resize(size);
  return output;
}

}  // namespace ondrel::platform
