/*
 * Reads the plain kind of JSON text in one pass, straight from the bytes into a JSONValue, and
 * gives up with nullopt on the rest: fractions, exponents, integers too large for 64 bits, deep
 * nesting and malformed text alike. A single cursor moves forward through the caller's text;
 * value_ picks a reader by the first byte, and object and array call back into it for what they
 * hold. After a `false` the cursor stays wherever it stopped, so the whole attempt is dropped and
 * another parser has to start again from the first byte.
 */
#include <cstdint>
#include <cstring>
#include <limits>

#include "ai/core/wire/internal/JSONParsing.h"

namespace ondrel::detail {
namespace {

// Deeper nesting is left to the general parser (whose stack is its own).
constexpr int kMaximumDepth = 200;

// Continuation bytes have the form 10xxxxxx, that is 0x80 to 0xBF.
bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Picks the shortest form by size: U+00E9 becomes C3 A9 and U+20AC becomes E2 82 AC. It checks
// nothing itself: escape has already refused lone surrogates, and a joined pair cannot pass
// U+10FFFF.
void appendUTF8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The end of the bytes from `at` that a string holds as they are: ASCII, neither a quote, a
// backslash nor a control character. Eight at a time while they last, as most of a text is so.
const char* plainRunEnd(const char* at, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto hasZero = [](std::uint64_t word) { return ((word - kOnes) & ~word & kHighs) != 0; };
  for (; end - at >= 8; at += 8) {
    std::uint64_t word;
    // Copied rather than read through a cast pointer, as a run may begin at any address.
    std::memcpy(&word, at, sizeof word);
    // Each test leaves a high bit set when some byte is not ASCII, is below 0x20, or is a quote or
    // backslash (the XOR turns the wanted byte into zero). A borrow can also mark a byte above a
    // real match, so the word tells only that there is one, not where. The byte loop below finds
    // the place, and also takes the tail of fewer than eight bytes.
    const bool special = (word & kHighs) != 0 || ((word - 0x20 * kOnes) & ~word & kHighs) != 0 ||
                         hasZero(word ^ ('"' * kOnes)) || hasZero(word ^ ('\\' * kOnes));
    if (special) break;
  }
  for (; at != end; ++at) {
    const auto c = static_cast<unsigned char>(*at);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
  }
  return at;
}

// Recursive descent over the text; every `false` means "not the common case", never an error.
class CommonParser {
 public:
  // Keeps pointers into `text`, which must outlive the parser; the values built own their strings.
  explicit CommonParser(std::string_view text)
      : at_(text.data()), end_(text.data() + text.size()) {}

  std::optional<JSONValue> parse() {
    skipSpace();
    JSONValue value;
    if (!value_(value, 0)) return std::nullopt;
    skipSpace();
    // Anything but white space after the value refuses the text, so `1 2` and `truex` give nullopt
    // though they begin well.
    if (at_ != end_) return std::nullopt;
    return value;
  }

