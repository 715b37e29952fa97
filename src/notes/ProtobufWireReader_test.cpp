/*
 * Checks the wire readers against messages made with a writer and against hand-written bytes. The
 * cases cover field selection by number and wire type, empty values, input that ends a walk early,
 * and the depth, order and filtering of collected text.
 */
#include "notes/ProtobufWireReader.h"

#include <gtest/gtest.h>

#include "testing/NoteStoreBuilder.h"

namespace ondrel {
namespace {

namespace pb = ProtobufWireReader;
using testing::Bytes;
using testing::ProtobufWriter;

// Gives an absent field its own text, so that a failed comparison shows it apart from an empty
// value.
std::string text(std::optional<pb::ByteView> v) {
  return v ? std::string(pb::asText(*v)) : "<none>";
}

TEST(ProtobufWireReaderTest, EmptyBufferYieldsNothing) {
  const Bytes empty;
  EXPECT_FALSE(pb::firstLengthDelimitedField(1, empty));
  EXPECT_TRUE(pb::lengthDelimitedFields(1, empty).empty());
  EXPECT_FALSE(pb::firstVarintField(1, empty));
  EXPECT_TRUE(pb::collectTextStrings(empty).empty());
}

// The fixed-width fields lie between the two fields numbered 3, so the bytes value is found only
// if exactly 8 and then 4 bytes are skipped.
TEST(ProtobufWireReaderTest, SameNumberAsVarintThenBytesIsReadByWireType) {
  ProtobufWriter w;
  w.varint(3, 42).fixed64(9, 1).fixed32(9, 2).bytes(3, std::string_view("value"));
  EXPECT_EQ(text(pb::firstLengthDelimitedField(3, w.data())), "value");
  EXPECT_EQ(pb::firstVarintField(3, w.data()), 42);
}

// An empty value counts as present for the field readers, but it has no scalar that could make it
// text.
TEST(ProtobufWireReaderTest, EmptyValueIsReturnedButNeverCollectedAsText) {
  ProtobufWriter w;
  w.bytes(1, std::string_view("")).bytes(1, std::string_view("word"));
  ASSERT_TRUE(pb::firstLengthDelimitedField(1, w.data()));
  EXPECT_TRUE(pb::firstLengthDelimitedField(1, w.data())->empty());
  EXPECT_EQ(pb::lengthDelimitedFields(1, w.data()).size(), 2u);
  EXPECT_EQ(pb::collectTextStrings(w.data()), std::vector<std::string>{"word"});
}

// All 64 bits set take ten varint bytes, so this also covers the last byte, which supplies bit 63.
TEST(ProtobufWireReaderTest, VarintKeepsTheSigned64BitPattern) {
  ProtobufWriter w;
  w.varint(1, ~std::uint64_t{0});
  EXPECT_EQ(pb::firstVarintField(1, w.data()), -1);
}

TEST(ProtobufWireReaderTest, MalformedInputStopsEveryReaderKeepingWhatCameBefore) {
  ProtobufWriter good;
  good.bytes(1, std::string_view("before"));
  struct Case {
    const char* name;
    Bytes tail;
  };
  const std::vector<Case> cases = {
      {"varint past the end", {0x08, 0x80}},
      {"ten-byte varint with continuation",
       {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {"length past the end", {0x0A, 0x7F, 'a', 'b'}},
      {"length of 2^63", {0x0A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
      {"fixed64 past the end", {0x09, 1, 2, 3}},
      {"fixed32 past the end", {0x0D, 1, 2}},
      {"group wire type", {0x0B}},
      {"undefined wire type", {0x0E, 0x00}},
  };
  for (const auto& c : cases) {
    Bytes bytes = good.data();
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    // A wanted field after the bad spot is never reached.
    bytes.insert(bytes.end(), {0x12, 0x01, 'x', 0x18, 0x07});
    // The one field 1 is the leading "before". Fields 2 and 3 occur only in the bytes appended
    // after the tail, so finding either would mean that the walk had gone on.
    EXPECT_EQ(pb::lengthDelimitedFields(1, bytes).size(), 1u) << c.name;
    EXPECT_FALSE(pb::firstLengthDelimitedField(2, bytes)) << c.name;
    EXPECT_FALSE(pb::firstVarintField(3, bytes)) << c.name;
    EXPECT_EQ(pb::collectTextStrings(bytes), std::vector<std::string>{"before"}) << c.name;
  }
}

// Each level wraps the leaf in one more message, so after five wraps it is read at depth 5, the
// last one allowed, and after six it is out of reach.
TEST(ProtobufWireReaderTest, TextIsCollectedDownToDepthFiveOnly) {
  auto nested = [](int levels, std::string_view leaf) {
    ProtobufWriter inner;
    inner.bytes(1, leaf);
    for (int i = 0; i < levels; ++i) {
      ProtobufWriter outer;
      outer.varint(7, 1).message(2, inner);
      inner = outer;
    }
    return inner.data();
  };
  const auto five = pb::collectTextStrings(nested(5, "deep five"));
  EXPECT_NE(std::find(five.begin(), five.end(), "deep five"), five.end());
  const auto six = pb::collectTextStrings(nested(6, "deep six"));
  // The enclosing messages also read as text and contain the leaf among other bytes, so the search
  // is for a string equal to the leaf, not one containing it.
  EXPECT_EQ(std::find(six.begin(), six.end(), "deep six"), six.end());
}

// The other two values drop out: one is not UTF-8, the other has no letter or digit. "inner text"
// is itself walked as a message: 'i' (0x69) has wire type 1 and skips eight bytes, then the final
// 't' (0x74) has wire type 4 and ends the walk.
TEST(ProtobufWireReaderTest, ValueIsCollectedBeforeTheTextInsideIt) {
  ProtobufWriter inner;
  inner.bytes(1, std::string_view("inner text"));
  ProtobufWriter outer;
  outer.message(1, inner)
      .bytes(2, std::string_view("\xff\xfe", 2))
      .bytes(3, std::string_view("--"));
  const auto strings = pb::collectTextStrings(outer.data());
  ASSERT_EQ(strings.size(), 2u);
  EXPECT_EQ(strings[1], "inner text");
  // Two bytes precede the text in the nested message: its key and its length.
  EXPECT_EQ(strings[0].substr(2), "inner text");  // the nested message bytes also read as text
}

TEST(ProtobufWireReaderTest, TextLikeScalarsNeedALetterDigitOrCJK) {
  EXPECT_FALSE(pb::containsTextLikeScalars(""));
  EXPECT_FALSE(pb::containsTextLikeScalars("-- !"));
  EXPECT_TRUE(pb::containsTextLikeScalars("\xe3\x81\x82"));  // hiragana a
  EXPECT_TRUE(pb::containsTextLikeScalars("7"));
}

}  // namespace
}  // namespace ondrel
