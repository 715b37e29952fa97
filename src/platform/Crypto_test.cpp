/*
 * Checks hashing, encoding, random bytes and UUIDs from the outside, through the public functions
 * alone. Fixed vectors pin the exact output, lists of malformed text pin what the decoders refuse,
 * and round trips over random bytes cover the lengths between. The cases share no state and can
 * run in any order. Random values cannot be compared with a known answer, so those cases check
 * length, format and difference instead.
 */
#include "platform/Crypto.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace ondrel::platform {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

TEST(CryptoTest, Sha256MatchesKnownVectors) {
  struct Case {
    std::string input;
    std::string digest;
  };
  // The third input is 56 bytes long: with the 0x80 byte and the 8-byte length it needs 65 bytes,
  // so the padding spills into a second 64-byte block. The last input runs through many blocks.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hexString(sha256(c.input)), c.digest) << c.input.substr(0, 20);
    const auto bytes = bytesOf(c.input);
    // The byte and text overloads must agree on the same content.
    EXPECT_EQ(sha256(std::span<const std::uint8_t>(bytes)), sha256(c.input));
  }
}

TEST(CryptoTest, Base64EncodesRfcVectorsAndDecodesThemBack) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64Encode(plain), encoded);
    EXPECT_EQ(base64Decode(encoded), bytesOf(plain)) << encoded;
  }
  // These bytes reach both symbols that differ between the alphabets: FB FF BF splits into the
  // six-bit values 62, 63, 62, 63, giving "+/+/". The two bytes left over need one "=".
  const std::vector<std::uint8_t> binary = {0xFB, 0xFF, 0xBF, 0x00, 0x3E};
  EXPECT_EQ(base64Encode(std::span<const std::uint8_t>(binary)), "+/+/AD4=");
  EXPECT_EQ(base64Decode("+/+/AD4="), binary);
}

TEST(CryptoTest, Base64DecodeRejectsEverythingButTheCanonicalForm) {
  // On trailing bits: "g" is 32 (100000), so "Zg==" leaves four zero bits, while "h" is 33
  // (100001) and leaves a one behind.
  const char* rejected[] = {
      "Zg",            // missing padding
      "Zg=",           // short padding
      "Zg===",         // too much padding
      "Z===",          // a lone symbol cannot carry a byte
      "====",          // padding only
      "Zm9v=",         // padding where none belongs
      "Zm=v",          // padding in the middle
      "Zh==",          // non-zero trailing bits
      "Zm9=",          // non-zero trailing bits
      "Zm9v\n",        // whitespace
      " Zm9v",         // whitespace
      "Zm9vYg==Zm9v",  // data after padding
      "Zm9-",          // URL alphabet
      "Zm9_",          // URL alphabet
      "Zm9\x80",       // not ASCII
  };
  for (const char* text : rejected) EXPECT_EQ(base64Decode(text), std::nullopt) << text;
  // An embedded NUL is a bad character too.
  EXPECT_EQ(base64Decode(std::string_view("Zm\0v", 4)), std::nullopt);
}

TEST(CryptoTest, Base64UrlOmitsPaddingAndAcceptsItMissingOrPresent) {
  const std::vector<std::uint8_t> binary = {0xFB, 0xFF, 0xBF, 0x00, 0x3E};
  EXPECT_EQ(base64UrlEncode(std::span<const std::uint8_t>(binary)), "-_-_AD4");
  EXPECT_EQ(base64UrlDecode("-_-_AD4"), binary);
  EXPECT_EQ(base64UrlDecode("-_-_AD4="), binary);
  EXPECT_EQ(base64UrlDecode("Zg"), bytesOf("f"));
  EXPECT_EQ(base64UrlDecode("Zg=="), bytesOf("f"));
  EXPECT_EQ(base64UrlDecode(""), std::vector<std::uint8_t>{});

  // Padding may be absent or complete, but not partial. "Z" and "Zm9vY" end in a single symbol,
  // whose six bits cannot fill a byte.
  const char* rejected[] = {"Zg=", "Z", "Zm9vY", "+/+/", "Zh", "Zm9v=", "Zg===", "Zg =="};
  for (const char* text : rejected) EXPECT_EQ(base64UrlDecode(text), std::nullopt) << text;
}

TEST(CryptoTest, Base64RoundTripsEveryLengthOfRandomBytes) {
  // Consecutive lengths pass through the three remainders modulo 3, hence through zero, one and
  // two padding characters.
  for (std::size_t length = 0; length < 70; ++length) {
    const auto bytes = secureRandomBytes(length);
    const std::span<const std::uint8_t> view(bytes);
    EXPECT_EQ(base64Decode(base64Encode(view)), bytes);
    EXPECT_EQ(base64UrlDecode(base64UrlEncode(view)), bytes);
    EXPECT_EQ(base64UrlEncode(view).find('='), std::string::npos);
  }
}

TEST(CryptoTest, SecureRandomBytesHaveTheRequestedLengthAndDiffer) {
  EXPECT_TRUE(secureRandomBytes(0).empty());
  const auto a = secureRandomBytes(32);
  const auto b = secureRandomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

TEST(CryptoTest, UuidIsUpperCaseCanonicalVersionFourAndUnique) {
  // The fixed 4 is the version digit; 8, 9, A or B are the digits whose top two bits are 10, the
  // UUID variant.
  const std::regex format("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string uuid = uuidV4String();
    EXPECT_TRUE(std::regex_match(uuid, format)) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace ondrel::platform
