/*
 * Walks protobuf wire data without a schema. A cursor decodes one field at a time, and the public
 * readers filter those fields by number and wire type or gather strings from them recursively. The
 * cursor reports a malformed spot by returning false, and each reader then ends its walk of that
 * buffer, keeping what it had already found.
 */
#include "notes/ProtobufWireReader.h"

#include "platform/Unicode.h"

namespace ondrel::ProtobufWireReader {
namespace {

// One instance is reused for a whole walk and `next` does not clear it, so `varint` and `value`
// may be left from an earlier field; check `wireType` before reading either.
struct Field {
  std::uint64_t number = 0;
  int wireType = 0;
  std::uint64_t varint = 0;  // wire type 0
  ByteView value;            // wire type 2
};

class Cursor {
 public:
  explicit Cursor(ByteView bytes) : bytes_(bytes) {}
  bool atEnd() const { return position_ >= bytes_.size(); }

  // False at a malformed spot; the cursor must then not be used again.
  bool next(Field& field) {
    std::uint64_t key = 0;
    if (!readVarint(key)) return false;
    // The low three bits are the wire type and the rest the number: key 0x1A (26) is field 3 of
    // wire type 2.
    field.number = key >> 3;
    field.wireType = static_cast<int>(key & 7);
    switch (field.wireType) {
      case 0:
        return readVarint(field.varint);
      case 1:
        return skip(8);
      case 5:
        return skip(4);
      case 2: {
        std::uint64_t length = 0;
        if (!readVarint(length)) return false;
        if (length >= (std::uint64_t{1} << 63)) return false;
        // `position_` never passes the size, so the subtraction cannot wrap; adding the length to
        // the position instead could overflow.
        if (length > bytes_.size() - position_) return false;
        field.value = bytes_.subspan(position_, static_cast<std::size_t>(length));
        position_ += static_cast<std::size_t>(length);
        return true;
      }
      default:
        return false;
    }
  }

 private:
  // Each byte carries seven bits, lowest group first: 0xAC 0x02 gives 44 + (2 << 7) = 300. The
  // tenth byte is shifted by 63, so only its lowest bit survives.
  bool readVarint(std::uint64_t& value) {
    value = 0;
    for (int i = 0; i < 10; ++i) {
      if (position_ >= bytes_.size()) return false;
      const std::uint8_t byte = bytes_[position_++];
      if (i < 10) {
        const int shift = 7 * i;
        if (shift < 64) value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      }
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }
  bool skip(std::size_t count) {
    if (count > bytes_.size() - position_) return false;
    position_ += count;
    return true;
  }

  ByteView bytes_;
  std::size_t position_ = 0;
};

// The wire type does not tell a string from a nested message, so each length-delimited value is
// tried as both. A malformed nested value ends only its own walk; the enclosing level goes on with
// its next field.
void collect(ByteView bytes, int depth, std::vector<std::string>& out) {
  if (depth > kMaximumTextDepth || bytes.empty()) return;
  Cursor cursor(bytes);
  Field field;
  while (!cursor.atEnd()) {
    if (!cursor.next(field)) return;
    if (field.wireType != 2) continue;
    const auto text = asText(field.value);
    if (unicode::isValidUtf8(field.value) && containsTextLikeScalars(text)) {
      out.emplace_back(text);
    }
    collect(field.value, depth + 1, out);
  }
}

}  // namespace

std::optional<ByteView> firstLengthDelimitedField(std::uint64_t fieldNumber, ByteView bytes) {
  Cursor cursor(bytes);
  Field field;
  while (!cursor.atEnd()) {
    if (!cursor.next(field)) return std::nullopt;
    if (field.wireType == 2 && field.number == fieldNumber) return field.value;
  }
  return std::nullopt;
}

std::vector<ByteView> lengthDelimitedFields(std::uint64_t fieldNumber, ByteView bytes) {
  std::vector<ByteView> found;
  Cursor cursor(bytes);
  Field field;
  while (!cursor.atEnd()) {
    // Fields found before the malformed spot are still returned.
    if (!cursor.next(field)) break;
    if (field.wireType == 2 && field.number == fieldNumber) found.push_back(field.value);
  }
  return found;
}

std::optional<std::int64_t> firstVarintField(std::uint64_t fieldNumber, ByteView bytes) {
  Cursor cursor(bytes);
  Field field;
  while (!cursor.atEnd()) {
    if (!cursor.next(field)) return std::nullopt;
    if (field.wireType == 0 && field.number == fieldNumber) {
      return static_cast<std::int64_t>(field.varint);
    }
  }
  return std::nullopt;
}

std::vector<std::string> collectTextStrings(ByteView bytes) {
  std::vector<std::string> out;
  collect(bytes, 0, out);
  return out;
}

bool containsTextLikeScalars(std::string_view utf8) {
  for (char32_t c : unicode::scalars(utf8)) {
    if (unicode::isAlphanumeric(c) || unicode::isKanaCJKOrHangul(c)) return true;
  }
  return false;
}

}  // namespace ondrel::ProtobufWireReader
