// Builds an icon family file from an SVG drawing: one PNG entry per standard side, each drawn
// from the vector source at that size. Used by scripts/make-application-icons.sh.
//   ondrel_make_icns <drawing.svg> <icon.icns>
#include <fstream>
#include <iostream>
#include <iterator>

#include "platform/IconFamily.h"
#include "platform/VectorImage.h"

int main(int argc, char** argv) {
  using namespace ondrel::platform;
  if (argc != 3) {
    std::cerr << "usage: ondrel_make_icns <drawing.svg> <icon.icns>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string svg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto drawing = VectorImage::parse(svg);
  if (!in || !drawing) {
    std::cerr << argv[1] << ": " << (drawing ? "cannot be read" : drawing.error().message) << "\n";
    return 1;
  }
  std::vector<IconFamilyEntry> entries;
  for (int side : {16, 32, 64, 128, 256}) {
    auto image = drawing->draw(side, side);
    auto png = image ? ImageCodec::encodePNG(*image)
                     : std::unexpected(ImageCodecError{ImageCodecErrorCode::invalidArgument,
                                                       image.error().message});
    if (!png) {
      std::cerr << argv[1] << " at " << side << ": " << png.error().message << "\n";
      return 1;
    }
    entries.push_back({*IconFamily::pngEntryType(side), *png});
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << IconFamily::write(entries);
  if (!out.flush()) {
    std::cerr << argv[2] << ": cannot be written\n";
    return 1;
  }
  return 0;
}
