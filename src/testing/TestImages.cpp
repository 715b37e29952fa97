/*
 * Makes images from a pixel function or a seeded generator and encodes them in memory as PNG,
 * JPEG, GIF, WebP or TIFF bytes. The encoders that take an image expect tightly packed RGBA rows,
 * the layout makeImage produces, while the GIF builders work with palette indices. Most encoder
 * results go through checkEncoded, which throws, and library handles and buffers are held by
 * owning pointers so that a throw releases them. TIFF is the exception to working in memory: it
 * passes through a temporary file.
 */
#include "testing/TestImages.h"

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "testing/TemporaryDirectory.h"

namespace ondrel::testing {
namespace {

void checkEncoded(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test image: ") + what + " failed");
}

// Closes the GIF when a check throws midway. On the normal path closeGIF takes the handle away
// first.
struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    EGifCloseFile(gif, &error);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;
using GifMap = std::unique_ptr<ColorMapObject, decltype(&GifFreeMapObject)>;

// The encoder keeps the address of the string and appends to it on each write, so the string must
// stay in place until the GIF is closed.
GifHandle openGIF(std::string& bytes) {
  int error = 0;
  GifHandle gif(EGifOpen(
      &bytes,
      [](GifFileType* file, const GifByteType* data, int length) {
        static_cast<std::string*>(file->UserData)
            ->append(reinterpret_cast<const char*>(data), length);
        // Reporting the full length tells giflib that the write succeeded.
        return length;
      },
      &error));
  checkEncoded(gif != nullptr, "EGifOpen");
  return gif;
}

// Closing writes the trailer, so the bytes are complete only after it.
std::string closeGIF(GifHandle gif, std::string& bytes) {
  int error = 0;
  // release() gives up ownership before closing, so the deleter does not close the file a second
  // time.
  checkEncoded(EGifCloseFile(gif.release(), &error) == GIF_OK, "EGifCloseFile");
  return std::move(bytes);
}

}  // namespace

platform::Image makeImage(int width, int height, const std::function<Rgba(int, int)>& pixel) {
  platform::Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  // Pixels are requested row by row from the top left, an order noiseImage relies on. Pixel (2, 1)
  // of an image 10 wide starts at byte (10 + 2) * 4 = 48.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      std::memcpy(&image.rgba[(std::size_t(y) * width + x) * 4], pixel(x, y).data(), 4);
  return image;
}

platform::Image noiseImage(int width, int height, std::uint32_t seed) {
  std::mt19937 random(seed);
  return makeImage(width, height, [&](int, int) {
    // Braced initializers are evaluated left to right, so red, green and blue take successive
    // numbers and a seed gives the same image each time. Alpha is opaque.
    return Rgba{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random()), 255};
  });
}

std::string makePNG(const platform::Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first pass has no buffer and just reports the size needed; the second writes into a string
  // of that size. A row stride of 0 means tightly packed rows.
  checkEncoded(png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr),
               "PNG size");
  std::string bytes(size, '\0');
  checkEncoded(
      png_image_write_to_memory(&png, bytes.data(), &size, 0, image.rgba.data(), 0, nullptr),
      "PNG encoding");
  // The second pass sets the size to the bytes actually written.
  bytes.resize(size);
  return bytes;
}

std::string makeJPEG(const platform::Image& image) {
  std::unique_ptr<void, decltype(&tjDestroy)> handle(tjInitCompress(), tjDestroy);
  checkEncoded(handle != nullptr, "tjInitCompress");
  unsigned char* rawOutput = nullptr;
  unsigned long size = 0;
  // Pitch 0 means tightly packed rows. Quality 95 without chroma subsampling keeps colours close
  // to the source, though not exact, and JPEG drops the alpha.
  int status = tjCompress2(handle.get(), image.rgba.data(), image.width, 0, image.height, TJPF_RGBA,
                           &rawOutput, &size, TJSAMP_444, 95, 0);
  // The buffer gets its owner before the status check, so it is freed even when the check throws.
  std::unique_ptr<unsigned char, decltype(&tjFree)> output(rawOutput, tjFree);
  checkEncoded(status == 0, "JPEG encoding");
  return std::string(reinterpret_cast<const char*>(output.get()), size);
}

