#include "platform/Utf8.h"

#include <cstring>

namespace ondrel::platform {

namespace {
// At `i`: the length of the valid sequence there (valid = true), or the length of the maximal
// prefix of an invalid one, at least 1, which becomes one U+FFFD (valid = false).
struct Sequence {
  std::size_t length;
  bool valid;
};

Sequence sequenceAt(std::string_view s, std::size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {1, true};
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t k = 1;
  while (k < n && i + k < s.size()) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
    ++k;
  }
  return {k, k == n};
}

}  // namespace

std::size_t utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

// This and `isValidUTF8` start on a cache line: a streamed answer's every byte goes through their
// loops, whose speed moved by a tenth with where other code's changes left them in the binary.
__attribute__((aligned(64))) std::size_t asciiPrefixLength(std::string_view text) {
  std::size_t i = 0;
  // Long ASCII runs (a pasted document) 32 bytes at a time, then the word that ends the run.
  for (; i + 32 <= text.size(); i += 32) {
    std::uint64_t words[4];
    std::memcpy(words, text.data() + i, sizeof words);
    if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) != 0) break;
  }
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

std::int64_t utf16Length(std::string_view utf8) {
  std::int64_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    if (const std::size_t ascii = asciiPrefixLength(utf8.substr(i)); ascii > 0) {
      units += static_cast<std::int64_t>(ascii);
      i += ascii;
      continue;
    }
    const std::size_t n = utf8SequenceLength(static_cast<unsigned char>(utf8[i]));
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return units;
}

__attribute__((aligned(64))) bool isValidUTF8(std::string_view bytes) {
  // Text from outside is mostly ASCII with a character beyond it here and there: after each such
  // character the check goes back to eight bytes at a time.
  for (std::size_t i = asciiPrefixLength(bytes); i < bytes.size();) {
    Sequence sequence = sequenceAt(bytes, i);
    if (!sequence.valid) return false;
    i += sequence.length;
    i += asciiPrefixLength(bytes.substr(i));
  }
  return true;
}

std::string decodeUTF8Lossy(std::string_view bytes) {
  if (isValidUTF8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    Sequence sequence = sequenceAt(bytes, i);
    if (sequence.valid) {
      out.append(bytes.substr(i, sequence.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += sequence.length;
  }
  return out;
}

namespace {

// How many bytes from the start need no escape in a JSON string.
std::size_t jsonPlainPrefixLength(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  // Whether a byte of `word` is zero; of `word ^ c * kOnes`, whether one is `c`.
  const auto hasZero = [](std::uint64_t word) { return ((word - kOnes) & ~word & kHighs) != 0; };
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    const bool control = ((word - 0x20 * kOnes) & ~word & kHighs) != 0;
    if (control || hasZero(word ^ ('"' * kOnes)) || hasZero(word ^ ('\\' * kOnes))) break;
  }
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == '"' || c == '\\') break;
    ++i;
  }
  return i;
}

}  // namespace

void appendJSONString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t plain = 0;  // where the bytes not yet appended start: runs go in whole
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Most of a text needs no escape: it is passed over eight bytes at a time.
    i += jsonPlainPrefixLength(text.substr(i));
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
  }
  out.append(text, plain, text.size() - plain);
  out += '"';
}

std::string_view utf8Prefix(std::string_view text, std::size_t maximumBytes) {
  if (text.size() <= maximumBytes) return text;
  std::size_t end = maximumBytes;
  // Back off over continuation bytes to the start of the character that does not fit.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void appendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The UTF-16 units of the character at `i` (U+FFFD for a maximal invalid subsequence) into
// `units`; how many, and `i` moved past it.
static std::size_t decodeAt(std::string_view utf8, std::size_t& i, char16_t (&units)[2]) {
  Sequence sequence = sequenceAt(utf8, i);
  char32_t c = 0xFFFD;
  if (sequence.valid) {
    auto b0 = static_cast<unsigned char>(utf8[i]);
    if (sequence.length == 1) {
      c = b0;
    } else {
      c = b0 & (0xFF >> (sequence.length + 1));
      for (std::size_t k = 1; k < sequence.length; ++k)
        c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
  }
  i += sequence.length;
  if (c < 0x10000) {
    units[0] = static_cast<char16_t>(c);
    return 1;
  }
  c -= 0x10000;
  units[0] = static_cast<char16_t>(0xD800 + (c >> 10));
  units[1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  return 2;
}

bool sameText(std::string_view utf8, std::u16string_view utf16) {
  // Each unit takes at least one byte, and at most three bytes make one unit.
  if (utf8.size() < utf16.size() || utf8.size() > 3 * utf16.size()) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  std::size_t i = 0, j = 0;
  while (i < utf8.size()) {
    // ASCII sixteen at a time, without a branch a character (a text of megabytes compares in
    // about a millisecond).
    constexpr std::size_t kBlock = 16;
    while (i + kBlock <= utf8.size() && j + kBlock <= utf16.size()) {
      unsigned high = 0, difference = 0;
      for (std::size_t k = 0; k < kBlock; ++k) {
        high |= bytes[i + k];
        difference |= static_cast<unsigned>(utf16[j + k]) ^ bytes[i + k];
      }
      if (high & 0x80) break;
      if (difference != 0) return false;
      i += kBlock;
      j += kBlock;
    }
    if (i >= utf8.size()) break;
    if (bytes[i] < 0x80) {
      if (j >= utf16.size() || utf16[j] != bytes[i]) return false;
      ++i;
      ++j;
      continue;
    }
    char16_t units[2];
    const std::size_t count = decodeAt(utf8, i, units);
    if (j + count > utf16.size() || utf16[j] != units[0] ||
        (count == 2 && utf16[j + 1] != units[1]))
      return false;
    j += count;
  }
  return j == utf16.size();
}

std::u16string utf16FromUTF8(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  appendUTF16FromUTF8(out, utf8);
  return out;
}

void appendUTF16FromUTF8(std::u16string& out, std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    // Most text: runs of ASCII, one unit per byte, widened a run at a time (a paste of megabytes
    // is converted in milliseconds, not a character's bookkeeping at a time).
    if (const std::size_t run = asciiPrefixLength(utf8.substr(i)); run > 0) {
      const std::size_t at = out.size();
      out.resize(at + run);
      char16_t* to = out.data() + at;
      for (std::size_t k = 0; k < run; ++k) to[k] = static_cast<char16_t>(utf8[i + k]);
      i += run;
      continue;
    }
    char16_t units[2];
    const std::size_t count = decodeAt(utf8, i, units);
    out.append(units, count);
  }
}

std::string utf8FromUTF16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  appendUTF8FromUTF16(out, utf16);
  return out;
}

void appendUTF8FromUTF16(std::string& out, std::u16string_view utf16) {
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    // Most text: runs of ASCII, one byte per unit, narrowed a run at a time.
    std::size_t run = 0;
    while (i + run < utf16.size() && utf16[i + run] < 0x80) ++run;
    if (run > 0) {
      const std::size_t at = out.size();
      out.resize(at + run);
      char* to = out.data() + at;
      for (std::size_t k = 0; k < run; ++k) to[k] = static_cast<char>(utf16[i + k]);
      i += run - 1;
      continue;
    }
    char32_t c = utf16[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = U'\uFFFD';
    }
    appendUTF8(out, c);
  }
}

}  // namespace ondrel::platform
