#pragma once
// UTF-8 checks shared by everything that takes text from outside (files, servers, the keychain).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ondrel::platform {

// Well-formed UTF-8: no overlong forms, surrogates or scalars above U+10FFFF.
bool isValidUTF8(std::string_view bytes);
// The bytes of the UTF-8 sequence `lead` starts, by the lead byte alone (1 for a byte that starts
// none).
std::size_t utf8SequenceLength(unsigned char lead);
// How many leading bytes are ASCII, counted eight at a time.
std::size_t asciiPrefixLength(std::string_view text);
// The UTF-16 code units of UTF-8 text: one a character, two for one outside the BMP (a byte that
// starts no character counts as one).
std::int64_t utf16Length(std::string_view utf8);
// Each maximal invalid subsequence becomes one U+FFFD; valid text comes back unchanged.
std::string decodeUTF8Lossy(std::string_view bytes);
// Appends valid UTF-8 `text` as a JSON string literal: the quote, the backslash and control
// characters escaped (the short forms where JSON has them), everything else as it is.
void appendJSONString(std::string& out, std::string_view text);
// At most `maximumBytes` of `text`, cut before a character that would not fit whole (for error
// texts from servers that are shown to the user).
std::string_view utf8Prefix(std::string_view text, std::size_t maximumBytes);

// UTF-16 forms, for APIs that count in UTF-16 units. Invalid input becomes U+FFFD (a lone
// surrogate too, as when a UTF-16 range splits a pair).
// Appends the UTF-8 form of one Unicode scalar value.
void appendUTF8(std::string& out, char32_t scalar);

std::u16string utf16FromUTF8(std::string_view utf8);
// Appends `utf16FromUTF8(utf8)` to `out` (without a string of its own between).
void appendUTF16FromUTF8(std::u16string& out, std::string_view utf8);
std::string utf8FromUTF16(std::u16string_view utf16);
// Appends `utf16FromUTF8`'s reverse of `utf16` to `out` (without a string of its own between).
void appendUTF8FromUTF16(std::string& out, std::u16string_view utf16);
// Whether `utf16FromUTF8(utf8) == utf16`, found without making either form.
bool sameText(std::string_view utf8, std::u16string_view utf16);

}  // namespace ondrel::platform
