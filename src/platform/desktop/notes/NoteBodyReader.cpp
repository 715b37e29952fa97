#include <zlib.h>

#include "platform/Utf8.h"
#include "platform/desktop/notes/NoteStoreFormat.h"

namespace ondrel::platform::notes {
namespace {

// One protobuf field: its number, wire type and value (varint value or the bytes it spans).
struct Field {
  std::uint64_t number = 0;
  int wireType = 0;
  std::uint64_t varint = 0;
  std::string_view bytes;
};

bool readVarint(std::string_view& in, std::uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
    const auto byte = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// The fields of a message; nothing when it is malformed.
std::optional<std::vector<Field>> fields(std::string_view in) {
  std::vector<Field> out;
  while (!in.empty()) {
    std::uint64_t key = 0;
    if (!readVarint(in, key)) return std::nullopt;
    Field field{key >> 3, static_cast<int>(key & 7)};
    switch (field.wireType) {
      case 0:
        if (!readVarint(in, field.varint)) return std::nullopt;
        break;
      case 1:
      case 5: {
        const std::size_t size = field.wireType == 1 ? 8 : 4;
        if (in.size() < size) return std::nullopt;
        field.bytes = in.substr(0, size);
        in.remove_prefix(size);
        break;
      }
      case 2: {
        std::uint64_t length = 0;
        if (!readVarint(in, length) || length > in.size()) return std::nullopt;
        field.bytes = in.substr(0, length);
        in.remove_prefix(length);
        break;
      }
      default:
        return std::nullopt;
    }
    out.push_back(field);
  }
  return out;
}

const Field* first(const std::vector<Field>& all, std::uint64_t number, int wireType) {
  for (const auto& f : all) {
    if (f.number == number && f.wireType == wireType) return &f;
  }
  return nullptr;
}

std::optional<Bytes> inflateAll(const Bytes& blob) {
  int windowBits = 0;
  if (blob.size() >= 2 && blob[0] == 0x1F && blob[1] == 0x8B) {
    windowBits = 31;
  } else if (!blob.empty() && blob[0] == 0x78) {
    windowBits = 15;
  } else {
    return std::nullopt;
  }
  z_stream stream{};
  if (inflateInit2(&stream, windowBits) != Z_OK) return std::nullopt;
  stream.next_in = const_cast<Bytef*>(blob.data());
  stream.avail_in = static_cast<uInt>(blob.size());
  Bytes out;
  std::uint8_t window[65536];
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = window;
    stream.avail_out = sizeof window;
    result = inflate(&stream, Z_NO_FLUSH);
    out.insert(out.end(), window, window + (sizeof window - stream.avail_out));
    if (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) break;
  }
  inflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace

std::optional<NoteBody> NoteBodyReader::decode(const Bytes& blob) {
  const auto inflated = inflateAll(blob);
  return parseNoteProtobuf(inflated ? *inflated : blob);
}

std::optional<NoteBody> NoteBodyReader::parseNoteProtobuf(const Bytes& bytes) {
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const auto root = fields(all);
  const Field* documentField = root ? first(*root, 2, 2) : nullptr;
  const auto document = documentField ? fields(documentField->bytes) : std::nullopt;
  const Field* noteField = document ? first(*document, 3, 2) : nullptr;
  const auto note = noteField ? fields(noteField->bytes) : std::nullopt;
  const Field* textField = note ? first(*note, 2, 2) : nullptr;
  if (!textField || !isValidUTF8(textField->bytes)) return std::nullopt;
  NoteBody body{std::string(textField->bytes), {}};
  for (const auto& f : *note) {
    if (f.number != 5 || f.wireType != 2) continue;
    const auto run = fields(f.bytes);
    if (!run) continue;
    NoteBodyRun r;
    if (const auto* length = first(*run, 1, 0))
      r.length = static_cast<std::int64_t>(length->varint);
    if (const auto* style = first(*run, 2, 2)) {
      r.hasParagraphStyle = true;
      if (const auto paragraph = fields(style->bytes)) {
        if (const auto* type = first(*paragraph, 1, 0))
          r.styleType = static_cast<std::int64_t>(type->varint);
        if (const auto* item = first(*paragraph, 5, 2)) {
          const auto itemFields = fields(item->bytes);
          const auto* done = itemFields ? first(*itemFields, 2, 0) : nullptr;
          r.checklistDone = done != nullptr && done->varint == 1;
        }
        if (const auto* quote = first(*paragraph, 8, 0)) r.blockQuote = quote->varint == 1;
      }
    }
    if (const auto* weight = first(*run, 5, 0))
      r.fontWeight = static_cast<std::int64_t>(weight->varint);
    if (const auto* underlined = first(*run, 6, 0)) r.underlined = underlined->varint == 1;
    if (const auto* struck = first(*run, 7, 0)) r.strikethrough = struck->varint == 1;
    if (const auto* link = first(*run, 9, 2); link && isValidUTF8(link->bytes))
      r.link = std::string(link->bytes);
    if (const auto* highlighted = first(*run, 14, 0)) r.highlighted = highlighted->varint == 1;
    if (const auto* info = first(*run, 12, 2)) {
      const auto infoFields = fields(info->bytes);
      const auto* identifier = infoFields ? first(*infoFields, 1, 2) : nullptr;
      if (identifier && isValidUTF8(identifier->bytes))
        r.attachmentIdentifier = std::string(identifier->bytes);
    }
    body.runs.push_back(std::move(r));
  }
  return body;
}

}  // namespace ondrel::platform::notes