 private:
  void skipSpace() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  // `depth` counts the containers already open. An outermost array is entered with 1, so 200
  // nested containers are read and the 201st is refused.
  bool value_(JSONValue& out, int depth) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = JSONValue(std::move(text));
        return true;
      }
      case 't':
        return literal("true", out, JSONValue(true));
      case 'f':
        return literal("false", out, JSONValue(false));
      case 'n':
        return literal("null", out, JSONValue());
      default:
        // Any other byte lands here, a stray `]` or letter included; integer refuses what does not
        // begin with a minus or a digit.
        return integer(out);
    }
  }

  bool literal(std::string_view word, JSONValue& out, JSONValue value) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() ||
        std::string_view(at_, word.size()) != word)
      return false;
    at_ += word.size();
    out = std::move(value);
    return true;
  }

  bool object(JSONValue& out, int depth) {
    if (depth > kMaximumDepth) return false;
    ++at_;
    JSONValue::Object members;
    skipSpace();
    // Only an object without members may close here. After a comma the loop demands a key, so
    // `{"a":1,}` is refused.
    if (at_ != end_ && *at_ == '}') {
      ++at_;
      out = JSONValue(std::move(members));
      return true;
    }
    while (true) {
      skipSpace();
      std::string key;
      if (at_ == end_ || *at_ != '"' || !string(key)) return false;
      skipSpace();
      if (at_ == end_ || *at_ != ':') return false;
      ++at_;
      skipSpace();
      JSONValue member;
      if (!value_(member, depth)) return false;
      // As the general parser's values: a repeated key keeps its place and takes the last value.
      members.set(std::move(key), std::move(member));
      skipSpace();
      if (at_ == end_) return false;
      if (*at_ == '}') {
        ++at_;
        out = JSONValue(std::move(members));
        return true;
      }
      if (*at_++ != ',') return false;
    }
  }

  bool array(JSONValue& out, int depth) {
    if (depth > kMaximumDepth) return false;
    ++at_;
    JSONValue::Array elements;
    skipSpace();
    if (at_ != end_ && *at_ == ']') {
      ++at_;
      out = JSONValue(std::move(elements));
      return true;
    }
    while (true) {
      skipSpace();
      // The element is read straight into its new slot. Nested calls grow vectors of their own, so
      // the reference holds until the call returns. A `]` after a comma is no value, so `[1,]` is
      // refused.
      if (!value_(elements.emplace_back(), depth)) return false;
      skipSpace();
      if (at_ == end_) return false;
      if (*at_ == ']') {
        ++at_;
        out = JSONValue(std::move(elements));
        return true;
      }
      if (*at_++ != ',') return false;
    }
  }

  // From the opening quote; plain runs are copied whole, escapes and UTF-8 checked as read.
  bool string(std::string& out) {
    ++at_;
    while (true) {
      const char* run = at_;
      // The run may be empty, as between two escapes. It ends at the end of text, a quote, a
      // control character, a backslash or a byte from 0x80 up; the tests below take these in turn,
      // so multibyte sees only the last.
      at_ = plainRunEnd(at_, end_);
      out.append(run, static_cast<std::size_t>(at_ - run));
      if (at_ == end_) return false;
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (!multibyte(out)) {
        return false;
      }
    }
  }

  // One well-formed UTF-8 sequence (no overlong form, no surrogate, nothing past U+10FFFF).
  bool multibyte(std::string& out) {
    const auto lead = static_cast<unsigned char>(*at_);
    std::size_t length = 0;
    // These bound the second byte, which is where bad sequences show: E0 9F BF would spell U+07FF,
    // which fits in two bytes, and ED A0 80 the surrogate U+D800.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Checked before any later byte is looked at, as the text may stop in the middle of a
    // sequence.
    if (static_cast<std::size_t>(end_ - at_) < length) return false;
    const auto second = static_cast<unsigned char>(at_[1]);
    if (second < low || second > high) return false;
    for (std::size_t i = 2; i < length; ++i) {
      if (!isContinuation(static_cast<unsigned char>(at_[i]))) return false;
    }
    out.append(at_, length);
    at_ += length;
    return true;
  }

  bool hex4(std::uint32_t& code) {
    if (end_ - at_ < 4) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *at_++;
      code <<= 4;
      if (c >= '0' && c <= '9')
        code |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        code |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        code |= static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  bool escape(std::string& out) {
    ++at_;
    if (at_ == end_) return false;
    switch (*at_++) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    std::uint32_t code = 0;
    if (!hex4(code)) return false;
    // A low surrogate counts only after a high one, which the next branch reads together with it.
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      std::uint32_t low = 0;
      if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
      at_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUTF8(out, code);
    return true;
  }

  bool integer(JSONValue& out) {
    // value_ has already seen that a byte is there, so the cursor can be read at once.
    const bool negative = *at_ == '-';
    if (negative) ++at_;
    if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
    std::uint64_t magnitude = 0;
    // A leading zero stands alone; the check after the digits refuses `01`, along with fractions
    // and exponents.
    if (*at_ == '0') {
      ++at_;
    } else {
      while (at_ != end_ && *at_ >= '0' && *at_ <= '9') {
        const auto digit = static_cast<std::uint64_t>(*at_ - '0');
        // Tested before multiplying, which would wrap: after 1844674407370955161 a final 5 still
        // fits, being the unsigned maximum, and a 6 does not.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
        ++at_;
      }
    }
    if (at_ != end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E' || (*at_ >= '0' && *at_ <= '9')))
      return false;
    constexpr auto kSignedMax =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
      if (magnitude > kSignedMax + 1) return false;
      // The lowest value is named outright, since its magnitude, 9223372036854775808, has no
      // positive signed counterpart to negate.
      out = JSONValue(magnitude == kSignedMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                                  : -static_cast<std::int64_t>(magnitude));
    } else if (magnitude <= kSignedMax) {
      out = JSONValue(static_cast<std::int64_t>(magnitude));
    } else {
      // Only values above the signed range become unsigned, as in ValueBuilder, so a number has
      // the same kind whichever parser read it. Equality depends on that.
      out = JSONValue(magnitude);
    }
    return true;
  }

  const char* at_;
  const char* end_;
};

}  // namespace

std::optional<JSONValue> parseCommonJSON(std::string_view text) {
  return CommonParser(text).parse();
}

}  // namespace ondrel::detail