// Each frame's indices must hold width * height entries, row by row from the top, also for an
// interlaced frame; the reordering is done here.
std::string makeGIF(int width, int height, const std::vector<Rgba>& palette,
                    const std::vector<GifFrame>& frames) {
  std::string bytes;
  GifHandle gif = openGIF(bytes);
  // This selects GIF89a, the version that defines the control blocks written below.
  EGifSetGifVersion(gif.get(), true);
  // The colour table has a fixed 256 entries. A shorter palette leaves the rest black, and a
  // longer one would not fit.
  std::vector<GifColorType> colors(256);
  for (std::size_t i = 0; i < palette.size(); ++i)
    colors[i] = {palette[i][0], palette[i][1], palette[i][2]};
  GifMap map(GifMakeMapObject(256, colors.data()), GifFreeMapObject);
  checkEncoded(EGifPutScreenDesc(gif.get(), width, height, 8, 0, map.get()) == GIF_OK,
               "GIF screen");
  for (const auto& frame : frames) {
    // The delay counts hundredths of a second, so 10 shows a frame for 0.1 s.
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 10, frame.transparentIndex};
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    // A control block applies to the image that follows it, so it has to precede the frame's
    // descriptor.
    checkEncoded(EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK,
                 "GIF control block");
    checkEncoded(EGifPutImageDesc(gif.get(), frame.left, frame.top, frame.width, frame.height,
                                  frame.interlaced, nullptr) == GIF_OK,
                 "GIF frame");
    std::vector<int> order;
    if (frame.interlaced) {
      // giflib writes lines in the order given, so the four interlace passes are laid out here.
      // For 10 rows the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
      for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int row = start; row < frame.height; row += step) order.push_back(row);
    } else {
      for (int row = 0; row < frame.height; ++row) order.push_back(row);
    }
    for (int row : order) {
      // The line is copied because EGifPutLine takes a mutable buffer and the frame is const.
      std::vector<GifPixelType> line(frame.indices.begin() + row * frame.width,
                                     frame.indices.begin() + (row + 1) * frame.width);
      checkEncoded(EGifPutLine(gif.get(), line.data(), frame.width) == GIF_OK, "GIF line");
    }
  }
  return closeGIF(std::move(gif), bytes);
}

// The palette is drawn first and the indices after it from the same generator, so the seed fixes
// both. Random indices compress badly, which makes the file large for its dimensions.
std::string makeNoiseGIF(int width, int height, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes;
  GifHandle gif = openGIF(bytes);
  std::vector<GifColorType> colors(256);
  for (auto& color : colors)
    color = {GifByteType(random()), GifByteType(random()), GifByteType(random())};
  GifMap map(GifMakeMapObject(256, colors.data()), GifFreeMapObject);
  checkEncoded(EGifPutScreenDesc(gif.get(), width, height, 8, 0, map.get()) == GIF_OK,
               "GIF screen");
  checkEncoded(EGifPutImageDesc(gif.get(), 0, 0, width, height, false, nullptr) == GIF_OK,
               "GIF frame");
  std::vector<GifPixelType> line(width);
  for (int y = 0; y < height; ++y) {
    // The cast keeps the low 8 bits, and each value from 0 to 255 has an entry in the colour
    // table.
    for (auto& index : line) index = GifPixelType(random());
    checkEncoded(EGifPutLine(gif.get(), line.data(), width) == GIF_OK, "GIF line");
  }
  return closeGIF(std::move(gif), bytes);
}

std::string makeWebP(const platform::Image& image) {
  std::uint8_t* rawOutput = nullptr;
  // Lossless coding keeps opaque pixels exact. The function returns 0 on failure, which the check
  // below tests.
  std::size_t size = WebPEncodeLosslessRGBA(image.rgba.data(), image.width, image.height,
                                            image.width * 4, &rawOutput);
  std::unique_ptr<std::uint8_t, decltype(&WebPFree)> output(rawOutput, WebPFree);
  checkEncoded(size > 0, "WebP encoding");
  return std::string(reinterpret_cast<const char*>(output.get()), size);
}

std::string makeTIFF(const platform::Image& image, int orientation, TiffCompression compression) {
  TemporaryDirectory directory("tiff");
  auto path = directory.file("image.tif");
  {
    // The inner scope closes the TIFF, which writes out its remaining data and directory, before
    // the file is read back.
    std::unique_ptr<TIFF, decltype(&TIFFClose)> tiff(TIFFOpen(path.c_str(), "w"), TIFFClose);
    checkEncoded(tiff != nullptr, "TIFFOpen");
    // Declares the fourth sample as alpha that is not premultiplied into the colours.
    std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff.get(), TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff.get(), TIFFTAG_COMPRESSION,
                 compression == TiffCompression::lzw ? COMPRESSION_LZW : COMPRESSION_NONE);
    // Just the tag is set; rows are written in the order given, so a reader has to apply the
    // orientation.
    TIFFSetField(tiff.get(), TIFFTAG_ORIENTATION, orientation);
    // Four rows a strip split an image of 10 rows into strips of 4, 4 and 2.
    TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, 4);
    for (int y = 0; y < image.height; ++y) {
      // A copy is needed because TIFFWriteScanline takes a mutable buffer.
      std::vector<std::uint8_t> row(image.rgba.begin() + std::size_t(y) * image.width * 4,
                                    image.rgba.begin() + std::size_t(y + 1) * image.width * 4);
      checkEncoded(TIFFWriteScanline(tiff.get(), row.data(), y, 0) == 1, "TIFF line");
    }
  }
  // The bytes are copied into the returned string before the temporary folder is removed at the
  // end of the function.
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace ondrel::testing
