#pragma once
// Schema-less readers of protobuf wire data, for the Notes store's note bodies and tables.
//
// Each call walks the bytes it is given from the start and stops at the first malformed spot
// (a varint past the end or longer than 10 bytes, a value past the end, a length of 2^63 or more,
// a group or undefined wire type). Field values are views into the input: they live as long as it
// does. Nothing here allocates per field except the result lists. Pure; safe from any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel::ProtobufWireReader {

using ByteView = std::span<const std::uint8_t>;

// Nested text is collected down to this depth (the whole buffer is depth 0).
inline constexpr int kMaximumTextDepth = 5;

std::optional<ByteView> firstLengthDelimitedField(std::uint64_t fieldNumber, ByteView bytes);
std::vector<ByteView> lengthDelimitedFields(std::uint64_t fieldNumber, ByteView bytes);
// The 64-bit pattern of the first varint with that number, as a signed value.
std::optional<std::int64_t> firstVarintField(std::uint64_t fieldNumber, ByteView bytes);
// Every length-delimited value at any depth up to the limit that is valid UTF-8 and looks like
// text, in document order (a value before the strings nested inside it).
std::vector<std::string> collectTextStrings(ByteView bytes);

// True when some scalar is alphanumeric or kana, CJK or Hangul.
bool containsTextLikeScalars(std::string_view utf8);

inline ByteView view(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string_view asText(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace ondrel::ProtobufWireReader
