#pragma once
// The protobuf wire form as the store's readers walk it: a message's fields without a schema,
// and the gzip or zlib wrapping of the store's blobs. Every length is checked against the bytes
// it spans; a malformed message reads as nothing. Pure; any thread.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/desktop/notes/NoteStoreFormat.h"

namespace ondrel::platform::notes::protobuf {

// One protobuf field: its number, wire type and value (varint value or the bytes it spans).
struct Field {
  std::uint64_t number = 0;
  int wireType = 0;
  std::uint64_t varint = 0;
  std::string_view bytes;
};

inline bool readVarint(std::string_view& in, std::uint64_t& value) {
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
inline std::optional<std::vector<Field>> fields(std::string_view in) {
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

inline const Field* first(const std::vector<Field>& all, std::uint64_t number, int wireType) {
  for (const auto& f : all) {
    if (f.number == number && f.wireType == wireType) return &f;
  }
  return nullptr;
}

inline std::optional<Bytes> inflateAll(const Bytes& blob) {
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

}  // namespace ondrel::platform::notes::protobuf
